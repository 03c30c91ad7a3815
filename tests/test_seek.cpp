// Seeking and positions through the public calls: a seek to any sample
// followed by decoding gives exactly the samples at that offset of an
// unbroken decode (every layer, with and without gapless trimming, at 1:1,
// 2:1 and resampled rates); the failure codes of impossible seeks; feed-mode
// seeking; progress and lengths; and seeks on damaged input that must end.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "handle.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

std::string shared_file(const std::string& name)
{
    const std::string dir = shared_dir();
    return dir.empty() ? std::string() : dir + "/vectors/" + name;
}

// How a handle is configured for one run.
struct Setup {
    long add_flags = SONIVO_SILENT;
    long remove_flags = 0;
    long force_rate = 0;
    long down_sample = 0;
    long index_size = 1000;
};

HandlePtr open_file(const std::string& path, const Setup& s)
{
    HandlePtr h = make_handle(s.add_flags);
    if (s.remove_flags) sonivo_set_param(h.get(), SONIVO_REMOVE_FLAGS, s.remove_flags, 0);
    sonivo_set_param(h.get(), SONIVO_FORCE_RATE, s.force_rate, 0);
    sonivo_set_param(h.get(), SONIVO_DOWN_SAMPLE, s.down_sample, 0);
    sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, s.index_size, 0);
    EXPECT_EQ(sonivo_open_path(h.get(), path.c_str()), 0) << path;
    return h;
}

// Decodes up to `limit` bytes (or to the end); the result code that ended it.
int decode_bytes(sonivo_handle* h, size_t limit, std::vector<uint8_t>* pcm)
{
    for (int calls = 0; calls < 100000 && pcm->size() < limit; ++calls) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, nullptr, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) return r;
        pcm->insert(pcm->end(), audio, audio + bytes);
    }
    return SONIVO_SUCCESS;
}

// ---------------------------------------------------------------------------
// Sample-exact seeking.

constexpr long fine = SONIVO_SILENT | SONIVO_FINE_RESAMPLE;

struct ExactCase {
    const char* name;
    const char* file;  // under the shared vectors folder
    Setup setup;
};

