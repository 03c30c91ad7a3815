// Pieces of the control interfaces checked directly: how the remote interface
// turns a multi-line text into reply lines and cuts a read into commands, and
// what the setting keys of the terminal control change.
#include "control/control_generic.h"
#include "control/term.h"
#include "settings.h"

#include <sonivo/sonivo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs `body` with the remote replies going to memory; returns them.
template <typename F>
std::string replies_of(F body)
{
    // open_memstream allocates and grows this buffer itself and hands it to the caller, so it is
    // freed here once the replies are copied out.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    player::remote_begin(out);
    body();
    // The pointer and size are only up to date after a flush or close, so the stream is closed
    // before the string is built.
    std::fclose(out);
    std::string replies(text, size);
    std::free(text);
    return replies;
}

struct lines_case {
    std::string text;  // without the terminating zero, which fill counts
    const char* replies;
};

TEST(RemoteSendLines, OneReplyPerLine)
{
    // A CR LF or LF CR pair is one line end, while "\n\n" holds an empty line that still gets its
    // own reply. An end after the last line adds nothing: "a\n\r" gives one reply. A zero byte
    // inside the text also separates lines.
    const lines_case cases[] = {
        {"a\nb", "@X a\n@X b\n"},
        {"a\r\nb", "@X a\n@X b\n"},
        {"a\n\nb", "@X a\n@X \n@X b\n"},
        {"a\r\n\r\nb", "@X a\n@X \n@X b\n"},
        {"a\n\r", "@X a\n"},
        {"\nb", "@X \n@X b\n"},
        {std::string("a\0b", 3), "@X a\n@X b\n"},
        {"one line", "@X one line\n"},
        {"a\x1b[1mb\x7f", "@X a?[1mb?\n"},
        {"caf\xc3\xa9 \xc2\x85", "@X caf\xc3\xa9 ?\n"},
    };
    for (const auto& c : cases) {
        std::string bytes = c.text;
        // The fill includes the zero, so "a\nb" is passed with a fill of 4. The zero is appended
        // before data() is taken, because growing the string may move its bytes.
        bytes.push_back('\0');
        sonivo_string s{bytes.data(), bytes.size(), bytes.size()};
        EXPECT_EQ(replies_of([&] { player::remote_send_lines("X %s", &s); }), c.replies) << c.text;
    }
    // An empty string and a null one give no reply at all, unlike an empty line inside a text.
    sonivo_string empty{nullptr, 0, 0};
    EXPECT_EQ(replies_of([&] { player::remote_send_lines("X %s", &empty); }), "");
    EXPECT_EQ(replies_of([&] { player::remote_send_lines("X %s", nullptr); }), "");
}

class ControlUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sonivo_library_init(), SONIVO_SUCCESS);
        decoder = sonivo_create(nullptr, nullptr);
        ASSERT_NE(decoder, nullptr);
        sonivo_set_param(decoder, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
        // The settings are global, so they are reset before and after each test. The output mode
        // is set after the reset, which would otherwise undo it.
        player::reset_settings();
        player::settings.output_mode = player::OUTPUT_TEST;
    }
    void TearDown() override
    {
        sonivo_destroy(decoder);
        player::reset_settings();
    }
    sonivo_handle* decoder = nullptr;
};

TEST_F(ControlUnits, ReadsAreCutAtEveryKindOfLineEnd)
{
    static constexpr char bytes[] = "PAUSE\r\nPAUSE\n\rPAUSE\r\rPAUSE\n\n\n\nPA\0USE\nVOLUME 50\nPAU";
    std::string read(bytes, sizeof bytes - 1);
    const std::string replies = replies_of([&] { player::remote_handle_input(decoder, read.data(), read.size()); });
    // The unterminated "PAU" waits for the rest of its line.
    EXPECT_EQ(replies, "@P 0\n@P 0\n@P 0\n@P 0\n@E Unknown command or no arguments: PA\n@V 50.000000%\n");
    EXPECT_TRUE(player::remote_alive());
    std::string rest = "SE\r\nQ\nPAUSE\n";
    // The remote_begin of replies_of starts a new interface: feed the first
    // part again within the same one.
    EXPECT_EQ(replies_of([&] {
                  player::remote_handle_input(decoder, "PAU", 3);
                  player::remote_handle_input(decoder, rest.data(), rest.size());
              }),
              "@P 0\n@P 0\n");
    EXPECT_FALSE(player::remote_alive());
}

