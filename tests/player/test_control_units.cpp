// Pieces of the control interfaces checked directly: how the remote interface
// turns a multi-line text into reply lines and cuts a read into commands, and
// what the setting keys of the terminal control change.
#include "control/control_generic.h"
#include "control/term.h"
#include "settings.h"

#include <sonivo/sonivo.h>

#include <gtest/gtest.h>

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
    static constexpr char bytes[] = "PAUSE\r\nPAUSE\n\rPAUSE\r\rPAUSE\n\n\n\nPA\0USE\nVOLUME 50\nPAUSE";
    // The explicit length keeps the zero inside "PA\0USE" and drops only the literal's own
    // terminator.
    std::string read(bytes, sizeof bytes - 1);
    const std::string replies = replies_of([&] { player::remote_handle_input(decoder, read.data(), read.size()); });
    // Four complete PAUSE lines give four replies and the empty lines between them none. The zero
    // cuts its line to "PA", and the last PAUSE, with no line end, is reported instead of run.
    EXPECT_EQ(replies,
              "@P 0\n@P 0\n@P 0\n@P 0\n@E Unknown command or no arguments: PA\n@V 50.000000%\n"
              "@E Unfinished command: PAUSE\n");
    EXPECT_TRUE(player::remote_alive());
    std::string quit = "Q\nPAUSE\n";
    // Two commands bring one reply, because nothing after Q in the same read is carried out.
    EXPECT_EQ(replies_of([&] { player::remote_handle_input(decoder, quit.data(), quit.size()); }), "@P 0\n");
    EXPECT_FALSE(player::remote_alive());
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

}  // namespace