const ExactCase exact_cases[] = {
    {"layer1_1to1", "l1-fl7.bit", {}},
    {"layer1_2to1", "l1-fl7.bit", {.down_sample = 1}},
    {"layer1_44100_to_48000", "l1-fl7.bit", {.force_rate = 48000}},
    {"layer2_1to1", "l2-fl16.bit", {}},
    {"layer2_2to1", "l2-fl16.bit", {.down_sample = 1}},
    {"layer2_48000_to_44100", "l2-fl16.bit", {.force_rate = 44100}},
    {"layer3_trimmed_1to1", "encoded/l3_vbr_v2_js.mp3", {}},
    {"layer3_trimmed_2to1", "encoded/l3_vbr_v2_js.mp3", {.down_sample = 1}},
    {"layer3_trimmed_44100_to_48000", "encoded/l3_vbr_v2_js.mp3", {.force_rate = 48000}},
    // Without an index every seek back reads from the start, info frame included.
    {"layer3_trimmed_without_index", "encoded/l3_vbr_v2_js.mp3", {.index_size = 0}},
    {"layer3_untrimmed_1to1", "encoded/l3_vbr_v2_js.mp3", {.remove_flags = SONIVO_TRIM_GAPS}},
    {"layer3_untrimmed_2to1", "encoded/l3_vbr_v2_js.mp3", {.remove_flags = SONIVO_TRIM_GAPS, .down_sample = 1}},
    {"layer3_untrimmed_44100_to_48000",
     "encoded/l3_vbr_v2_js.mp3",
     {.remove_flags = SONIVO_TRIM_GAPS, .force_rate = 48000}},
    // MPEG-2: 576 samples per frame, so the 1105-sample begin cut skips the whole first frame.
    {"layer3_lsf_trimmed_1to1", "encoded/l3_m2_24k_vbr_v4_js.mp3", {}},
    {"layer3_lsf_trimmed_24000_to_44100", "encoded/l3_m2_24k_vbr_v4_js.mp3", {.force_rate = 44100}},
    // The band-limited resampler: its lead and end-of-stream tail keep the
    // counts, and its history is rebuilt by the preframes.
    {"layer1_44100_to_48000_fine", "l1-fl7.bit", {.add_flags = fine, .force_rate = 48000}},
    {"layer2_48000_to_44100_fine", "l2-fl16.bit", {.add_flags = fine, .force_rate = 44100}},
    {"layer3_trimmed_44100_to_48000_fine", "encoded/l3_vbr_v2_js.mp3", {.add_flags = fine, .force_rate = 48000}},
    {"layer3_untrimmed_44100_to_48000_fine",
     "encoded/l3_vbr_v2_js.mp3",
     {.add_flags = fine, .remove_flags = SONIVO_TRIM_GAPS, .force_rate = 48000}},
    {"layer3_lsf_trimmed_24000_to_44100_fine",
     "encoded/l3_m2_24k_vbr_v4_js.mp3",
     {.add_flags = fine, .force_rate = 44100}},
    {"layer3_mono_16000_to_44100_fine", "encoded/l3_m2_16k_mono_cbr048.mp3", {.add_flags = fine, .force_rate = 44100}},
    {"layer3_11025_to_48000_fine", "encoded/l3_m25_11k_cbr032_js.mp3", {.add_flags = fine, .force_rate = 48000}},
    // The largest ratio (8), mono output: the most samples one time slot gives.
    {"layer3_mono_8000_to_64000_fine", "encoded/l3_m25_8k_mono_cbr024.mp3", {.add_flags = fine, .force_rate = 64000}},
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactSeek : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactSeek, DecodingAfterASeekContinuesTheUnbrokenDecode)
{
    const ExactCase& c = GetParam();
    const std::string path = shared_file(c.file);
    if (path.empty()) GTEST_SKIP() << "shared test data folder not found";

    HandlePtr ref_handle = open_file(path, c.setup);
    const Decoded ref = decode_all(ref_handle.get());
    ASSERT_EQ(ref.result, SONIVO_MSG_DONE) << sonivo_last_error_text(ref_handle.get());
    const size_t unit = size_t(ref.channels) * size_t(sonivo_encoding_bytes(ref.encoding));
    const int64_t total = int64_t(ref.pcm.size() / unit);

    HandlePtr h = open_file(path, c.setup);
    // Info frames give the length at once; other streams are scanned for it.
    if (std::string(c.file).find("encoded/") == 0) {
        EXPECT_EQ(sonivo_total_samples(h.get()), total);
    }
    ASSERT_EQ(sonivo_full_scan(h.get()), 0);
    EXPECT_EQ(sonivo_total_samples(h.get()), total);

    // Frame boundaries of the output, so that targets sit on and beside them.
    std::vector<int64_t> bound{0};
    for (size_t bytes : ref.frame_bytes) bound.push_back(bound.back() + int64_t(bytes / unit));
    const int64_t b1 = bound[1], b5 = bound[5];
    // Forward and backward, across frame boundaries, the first and the last sample, the end.
    const int64_t targets[] = {0, b1 - 1, b1, b1 + 1, b5, total / 2, 3, total - 1, total, 7, b5 - 1, total / 3, 0};
    const size_t compare_samples = 3000;
    for (int64_t s : targets) {
        SCOPED_TRACE("target sample " + std::to_string(s) + " of " + std::to_string(total));
        const int64_t r = sonivo_seek_to_sample(h.get(), s, SEEK_SET);
        ASSERT_EQ(r, s) << sonivo_last_error_text(h.get());
        EXPECT_EQ(sonivo_sample_position(h.get()), s);
        std::vector<uint8_t> got;
        decode_bytes(h.get(), compare_samples * unit, &got);
        const size_t from = size_t(s) * unit;
        const size_t want = std::min(compare_samples * unit, ref.pcm.size() - from);
        ASSERT_GE(got.size(), want);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(want), ref.pcm.begin() + ptrdiff_t(from)))
            << "output differs from the unbroken decode";
        if (s == total) {
            EXPECT_TRUE(got.empty());
        }
    }

    // Relative and end-relative targets land on the same samples.
    ASSERT_EQ(sonivo_seek_to_sample(h.get(), 1000, SEEK_SET), 1000);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), 500, SEEK_CUR), 1500);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), -2000, SEEK_CUR), 0);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), 100, SEEK_END), total - 100);
    std::vector<uint8_t> tail;
    EXPECT_EQ(decode_bytes(h.get(), SIZE_MAX, &tail), SONIVO_MSG_DONE);
    EXPECT_EQ(tail.size(), 100 * unit);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), ref.pcm.end() - ptrdiff_t(tail.size())));
}

