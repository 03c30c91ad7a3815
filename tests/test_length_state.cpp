// Whether the track's length is exact, estimated or unknown
// (SONIVO_STATE_LENGTH), against encoder-made files of known length and
// made streams.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <string>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

long length_state(sonivo_handle* h)
{
    long v = -1;
    EXPECT_EQ(sonivo_query_state(h, SONIVO_STATE_LENGTH, &v, nullptr), SONIVO_SUCCESS);
    return v;
}

}  // namespace

// Samples per channel after trimming, from the files' own description.
TEST(LengthState, EncodedFilesSayWhetherTheirLengthIsExact)
{
    const std::string shared = shared_dir();
    if (shared.empty()) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* file;
        int64_t samples;
        long state_before_scan;
    };
    const Case cases[] = {
        {"l3_m2_22k_cbr064_js.mp3", 110250, SONIVO_LENGTH_EXACT},
        {"l3_m2_24k_vbr_v4_js.mp3", 120000, SONIVO_LENGTH_EXACT},
        {"l3_m2_16k_mono_cbr048.mp3", 80000, SONIVO_LENGTH_EXACT},
        {"l3_m25_11k_cbr032_js.mp3", 55125, SONIVO_LENGTH_EXACT},
        {"l3_m25_8k_mono_cbr024.mp3", 40000, SONIVO_LENGTH_EXACT},
        {"l3_vbr_v2_js.mp3", 220500, SONIVO_LENGTH_EXACT},
        {"l2_m2_24k_js_096.mp2", 120960, SONIVO_LENGTH_ESTIMATED},
        {"l2_free_st_200.mp2", 221184, SONIVO_LENGTH_ESTIMATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HandlePtr h = make_handle();
        ASSERT_EQ(sonivo_open_path(h.get(), (shared + "/vectors/encoded/" + c.file).c_str()), SONIVO_SUCCESS);
        EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_UNKNOWN);  // nothing read yet
        const int64_t before = sonivo_total_samples(h.get());
        EXPECT_EQ(length_state(h.get()), c.state_before_scan);
        if (c.state_before_scan == SONIVO_LENGTH_EXACT) {
            EXPECT_EQ(before, c.samples);
        }
        ASSERT_EQ(sonivo_full_scan(h.get()), SONIVO_SUCCESS);
        EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_EXACT);
        EXPECT_EQ(sonivo_total_samples(h.get()), c.samples);
    }
}

TEST(LengthState, MadeStreams)
{
    // VBR without an info frame: the size and the first bitrate give an
    // estimate, which a decode to the end turns into the count.
    StreamWriter vbr;
    vbr.frame(mpeg_frame(Version::mpeg1, 3, 1), 20).frame(mpeg_frame(Version::mpeg1, 3, 14), 20);
    TempFile file(vbr.data());
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
    long rate = 0;
    int channels = 0, encoding = 0;
    ASSERT_EQ(sonivo_query_format(h.get(), &rate, &channels, &encoding), SONIVO_SUCCESS);
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_ESTIMATED);
    EXPECT_EQ(decode_all(h.get()).result, SONIVO_MSG_DONE);
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_EXACT);

    // An info frame with the frame count but without gapless data.
    StreamWriter counted;
    InfoDesc info;
    info.frames = 10;
    counted.info_frame(mpeg_frame(Version::mpeg1, 3, 9), info).frame(mpeg_frame(Version::mpeg1, 3, 9), 10);
    TempFile counted_file(counted.data());
    ASSERT_EQ(sonivo_open_path(h.get(), counted_file.c_str()), SONIVO_SUCCESS);
    sonivo_total_samples(h.get());
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_ESTIMATED);

    // The same with the encoder's delay and padding: exact at once.
    info.encoder = "LAME3.100";
    info.delay = 576;
    info.padding = 1000;
    StreamWriter gapless;
    gapless.info_frame(mpeg_frame(Version::mpeg1, 3, 9), info).frame(mpeg_frame(Version::mpeg1, 3, 9), 10);
    TempFile gapless_file(gapless.data());
    ASSERT_EQ(sonivo_open_path(h.get(), gapless_file.c_str()), SONIVO_SUCCESS);
    EXPECT_EQ(sonivo_total_samples(h.get()), 10 * 1152 - 576 - 1000);
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_EXACT);

    // A feeder that has seen frames but has no input size: unknown.
    ASSERT_EQ(sonivo_open_feeder(h.get()), SONIVO_SUCCESS);
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_UNKNOWN);
    const Bytes three = StreamWriter().frame(mpeg_frame(Version::mpeg1, 3, 9), 3).data();
    ASSERT_EQ(sonivo_push_input(h.get(), three.data(), three.size()), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_query_format(h.get(), &rate, &channels, &encoding), SONIVO_SUCCESS);
    EXPECT_EQ(length_state(h.get()), SONIVO_LENGTH_UNKNOWN);
}
