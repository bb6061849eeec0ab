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
else()
  # Each function in a section of its own, so that the programs' links can leave out
  # the code nothing calls (pagorad: a fifth less code, half a MiB less resident).
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

find_package(Threads REQUIRED)

# pagora_layer(name [DIR dir] [DEPS name...])
# Declares which folders the sources of a folder build on. The include check
# (cmake/check_includes.cmake, a test) lets a folder's `#include "x/..."` lines name only
# these, directly or through their own DEPS.
function(pagora_layer name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY PAGORA_LAYERS ${name})
  set_property(GLOBAL PROPERTY PAGORA_LAYER_${name}_DIR ${ARG_DIR})
  set_property(GLOBAL PROPERTY PAGORA_LAYER_${name}_DEPS ${ARG_DEPS})
endfunction()

# pagora_write_layers(file): the declared layers as a CMake script for the include check.
function(pagora_write_layers file)
  get_property(layers GLOBAL PROPERTY PAGORA_LAYERS)
  set(text "set(PAGORA_LAYERS ${layers})\n")
  foreach(layer IN LISTS layers)
    get_property(dir GLOBAL PROPERTY PAGORA_LAYER_${layer}_DIR)
    get_property(deps GLOBAL PROPERTY PAGORA_LAYER_${layer}_DEPS)
    string(APPEND text "set(PAGORA_LAYER_${layer}_DIR ${dir})\nset(PAGORA_LAYER_${layer}_DEPS ${deps})\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# pagora_subsystem(name [DIR dir] [DEPS lib...] [PART part SOURCES file... PART_DEPS lib...])
# Builds every .cpp directly inside the folder into the library pagora_<name>.
# A folder without sources yet gives an interface library, so dependants link.
# PART takes the named sources (file names in the folder) into a library pagora_<part>
# of their own, built on PART_DEPS, which pagora_<name> builds on: the protocol half of
# a server folder that a client links without the server.
function(pagora_subsystem name)
  cmake_parse_arguments(ARG "" "DIR;PART" "DEPS;SOURCES;PART_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  pagora_layer(${name} DIR ${ARG_DIR} DEPS ${ARG_DEPS})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps pagora_${dep})
  endforeach()
  if(ARG_PART)
    set(part_sources)
    foreach(file IN LISTS ARG_SOURCES)
      list(APPEND part_sources ${CMAKE_SOURCE_DIR}/${ARG_DIR}/${file})
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ARG_DIR}/${file})
    endforeach()
    set(part_deps)
    foreach(dep IN LISTS ARG_PART_DEPS)
      list(APPEND part_deps pagora_${dep})
    endforeach()
    add_library(pagora_${ARG_PART} STATIC ${part_sources})
    target_include_directories(pagora_${ARG_PART} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(pagora_${ARG_PART} PRIVATE ${PAGORA_WARNINGS})
    target_link_libraries(pagora_${ARG_PART} PUBLIC ${part_deps} Threads::Threads)
    list(APPEND deps pagora_${ARG_PART})
  endif()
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