INSTANTIATE_TEST_SUITE_P(Streams, ExactSeek, testing::ValuesIn(exact_cases),
                         [](const testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

// A frame seek starts output at the first sample of that frame.
TEST(FrameSeek, OutputStartsAtTheFrame)
{
    const std::string path = shared_file("l2-fl16.bit");
    if (path.empty()) GTEST_SKIP() << "shared test data folder not found";
    HandlePtr ref_handle = open_file(path, {});
    const Decoded ref = decode_all(ref_handle.get());
    const size_t frame_bytes = 1152 * 2 * 2;

    HandlePtr h = open_file(path, {});
    ASSERT_EQ(sonivo_full_scan(h.get()), 0);
    struct Case {
        int64_t offset;
        int whence;
        int64_t frame;
    };
    // Backwards and forwards; a target before the start goes to frame 0.
    const Case cases[] = {
        {10, SEEK_SET, 10}, {-4, SEEK_CUR, 6}, {3, SEEK_END, 60}, {-5, SEEK_SET, 0}, {40, SEEK_SET, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " whence " + std::to_string(c.whence));
        ASSERT_EQ(sonivo_seek_to_frame(h.get(), c.offset, c.whence), c.frame);
        int64_t number = -1;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = sonivo_next_decoded_frame(h.get(), &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) r = sonivo_next_decoded_frame(h.get(), &number, &audio, &bytes);
        ASSERT_EQ(r, SONIVO_SUCCESS);
        EXPECT_EQ(number, c.frame);
        ASSERT_EQ(bytes, frame_bytes);
        EXPECT_TRUE(std::equal(audio, audio + bytes, ref.pcm.begin() + ptrdiff_t(size_t(c.frame) * frame_bytes)));
    }
}

// The frames decoded silently before a target: at least one for Layer III
// (its bit reservoir), at most two for Layers I and II.
TEST(FrameSeek, PreframesPerLayer)
{
    struct Case {
        int layer;
        long preframes;
        int64_t ignore_frame;
    };
    const Case cases[] = {{3, 4, 6}, {3, 0, 9}, {2, 4, 8}, {2, 1, 9}, {1, 4, 8}, {1, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + " preframes " + std::to_string(c.preframes));
        StreamWriter w;
        w.frame(mpeg_frame(Version::mpeg1, c.layer, 9), 30);
        TempFile file(w.data());
        HandlePtr h = make_handle();
        sonivo_set_param(h.get(), SONIVO_PREFRAMES, c.preframes, 0);
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
        ASSERT_EQ(sonivo_seek_to_frame(h.get(), 10, SEEK_SET), 10);
        EXPECT_EQ(h->ignore_frame, c.ignore_frame);
    }
}

// ---------------------------------------------------------------------------
// Failure codes.

// 48000 Hz at 128 kbit/s: frames of exactly 384 bytes, so length estimates are exact.
const FrameDesc frame48 = mpeg_frame(Version::mpeg1, 3, 9, 1);

Bytes plain_stream(int frames)
{
    StreamWriter w;
    w.frame(frame48, frames);
    return w.data();
}

TEST(SeekErrors, ImpossibleSeeksReportTheirCodes)
{
    const Bytes data = plain_stream(60);  // 23 kB: fits a pipe
    TempFile file(data);
    struct Case {
        const char* what;
        bool pipe;
        int call;  // 0 sample seek, 1 frame seek, 2 full scan
        int64_t offset;
        int whence;
        int error;
    };
    const Case cases[] = {
        {"bad whence, samples", false, 0, 0, 3, SONIVO_ERR_WHENCE},
        {"bad whence, frames", false, 1, 0, -1, SONIVO_ERR_WHENCE},
        {"frames from an unknown end", false, 1, 1, SEEK_END, SONIVO_ERR_END_UNKNOWN},
        {"samples from the end of a pipe", true, 0, 1, SEEK_END, SONIVO_ERR_END_UNKNOWN},
        {"back in a pipe", true, 1, 0, SEEK_SET, SONIVO_ERR_NO_SEEK},
        {"full scan of a pipe", true, 2, 0, 0, SONIVO_ERR_NO_SEEK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle();
        const int fd = c.pipe ? pipe_with(data) : -1;
        ASSERT_EQ(c.pipe ? sonivo_open_descriptor(h.get(), fd) : sonivo_open_path(h.get(), file.c_str()), 0);
        for (int i = 0; i < 5; ++i) sonivo_step_frame(h.get());
        int64_t r = 0;
        if (c.call == 0) r = sonivo_seek_to_sample(h.get(), c.offset, c.whence);
        if (c.call == 1) r = sonivo_seek_to_frame(h.get(), c.offset, c.whence);
        if (c.call == 2) r = sonivo_full_scan(h.get());
        EXPECT_EQ(r, -1);
        EXPECT_EQ(sonivo_last_error(h.get()), c.error);
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(sonivo_seek_to_sample(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(sonivo_seek_to_frame(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(sonivo_total_samples(nullptr), -1);
}

// Forward seeks in a pipe read on; the end, once reached, is known.
TEST(SeekErrors, PipeSeeksForwardAndFromAKnownEnd)
{
    const int fd = pipe_with(plain_stream(60));
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_descriptor(h.get(), fd), 0);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), 20, SEEK_SET), 20);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), 30 * 1152 + 5, SEEK_SET), 30 * 1152 + 5);
    EXPECT_EQ(decode_all(h.get()).result, SONIVO_MSG_DONE);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), 0, SEEK_END), 60);
    close(fd);
}

