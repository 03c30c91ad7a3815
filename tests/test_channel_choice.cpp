// One channel of a two-channel stream, chosen with the down-mix flags, must be
// exactly that channel of the stereo decode: the same arithmetic, only the
// other channel left out. Checked on every two-channel Layer III stream of the
// shared test data (conformance vectors and encoder-made streams) and on a
// left/right-stereo stream made by a real encoder, at every rate mode and in
// integer and float output. Frames coded in mono (as inside a stream that
// switches modes) give the same samples either way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"

using namespace sonivo::test;

namespace {

struct RateMode {
    const char* name;
    long down_sample;  // SONIVO_DOWN_SAMPLE value
    long force_rate;   // 0: the stream's own rate
};

constexpr RateMode rate_modes[] = {
    {"full", 0, 0},
    {"half", 1, 0},
    {"quarter", 2, 0},
    {"ntom", 0, 30000},
};

struct ChannelCase {
    const char* name;
    long flag;  // which channel the one-channel decode keeps
    int channel;
    int encoding;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

// The samples of one channel, as bytes, frame by frame: a two-channel frame
// gives its `channel`, a one-channel frame all of its samples.
// A file that ends inside a frame reports that more input is needed.
bool ended(int result) { return result == SONIVO_MSG_DONE || result == SONIVO_MSG_NEED_MORE; }

struct ChannelDecode {
    int result = 0;
    int error = 0;  // the handle's error code when result is -1
    bool saw_two_channels = false;
    size_t frames = 0;
    std::vector<uint8_t> samples;
};

HandlePtr open_stream(const std::string& path, const RateMode& mode, int encoding, long flags)
{
    HandlePtr h = make_handle(SONIVO_SILENT | flags);
    if (mode.down_sample) sonivo_set_param(h.get(), SONIVO_DOWN_SAMPLE, mode.down_sample, 0);
    if (mode.force_rate) sonivo_set_param(h.get(), SONIVO_FORCE_RATE, mode.force_rate, 0);
    allow_only_encoding(h.get(), encoding);
    if (mode.force_rate) sonivo_format_allow(h.get(), mode.force_rate, SONIVO_CH_MONO | SONIVO_CH_STEREO, encoding);
    if (sonivo_open_path(h.get(), path.c_str()) != SONIVO_SUCCESS) return nullptr;
    return h;
}

ChannelDecode decode_channel(const std::string& path, const RateMode& mode, int encoding, long flags, int channel)
{
    ChannelDecode d;
    HandlePtr h = open_stream(path, mode, encoding, flags);
    if (!h) return d;
    const size_t size = size_t(sonivo_encoding_bytes(encoding));
    int channels = 0;
    for (;;) {
        int64_t num = -1;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        d.result = sonivo_next_decoded_frame(h.get(), &num, &audio, &bytes);
        if (d.result == SONIVO_MSG_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            sonivo_query_format(h.get(), &rate, &channels, &enc);
            d.saw_two_channels |= channels == 2;
            continue;
        }
        if (d.result == SONIVO_FAILURE) d.error = sonivo_last_error(h.get());
        if (d.result != SONIVO_SUCCESS) break;
        ++d.frames;
        if (channels == 1) {
            d.samples.insert(d.samples.end(), audio, audio + bytes);
            continue;
        }
        for (size_t at = size_t(channel) * size; at + size <= bytes; at += 2 * size)
            d.samples.insert(d.samples.end(), audio + at, audio + at + size);
    }
    return d;
}

// Every Layer III stream of the shared test data.
std::vector<std::string> layer3_streams(const std::string& shared)
{
    std::vector<std::string> paths;
    for (const std::string& dir : {shared + "/vectors", shared + "/vectors/encoded"}) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const bool iso = name.rfind("l3-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bit";
            const bool encoded = name.rfind("l3_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".mp3";
            if (iso || encoded) paths.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Offset of the first differing sample and how many differ.
std::string describe_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t size)
{
    size_t first = 0, differing = 0;
    const size_t n = std::min(a.size(), b.size()) / size;
    for (size_t i = n; i-- > 0;) {
        if (std::memcmp(&a[i * size], &b[i * size], size) != 0) {
            first = i;
            ++differing;
        }
    }
    return std::to_string(differing) + " of " + std::to_string(n) + " samples differ, first at " +
           std::to_string(first) + "; lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sonivo-channels-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A 192 kbit/s left/right-stereo stream (no joint stereo, so each channel
// ends its spectrum where its own content ends), or empty without the encoder.
std::string encode_left_right_stream(const TempDir& dir)
{
#ifdef SONIVO_MAKE_ENCODED
    const std::string out = dir.path() + "/lr_cbr192.mp3";
    const std::string cmd = std::string(SONIVO_MAKE_ENCODED) + " " + out + " --seconds 2 --cbr 192 --lr";
    if (!dir.path().empty() && std::system(cmd.c_str()) == 0) return out;
#else
    (void)dir;
#endif
    return {};
}

// Checks one channel against the stereo decode on each two-channel stream of
// `streams` at every rate mode; returns how many had two channels.
int check_channel_choice(const std::vector<std::string>& streams, const ChannelCase& c)
{
    int two_channel_streams = 0;
    for (const std::string& path : streams) {
        for (const RateMode& mode : rate_modes) {
            SCOPED_TRACE(path + " at " + mode.name + " rate");
            const ChannelDecode both = decode_channel(path, mode, c.encoding, 0, c.channel);
            // 2:1 and 4:1 of the lowest rates is no standard rate: no output format.
            const bool no_format = both.frames == 0 && both.error == SONIVO_ERR_OUTPUT_FORMAT;
            if (!no_format) {
                EXPECT_TRUE(ended(both.result)) << sonivo_error_text(both.error);
                if (!ended(both.result)) break;
            }
            if (!both.saw_two_channels) break;  // a mono stream: nothing to choose
            if (mode.down_sample == 0 && mode.force_rate == 0) ++two_channel_streams;
            const ChannelDecode one = decode_channel(path, mode, c.encoding, c.flag, 0);
            if (no_format) {
                EXPECT_EQ(one.error, SONIVO_ERR_OUTPUT_FORMAT);
                continue;
            }
            EXPECT_EQ(one.result, both.result);
            EXPECT_FALSE(one.saw_two_channels);
            EXPECT_EQ(one.frames, both.frames);
            EXPECT_TRUE(one.samples == both.samples)
                << describe_difference(one.samples, both.samples, size_t(sonivo_encoding_bytes(c.encoding)));
        }
    }
    return two_channel_streams;
}

class ChannelChoice : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelChoice, IsThatChannelOfTheStereoDecodeInEveryLayer3Stream)
{
    const ChannelCase c = GetParam();
    const std::string shared = shared_dir();
    std::vector<std::string> streams;
    if (!shared.empty())
        streams = layer3_streams(shared);
    else
        std::printf("no shared test data: only the encoder-made stream is checked\n");
    TempDir dir;
    const std::string left_right = encode_left_right_stream(dir);
    if (!left_right.empty()) streams.push_back(left_right);
    if (streams.empty()) GTEST_SKIP() << "neither shared test data nor the encoder library: nothing to check";
    EXPECT_GT(check_channel_choice(streams, c), 0);
}

// Layers I and II: stereo, then mono, then stereo again (conformance streams
// of one rate put together), so that the filterbank history carried across
// the mono frames matters.
TEST_P(ChannelChoice, IsThatChannelOfTheStereoDecodeAcrossMonoFramesInLayers1And2)
{
    const ChannelCase c = GetParam();
    const std::string shared = shared_dir();
    if (shared.empty()) GTEST_SKIP() << "no shared test data: the Layer I and II check is skipped";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Mix {
        const char* name;
        const char* stereo;
        const char* mono;
    };
    const Mix mixes[] = {{"l1_mix.bit", "l1-fl1.bit", "l1-fl4.bit"}, {"l2_mix.bit", "l2-fl10.bit", "l2-fl13.bit"}};
    std::vector<std::string> streams;
    for (const Mix& m : mixes) {
        const std::vector<uint8_t> stereo = read_file(shared + "/vectors/" + m.stereo);
        const std::vector<uint8_t> mono = read_file(shared + "/vectors/" + m.mono);
        ASSERT_FALSE(stereo.empty() || mono.empty()) << m.name;
        std::vector<uint8_t> mix = stereo;
        mix.insert(mix.end(), mono.begin(), mono.end());
        mix.insert(mix.end(), stereo.begin(), stereo.end());
        const std::string path = dir.path() + "/" + m.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(mix.data(), 1, mix.size(), f), mix.size());
        std::fclose(f);
        streams.push_back(path);
    }
    EXPECT_EQ(check_channel_choice(streams, c), 2);
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelChoice,
                         testing::Values(ChannelCase{"right_s16", SONIVO_DOWNMIX_RIGHT, 1, SONIVO_ENC_SIGNED_16},
                                         ChannelCase{"right_f32", SONIVO_DOWNMIX_RIGHT, 1, SONIVO_ENC_FLOAT_32},
                                         ChannelCase{"left_s16", SONIVO_DOWNMIX_LEFT, 0, SONIVO_ENC_SIGNED_16},
                                         ChannelCase{"left_f32", SONIVO_DOWNMIX_LEFT, 0, SONIVO_ENC_FLOAT_32}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

}  // namespace
