// The frame index: how it fills, thins out and grows as a stream is read,
// resizing on a handle, the get/set calls, and the lookup for a seek
// including the guesses of approximate seeking.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "frame_reading.h"
#include "handle.h"
#include "index.h"
#include "readers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// 48000 Hz, 128 kbit/s: 384-byte frames.
const FrameDesc frame48 = mpeg_frame(Version::mpeg1, 3, 9, 1);
// 144 * 128000 / 48000 is 384 without a remainder, so no frame needs a padding byte and frame k
// starts at exactly 100 + 384k.
constexpr int64_t frame_size = 384;

// An ID3v2 tag in front, so that entries are visibly header offsets.
constexpr int64_t tag_size = 10 + 90;

Bytes tagged_frames(int frames)
{
    StreamWriter w;
    w.id3v2(90).frame(frame48, frames);
    return w.data();
}

struct Index {
    std::vector<int64_t> entries;
    int64_t step = 0;
};

Index get_index(sonivo_handle* h)
{
    int64_t* entries = nullptr;
    Index ix;
    size_t fill = 0;
    EXPECT_EQ(sonivo_get_frame_index(h, &entries, &ix.step, &fill), 0);
    ix.entries.assign(entries, entries + fill);
    return ix;
}

// Entry k belongs to frame k * step: with step 4, entry 3 is frame 12, at 100 + 12 * 384 = 4708.
void expect_every_step(const Index& ix, size_t fill, int64_t step)
{
    ASSERT_EQ(ix.entries.size(), fill);
    EXPECT_EQ(ix.step, step);
    for (size_t k = 0; k < ix.entries.size(); ++k)
        ASSERT_EQ(ix.entries[k], tag_size + int64_t(k) * step * frame_size) << "entry " << k;
}

TEST(FrameIndex, FillsThinsAndGrowsWhileReading)
{
    struct Case {
        const char* what;
        long index_size;
        int frames;
        size_t fill;
        int64_t step;
    };
    // An index is thinned only when a new entry finds no room: half the entries go and the step
    // doubles. With room for 300, frame 300 leaves 150 entries at step 2, frame 600 leaves 150 at
    // step 4, and frames 600 to 996 add 100 more, which makes 250. A negative size lets the room
    // grow instead, so the step stays 1.
    const Case cases[] = {
        {"default size, 2000 frames: every second frame", 1000, 2000, 1000, 2},
        {"300 entries for 1000 frames: thinned twice", 300, 1000, 250, 4},
        {"growing by 300", -300, 1000, 1000, 1},
        {"no index", 0, 100, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(tagged_frames(c.frames));
        HandlePtr h = make_handle();
        // The size is set before the scan, so that the index thins or grows while it fills instead
        // of being resized afterwards.
        ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, c.index_size, 0), 0);
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
        ASSERT_EQ(sonivo_full_scan(h.get()), 0);
        expect_every_step(get_index(h.get()), c.fill, c.step);
    }
}

TEST(FrameIndex, ResizingOnTheHandle)
{
    TempFile file(tagged_frames(100));
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    ASSERT_EQ(sonivo_full_scan(h.get()), 0);
    expect_every_step(get_index(h.get()), 100, 1);
    // Thinned until it fits: 100, 50, 25, 12, 6 entries.
    ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, 10, 0), 0);
    // Four halvings make the step 16. Halving 25 rounds down to 12 and gives up frame 96, so the
    // entries left are frames 0, 16 and so on up to 80.
    expect_every_step(get_index(h.get()), 6, 16);
    // Growing keeps what is there.
    ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, -50, 0), 0);
    expect_every_step(get_index(h.get()), 6, 16);
    EXPECT_EQ(h->index.data.size(), 50u);
    ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, 0, 0), 0);
    EXPECT_TRUE(get_index(h.get()).entries.empty());
}