// From the end of a seekable file of unknown length: a full scan first.
TEST(SeekErrors, FromTheEndOfASeekableFileScansFirst)
{
    TempFile file(plain_stream(50));
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), 1000, SEEK_END), 50 * 1152 - 1000);
    EXPECT_EQ(h->track_frames, 50);
    EXPECT_EQ(h->track_samples, 50 * 1152);
    std::vector<uint8_t> pcm;
    EXPECT_EQ(decode_bytes(h.get(), SIZE_MAX, &pcm), SONIVO_MSG_DONE);
    EXPECT_EQ(pcm.size(), 1000u * 4);
}

// ---------------------------------------------------------------------------
// Feed mode: the caller is told where to feed from.

TEST(FeedSeek, FeedingFromTheGivenOffsetContinuesExactly)
{
    const std::string path = shared_file("l2-fl16.bit");
    if (path.empty()) GTEST_SKIP() << "shared test data folder not found";
    const Bytes file = read_file(path);
    HandlePtr ref_handle = open_file(path, {});
    const Decoded ref = decode_all(ref_handle.get());
    const size_t unit = 4;

    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    // In pieces, so that the decoder drops what it has read.
    for (size_t at = 0; at < file.size(); at += 4096)
        ASSERT_EQ(sonivo_push_input(h.get(), file.data() + at, std::min<size_t>(4096, file.size() - at)), 0);
    std::vector<uint8_t> skipped;
    decode_bytes(h.get(), 30 * 1152 * unit, &skipped);

    int64_t input_offset = -1;
    EXPECT_EQ(sonivo_seek_in_feed(h.get(), 0, SEEK_SET, nullptr), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NULL_POINTER);

    // Backwards, to data already dropped: feed again from the offset given.
    const int64_t s = 5 * 1152 + 77;
    ASSERT_EQ(sonivo_seek_in_feed(h.get(), s, SEEK_SET, &input_offset), s);
    ASSERT_GE(input_offset, 0);
    ASSERT_LT(size_t(input_offset), file.size());
    ASSERT_EQ(sonivo_push_input(h.get(), file.data() + input_offset, file.size() - size_t(input_offset)), 0);
    std::vector<uint8_t> got;
    decode_bytes(h.get(), 4000 * unit, &got);
    ASSERT_GE(got.size(), 4000 * unit);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000 * unit, ref.pcm.begin() + ptrdiff_t(size_t(s) * unit)));

    // Forwards, within the data held: nothing to feed again.
    const int64_t t = 40 * 1152 + 3;
    ASSERT_EQ(sonivo_seek_in_feed(h.get(), t, SEEK_SET, &input_offset), t);
    EXPECT_EQ(input_offset, int64_t(file.size()));
    got.clear();
    decode_bytes(h.get(), 4000 * unit, &got);
    ASSERT_GE(got.size(), 4000 * unit);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000 * unit, ref.pcm.begin() + ptrdiff_t(size_t(t) * unit)));
}

