# CTest labels, so that one kind of test can be run alone:
#   unit         the fast tests: GoogleTest cases of the library and the
#                player's units, the C API, the header's example
#                (ctest -L unit)
#   tree         the checks of the source tree that no build changes: the
#                manual pages, the generated tables, include direction and
#                source format (the test command runs them in one build)
#   conformance  decodes of the conformance and encoder-made streams
#   player       the player and its network input driven end to end
#   fuzz-corpus  replays of the fuzz targets' corpora
#   install      installation, packages and linking of the installed library
# The GoogleTest cases get theirs where they are discovered; every other
# test of a folder is labelled by sonivo_label_tests() at the end of its
# CMakeLists.txt, from its name.
function(sonivo_label_tests)
  get_directory_property(names TESTS)
  foreach(name ${names})
    if(name MATCHES "^(source_format|include_direction|tables_regenerate|manual_pages)$")
      set(label tree)
    elseif(name MATCHES "^conformance")
      set(label conformance)
    elseif(name MATCHES "^player_")
      set(label player)
    elseif(name MATCHES "^fuzz_replay_")
      set(label fuzz-corpus)
    elseif(name MATCHES "^install_|^debian_")
      set(label install)
    else()
      set(label unit)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${label})
  endforeach()
endfunction()