TEST(FrameIndex, GetAndSet)
{
    TempFile file(tagged_frames(100));
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    int64_t* entries = nullptr;
    int64_t step = 0;
    size_t fill = 0;
    EXPECT_EQ(sonivo_get_frame_index(h.get(), nullptr, &step, &fill), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_INDEX_ARGS);
    EXPECT_EQ(sonivo_get_frame_index(h.get(), &entries, &step, nullptr), -1);
    // A null list is accepted further down with step 4, so it is the step of zero that is refused
    // here.
    EXPECT_EQ(sonivo_set_frame_index(h.get(), nullptr, 0, 5), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_INDEX_ARGS);
    EXPECT_EQ(sonivo_get_frame_index(nullptr, &entries, &step, &fill), -1);

    // An index given by the caller is used for seeking.
    std::vector<int64_t> given;
    for (int k = 0; k < 10; ++k) given.push_back(tag_size + k * 10 * frame_size);
    ASSERT_EQ(sonivo_set_frame_index(h.get(), given.data(), 10, given.size()), 0);
    Index ix = get_index(h.get());
    EXPECT_EQ(ix.entries, given);
    EXPECT_EQ(ix.step, 10);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), 75, SEEK_SET), 75);
    // Entry 7 is frame 70, the last one not beyond 75. Reading goes on from there to frame 71,
    // four frames before the target, at 100 + 71 * 384 = 27364.
    EXPECT_EQ(sonivo_frame_input_offset(h.get()), tag_size + 71 * frame_size);  // the first preframe

    // A null list with a fill of 20 leaves no entries, but the step is still taken over.
    ASSERT_EQ(sonivo_set_frame_index(h.get(), nullptr, 4, 20), 0);
    ix = get_index(h.get());
    EXPECT_TRUE(ix.entries.empty());
    EXPECT_EQ(ix.step, 4);
}

// The lookup for a seek target, on an index and stream facts set directly.
TEST(FrameIndex, LookupAndGuesses)
{
    using sonivo::SpotKind;
    struct Case {
        const char* what;
        bool toc, approx;
        double mean_framesize;
        int indexed;  // entries of step 2 at offsets 0, 1000, 2000, ...
        int64_t wanted;
        int64_t offset, frame;
        SpotKind kind;
    };
    // A table value counts 256ths of the input length: frame 500 of 1000 is 50 percent, toc[50] is
    // 100, and 1000000 * 100 / 256 = 390625. A target beyond the end falls back to the last value,
    // 198, which gives 773437 and frame 990.
    const int64_t toc50 = int64_t(1000000 / 256.0 * 100), toc99 = int64_t(1000000 / 256.0 * 198);
    // A 1000-frame track of 1000000 bytes; toc[i] = 2i.
    const Case cases[] = {
        {"toc: frame 500 of 1000", true, true, 0, 0, 500, toc50, 500, SpotKind::guessed},
        {"toc: beyond the end", true, true, 0, 0, 1500, toc99, 990, SpotKind::guessed},
        {"toc: frame 0", true, true, 0, 0, 0, 0, 0, SpotKind::guessed},
        {"mean frame size", false, true, 417.5, 0, 10, 100 + 4175, 10, SpotKind::guessed},
        {"nothing to guess from: audio start", false, true, 0, 0, 10, 100, 0, SpotKind::audio_start},
        {"empty index, no guessing: search afresh", true, false, 0, 0, 500, 0, 0, SpotKind::stream_start},
        {"inside the index", true, true, 0, 5, 7, 3000, 6, SpotKind::indexed},
        {"near the last entry: read on from it", true, true, 0, 5, 18, 4000, 8, SpotKind::indexed},
        {"far beyond the index: guess", true, true, 0, 5, 500, toc50, 500, SpotKind::guessed},
        {"far beyond, no guessing: last entry", true, false, 0, 5, 500, 4000, 8, SpotKind::indexed},
    };
    unsigned char toc[100];
    for (int i = 0; i < 100; ++i) toc[i] = uint8_t(2 * i);
    const sonivo::InfoExtras no_vbri_table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sonivo::FrameIndex index;
        // Room for 16 keeps the few entries added below from being thinned, which would change the
        // step.
        ASSERT_EQ(sonivo::index_resize(index, 16), 0);
        index.step = 2;
        // Entry k stands for frame 2k, so target 7 finds entry 3: frame 6 at offset 3000.
        for (int k = 0; k < c.indexed; ++k) sonivo::index_add(index, 1000 * k);
        // A guess from the mean frame size counts from the audio start: 100 + 10 * 417.5 = 4275. A
        // guess from the table counts from the start of the input, so frame 0 gives offset 0 and
        // not 100.
        const sonivo::SeekGuessFacts facts{1000, 1000000, c.toc ? toc : nullptr, &no_vbri_table, c.mean_framesize, 100};
        const sonivo::FrameSpot spot = sonivo::index_lookup(index, c.wanted, c.approx, facts);
        EXPECT_EQ(spot.offset, c.offset);
        EXPECT_EQ(spot.frame, c.frame);
        EXPECT_EQ(spot.kind, c.kind);
    }
}

