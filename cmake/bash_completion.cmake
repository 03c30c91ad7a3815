# Writes the bash completion of the player from its own option table:
#   cmake -DPLAYER=path/to/sonivo -DOUTPUT=path/to/completion [-DEMULATOR=a|b] -P bash_completion.cmake
# The player prints the table with --list-options, one option a line:
# short name ("-" for none), long name, argument ("none", "number", "text"),
# and for an option that takes one of a fixed set of values, those values.
# EMULATOR, its words separated by "|", runs the player of a cross build.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PLAYER} --list-options OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PLAYER} --list-options failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(words "")
set(number_options "")
set(text_options "")
set(choice_cases "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(GET fields 0 short)
  list(GET fields 1 long)
  list(GET fields 2 argument)
  list(LENGTH fields field_count)
  set(choices "")
  if(field_count GREATER 3)
    list(SUBLIST fields 3 -1 choices)
    list(JOIN choices " " choices)
  endif()
  set(names "")
  if(NOT short STREQUAL "-")
    list(APPEND names "${short}")
  endif()
  list(APPEND names "${long}")
  if(choices)
    set(quoted "")
    foreach(name IN LISTS names)
      list(APPEND quoted "'${name}'")
    endforeach()
    list(JOIN quoted "|" pattern)
    string(APPEND choice_cases "        ${pattern})
            COMPREPLY=( \$(compgen -W '${choices}' -- \"\$cur\") )
            return 0 ;;
")
  endif()
  foreach(name IN LISTS names)
    string(APPEND words " '${name}'")
    if(choices)
      # completed from its values (above)
    elseif(argument STREQUAL "number")
      list(APPEND number_options "'${name}'")
    elseif(argument STREQUAL "text")
      list(APPEND text_options "'${name}'")
    endif()
  endforeach()
endforeach()
string(STRIP "${words}" words)
list(JOIN number_options "|" number_pattern)
list(JOIN text_options "|" text_pattern)
file(WRITE ${OUTPUT} "# bash completion for sonivo; generated from the player's option table
# (sonivo --list-options) when the player is built.
_sonivo()
{
    local cur=\"\${COMP_WORDS[COMP_CWORD]}\" prev=\"\"
    (( COMP_CWORD > 0 )) && prev=\"\${COMP_WORDS[COMP_CWORD-1]}\"
    COMPREPLY=()
    case \"\$prev\" in
${choice_cases}        ${number_pattern})
            # a number follows: nothing to offer
            return 0 ;;
        ${text_pattern})
            COMPREPLY=( \$(compgen -f -- \"\$cur\") )
            return 0 ;;
    esac
    if [[ \"\$cur\" == -* ]]; then
        local option
        for option in ${words}; do
            [[ \"\$option\" == \"\$cur\"* ]] && COMPREPLY+=( \"\$option\" )
        done
        return 0
    fi
    COMPREPLY=( \$(compgen -f -- \"\$cur\") )
}
complete -o filenames -F _sonivo sonivo
")
