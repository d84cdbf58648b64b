# Which folder may include which: each row names a layer (a folder of the
# source tree) and the layers its files may include. A file belongs to the
# longest layer that holds it, and so does an included header; an include
# outside its file's row fails the check. Headers named without a folder
# ("gegl-op.h") are outside the tree and not checked; "-" allows nothing.
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(layers
  "include/vitrelle|-"
  "mirror|include/vitrelle"
  "plugin|mirror include/vitrelle"
  "requester|plugin mirror include/vitrelle"
  "plugin/entry|requester plugin mirror include/vitrelle"
  "gegl|mirror include/vitrelle"
  "host/base|include/vitrelle"
  "host/imageio|host/base"
  "host/session|host/base include/vitrelle"
  "host/animation|host/session host/imageio host/base include/vitrelle"
  "host/replay|host/session host/base include/vitrelle"
  "host/workbench|host/replay host/animation host/session host/imageio host/base mirror include/vitrelle"
  "host/cli|host/workbench host/replay host/animation host/session host/imageio host/base include/vitrelle"
)

# A header is named from the tree's root, except the public ones, which are
# named from include/.
function(layer_of path out)
  set(best "")
  foreach(row IN LISTS layers)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 layer)
    string(LENGTH "${layer}" length)
    string(LENGTH "${best}" best_length)
    string(FIND "${path}" "${layer}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${layer}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(row IN LISTS layers)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(LENGTH fields count)
  set(allowed "")
  if(count GREATER 1)
    list(GET fields 1 allowed)
    string(REPLACE " " ";" allowed "${allowed}")
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp"
       "${SOURCE_DIR}/${layer}/*.c")
  foreach(file IN LISTS files)
    layer_of("${file}" home)
    if(NOT home STREQUAL layer)
      continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      set(tree_path "${header}")
      if(header MATCHES "^vitrelle/")
        set(tree_path "include/${header}")
      endif()
      layer_of("${tree_path}" target)
      if(target STREQUAL "")
        message(SEND_ERROR "${file}: includes ${header}, which is in no layer of the table")
        math(EXPR failures "${failures} + 1")
      elseif(NOT target STREQUAL layer AND NOT target IN_LIST allowed)
        message(SEND_ERROR "${file}: ${layer} may not include ${header} (${target})")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} includes cross the layers")
endif()
message(STATUS "every include keeps to its layer")
