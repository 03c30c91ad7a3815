# Manual pages (kept as roff source in man/) and the bash completion of the
# player (generated from its option table, so it lists exactly the options
# the player knows).
install(FILES ${PROJECT_SOURCE_DIR}/man/libsonivo.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

if(TARGET sonivo_player)
  install(FILES ${PROJECT_SOURCE_DIR}/man/sonivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
  set(SONIVO_COMPLETION ${PROJECT_BINARY_DIR}/completion/sonivo)
  add_custom_command(OUTPUT ${SONIVO_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -DPLAYER=$<TARGET_FILE:sonivo_player> -DOUTPUT=${SONIVO_COMPLETION}
            -P ${PROJECT_SOURCE_DIR}/cmake/bash_completion.cmake
    DEPENDS sonivo_player ${PROJECT_SOURCE_DIR}/cmake/bash_completion.cmake
    COMMENT "Generating the bash completion of sonivo")
  add_custom_target(sonivo_completion ALL DEPENDS ${SONIVO_COMPLETION})
  install(FILES ${SONIVO_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT player)
endif()
