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

# sonivo_recommend_package(<library file> <soname>) adds the Debian package
# that ships the library to SONIVO_PLAYER_RECOMMENDS, with the version bound
# of its shlibs entry (e.g. "libssl3 (>= 3.0.19)"): dpkg-shlibdeps does not
# see libraries the player opens itself. Without dpkg (or when no package
# owns the file) nothing is added.
find_program(SONIVO_DPKG_QUERY dpkg-query)
set(SONIVO_PLAYER_RECOMMENDS "")
function(sonivo_recommend_package library soname)
  if(NOT SONIVO_DPKG_QUERY)
    return()
  endif()
  file(REAL_PATH ${library} wanted)
  execute_process(COMMAND ${SONIVO_DPKG_QUERY} -S "*/${soname}" OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REPLACE "\n" ";" owners "${owners}")
  set(package "")
  foreach(line ${owners})
    if(line MATCHES "^([^:, ]+)(:[^:]+)?: (.+)$")
      set(candidate ${CMAKE_MATCH_1})
      file(REAL_PATH ${CMAKE_MATCH_3} path)
      if(path STREQUAL wanted)
        set(package ${candidate})
      endif()
    endif()
  endforeach()
  if(NOT package)
    return()
  endif()
  set(dependency ${package})
  string(REGEX REPLACE "^(.+)\\.so\\.(.+)$" "\\1 \\2" shlibs_key ${soname})
  execute_process(COMMAND ${SONIVO_DPKG_QUERY} --control-show ${package} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
  string(REPLACE "\n" ";" shlibs "${shlibs}")
  foreach(line ${shlibs})
    if(line MATCHES "^${shlibs_key} (.+)$")
      set(dependency ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # A cross build finds the library in a cross package (libssl3-arm64-cross):
  # the target system's package has the plain name.
  string(REGEX REPLACE "-[a-z0-9]+-cross" "" dependency "${dependency}")
  set(SONIVO_PLAYER_RECOMMENDS ${SONIVO_PLAYER_RECOMMENDS} ${dependency} PARENT_SCOPE)
endfunction()
