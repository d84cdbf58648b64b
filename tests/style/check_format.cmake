# Every C and C++ file of the tree as .clang-format lays it out.
#   cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P check_format.cmake
cmake_minimum_required(VERSION 3.25)
set(files "")
foreach(folder mirror plugin requester host gegl include tests bench tools)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(FILTER files EXCLUDE REGEX "/node_modules/|/corpus/")
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted[^\n]*" lines "${errors}")
  list(LENGTH lines count)
  string(REPLACE ";" "\n" lines "${lines}")
  message(FATAL_ERROR "${lines}\n${count} places differ from .clang-format; run: clang-format -i FILE")
endif()
message(STATUS "every file is laid out as .clang-format says")