// A feeder that has decoded only its first frame seeks by time past all it
// was given: the call returns, and the position says, the sample output will
// start at; fed from the offset given, the output is the file's from there.
TEST(FeedSeek, SeekBeyondTheFedDataReportsWhereOutputStarts)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const std::string path = dir + "/vectors/encoded/l3_vbr_v2_js.mp3";
    const Bytes file = read_file(path);
    HandlePtr ref_handle = open_file(path, {});
    const Decoded ref = decode_all(ref_handle.get());
    const size_t unit = 4;

    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    size_t fed = 0;
    std::vector<uint8_t> first;
    while (first.empty() && fed < file.size()) {
        const size_t piece = std::min<size_t>(1000, file.size() - fed);
        ASSERT_EQ(sonivo_push_input(h.get(), file.data() + fed, piece), 0);
        fed += piece;
        decode_bytes(h.get(), 1, &first);
    }
    ASSERT_FALSE(first.empty());

    const int64_t target = 132300;  // 3.0 s at 44100 Hz
    int64_t input_offset = -1;
    ASSERT_EQ(sonivo_seek_in_feed(h.get(), target, SEEK_SET, &input_offset), target);
    EXPECT_EQ(sonivo_sample_position(h.get()), target);
    ASSERT_GE(input_offset, 0);
    ASSERT_LT(size_t(input_offset), file.size());
    ASSERT_EQ(sonivo_push_input(h.get(), file.data() + input_offset, file.size() - size_t(input_offset)), 0);
    std::vector<uint8_t> got;
    decode_bytes(h.get(), 10000 * unit, &got);
    ASSERT_GE(got.size(), 10000 * unit);
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + 10000 * unit, ref.pcm.begin() + ptrdiff_t(size_t(target) * unit)));
}

// ---------------------------------------------------------------------------
// Progress and lengths.

TEST(Progress, FramesAndSecondsLeft)
{
    const Bytes data = plain_stream(100);
    TempFile file(data);
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    for (int i = 0; i < 10; ++i) sonivo_step_frame(h.get());  // at frame 9, 10 frames consumed
    const double t = 1152.0 / 48000.0;
    const size_t two_frames = 2 * 1152 * 4;
    const double buffered = 2 * t;
    struct Case {
        int64_t offset;
        size_t buffered_bytes;
        int64_t frame, left;
        double seconds, seconds_left;
    };
    // The length is estimated from the bytes still to read; the offset moves the frame.
    const Case cases[] = {
        {0, 0, 9, 90, 9 * t, 90 * t},
        {-2, 0, 7, 92, 7 * t, 92 * t},
        {5, 0, 14, 85, 14 * t, 85 * t},
        {0, two_frames, 9, 90, 9 * t - buffered, 90 * t + buffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " buffered " + std::to_string(c.buffered_bytes));
        int64_t frame = -1, left = -1;
        double seconds = -1, seconds_left = -1;
        ASSERT_EQ(sonivo_progress(h.get(), c.offset, c.buffered_bytes, &frame, &left, &seconds, &seconds_left), 0);
        EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(left, c.left);
        EXPECT_NEAR(seconds, c.seconds, 1e-9);
        EXPECT_NEAR(seconds_left, c.seconds_left, 1e-9);
    }
    // Once the end was seen the track length counts.
    decode_all(h.get());
    int64_t frame = -1, left = -1;
    ASSERT_EQ(sonivo_progress(h.get(), -30, 0, &frame, &left, nullptr, nullptr), 0);
    EXPECT_EQ(frame, 69);
    EXPECT_EQ(left, 31);
    EXPECT_EQ(sonivo_progress(nullptr, 0, 0, &frame, &left, nullptr, nullptr), -1);
}

