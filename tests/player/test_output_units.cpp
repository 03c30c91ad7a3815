// Output pieces that the end-to-end runs cannot reach cheaply: the size
// fields of WAV and AU files at their 32-bit limit (reached through the
// writer's byte count instead of gigabytes of audio), the text sanitizer
// that stands between file or stream text and the terminal, and the guard
// that knows the output file under any of its names.
#include "output/audio.h"
#include "display.h"
#include "output/output_guard.h"
#include "player.h"
#include "settings.h"
#include "terminal_text.h"
#include "output/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string temporary_name(const char* suffix)
{
    char pattern[] = "/tmp/sonivo-writer-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
        close(fd);
        std::remove(pattern);  // only the unique name is wanted
    }
    return std::string(pattern) + suffix;
}

std::vector<unsigned char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t be32(const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

struct size_limit_case {
    const char* name;
    int encoding;
    size_t riff_extra;  // header bytes the RIFF size adds to the data size
    size_t data_field;  // offset of the data size field
};

// The RIFF size is data bytes plus the rest of the header and must fit 32
// bits: the last block that fits is written, the next one is refused, and
// the header holds the exact sizes, never wrapped ones.
TEST(WavWriter, StopsAtTheLimitOfItsSizeFields)
{
    const size_limit_case cases[] = {
        {"integer", SONIVO_ENC_SIGNED_16, 36, 40},
        {"float", SONIVO_ENC_FLOAT_32, 50, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temporary_name(".wav");
        player::audio_output_t ao;
        ao.device = path;
        ao.encoding = c.encoding;
        ASSERT_EQ(player::open_wav_file(&ao), 0);
        std::vector<unsigned char> block(64, 0);
        ASSERT_EQ(player::write_sample_file(&ao, block.data(), block.size()), 64);
        const uint64_t last_fitting = 0xffffffffull - c.riff_extra - block.size();
        player::set_written_bytes(last_fitting);
        EXPECT_EQ(player::write_sample_file(&ao, block.data(), block.size()), 64);
        EXPECT_EQ(player::write_sample_file(&ao, block.data(), 8), -1);
        EXPECT_EQ(player::close_wav_file(&ao), 0);
        const auto bytes = file_bytes(path);
        ASSERT_GE(bytes.size(), c.data_field + 4);
        EXPECT_EQ(le32(bytes, 4), 0xffffffffu);
        EXPECT_EQ(le32(bytes, c.data_field), 0xffffffffu - c.riff_extra);
        std::remove(path.c_str());
    }
}

// AU's size field keeps its "unknown" value (all ones) past 4 GiB.
TEST(AuWriter, SizePastTheFieldIsUnknown)
{
    const std::string path = temporary_name(".au");
    player::audio_output_t ao;
    ao.device = path;
    ASSERT_EQ(player::open_au_file(&ao), 0);
    std::vector<unsigned char> block(64, 0);
    ASSERT_EQ(player::write_sample_file(&ao, block.data(), block.size()), 64);
    player::set_written_bytes(5'000'000'000ull);
    EXPECT_EQ(player::write_sample_file(&ao, block.data(), block.size()), 64);
    EXPECT_EQ(player::close_au_file(&ao), 0);
    const auto bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(be32(bytes, 8), 0xffffffffu);
    std::remove(path.c_str());
}

struct printable_case {
    const char* name;
    std::string text;
    bool utf8_terminal;
    std::string shown;
};

TEST(PrintableText, ControlCharactersBecomePlaceholders)
{
    const printable_case cases[] = {
        {"plain text stays", "Title 1: Caf\xc3\xa9", true, "Title 1: Caf\xc3\xa9"},
        {"escape sequences", "\x1b]0;pwned\x07\x1b[2J", true, "?]0;pwned??[2J"},
        {"line breaks and tabs", "a\nb\rc\td", true, "a?b?c?d"},
        {"delete and NUL",
         std::string("a\x7f"
                     "b\0c",
                     5),
         true, "a?b?c"},
        {"UTF-8 C1 controls",
         "a\xc2\x9b"
         "1m\xc2\x85z",
         true, "a?1m?z"},
        {"other two-byte UTF-8 stays", "\xc2\xa0\xc2\xbf", true, "\xc2\xa0\xc2\xbf"},
        {"raw C1 bytes on a plain terminal",
         "a\x9b"
         "1m\x85",
         false, "a?1m?"},
        {"Latin-1 letters on a plain terminal stay", "Caf\xe9", false, "Caf\xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player::globals.utf8_terminal = c.utf8_terminal;
        EXPECT_EQ(player::printable_text(c.text), c.shown);
    }
    player::globals.utf8_terminal = 0;
}

// ICY titles come from a server: the same placeholders, one line of output.
TEST(PrintableText, IcyTitleStaysOnItsLine)
{
    player::globals.utf8_terminal = 1;
    std::FILE* out = std::tmpfile();
    player::show_icy_text("StreamTitle='a\x1b[2J\nb';", out);
    std::string text(size_t(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    player::globals.utf8_terminal = 0;
    EXPECT_EQ(text, "\nICY-META: StreamTitle='a?[2J?b';\n");
}

// The output is known by device and inode, so every name of it counts,
// and a track that is the output is refused before the decoder opens it
// (the path a playlist entry takes).
TEST(OutputGuard, EveryNameOfTheOutputFileIsRecognised)
{
    const std::string output = temporary_name(".wav");
    const std::string other = temporary_name(".mp3");
    const std::string hard = output + ".hard";
    const std::string soft = output + ".soft";
    std::ofstream(output) << "x";
    std::ofstream(other) << "y";
    ASSERT_EQ(link(output.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(output.c_str(), soft.c_str()), 0);
    player::reset_settings();
    player::settings.output_mode = player::OUTPUT_WAV;
    player::settings.output_file = output;
    player::note_output_file();
    struct guard_case {
        std::string name;
        bool is_output;
    };
    const guard_case cases[] = {
        {output, true}, {hard, true}, {soft, true}, {other, false}, {"/dev/null", false}, {output + ".missing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(player::is_output_file(c.name), c.is_output) << c.name;
    const std::vector<std::string> tracks = {other, soft};
    ASSERT_NE(player::input_that_is_output(tracks), nullptr);
    EXPECT_EQ(*player::input_that_is_output(tracks), soft);

    testing::internal::CaptureStderr();
    EXPECT_EQ(player::track_open(hard.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error: Skipping " + hard + ": it is the output file.\n"),
              std::string::npos);

    player::settings.output_mode = player::OUTPUT_TEST;
    player::note_output_file();
    EXPECT_FALSE(player::is_output_file(output));
    for (const auto& name : {output, other, hard, soft}) std::remove(name.c_str());
    player::reset_settings();
}

}  // namespace
