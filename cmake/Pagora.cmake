# Shared build rules: strict warnings, sanitizers, one library per subsystem.

set(PAGORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wcast-qual -Wformat=2)
# gcc 12 reports -Wrestrict for std::string's operator+ when optimising (a known false
# positive of its library headers, fixed in gcc 13); nothing of ours overlaps buffers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PAGORA_WARNINGS -Wno-restrict)
endif()
# CI and scripts/test.sh build with warnings as errors; the clang fuzz build only
# reports them.
if(PAGORA_WERROR AND NOT PAGORA_FUZZ)
  list(APPEND PAGORA_WARNINGS -Werror)
endif()

if(PAGORA_FUZZ)
  # The fuzz build: every library carries libFuzzer's coverage instrumentation and runs
  # under AddressSanitizer and UndefinedBehaviorSanitizer; only the targets in
  # tests/fuzz link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(PAGORA_SANITIZE)
  add_compile_options(-fsanitize=${PAGORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PAGORA_SANITIZE})
endif()

find_package(Threads REQUIRED)

# pagora_subsystem(name [DIR dir] [DEPS lib...])
# Builds every .cpp directly inside the folder into the library pagora_<name>.
# A folder without sources yet gives an interface library, so dependants link.
function(pagora_subsystem name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps pagora_${dep})
  endforeach()
  if(sources)
    add_library(pagora_${name} STATIC ${sources})
    target_include_directories(pagora_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(pagora_${name} PRIVATE ${PAGORA_WARNINGS})
    target_link_libraries(pagora_${name} PUBLIC ${deps} Threads::Threads)
  else()
    add_library(pagora_${name} INTERFACE)
    target_include_directories(pagora_${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(pagora_${name} INTERFACE ${deps} Threads::Threads)
  endif()
endfunction()
