# The library's export table must hold the nine entry points under their
# plain names and nothing else, and it may import only system DLLs: the
# compiler's runtime is linked in, since a host loads the library alone.
# Run with -DOBJDUMP=... -DLIBRARY=.../vitrelle.dll.
set(expected_exports
  PI_About PI_Close PI_Finish PI_Msg PI_Open PI_Parameters PI_SequenceStart PI_Start PI_Work)
# Windows' own DLLs, and the C runtime that comes with it.
set(system_dll_pattern
  "^(kernel32|msvcrt|user32|gdi32|advapi32|ntdll|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE dump RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed: ${dump_result}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(imports "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names AND line MATCHES "^[ \t]*$")
    set(in_names OFF)
  endif()
  if(line MATCHES "DLL Name: +([^ \t]+)")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(failures 0)
set(sorted_exports ${exports})
list(SORT sorted_exports)
if(sorted_exports STREQUAL expected_exports)
  message(STATUS "PASS  exports exactly: ${expected_exports}")
else()
  math(EXPR failures "${failures} + 1")
  set(missing ${expected_exports})
  set(extra ${exports})
  if(exports)
    list(REMOVE_ITEM missing ${exports})
  endif()
  list(REMOVE_ITEM extra ${expected_exports})
  message(STATUS "FAIL  exports: ${exports}; missing: ${missing}; not expected: ${extra}")
endif()

if(NOT imports)
  math(EXPR failures "${failures} + 1")
  message(STATUS "FAIL  no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "${system_dll_pattern}")
    message(STATUS "PASS  imports system DLL ${dll}")
  else()
    math(EXPR failures "${failures} + 1")
    message(STATUS "FAIL  imports ${dll}, which is not a system DLL")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the library's table checks failed")
endif()
