# Manual pages (kept as roff source in man/), the bash completion of the
# player (generated from its option table, so it lists exactly the options
# the player knows) and the Debian packages made with `cpack -G DEB`.
# The pages are installed compressed, as Debian's policy asks (gzip -9n:
# no name or time stamp in the file, so the same page gives the same bytes).
find_program(SONIVO_GZIP gzip REQUIRED)
function(sonivo_manual_page page section component)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.${section}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page}.${section} ${PROJECT_BINARY_DIR}/man/${page}.${section}
    COMMAND ${SONIVO_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}.${section}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.${section}
    COMMENT "Compressing the manual page ${page}(${section})" VERBATIM)
  add_custom_target(sonivo_manual_${page} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
sonivo_manual_page(libsonivo 3 development)
if(TARGET sonivo_player)
  sonivo_manual_page(sonivo 1 player)
endif()

# Each package's documentation folder holds the licence as its copyright
# file and a compressed changelog; the library and the player, which hold
# the decoder, also carry lintian overrides (cmake/debian/).
function(sonivo_package_files component package)
  set(SONIVO_DEB_PACKAGE ${package})
  set(folder ${PROJECT_BINARY_DIR}/debian/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME copyright COMPONENT ${component})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${folder}/changelog @ONLY)
  add_custom_command(OUTPUT ${folder}/changelog.gz
    COMMAND ${SONIVO_GZIP} -9nkf ${folder}/changelog
    DEPENDS ${folder}/changelog
    COMMENT "Compressing the changelog of ${package}" VERBATIM)
  add_custom_target(sonivo_changelog_${package} ALL DEPENDS ${folder}/changelog.gz)
  install(FILES ${folder}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  if(NOT component STREQUAL "development")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides.in ${folder}/lintian-overrides @ONLY)
    install(FILES ${folder}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endfunction()
sonivo_package_files(library libsonivo${PROJECT_VERSION_MAJOR})
sonivo_package_files(development libsonivo-dev)
if(TARGET sonivo_player)
  sonivo_package_files(player sonivo)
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
# player). Dependencies on system libraries come from dpkg-shlibdeps; the
# libraries the player opens only when a feature needs them (TLS, ALSA,
# MPRIS) are not seen by it and are recommended instead: without one the
# player runs and says which library the feature needs.
set(CPACK_PACKAGE_NAME sonivo)
set(CPACK_PACKAGE_VENDOR "Sonivo developers")
set(CPACK_PACKAGE_CONTACT "Sonivo developers <sonivo@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL library development player)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Programs and libraries are shipped without their symbol tables.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libsonivo${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Installing or removing the library runs ldconfig through its trigger.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
if(SONIVO_PLAYER_RECOMMENDS)
  list(JOIN SONIVO_PLAYER_RECOMMENDS ", " SONIVO_PLAYER_RECOMMENDS_TEXT)
  set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS "${SONIVO_PLAYER_RECOMMENDS_TEXT}")
endif()
include(CPack)
