# Links the engine's objects into one and makes every defined name local but
# the interface's (VitrelleMirror*) and the weak ones: those are inline
# functions and templates other objects may hold too, whose one copy the
# linker keeps (a local copy would be dropped while still in use).
#   cmake -DLINKER= -DOBJCOPY= -DNM= -DOUTPUT= -DOBJECTS=a.o;b.o -P archive_object.cmake
execute_process(COMMAND ${LINKER} -r -o ${OUTPUT}.whole ${OBJECTS} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${OUTPUT}.whole
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(keep "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(name ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_2})
    if(name MATCHES "^VitrelleMirror" OR kind MATCHES "^[WwVvu]$")
      string(APPEND keep "${name}\n")
    endif()
  endif()
endforeach()
file(WRITE ${OUTPUT}.keep "${keep}")
execute_process(COMMAND ${OBJCOPY} --keep-global-symbols=${OUTPUT}.keep ${OUTPUT}.whole ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
