// The command-line option parser: short options in clusters (-vvq), long
// options by their full name only (no abbreviation, no --name=value), and the
// first word that is not an option ends parsing.
#pragma once

#include <span>
#include <string>
#include <variant>

namespace player {

// Kind bits of an option entry.
enum option_kind {
    OPT_ARG = 1,  // the option takes an argument
    OPT_TEXT = 2,
    OPT_INT = 4,
    OPT_LONG = 8,
    OPT_DOUBLE = 16
};

// Results of one getlopt call; every recognised option gives a positive one.
enum getlopt_result {
    GETLOPT_END = 0,
    GETLOPT_UNKNOWN = -1,
    GETLOPT_MISSING = -2,
    GETLOPT_BAD_NUMBER = -3  // a numeric option's argument is no (finite) number
};

using option_action = void (*)(const char* arg);
using option_target = std::variant<std::monostate, int*, long*, double*, std::string*>;

struct option_entry {
    char short_name;        // 0 for none
    const char* long_name;  // every entry has one
    int kind;
    option_action action;  // may be null
    option_target target;  // may be empty
    long value;            // stored by options without argument
};

// Parser state kept between calls.
struct getlopt_state {
    int arg_index = 1;                    // next word of argv to look at
    int cluster_pos = 0;                  // position inside a word of short options
    std::string current_arg;              // the argument, or the option's own name
    std::string option_name;              // the option last looked at (letter or long name)
    const option_entry* entry = nullptr;  // the option just handled
    char* argument_word = nullptr;        // where its argument is in argv, or null
};

// Handles the next option; after GETLOPT_END the words from state.arg_index on
// are the track names.
int getlopt(int argc, char* const argv[], std::span<const option_entry> table, getlopt_state& state);

// Reads a base-10 integer as the option table does: the whole text, blanks
// around it and a sign allowed; false when it is no number. Values beyond 32
// bits are limited to the 32-bit range.
bool parse_option_integer(const char* text, long& value);

}  // namespace player
