// Opening a stream on a handle that decoded another one must forget the
// first: for each pair of real streams (A, B), A is opened and partly
// decoded (and, in some cases, seeked in), then B is opened on the same
// handle and decoded to the end; its output must equal, byte for byte, that
// of B on a fresh handle. The pairs change layer, sampling rate, channel
// count, MPEG version, free format, gapless information and ICY metadata.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"

namespace {

using sonivo::test::HandlePtr;
using sonivo::test::Memory;
using sonivo::test::memory_read;
using Bytes = std::vector<unsigned char>;

struct Pair {
    const char* name;
    const char* first;  // under the shared folder
    const char* second;
    long icy_interval;   // both streams carry ICY blocks at this interval; 0 none
    bool seek_in_first;  // seek into the middle of the first before the reopen
};

const Pair pairs[] = {
    {"LayerTwoToThree", "vectors/l2-fl10.bit", "vectors/l3-si.bit", 0, false},
    {"LayerThreeToOne", "vectors/l3-compl.bit", "vectors/l1-fl1.bit", 0, true},
    {"Rate32To44", "vectors/l3-he_32khz.bit", "vectors/l3-he_44khz.bit", 0, false},
    {"Mpeg2StereoToMpeg25Mono", "vectors/encoded/l3_m2_22k_cbr064_js.mp3", "vectors/encoded/l3_m25_8k_mono_cbr024.mp3",
     0, true},
    {"FreeFormatLayer3ToLayer2", "vectors/l3-he_free.bit", "vectors/encoded/l2_free_st_200.mp2", 0, false},
    {"FreeFormatLayer2ToLayer3", "vectors/encoded/l2_free_st_200.mp2", "vectors/l3-he_free.bit", 0, true},
    {"GaplessToPlain", "vectors/encoded/l3_vbr_v2_js.mp3", "vectors/l3-hecommon.bit", 0, true},
    {"PlainToGapless", "vectors/l3-he_mode.bit", "vectors/encoded/l3_m2_24k_vbr_v4_js.mp3", 0, false},
    {"GaplessToGapless", "vectors/encoded/l3_m2_24k_vbr_v4_js.mp3", "vectors/encoded/l3_vbr_v2_js.mp3", 0, true},
    {"IcyBlocks", "vectors/l3-si.bit", "vectors/encoded/l3_vbr_v2_js.mp3", 1000, false},
};

// The stream with a metadata block after every `interval` audio bytes, the
// titles numbered.
Bytes with_icy_blocks(const Bytes& audio, size_t interval)
{
    Bytes out;
    int n = 0;
    for (size_t start = 0; start < audio.size(); start += interval) {
        const size_t end = std::min(audio.size(), start + interval);
        out.insert(out.end(), audio.begin() + ptrdiff_t(start), audio.begin() + ptrdiff_t(end));
        if (end - start < interval) break;
        const std::string text = "StreamTitle='title " + std::to_string(n++) + "';";
        const size_t units = (text.size() + 15) / 16;
        Bytes block(1 + 16 * units, 0);
        block[0] = static_cast<unsigned char>(units);
        std::memcpy(block.data() + 1, text.data(), text.size());
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

class StreamReset : public testing::TestWithParam<Pair> {
protected:
    void SetUp() override
    {
        dir = sonivo::test::shared_dir();
        for (const char* f : {GetParam().first, GetParam().second})
            if (dir.empty() || sonivo::test::read_file(dir + "/" + f).empty()) GTEST_SKIP() << f << " not found";
    }

    // Opens `file` on `h`, from memory with ICY blocks when the pair has an
    // interval (`memory` keeps the bytes while the handle reads them).
    void open(sonivo_handle* h, const char* file, Memory& memory)
    {
        const std::string path = dir + "/" + file;
        const long interval = GetParam().icy_interval;
        if (interval == 0) {
            ASSERT_EQ(sonivo_open_path(h, path.c_str()), SONIVO_SUCCESS);
            return;
        }
        memory.data = with_icy_blocks(sonivo::test::read_file(path), size_t(interval));
        memory.pos = 0;
        ASSERT_EQ(sonivo_set_param(h, SONIVO_ICY_INTERVAL, interval, 0), SONIVO_SUCCESS);
        ASSERT_EQ(sonivo_install_handle_reader(h, memory_read, nullptr, nullptr), SONIVO_SUCCESS);
        ASSERT_EQ(sonivo_open_io_handle(h, &memory), SONIVO_SUCCESS);
    }

    static std::vector<long> format_of(sonivo_handle* h)
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        EXPECT_EQ(sonivo_query_format(h, &rate, &channels, &encoding), SONIVO_SUCCESS);
        return {rate, channels, encoding};
    }

    static std::string icy_text(sonivo_handle* h)
    {
        char* text = nullptr;
        if (sonivo_get_icy(h, &text) != SONIVO_SUCCESS || !text) return "<none>";
        return text;
    }

    std::string dir;
};

TEST_P(StreamReset, SecondStreamDecodesAsOnAFreshHandle)
{
    const Pair& pair = GetParam();

    Memory fresh_input;
    HandlePtr fresh = sonivo::test::make_handle();
    open(fresh.get(), pair.second, fresh_input);
    const sonivo::test::Decoded expected = sonivo::test::decode_all(fresh.get());
    ASSERT_EQ(expected.result, SONIVO_MSG_DONE);
    ASSERT_FALSE(expected.pcm.empty());

    Memory first_input, second_input;
    HandlePtr reused = sonivo::test::make_handle();
    open(reused.get(), pair.first, first_input);
    const sonivo::test::Decoded part = sonivo::test::decode_all(reused.get(), 12);
    ASSERT_FALSE(part.pcm.empty());
    if (pair.seek_in_first) {
        ASSERT_GE(sonivo_seek_to_frame(reused.get(), 20, SEEK_SET), 0);
        sonivo::test::decode_all(reused.get(), 3);
    }
    open(reused.get(), pair.second, second_input);
    const sonivo::test::Decoded got = sonivo::test::decode_all(reused.get());

    // The format as queried (a reopen to the same format, as in some pairs,
    // does not announce it again: the caller has it already).
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(format_of(reused.get()), format_of(fresh.get()));
    EXPECT_EQ(got.frame_numbers, expected.frame_numbers);
    EXPECT_EQ(got.pcm.size(), expected.pcm.size());
    EXPECT_TRUE(got.pcm == expected.pcm) << "the outputs differ";
    EXPECT_EQ(icy_text(reused.get()), icy_text(fresh.get()));
}

INSTANTIATE_TEST_SUITE_P(StreamPairs, StreamReset, testing::ValuesIn(pairs),
                         [](const testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

}  // namespace
