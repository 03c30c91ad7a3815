// The player's option parser over its real option table: the input is split
// into command-line words at newlines, and getlopt runs until the options
// end. The table's actions are left out (they print help, open files or
// leave the program); what each option stores still happens. Also reads
// every word as an option integer.
//
// Facts checked: the parser never walks past the words, and every result is
// a known one.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "getlopt.h"
#include "player.h"
#include "settings.h"

namespace {

constexpr size_t max_words = 64;

std::vector<std::string> split_words(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = {"sonivo"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < max_words; ++i) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else if (data[i] != 0) {
            word.push_back(char(data[i]));
        }
    }
    if (!word.empty() && words.size() < max_words) words.push_back(word);
    return words;
}

// The player's table without its actions.
const std::vector<player::option_entry>& quiet_table()
{
    static const std::vector<player::option_entry> table = [] {
        const auto options = player::player_options();
        std::vector<player::option_entry> t(options.begin(), options.end());
        for (auto& e : t) e.action = nullptr;
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = split_words(data, size);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());

    player::getlopt_state state;
    // Each call consumes at least one letter, so the letters bound the calls.
    size_t letters = 0;
    for (const auto& w : words) letters += w.size() + 1;
    for (size_t calls = 0; calls <= letters; ++calls) {
        const int r = player::getlopt(argc, argv.data(), quiet_table(), state);
        FUZZ_CHECK(state.arg_index >= 1 && state.arg_index <= argc);
        FUZZ_CHECK(r == 1 || r == player::GETLOPT_END || r == player::GETLOPT_UNKNOWN || r == player::GETLOPT_MISSING ||
                   r == player::GETLOPT_BAD_NUMBER);
        if (r != 1) break;
        FUZZ_CHECK(calls < letters);
    }
    for (const auto& w : words) {
        long value = 0;
        if (player::parse_option_integer(w.c_str(), value)) FUZZ_CHECK(value >= INT32_MIN && value <= INT32_MAX);
    }
    player::reset_settings();
    return 0;
}