TEST(Lengths, TotalSamplesAndFrameTimes)
{
    StreamWriter w;
    w.frame(frame48, 100).id3v1("title");
    TempFile file(w.data());
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    // Estimated from the input length (the trailing tag does not count).
    EXPECT_EQ(sonivo_total_samples(h.get()), 100 * 1152);
    EXPECT_DOUBLE_EQ(sonivo_seconds_per_frame(h.get()), 0.024);
    EXPECT_EQ(sonivo_seconds_to_frames(h.get(), 2.0), 83);
    EXPECT_EQ(sonivo_sample_position(h.get()), 0);
    ASSERT_EQ(sonivo_full_scan(h.get()), 0);
    EXPECT_EQ(sonivo_total_samples(h.get()), 100 * 1152);
    EXPECT_EQ(sonivo_sample_position(h.get()), 0);
    EXPECT_EQ(sonivo_frame_input_offset(h.get()), 0);

    // An unknown length in feed mode: the position so far.
    HandlePtr feed = make_handle();
    ASSERT_EQ(sonivo_open_feeder(feed.get()), 0);
    const Bytes data = plain_stream(20);
    ASSERT_EQ(sonivo_push_input(feed.get(), data.data(), data.size()), 0);
    std::vector<uint8_t> pcm;
    decode_bytes(feed.get(), 5 * 4608, &pcm);
    EXPECT_EQ(sonivo_total_samples(feed.get()), sonivo_sample_position(feed.get()));
    EXPECT_EQ(sonivo_declare_input_size(feed.get(), int64_t(data.size())), 0);
    EXPECT_EQ(sonivo_total_samples(feed.get()), 20 * 1152);
}

// ---------------------------------------------------------------------------
// Damaged input: every seek returns, decoding after it ends.

TEST(DamagedSeek, SeeksOnDamagedFilesAlwaysEnd)
{
    const std::string path = shared_file("encoded/l3_vbr_v2_js.mp3");
    if (path.empty()) GTEST_SKIP() << "shared test data folder not found";
    const Bytes original = read_file(path);
    std::mt19937 rng(5);
    struct Variant {
        const char* what;
        long flags;
        Bytes data;
    };
    Bytes overwritten = original;  // a tenth of the file replaced by noise
    for (size_t i = overwritten.size() * 4 / 10; i < overwritten.size() / 2; ++i) overwritten[i] = uint8_t(rng());
    Bytes truncated(original.begin(), original.begin() + ptrdiff_t(original.size() * 6 / 10));
    Bytes noise(20000);
    for (auto& b : noise) b = uint8_t(rng());
    Bytes scattered = original;  // every 500th byte flipped
    for (size_t i = 300; i < scattered.size(); i += 500) scattered[i] ^= 0xff;
    const Variant variants[] = {
        {"overwritten", SONIVO_SILENT, overwritten},
        {"overwritten, approximate seeks", SONIVO_SILENT | SONIVO_APPROX_SEEK, overwritten},
        {"truncated", SONIVO_SILENT, truncated},
        {"truncated, approximate seeks", SONIVO_SILENT | SONIVO_APPROX_SEEK, truncated},
        {"scattered damage", SONIVO_SILENT, scattered},
        {"noise only", SONIVO_SILENT, noise},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        TempFile file(v.data);
        HandlePtr h = make_handle(v.flags);
        sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, 0, 0);  // every seek reads from the start or guesses
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
        const int64_t samples[] = {100000, 5000, 200000, 0, 150000};
        for (int64_t s : samples) {
            sonivo_seek_to_sample(h.get(), s, SEEK_SET);
            std::vector<uint8_t> pcm;
            decode_bytes(h.get(), 20000, &pcm);
        }
        sonivo_seek_to_frame(h.get(), 150, SEEK_SET);
        sonivo_seek_to_sample(h.get(), 10, SEEK_END);
        sonivo_total_samples(h.get());
        const Decoded rest = decode_all(h.get(), 5000);
        EXPECT_NE(rest.result, SONIVO_SUCCESS) << "decoding never ended";
    }
}

// Absurd targets are clamped, not overflowed: past the end is the end.
TEST(DamagedSeek, ExtremeTargets)
{
    TempFile file(plain_stream(20));
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), INT64_MAX, SEEK_SET), 20 * 1152);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), INT64_MIN, SEEK_CUR), 0);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), INT64_MAX, SEEK_CUR), 20);
    EXPECT_EQ(sonivo_seek_to_sample(h.get(), INT64_MIN, SEEK_END), 20 * 1152);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), 3, SEEK_SET), 3);
}

// ---------------------------------------------------------------------------
// Past the end: where the length is known, or becomes known on the way, a
// seek lands at the end and returns it; decoding from there ends at once.

