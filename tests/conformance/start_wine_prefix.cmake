# Creates or updates the Wine prefix and waits until Wine has written it out,
# so that the checks that follow start on a settled prefix.
# Run with -DWINE=wine -DWINESERVER=wineserver, the environment naming the prefix.
execute_process(COMMAND ${WINE} wineboot.exe --init
  INPUT_FILE /dev/null RESULT_VARIABLE boot_result)
if(NOT boot_result EQUAL 0)
  message(FATAL_ERROR "wineboot failed: ${boot_result}")
endif()
execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE wait_result)
if(NOT wait_result EQUAL 0)
  message(FATAL_ERROR "wineserver -w failed: ${wait_result}")
endif()
message(STATUS "Wine prefix ready: $ENV{WINEPREFIX}")
