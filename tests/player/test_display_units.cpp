// Player display and equalizer-file pieces that the end-to-end runs cannot
// reach: times the decoder never reports (negative, on the hour boundary),
// ICY text (no ICY input yet), and the band values the equalizer file sets.
#include "display.h"
#include "equalizer.h"
#include "icy_charset.h"
#include "settings.h"
#include "tag_display.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct clock_case {
    double seconds;
    const char* shown;  // sign, fields and separators as the status line prints them
};

std::string shown_clock(double seconds)
{
    const player::clock_fields c = player::clock_of(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%c%02lu:%02lu%c%02lu", c.sign, c.first, c.second, c.separator, c.third);
    return text;
}

TEST(StatusClock, FieldsAndSign)
{
    const clock_case cases[] = {
        {75.5, " 01:15.50"}, {3725, " 01:02:05"},  {0, " 00:00.00"},     {3599.999, " 59:59.99"},
        {3600, " 01:00:00"}, {-75.5, "-01:15.50"}, {-0.25, "-00:00.25"}, {360000, " 100:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_clock(c.seconds), c.shown) << c.seconds;
}

// Chapter times: minutes unbounded, seconds and milliseconds zero-filled.
TEST(ChapterTime, MinutesSecondsMilliseconds)
{
    const struct {
        uint32_t ms;
        const char* shown;
    } cases[] = {{0, "0:00.000"},        {999, "0:00.999"},    {65250, "1:05.250"},
                 {3723004, "62:03.004"}, {599999, "9:59.999"}, {4294967295u, "71582:47.295"}};
    for (const auto& c : cases) EXPECT_EQ(player::chapter_time(c.ms), c.shown) << c.ms;
}

// Runs show_icy_text into a temporary file and returns what it wrote.
std::string icy_output(const char* received, bool utf8_terminal)
{
    player::globals.utf8_terminal = utf8_terminal;
    std::FILE* out = std::tmpfile();
    player::show_icy_text(received, out);
    std::string text(size_t(std::ftell(out)), '\0');
    std::rewind(out);
    const size_t got = std::fread(text.data(), 1, text.size(), out);
    text.resize(got);
    std::fclose(out);
    player::globals.utf8_terminal = 0;
    return text;
}

TEST(IcyTitle, TextInEitherEncodingReachesTheTerminal)
{
    struct icy_case {
        const char* received;
        bool utf8_terminal;
        const char* shown;
    } cases[] = {
        {"StreamTitle='Caf\xc3\xa9';", true, "\nICY-META: StreamTitle='Caf\xc3\xa9';\n"},
        // not valid UTF-8, so code page 1252: 0xE9 is "é" and 0x80 the euro sign
        {"StreamTitle='Caf\xe9 \x80';", true, "\nICY-META: StreamTitle='Caf\xc3\xa9 \xe2\x82\xac';\n"},
        {"StreamTitle='Caf\xe9 \x80';", false, "\nICY-META: StreamTitle='Caf* *';\n"},
        // Forms that are not UTF-8 (a raw C1 byte, a UTF-8 C1 control, an
        // overlong "/", a surrogate, a five-byte form, a code above U+10FFFF, a
        // cut sequence) make the whole text code page 1252.
        {"a\x9b[2Jb", true, "\nICY-META: a\xe2\x80\xba[2Jb\n"},
        {"\xc2\x9b", true, "\nICY-META: \xc3\x82\xe2\x80\xba\n"},
        {"\xc0\xaf", true, "\nICY-META: \xc3\x80\xc2\xaf\n"},
        {"\xed\xa0\x80", true, "\nICY-META: \xc3\xad\xc2\xa0\xe2\x82\xac\n"},
        {"\xf8\xa1\xa1\xa1\xa1", true, "\nICY-META: \xc3\xb8\xc2\xa1\xc2\xa1\xc2\xa1\xc2\xa1\n"},
        {"\xf4\x90\xa1\xa1", true, "\nICY-META: \xc3\xb4\xef\xbf\xbd\xc2\xa1\xc2\xa1\n"},  // 0x90: none in 1252
        {"ab\xe2\x82", true, "\nICY-META: ab\xc3\xa2\xe2\x80\x9a\n"},
        {"\xf0\x9f\x8e\xb5 \xe2\x82\xac", true, "\nICY-META: \xf0\x9f\x8e\xb5 \xe2\x82\xac\n"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(icy_output(c.received, c.utf8_terminal), c.shown) << c.received;
}

// Text in no declared code: UTF-8 when all of it is valid UTF-8, else Latin-1.
TEST(UndeclaredText, Utf8WhenValidElseLatin1)
{
    struct text_case {
        std::string bytes;
        const char* utf8;
    } cases[] = {
        {"plain", "plain"},
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"Caf\xe9", "Caf\xc3\xa9"},  // a lead byte with nothing after it: Latin-1
        {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
        {"\xc0\x80", "\xc3\x80\xc2\x80"},                          // overlong zero
        {"\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},              // overlong "/"
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},              // a surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // past U+10FFFF
        {"\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9"},              // UTF-8 and Latin-1 mixed: all Latin-1
        {"ab\xe2\x82", "ab"},  // a character cut after a continuation byte is dropped
        {"ab\xf0\x9f\x8e", "ab"},
        {"ab\xe2\x28", "ab\xc3\xa2("},  // not a continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(player::utf8_or_latin1(c.bytes), std::string(c.utf8)) << c.bytes;
}

// Remote replies: each ID3v1 field is as many characters wide as it has bytes.
TEST(UndeclaredText, FixedFieldsCountCharacters)
{
    struct field_case {
        std::string field;
        const char* reply;
    } cases[] = {
        {std::string("Caf\xe9\0\0\0\0\0", 9), "Caf\xc3\xa9     "},
        {std::string("Caf\xc3\xa9\0\0\0\0", 9), "Caf\xc3\xa9     "},
        {std::string("\0\0\0\0", 4), "    "},
        {"ab\xe2\x82", "ab  "},
        {"\xff\xfe\xfd", "\xc3\xbf\xc3\xbe\xc3\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(player::fixed_field_utf8(c.field.data(), c.field.size()), std::string(c.reply)) << c.field;
}

// A decoder handle and an equalizer file in a temporary folder.
class EqualizerFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sonivo-eq-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        player::globals.equalizer_file = folder_ + "/bands.eq";
        ASSERT_EQ(sonivo_library_init(), SONIVO_SUCCESS);
        int error = 0;
        decoder_ = sonivo_create(nullptr, &error);
        ASSERT_NE(decoder_, nullptr);
    }
    void TearDown() override
    {
        sonivo_destroy(decoder_);
        std::remove(player::globals.equalizer_file.c_str());
        rmdir(folder_.c_str());
        player::globals.equalizer_file.clear();
    }
    void write_file(const std::string& text) { std::ofstream(player::globals.equalizer_file) << text; }
    double band(int channel, int b) { return sonivo_get_equalizer(decoder_, channel, b); }

    std::string folder_;
    sonivo_handle* decoder_ = nullptr;
};

TEST_F(EqualizerFile, CommentsPairsSinglesAndMissingBands)
{
    write_file("# my bands\n0.5 0.25\n2\n");
    ASSERT_EQ(player::read_equalizer_file(decoder_), 0);
    EXPECT_EQ(band(SONIVO_LEFT, 0), 0.5);
    EXPECT_EQ(band(SONIVO_RIGHT, 0), 0.25);
    EXPECT_EQ(band(SONIVO_LEFT, 1), 2.0);
    EXPECT_EQ(band(SONIVO_RIGHT, 1), 1.0);
    for (int b = 2; b < 32; ++b) EXPECT_EQ(band(SONIVO_LR, b), 1.0) << b;
}

TEST_F(EqualizerFile, ReadingStopsAfterTheLastBand)
{
    std::string text;
    for (int b = 0; b < 40; ++b) text += b < 32 ? "0.5\n" : "3 3\n";
    write_file(text);
    ASSERT_EQ(player::read_equalizer_file(decoder_), 0);
    for (int b = 0; b < 32; ++b) {
        EXPECT_EQ(band(SONIVO_LEFT, b), 0.5) << b;
        EXPECT_EQ(band(SONIVO_RIGHT, b), 1.0) << b;
    }
}

TEST_F(EqualizerFile, LongLineIsReadInPiecesAndJunkLeavesOne)
{
    // 254 characters fill the first read; the rest of the line is band 1.
    write_file(std::string(253, ' ') + "7" + "0.5 junk\nnot a number\n");
    ASSERT_EQ(player::read_equalizer_file(decoder_), 0);
    EXPECT_EQ(band(SONIVO_LEFT, 0), 7.0);
    EXPECT_EQ(band(SONIVO_LEFT, 1), 0.5);
    EXPECT_EQ(band(SONIVO_RIGHT, 1), 1.0);
    EXPECT_EQ(band(SONIVO_LR, 2), 1.0);
}

TEST_F(EqualizerFile, UnreadableFileLeavesTheEqualizerAlone)
{
    sonivo_set_equalizer(decoder_, SONIVO_LR, 3, 0.75);
    testing::internal::CaptureStderr();
    EXPECT_EQ(player::read_equalizer_file(decoder_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open equalizer file '" + player::globals.equalizer_file + "'\n");
    EXPECT_EQ(band(SONIVO_LR, 3), 0.75);

    player::globals.equalizer_file.clear();  // no file named: back to flat
    EXPECT_EQ(player::read_equalizer_file(decoder_), 0);
    EXPECT_EQ(band(SONIVO_LR, 3), 1.0);
}

// --icy-charset: the byte values of the named sets (KOI8-R, code page 1250,
// Shift_JIS) as their tables define them; clean UTF-8 is kept as it is, a
// byte outside the set becomes U+FFFD, and without a set the code page 1252
// rule stays. Skipped where the C library has no iconv modules.
TEST(IcyCharset, ConversionMatchesIconv)
{
    struct Case {
        const char* charset;
        std::string in, out;
    };
    const Case cases[] = {
        {"KOI8-R", "StreamTitle='\xf0\xd2\xc9\xd7\xc5\xd4';",
         "StreamTitle='\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82';"},
        {"CP1250", "\x8a\x9a \xe8", "\xc5\xa0\xc5\xa1 \xc4\x8d"},
        {"SHIFT_JIS", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"SHIFT_JIS", "a\x81", "a\xef\xbf\xbd"},           // a character cut by the end
        {"KOI8-R", "K\xc3\xbcnstler", "K\xc3\xbcnstler"},  // clean UTF-8 stays
        {"", "Caf\xe9", "Caf\xc3\xa9"},                    // no set: code page 1252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        player::settings.icy_charset = c.charset;
        if (!player::icy_charset_open()) GTEST_SKIP() << "iconv does not know " << c.charset;
        EXPECT_EQ(player::icy_text_utf8(c.in), c.out);
    }
    player::settings.icy_charset = "NO-SUCH-CHARSET";
    EXPECT_FALSE(player::icy_charset_open());
    EXPECT_EQ(player::icy_text_utf8("Caf\xe9"), "Caf\xc3\xa9");  // the rule without a set again
    player::settings.icy_charset.clear();
    EXPECT_TRUE(player::icy_charset_open());
}

}  // namespace
