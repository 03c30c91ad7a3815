// Command-line parsing of the player: the real option table run through the
// parser, checked on the settings it leaves behind.
#include "getlopt.h"
#include "player.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using player::settings;

// An argv with "sonivo" in front of the given words.
struct argv_words {
    std::vector<std::string> words;
    // Points into words, so an object has to be used in place: the pointers of a copy would still
    // lead to the strings of the original.
    std::vector<char*> pointers;

    // The pointers are collected only after the program name is inserted, because the insertion
    // moves the strings. The closing null matches what main() receives and is not counted by
    // argc().
    explicit argv_words(std::vector<std::string> args) : words(std::move(args))
    {
        words.insert(words.begin(), "sonivo");
        for (auto& w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return pointers.data(); }
};

// Settings as start-up has them just before parsing.
void fresh_settings()
{
    // Settings are global to the process, so whatever an earlier case left behind has to go first.
    player::reset_settings();
    int error = 0;
    sonivo_params* params = sonivo_params_create(&error);
    // A failed ASSERT returns from this helper only, not from the test that called it, and needs
    // the helper to return void.
    ASSERT_NE(params, nullptr);
    // Fills in values that options later change, so the cases can also check what holds when an
    // option is absent. The parameters are needed for this copy alone and are destroyed right
    // after.
    player::copy_decoder_defaults(params);
    sonivo_params_destroy(params);
}

// One accepted command line. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct parse_case {
    const char* name;
    std::vector<std::string> args;
    const char* first_track;  // null: no track name left
    // Runs after parsing and reads the global settings at that moment, not when the table is
    // built.
    std::function<void()> check;
};

// Mask of the three mono choices, which exclude each other: "-0 -m" must leave the mix bit alone
// set, not left and mix together.
constexpr long mono_bits = SONIVO_DOWNMIX_LEFT | SONIVO_DOWNMIX_RIGHT | SONIVO_DOWNMIX_MIX;

