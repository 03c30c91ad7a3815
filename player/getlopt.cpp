// The command-line option parser.
#include "getlopt.h"

#include "numbers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace player {

namespace {

constexpr int type_bits = OPT_TEXT | OPT_INT | OPT_LONG | OPT_DOUBLE;

[[noreturn]] void type_flag_missing(int line)
{
    std::fprintf(stderr,
                 "getlopt:%i Option without type flag! This is a programming error! Developer: fix this ASAP to "
                 "regain your honor.\n",
                 line);
    std::exit(1);
}

const option_entry* find_long(std::span<const option_entry> table, const std::string& name)
{
    for (const auto& e : table)
        if (e.long_name && name == e.long_name) return &e;
    return nullptr;
}

const option_entry* find_short(std::span<const option_entry> table, char name)
{
    for (const auto& e : table)
        if (e.short_name && e.short_name == name) return &e;
    return nullptr;
}

// Stores the argument text (options with argument) or the entry's value
// (options without) into the entry's target. The kind's type bit says how;
// a target of another type than the bit names is the same programming error
// as a missing bit. False, with the target unchanged, when a numeric
// argument is no number.
bool store(const option_entry& e, const char* arg)
{
    if (std::holds_alternative<std::monostate>(e.target)) return true;
    if (!(e.kind & type_bits)) type_flag_missing(__LINE__);
    if (e.kind & OPT_TEXT) {
        auto* text = std::get_if<std::string*>(&e.target);
        if (!text) type_flag_missing(__LINE__);
        **text = arg ? std::string(arg) : std::string(1, char(e.value));
    } else if (e.kind & (OPT_INT | OPT_LONG)) {
        auto* as_int = std::get_if<int*>(&e.target);
        auto* as_long = std::get_if<long*>(&e.target);
        if ((e.kind & OPT_INT) ? !as_int : !as_long) type_flag_missing(__LINE__);
        long value = e.value;
        if (arg && !parse_option_integer(arg, value)) return false;
        if (as_int)
            **as_int = int(value);
        else
            **as_long = value;
    } else {
        auto* real = std::get_if<double*>(&e.target);
        if (!real) type_flag_missing(__LINE__);
        double value = double(e.value);
        if (arg && !parse_finite_number(arg, value)) return false;
        **real = value;
    }
    return true;
}

// Moves past the short option just read: to the next letter of the cluster,
// or past the word when it was the last letter.
void advance_in_cluster(char* const argv[], getlopt_state& state)
{
    const char* word = argv[state.arg_index];
    if (word[state.cluster_pos + 1] == '\0') {
        ++state.arg_index;
        state.cluster_pos = 0;
    } else {
        ++state.cluster_pos;
    }
}

}  // namespace

bool parse_option_integer(const char* text, long& value)
{
    int64_t v = 0;
    if (!parse_whole_number(text, 10, v)) return false;
    value = long(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
    return true;
}

int getlopt(int argc, char* const argv[], std::span<const option_entry> table, getlopt_state& state)
{
    if (state.arg_index >= argc) return GETLOPT_END;

    const option_entry* entry = nullptr;
    char* rest_of_word = nullptr;  // text after a short option letter in its word
    state.entry = nullptr;
    state.argument_word = nullptr;
    if (state.cluster_pos == 0) {
        const char* word = argv[state.arg_index];
        if (word[0] != '-' || word[1] == '\0') return GETLOPT_END;
        if (std::strcmp(word, "--") == 0) {
            ++state.arg_index;
            return GETLOPT_END;
        }
        if (word[1] == '-') {
            ++state.arg_index;
            state.current_arg = word + 2;
            state.option_name = state.current_arg;
            entry = find_long(table, state.current_arg);
            if (!entry) return GETLOPT_UNKNOWN;
        } else {
            state.cluster_pos = 1;
        }
    }
    if (!entry) {
        char* word = argv[state.arg_index];
        char letter = word[state.cluster_pos];
        state.current_arg = std::string(1, letter);
        state.option_name = state.current_arg;
        if (word[state.cluster_pos + 1] != '\0') rest_of_word = word + state.cluster_pos + 1;
        advance_in_cluster(argv, state);
        entry = find_short(table, letter);
        if (!entry) return GETLOPT_UNKNOWN;
    }

    if (entry->kind & OPT_ARG) {
        if (state.arg_index >= argc) return GETLOPT_MISSING;
        // -k10 takes the rest of its own word, -k 10 and --skip 10 the next word.
        state.argument_word = rest_of_word ? rest_of_word : argv[state.arg_index];
        state.current_arg = state.argument_word;
        ++state.arg_index;
        state.cluster_pos = 0;
        if (!store(*entry, state.current_arg.c_str())) return GETLOPT_BAD_NUMBER;
    } else {
        store(*entry, nullptr);
    }
    state.entry = entry;
    if (entry->action) entry->action(state.current_arg.c_str());
    return 1;
}

}  // namespace player
