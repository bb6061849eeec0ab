# The include check: each declared folder's sources (cmake -P, run as a test) may
# include, with `#include "x/..."`, only their own folder and the folders it builds on,
# directly or through their DEPS (pagora_layer in cmake/Pagora.cmake).
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<file from pagora_write_layers> -P check_includes.cmake
# Fails naming every include outside them.

cmake_minimum_required(VERSION 3.25)
include(${LAYERS})

# Includes that cross the layers on purpose, as "source path prefix|included path
# prefix|reason". A program's entry point links more than the library of its folder.
set(exceptions
    "app/main_pagorad.cpp|app/core/|the service's entry point runs the spine"
    "tools/astet_term/main_astet_term.cpp|tools/config_refusal.h|the terminal tells refusals as pagoctl does")
if(DEFINED EXTRA_EXCEPTIONS)
  list(APPEND exceptions ${EXTRA_EXCEPTIONS})
endif()

# The folders a layer may include: itself and the closure of its DEPS.
function(layer_closure layer out)
  set(seen ${layer})
  set(todo ${layer})
  while(todo)
    list(POP_FRONT todo current)
    foreach(dep IN LISTS PAGORA_LAYER_${current}_DEPS)
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The layer a path inside the tree belongs to: the longest declared folder that holds it.
function(layer_of path out)
  set(best "")
  set(best_length 0)
  foreach(layer IN LISTS PAGORA_LAYERS)
    set(dir ${PAGORA_LAYER_${layer}_DIR})
    string(LENGTH "${dir}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${dir}/" AND length GREATER best_length)
      set(best ${layer})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults 0)
foreach(layer IN LISTS PAGORA_LAYERS)
  set(dir ${PAGORA_LAYER_${layer}_DIR})
  layer_closure(${layer} allowed)
  file(GLOB sources ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/[^\"]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      layer_of("${included}" target)
      if(target STREQUAL "" OR target IN_LIST allowed)
        continue()
      endif()
      set(excused FALSE)
      foreach(exception IN LISTS exceptions)
        string(REPLACE "|" ";" parts "${exception}")
        list(GET parts 0 from)
        list(GET parts 1 prefix)
        string(LENGTH "${prefix}" length)
        string(SUBSTRING "${included}" 0 ${length} head)
        string(LENGTH "${from}" from_length)
        string(SUBSTRING "${name}" 0 ${from_length} from_head)
        if(from_head STREQUAL from AND head STREQUAL prefix)
          set(excused TRUE)
        endif()
      endforeach()
      if(NOT excused)
        message("${name} includes ${included}: ${layer} does not build on ${target}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) outside the folders their folder builds on")
endif()