const parse_case parse_cases[] = {
    {"cluster_argument", {"-k10"}, nullptr, [] { EXPECT_EQ(settings.skip, 10); }},
    {"separate_argument", {"-k", "10"}, nullptr, [] { EXPECT_EQ(settings.skip, 10); }},
    {"long_argument", {"--skip", "10"}, nullptr, [] { EXPECT_EQ(settings.skip, 10); }},
    {"argument_after_cluster",
     {"-vk5", "a.mp3"},
     "a.mp3",
     [] {
         // In "-vk5" the v takes no argument, so the parser goes on within the word; k takes an
         // argument and gets the rest, "5".
         EXPECT_EQ(settings.verbose, 1);
         EXPECT_EQ(settings.skip, 5);
     }},
    {"signed_number", {"-l", " -3"}, nullptr, [] { EXPECT_EQ(settings.listentry, -3); }},
    {"number_in_blanks", {"-k", " +7\t"}, nullptr, [] { EXPECT_EQ(settings.skip, 7); }},
    {"number_beyond_32_bits",
     {"-n", "99999999999", "-l", "-99999999999"},
     nullptr,
     [] {
         // Numbers too large for the setting are clamped, not wrapped or refused: 99999999999
         // becomes 2147483647, and its negative becomes -2147483648.
         EXPECT_EQ(settings.frames, 2147483647);
         EXPECT_EQ(settings.listentry, -2147483648L);
     }},
    {"verbosity_cluster", {"-vvv"}, nullptr, [] { EXPECT_EQ(settings.verbose, 3); }},
    {"verbose_then_quiet",
     {"-vq"},
     nullptr,
     [] {
         // Quiet resets the verbosity counted so far. In the opposite order, tested next, the
         // count starts again at 1 while quiet stays set.
         EXPECT_EQ(settings.verbose, 0);
         EXPECT_EQ(settings.quiet, 1);
     }},
    {"quiet_then_verbose",
     {"-qv"},
     nullptr,
     [] {
         EXPECT_EQ(settings.verbose, 1);
         EXPECT_EQ(settings.quiet, 1);
     }},
    {"module_and_device",
     {"-o", "oss:/dev/dsp"},
     nullptr,
     [] {
         // The text before the first colon names the module and the rest is the device. Without a
         // colon, as in the next case, a device given by -a is kept.
         EXPECT_EQ(settings.output_modules, "oss");
         EXPECT_EQ(settings.audio_device, "/dev/dsp");
     }},
    {"module_list",
     {"-a", "/dev/x", "-o", "foo,oss"},
     nullptr,
     [] {
         EXPECT_EQ(settings.output_modules, "foo,oss");
         EXPECT_EQ(settings.audio_device, "/dev/x");
     }},
    {"connector_letters", {"-o", "l", "-oh"}, nullptr, [] { EXPECT_EQ(settings.output_ports, 4 | 1); }},
    {"left_then_mix", {"-0", "-m"}, nullptr, [] { EXPECT_EQ(settings.flags & mono_bits, SONIVO_DOWNMIX_MIX); }},
    {"mix_then_right", {"--mono", "-1"}, nullptr, [] { EXPECT_EQ(settings.flags & mono_bits, SONIVO_DOWNMIX_RIGHT); }},
    {"mono_keeps_other_flags",
     {"-y", "-0"},
     nullptr,
     [] {
         // Choosing a mono mode may replace only the bits in mono_bits. The first flag comes from
         // -y, and the second is on without any option here.
         EXPECT_TRUE(settings.flags & SONIVO_STRICT_SYNC);
         EXPECT_TRUE(settings.flags & SONIVO_BUFFER_UNSEEKABLE);
     }},
    {"gapless_last_wins",
     {"--no-gapless", "--gapless"},
     nullptr,
     [] { EXPECT_TRUE(settings.flags & SONIVO_TRIM_GAPS); }},
    {"no_gapless_last_wins",
     {"--gapless", "--no-gapless"},
     nullptr,
     [] { EXPECT_FALSE(settings.flags & SONIVO_TRIM_GAPS); }},
    {"no_seekbuffer", {"--no-seekbuffer"}, nullptr, [] { EXPECT_FALSE(settings.flags & SONIVO_BUFFER_UNSEEKABLE); }},
    {"resample_fine_by_default", {"a.mp3"}, "a.mp3", [] { EXPECT_TRUE(settings.flags & SONIVO_FINE_RESAMPLE); }},
    {"resample_fast", {"--resample", "fast"}, nullptr, [] { EXPECT_FALSE(settings.flags & SONIVO_FINE_RESAMPLE); }},
    {"resample_last_wins",
     {"--resample", "fast", "--resample", "fine"},
     nullptr,
     [] { EXPECT_TRUE(settings.flags & SONIVO_FINE_RESAMPLE); }},
    {"reconnect_default", {"a.mp3"}, "a.mp3", [] { EXPECT_EQ(settings.reconnect, 10); }},
    {"reconnect_off", {"--reconnect", "0"}, nullptr, [] { EXPECT_EQ(settings.reconnect, 0); }},
    {"icy_charset", {"--icy-charset", "KOI8-R"}, nullptr, [] { EXPECT_EQ(settings.icy_charset, "KOI8-R"); }},
    {"options_after_track_are_tracks", {"a.mp3", "-v"}, "a.mp3", [] { EXPECT_EQ(settings.verbose, 0); }},
    {"double_dash_ends_options", {"--", "-v"}, "-v", [] { EXPECT_EQ(settings.verbose, 0); }},
    {"dash_is_standard_input", {"-v", "-", "-v"}, "-", [] { EXPECT_EQ(settings.verbose, 1); }},
    {"long_only_option_then_more",
     {"--au", "out.au", "--verbose", "x.mp3"},
     "x.mp3",
     [] {
         // Options that have only a long name take their argument from the next word as well, and
         // parsing goes on after it: "--verbose" is still an option.
         EXPECT_EQ(settings.output_mode, player::OUTPUT_AU);
         EXPECT_EQ(settings.output_file, "out.au");
         EXPECT_EQ(settings.verbose, 1);
     }},
    {"test_after_wav", {"-w", "f.wav", "-t"}, nullptr, [] { EXPECT_EQ(settings.output_mode, player::OUTPUT_TEST); }},
    {"wav_after_stdout",
     {"-s", "-w", "f.wav"},
     nullptr,
     [] {
         EXPECT_EQ(settings.output_mode, player::OUTPUT_WAV);
         // The later -w decides the output mode, but the message stream that -s moved to stderr
         // stays there.
         EXPECT_EQ(player::globals.message_stream, stderr);
     }},
    {"stdout_sends_messages_to_stderr",
     {"-s"},
     nullptr,
     [] {
         EXPECT_EQ(settings.output_mode, player::OUTPUT_FILE);
         // Descriptor 1 now carries the audio, so messages printed there would end up in the sound
         // data.
         EXPECT_EQ(player::globals.raw_output_fd, 1);
         EXPECT_EQ(settings.remote_err, 1);
     }},
    {"real_number",
     {"--pitch", "0.05", "--preload", "2e-1"},
     nullptr,
     [] {
         // Both plain decimals and exponents are read: "2e-1" is 0.2.
         EXPECT_DOUBLE_EQ(settings.pitch, 0.05);
         EXPECT_DOUBLE_EQ(settings.preload, 0.2);
     }},
    {"player_flags_add_up",
     {"--continue", "--lyrics"},
     nullptr,
     [] { EXPECT_EQ(settings.app_flags, player::APP_CONTINUE | player::APP_LYRICS); }},
    {"3dnow_choice", {"--no-3dnow"}, nullptr, [] { EXPECT_EQ(player::globals.cpu_3dnow, 2); }},
    {"text_settings",
     {"-E", "eq.dat", "-u", "me:pw", "--ctrlusr1", "x"},
     nullptr,
     [] {
         EXPECT_EQ(player::globals.equalizer_file, "eq.dat");
         EXPECT_EQ(player::globals.auth, "me:pw");
         EXPECT_EQ(settings.ctrlusr1, "x");
     }},
};

