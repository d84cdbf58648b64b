# Code linked into the plug-in library: only the exports are visible, and no
# symbol is unique, since unique symbols would pin the library in memory and
# keep its module state across reloads.
function(vitrelle_plugin_objects target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