// Every way a command can be cut into reads gives the same commands; a
// line over 64 KiB is dropped whole with one reply; the end of the input
// ends an unterminated last line.
TEST_F(ControlUnits, LinesAreJoinedAcrossReads)
{
    const std::string script = "VOLUME 50\nSEQ 1 2 3\r\nPAUSE\n\nVOLUME 25";
    const std::string expected = "@V 50.000000%\n@bass: 1.000000 mid: 2.000000 treble: 3.000000\n@P 0\n@V 25.000000%\n";
    for (size_t cut = 0; cut <= script.size(); ++cut) {
        for (size_t second_cut = cut; second_cut <= script.size(); second_cut += 7) {
            const std::string replies = replies_of([&] {
                player::remote_handle_input(decoder, script.data(), cut);
                player::remote_handle_input(decoder, script.data() + cut, second_cut - cut);
                player::remote_handle_input(decoder, script.data() + second_cut, script.size() - second_cut);
                player::remote_end_input(decoder);
            });
            EXPECT_EQ(replies, expected) << "cut at " << cut << " and " << second_cut;
        }
    }

    const std::string too_long = "@E Command line too long (more than 65536 bytes)\n";
    struct long_case {
        const char* what;
        size_t digits;  // after "V 0": the line holds 3 + digits bytes
        size_t piece;   // read size
        bool terminated;
        std::string replies;
    };
    const long_case cases[] = {
        {"at the limit", 65533, 4096, true, "@V 0.000000%\n@P 0\n"},
        {"one over", 65534, 4096, true, too_long + "@P 0\n"},
        {"one over, in one read", 65534, 1 << 20, true, too_long + "@P 0\n"},
        {"far over, in small reads", 300000, 1000, true, too_long + "@P 0\n"},
        {"at the limit, unterminated", 65533, 2048, false, "@V 0.000000%\n"},
        {"over, unterminated", 70000, 2048, false, too_long},
    };
    for (const auto& c : cases) {
        std::string input = "V 0" + std::string(c.digits, '0') + (c.terminated ? "\nP\n" : "");
        const std::string replies = replies_of([&] {
            for (size_t at = 0; at < input.size(); at += c.piece)
                player::remote_handle_input(decoder, input.data() + at, std::min(c.piece, input.size() - at));
            player::remote_end_input(decoder);
        });
        EXPECT_EQ(replies, c.replies) << c.what;
    }
}