TEST(SeekPastTheEnd, LandsAtTheEnd)
{
    const Bytes data = plain_stream(60);
    TempFile file(data);
    struct Case {
        const char* what;
        bool pipe;
        bool scan_first;
        bool frames;  // a frame seek, else a sample seek
        int64_t offset;
        int whence;
        int64_t end;
    };
    const Case cases[] = {
        {"samples, length scanned", false, true, false, 60 * 1152 + 1, SEEK_SET, 60 * 1152},
        {"frames, length scanned", false, true, true, 61, SEEK_SET, 60},
        {"samples, length found by the walk", false, false, false, 100000000, SEEK_SET, 60 * 1152},
        {"frames, length found by the walk", false, false, true, 99999999, SEEK_SET, 60},
        {"relative samples", false, false, false, INT64_MAX, SEEK_CUR, 60 * 1152},
        {"relative frames", false, true, true, 1000, SEEK_CUR, 60},
        {"samples in a pipe", true, false, false, 1 << 30, SEEK_SET, 60 * 1152},
        {"frames in a pipe", true, false, true, 1 << 30, SEEK_SET, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle();
        const int fd = c.pipe ? pipe_with(data) : -1;
        ASSERT_EQ(c.pipe ? sonivo_open_descriptor(h.get(), fd) : sonivo_open_path(h.get(), file.c_str()), 0);
        if (c.scan_first) {
            ASSERT_EQ(sonivo_full_scan(h.get()), 0);
        }
        for (int i = 0; i < 5; ++i) sonivo_step_frame(h.get());
        const int64_t r = c.frames ? sonivo_seek_to_frame(h.get(), c.offset, c.whence)
                                   : sonivo_seek_to_sample(h.get(), c.offset, c.whence);
        EXPECT_EQ(r, c.end) << sonivo_last_error_text(h.get());
        EXPECT_EQ(sonivo_sample_position(h.get()), 60 * 1152);
        EXPECT_EQ(sonivo_total_samples(h.get()), 60 * 1152);
        std::vector<uint8_t> pcm;
        EXPECT_EQ(decode_bytes(h.get(), SIZE_MAX, &pcm), SONIVO_MSG_DONE);
        EXPECT_TRUE(pcm.empty());
        if (fd >= 0) close(fd);
    }
}

// A real encoder's stream with gapless data, cut short: its info frame
// promises more than the file holds. A seek past the promised end lands at
// the real end, where an unbroken decode ends too; a seek within the
// promised length but past the real end as well.
TEST(SeekPastTheEnd, TruncatedStreamEndsWhereItsDataEnds)
{
    const std::string path = shared_file("encoded/l3_vbr_v2_js.mp3");
    if (path.empty()) GTEST_SKIP() << "shared test data folder not found";
    const Bytes whole = read_file(path);
    // Cut where frame 60 begins.
    HandlePtr walker = open_file(path, {});
    for (int i = 0; i < 61; ++i) sonivo_step_frame(walker.get());
    const int64_t cut = sonivo_frame_input_offset(walker.get());
    ASSERT_GT(cut, 0);
    ASSERT_LT(size_t(cut), whole.size() * 3 / 4);
    TempFile file(Bytes(whole.begin(), whole.begin() + ptrdiff_t(cut)));
    HandlePtr ref_handle = open_file(file.c_str(), {});
    const Decoded ref = decode_all(ref_handle.get());
    ASSERT_EQ(ref.result, SONIVO_MSG_DONE);
    const int64_t real_end = int64_t(ref.pcm.size() / 4);

    for (const bool within_promise : {false, true}) {
        SCOPED_TRACE(within_promise ? "within the promised length" : "past the promised length");
        HandlePtr h = open_file(file.c_str(), {});
        const int64_t promised = sonivo_total_samples(h.get());
        ASSERT_GT(promised, real_end + 10000);
        const int64_t target = within_promise ? real_end + 5000 : promised + 1;
        EXPECT_EQ(sonivo_seek_to_sample(h.get(), target, SEEK_SET), real_end);
        EXPECT_EQ(sonivo_total_samples(h.get()), real_end);
        std::vector<uint8_t> pcm;
        EXPECT_EQ(decode_bytes(h.get(), SIZE_MAX, &pcm), SONIVO_MSG_DONE);
        EXPECT_TRUE(pcm.empty());
    }
}

}  // namespace
