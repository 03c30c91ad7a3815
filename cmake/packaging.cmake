# Manual pages (kept as roff source in man/), the bash completion of the
# player (generated from its option table, so it lists exactly the options
# the player knows) and the Debian packages made with `cpack -G DEB`.
install(FILES ${PROJECT_SOURCE_DIR}/man/libsonivo.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

if(TARGET sonivo_player)
  install(FILES ${PROJECT_SOURCE_DIR}/man/sonivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
endif()
# The completion is made by running the player: in a cross build through
# the emulator, and not at all without one.
if(TARGET sonivo_player AND (CMAKE_CROSSCOMPILING_EMULATOR OR NOT CMAKE_CROSSCOMPILING))
  set(SONIVO_COMPLETION ${PROJECT_BINARY_DIR}/completion/sonivo)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" SONIVO_EMULATOR_WORDS)
  add_custom_command(OUTPUT ${SONIVO_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -DPLAYER=$<TARGET_FILE:sonivo_player> "-DEMULATOR=${SONIVO_EMULATOR_WORDS}"
            -DOUTPUT=${SONIVO_COMPLETION} -P ${PROJECT_SOURCE_DIR}/cmake/bash_completion.cmake
    DEPENDS sonivo_player ${PROJECT_SOURCE_DIR}/cmake/bash_completion.cmake
    COMMENT "Generating the bash completion of sonivo" VERBATIM)
  add_custom_target(sonivo_completion ALL DEPENDS ${SONIVO_COMPLETION})
  install(FILES ${SONIVO_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT player)
endif()

# One package per component: libsonivo0 (shared library), libsonivo-dev
# (development files, depends on the exact libsonivo0) and sonivo (the
# player). Dependencies on system libraries come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME sonivo)
set(CPACK_PACKAGE_VENDOR "Sonivo developers")
set(CPACK_PACKAGE_CONTACT "Sonivo developers <sonivo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL library development player)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libsonivo${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "MPEG audio decoder library
libsonivo decodes MPEG-1, MPEG-2 and MPEG-2.5 audio of Layers I, II and
III to PCM, with seeking, gapless playback and ID3 tags.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsonivo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "MPEG audio decoder library: development files
The C header, the static library, the pkg-config file, the CMake package
and the libsonivo(3) manual page.")

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME sonivo)
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PLAYER_DESCRIPTION "command-line MPEG audio player
sonivo plays MPEG audio files and streams, or writes them as WAV, AU, CDR
or raw files; it can be steered from the terminal or by another program.")
include(CPack)