class ParseCommandLine : public testing::TestWithParam<parse_case> {};

TEST_P(ParseCommandLine, LeavesTheExpectedSettings)
{
    // Has to come before parsing, since the options change these defaults instead of building the
    // settings from nothing.
    fresh_settings();
    argv_words args(GetParam().args);
    // The result is the index of the first word that is not an option. For "sonivo -vk5 a.mp3"
    // that is 2; for "sonivo -k 10" it is 3, equal to argc.
    const int first = player::parse_command_line(args.argc(), args.argv());
    if (GetParam().first_track) {
        // Stops the test before the index is used: at argc the pointer is null, and a string
        // comparison needs a real word.
        ASSERT_LT(first, args.argc());
        EXPECT_STREQ(args.argv()[first], GetParam().first_track);
    } else {
        EXPECT_EQ(first, args.argc());
    }
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct rejected_case {
    const char* name;
    std::vector<std::string> args;
    // Searched for anywhere in the output, so it need not cover all of it. Dots and brackets meant
    // literally are escaped, and source line numbers are matched as [0-9]+ so that edits to the
    // parser's source do not break the cases.
    const char* message;  // regular expression on standard error
};

// The number cases show that the whole word has to convert: "12abc" and "1O" (with a letter O)
// fail although they begin with digits. Overflow is treated differently by type, as "1e999" is
// refused while a huge integer is clamped.
const rejected_case rejected_cases[] = {
    {"name_value_form", {"--skip=10"}, "sonivo: Unknown option \"skip=10\"\\.\n.*You made some mistake"},
    {"no_abbreviation", {"--verb"}, "sonivo: Unknown option \"verb\"\\."},
    {"unknown_short", {"-vx"}, "sonivo: Unknown option \"x\"\\."},
    {"lone_argument_option", {"-k"}, "sonivo: Missing argument for option \"k\"\\.\n.*You made some mistake"},
    {"long_argument_missing", {"-v", "--wav"}, "sonivo: Missing argument for option \"wav\"\\."},
    {"invalid_connector", {"-o", "x"}, "\\[options\\.cpp:[0-9]+\\] error: \"x\" is no valid output\n"},
    {"empty_output", {"-o", ""}, "\"\" is no valid output"},
    {"unknown_resampler",
     {"--resample", "slow"},
     "\\[options\\.cpp:[0-9]+\\] error: \"slow\" is no valid resampler \\(fine or fast\\)\n"},
    // Numeric arguments: the whole word must be the number, and a finite one.
    {"number_with_junk",
     {"-k", "12abc"},
     "sonivo: Invalid number \"12abc\" for option \"k\"\\.\n.*You made some mistake"},
    {"number_without_digits", {"-n", "abc"}, "sonivo: Invalid number \"abc\" for option \"n\"\\."},
    {"scale_not_a_number", {"-f", "abc"}, "sonivo: Invalid number \"abc\" for option \"f\"\\."},
    {"scale_not_an_integer", {"-f", "1.5"}, "sonivo: Invalid number \"1\\.5\" for option \"f\"\\."},
    {"empty_number", {"--skip", ""}, "sonivo: Invalid number \"\" for option \"skip\"\\."},
    {"sign_alone", {"-b", "-"}, "sonivo: Invalid number \"-\" for option \"b\"\\."},
    {"int_option", {"-D", "x"}, "sonivo: Invalid number \"x\" for option \"D\"\\."},
    {"cluster_argument_junk", {"-vk1O"}, "sonivo: Invalid number \"1O\" for option \"k\"\\."},
    {"real_not_a_number", {"--preload", "x"}, "sonivo: Invalid number \"x\" for option \"preload\"\\."},
    {"real_nan", {"--pitch", "nan"}, "sonivo: Invalid number \"nan\" for option \"pitch\"\\."},
    {"real_infinite", {"--pitch", "-inf"}, "sonivo: Invalid number \"-inf\" for option \"pitch\"\\."},
    {"real_overflow", {"--preload", "1e999"}, "sonivo: Invalid number \"1e999\" for option \"preload\"\\."},
    {"real_with_junk", {"--pitch", "0.1x"}, "sonivo: Invalid number \"0\\.1x\" for option \"pitch\"\\."},
    {"outfile_not_creatable",
     {"-O", "/nonexistent-dir/out.raw"},
     "\\[options\\.cpp:[0-9]+\\] error: Can't open /nonexistent-dir/out\\.raw for writing \\(No such file or "
     "directory\\)\\.\n\n"},
};

class RejectedCommandLine : public testing::TestWithParam<rejected_case> {};

TEST_P(RejectedCommandLine, ReportsAndExitsWithStatus1)
{
    fresh_settings();
    argv_words args(GetParam().args);
    // The call runs in a child process, so its exit does not end the test program and its changes
    // to the settings are not seen here. The parser has to exit by itself with status 1; returning
    // counts as a failure.
    EXPECT_EXIT(player::parse_command_line(args.argc(), args.argv()), testing::ExitedWithCode(1), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommandLine, testing::ValuesIn(rejected_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Getlopt, TargetWithoutTypeBitIsAProgrammingError)
{
    int target = 0;
    // The entry has a target to store into but its type is 0, so the parser cannot know what kind
    // of variable it points to.
    const player::option_entry table[] = {{'x', "broken", 0, nullptr, &target, 1}};
    argv_words args({"-x"});
    player::getlopt_state state;
    EXPECT_EXIT(player::getlopt(args.argc(), args.argv(), table, state), testing::ExitedWithCode(1),
                "getlopt:[0-9]+ Option without type flag! This is a programming error!");
}

TEST(Getlopt, CurrentArgNamesEachOption)
{
    // Neither entry has a target, so nothing is stored and no type bit is needed. The test watches
    // only the return value and the state.
    const player::option_entry table[] = {{'v', "verbose", 0, nullptr, {}, 0},
                                          {'k', "skip", player::OPT_ARG, nullptr, {}, 0}};
    argv_words args({"-vk7", "--verbose", "track"});
    // One state serves all calls: it remembers the position, also inside a cluster, so a new one
    // would start again at the first word.
    player::getlopt_state state;
    // current_arg holds the option's name, or its argument if it takes one. "-vk7" therefore
    // yields "v" and then "7", not "k".
    const std::vector<std::string> expected = {"v", "7", "verbose"};
    for (const auto& text : expected) {
        ASSERT_GT(player::getlopt(args.argc(), args.argv(), table, state), 0);
        EXPECT_EQ(state.current_arg, text);
    }
    EXPECT_EQ(player::getlopt(args.argc(), args.argv(), table, state), player::GETLOPT_END);
    // Parsing stops at "track" without consuming it: the words are sonivo, -vk7, --verbose and
    // track, so its index is 3.
    EXPECT_EQ(state.arg_index, 3);
}

// Both kinds of slash separate, on any platform. An extension is kept, and a name without a
// separator is returned whole.
TEST(ProgramName, IsTheWordAfterTheLastSeparator)
{
    EXPECT_EQ(player::derive_program_name("/usr/bin/sonivo"), "sonivo");
    EXPECT_EQ(player::derive_program_name("C:\\bin\\sonivo.exe"), "sonivo.exe");
    EXPECT_EQ(player::derive_program_name("play"), "play");
}

// A null variable is removed from the environment, which differs from setting it to an empty text.
// The variables are listed in the order they are consulted: with LC_CTYPE "C" and LANG
// "de_DE.UTF-8" the first one decides and the result is 0.
struct utf8_case {
    const char* name;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    // When set to 1 it wins over the environment: even LC_ALL=C then gives 1.
    int utf8_option;
    int expected;
};

// LC_ALL=C leaves the decision to the locale, which under "C" is not UTF-8.
const utf8_case utf8_cases[] = {
    {"lang_decides", nullptr, nullptr, "de_DE.UTF-8", 0, 1},
    {"first_set_variable_wins", nullptr, "C", "de_DE.UTF-8", 0, 0},
    {"lower_case_marker", "en_US.utf8", nullptr, nullptr, 0, 1},
    {"c_locale", "C", nullptr, "de_DE.UTF-8", 0, 0},
    {"option_overrides", "C", nullptr, nullptr, 1, 1},
};

class DetectUtf8 : public testing::TestWithParam<utf8_case> {};

void set_or_unset(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST_P(DetectUtf8, FollowsTheLocaleVariables)
{
    const auto& c = GetParam();
    player::reset_settings();
    // The environment belongs to the whole process, so each case writes or removes all three
    // variables. One left over from an earlier case, or from the user's shell, could otherwise
    // decide the result.
    set_or_unset("LC_ALL", c.lc_all);
    set_or_unset("LC_CTYPE", c.lc_ctype);
    set_or_unset("LANG", c.lang);
    // Must follow reset_settings(), which would otherwise undo it, and come before detect_utf8(),
    // which takes the option into account.
    settings.utf8 = c.utf8_option;
    player::detect_utf8();
    EXPECT_EQ(player::globals.utf8_terminal, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectUtf8, testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