// What a lookup leaves in the stream's state, on a handle whose stream
// facts are set directly: a guess makes the position fuzzy and
// the resync after it quiet, an index entry makes it exact, an empty index
// without guessing restarts the header search.
TEST(FrameIndex, LookupMarksTheStream)
{
    struct Case {
        const char* what;
        bool approx;
        int indexed;
        int64_t wanted;
        bool accurate, headers_kept, quiet_resync;
    };
    const Case cases[] = {
        {"guess from the table of contents", true, 0, 500, false, true, true},
        {"empty index, no guessing", false, 0, 500, false, false, false},
        {"inside the index", true, 5, 7, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle(SONIVO_SILENT | (c.approx ? SONIVO_APPROX_SEEK : 0));
        Handle* hh = h.get();
        hh->info_extras.xing_toc = static_cast<unsigned char*>(std::malloc(100));
        for (int i = 0; i < 100; ++i) hh->info_extras.xing_toc[i] = uint8_t(2 * i);
        hh->track_frames = 1000;
        hh->rd.input_length = 1000000;
        hh->audio_start = 100;
        std::vector<int64_t> entries;
        for (int k = 0; k < c.indexed; ++k) entries.push_back(1000 * k);
        if (c.indexed) {
            ASSERT_EQ(sonivo_set_frame_index(hh, entries.data(), 2, entries.size()), 0);
        }
        // Cleared after the index is set, so that an accurate mark seen later must come from the
        // lookup.
        hh->state_flags = 0;
        // What matters is that the words aren't zero: a lookup that restarts the header search is
        // expected to zero first_header.
        hh->fr.first_header = hh->fr.previous_header = 0xfffb9064;
        int64_t frame = -1;
        sonivo::look_up_frame(hh, c.wanted, &frame);
        EXPECT_EQ((hh->state_flags & sonivo::STATE_ACCURATE) != 0, c.accurate);
        EXPECT_EQ(hh->fr.first_header != 0, c.headers_kept);
        EXPECT_EQ(hh->silent_resync, c.quiet_resync ? 1 : 0);
    }
}

// An approximate seek through the table of contents of a real VBR file.
TEST(FrameIndex, ApproximateSeekThroughTheTableOfContents)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    HandlePtr h = make_handle(SONIVO_SILENT | SONIVO_APPROX_SEEK);
    // With no index to answer from, the lookup has to guess.
    sonivo_set_param(h.get(), SONIVO_INDEX_SIZE, 0, 0);
    ASSERT_EQ(sonivo_open_path(h.get(), (dir + "/vectors/encoded/l3_vbr_v2_js.mp3").c_str()), 0);
    // One frame is read first so that the table of contents is known before the seek; otherwise
    // the guess would have to come from elsewhere.
    ASSERT_NE(sonivo_step_frame(h.get()), -1);
    ASSERT_NE(h->info_extras.xing_toc, nullptr);
    EXPECT_EQ(sonivo_seek_to_frame(h.get(), 120, SEEK_SET), 120);
    // Starts at 1, so the zero expected below must have been written by the query.
    long accurate = 1;
    sonivo_query_state(h.get(), SONIVO_STATE_ACCURATE, &accurate, nullptr);
    EXPECT_EQ(accurate, 0);
    const Decoded d = decode_all(h.get());
    EXPECT_EQ(d.result, SONIVO_MSG_DONE);
    // The landing place is a guess, so the number of frames left is held only to wide bounds.
    EXPECT_GT(d.frames(), 40u);
    EXPECT_LT(d.frames(), 100u);
}

}  // namespace
