# sonivo_library_soname(<variable> <library file>) sets <variable> to the
# soname recorded in a shared library (e.g. libssl.so.3 for
# /usr/lib/x86_64-linux-gnu/libssl.so): the name the player opens it by at
# run time. readelf reads any ELF file, a cross build's target libraries too.
function(sonivo_library_soname variable library)
  set(readelf ${CMAKE_READELF})
  if(NOT readelf)
    find_program(SONIVO_READELF readelf)
    set(readelf ${SONIVO_READELF})
  endif()
  if(NOT readelf)
    message(FATAL_ERROR "readelf is needed to read the soname of ${library}")
  endif()
  execute_process(COMMAND ${readelf} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "No soname found in ${library}: turn the option that needs it off")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