// Positions and counts in replies are 64-bit: a stream said to be a
// terabyte long has more samples than 32 bits hold.
TEST_F(ControlUnits, SampleCountsBeyond32Bits)
{
    std::FILE* f = std::fopen(SONIVO_SOURCE_DIR "/samples/tone.mp3", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    constexpr size_t info_frame = 417;  // the sample's first frame: its length would be known from it
    ASSERT_GT(bytes.size(), info_frame + 10000);
    ASSERT_EQ(sonivo_open_feeder(decoder), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_push_input(decoder, bytes.data() + info_frame, bytes.size() - info_frame), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_declare_input_size(decoder, int64_t(1) << 40), SONIVO_SUCCESS);
    const int64_t total = sonivo_total_samples(decoder);
    ASSERT_GT(total, int64_t(1) << 32);
    std::string command = "SAMPLE\n";
    EXPECT_EQ(replies_of([&] { player::remote_handle_input(decoder, command.data(), command.size()); }),
              "@SAMPLE 0 " + std::to_string(total) + "\n");
}

TEST_F(ControlUnits, SettingKeys)
{
    struct key_case {
        char key;
        long rva;
        int verbose;
        double pitch;
    };
    // Upper-case letters act as lower-case ones. (Without an output
    // format the pitch keys are refused and leave the pitch at 0.)
    const key_case cases[] = {
        {'r', 1, 0, 0}, {'R', 2, 0, 0}, {'r', 0, 0, 0}, {'v', 0, 1, 0}, {'V', 0, 2, 0},
        {'v', 0, 3, 0}, {'v', 0, 0, 0}, {'C', 0, 0, 0}, {'x', 0, 0, 0}, {'w', 0, 0, 0},
    };
    // The rows build on each other: every key acts on the state left by the row before, so rva
    // runs 1, 2, 0 and verbose 1, 2, 3, 0. Reordering them changes the expected values.
    for (const auto& c : cases) {
        player::term_handle_key(decoder, c.key);
        EXPECT_EQ(player::settings.rva, c.rva) << c.key;
        EXPECT_EQ(player::settings.verbose, c.verbose) << c.key;
        EXPECT_NEAR(player::settings.pitch, c.pitch, 1e-9) << c.key;
    }
    double base = 0;
    sonivo_get_volume(decoder, &base, nullptr, nullptr);
    player::term_handle_key(decoder, '+');
    player::term_handle_key(decoder, '+');
    player::term_handle_key(decoder, '-');
    double after = 0;
    sonivo_get_volume(decoder, &after, nullptr, nullptr);
    // Two steps up and one down leave one step of 0.02. Comparing with the starting volume keeps
    // the test independent of its value.
    EXPECT_NEAR(after - base, 0.02, 1e-9);
}

// A line run by text gets the replies the same line gets when it comes from
// the command input: the same cut at a zero byte, the same refusals.
TEST_F(ControlUnits, LineRunByTextAnswersAsTheInputDoes)
{
    const std::string lines[] = {
        "VOLUME 50",
        "v 12.5",
        "PAUSE",
        " PAUSE",
        "PAUSE ",
        "pause x",
        "LOAD",
        "LOAD ",
        "SEQ 1 2",
        "FOO bar",
        "QUITX",
        "SHOWEQ",
        "help",
        std::string("PA\0USE", 6),
        "V 0" + std::string(65534, '0'),
    };
    for (const std::string& line : lines) {
        const std::string read = line + "\n";
        const std::string from_input =
            replies_of([&] { player::remote_handle_input(decoder, read.data(), read.size()); });
        EXPECT_EQ(replies_of([&] { player::remote_run_line(decoder, line); }), from_input) << line.substr(0, 20);
    }
    // Only the first line of a text with line ends runs; an empty one does nothing.
    EXPECT_EQ(replies_of([&] { player::remote_run_line(decoder, "V 20\nPAUSE"); }), "@V 20.000000%\n");
    EXPECT_EQ(replies_of([&] { player::remote_run_line(decoder, ""); }), "");
    EXPECT_EQ(replies_of([&] { player::remote_run_line(decoder, std::string_view("\0V 1", 4)); }), "");
    EXPECT_TRUE(replies_of([&] { player::remote_run_line(decoder, "Q"); }).empty());
    EXPECT_FALSE(player::remote_alive());
}

// Every name and short name HELP lists is a command the interface runs, in
// either case (commands with an argument given a harmless one).
TEST_F(ControlUnits, EveryCommandHelpListsIsKnown)
{
    const std::string help = replies_of([&] { player::remote_run_line(decoder, "HELP"); });
    // The entries: "@H NAME/SHORT..." lines up to the notes on the replies.
    const std::string entries = help.substr(0, help.find("\n@H meaning of the @S"));
    std::vector<std::string> names;
    for (size_t at = 0; (at = entries.find("\n@H ", at)) != std::string::npos;) {
        at += 4;
        if (entries[at] == ' ' || entries[at] == '}') continue;
        const std::string entry = entries.substr(at, entries.find_first_of(" :\n", at) - at);
        const size_t slash = entry.find('/');
        names.push_back(entry.substr(0, slash));
        if (slash != std::string::npos) names.push_back(entry.substr(slash + 1));
    }
    ASSERT_GE(names.size(), 20u) << help;
    for (std::string name : names) {
        for (bool lower : {false, true}) {
            if (lower) std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(c | 0x20); });
            const std::string plain = replies_of([&] { player::remote_run_line(decoder, name); });
            const std::string with_argument =
                replies_of([&] { player::remote_run_line(decoder, name + " missing-" + name); });
            const bool known = plain.find("@E Unknown command") == std::string::npos ||
                               with_argument.find("@E Unknown command") == std::string::npos;
            EXPECT_TRUE(known) << name << ": " << plain << with_argument;
        }
    }
}

}  // namespace
