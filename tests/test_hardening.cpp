// Faults found by fuzzing, each with the smallest stream that shows it, and
// the resource bounds of a handle on long streams.
//
// - A decoder set-up that fails (no output format fits, or the caller's
//   buffer is too small) must not leave the frame to be decoded without
//   synthesis routines or past the caller's buffer, however the caller
//   goes on (decoding, copying, stepping, seeking).
// - A frame that a seek reads across a change of layer, channel count or
//   rate must be decoded with a set-up for its own format.
// - A frame read that fails (at the end of a full scan) must not leave an
//   earlier frame ready to be decoded with the failed header's fields.
// - Feeding in tiny pieces into tiny buffer-chain blocks gives the same
//   output as one big push (and does not walk the chain for every byte).
// - Memory, the feed chain and the frame index stay bounded on long streams.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "stream_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define SONIVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONIVO_TEST_ASAN 1
#endif
#endif
#ifdef SONIVO_TEST_ASAN
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace sonivo::test;

// ---- Failed decoder set-up -------------------------------------------------

// How the caller goes on after the first failure.
enum class GoOn {
    decode,
    copy,
    step,
    seek_then_decode
};

struct FailedSetUpCase {
    const char* what;
    GoOn go_on;
    bool small_caller_buffer;  // else: no output format fits
    int error;
};

// One more call in the chosen way; returns its result and the bytes it
// claims to have delivered.
int call_once(sonivo_handle* h, GoOn go_on, std::vector<unsigned char>& copy_buffer, size_t* bytes)
{
    int64_t frame = 0;
    unsigned char* audio = nullptr;
    *bytes = 0;
    switch (go_on) {
    case GoOn::copy: return sonivo_pull_output(h, copy_buffer.data(), copy_buffer.size(), bytes);
    case GoOn::step: {
        const int r = sonivo_step_frame(h);
        if (r != SONIVO_SUCCESS) return r;
        return sonivo_decode_stepped_frame(h, &frame, &audio, bytes);
    }
    case GoOn::seek_then_decode: sonivo_seek_to_frame(h, 5, SEEK_SET); break;
    case GoOn::decode: break;
    }
    return sonivo_next_decoded_frame(h, &frame, &audio, bytes);
}

TEST(FailedDecoderSetUp, LeavesNoFrameToDecodeAndTouchesNothingOutside)
{
    const FailedSetUpCase cases[] = {
        {"no format: decode again", GoOn::decode, false, SONIVO_ERR_OUTPUT_FORMAT},
        {"no format: copy loop", GoOn::copy, false, SONIVO_ERR_OUTPUT_FORMAT},
        {"no format: stepping", GoOn::step, false, SONIVO_ERR_OUTPUT_FORMAT},
        {"no format: seek, then decode", GoOn::seek_then_decode, false, SONIVO_ERR_OUTPUT_FORMAT},
        {"small buffer: decode again", GoOn::decode, true, SONIVO_ERR_BUFFER},
        {"small buffer: stepping", GoOn::step, true, SONIVO_ERR_BUFFER},
        {"small buffer: seek, then decode", GoOn::seek_then_decode, true, SONIVO_ERR_BUFFER},
    };
    // MPEG-2.5 Layer III, 8000 Hz mono: at 2:1 it would need 4000 Hz, which
    // no format offers.
    StreamWriter w;
    w.frame(mpeg_frame(Version::mpeg25, 3, 4, 2, 3), 12);
    TempFile file(w.data());
    constexpr size_t caller_size = 100, guard = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle();
        ASSERT_TRUE(h);
        // The caller's buffer sits in a larger block whose tail must stay untouched.
        std::vector<unsigned char> block(caller_size + guard, 0xa5);
        if (c.small_caller_buffer) {
            ASSERT_EQ(sonivo_use_output_buffer(h.get(), block.data(), caller_size), 0);
        } else {
            ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_DOWN_SAMPLE, 1, 0), 0);
        }
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
        std::vector<unsigned char> copy_buffer(4096);
        for (int call = 0; call < 6; ++call) {
            size_t bytes = 1;
            const int r = call_once(h.get(), c.go_on, copy_buffer, &bytes);
            EXPECT_NE(r, SONIVO_SUCCESS) << "call " << call;
            EXPECT_NE(r, SONIVO_MSG_NEW_FORMAT) << "call " << call;
            EXPECT_EQ(bytes, 0u) << "call " << call;
            if (r == SONIVO_MSG_DONE) break;
        }
        EXPECT_EQ(sonivo_last_error(h.get()), c.error);
        EXPECT_TRUE(std::all_of(block.begin() + caller_size, block.end(), [](unsigned char b) { return b == 0xa5; }))
            << "the decoder wrote past the caller's buffer";
    }
}

// ---- Frames read by a seek or a scan across a format change ----------------

struct FormatChangeCase {
    const char* what;
    FrameDesc first, second;  // six frames of each
    long rate;                // output after the change
    int channels;
    size_t frame_bytes;
};

const FormatChangeCase format_changes[] = {
    {"Layer I to Layer II", mpeg_frame(Version::mpeg1, 1, 10), mpeg_frame(Version::mpeg1, 2, 10), 44100, 2, 4608},
    {"Layer II mono to stereo", mpeg_frame(Version::mpeg1, 2, 10, 0, 3), mpeg_frame(Version::mpeg1, 2, 10), 44100, 2,
     4608},
    {"Layer II stereo to mono", mpeg_frame(Version::mpeg1, 2, 10), mpeg_frame(Version::mpeg1, 2, 10, 0, 3), 44100, 1,
     2304},
    {"Layer III MPEG-1 to MPEG-2", mpeg_frame(Version::mpeg1, 3, 9), mpeg_frame(Version::mpeg2, 3, 8), 22050, 2, 2304},
};

void PrintTo(const FormatChangeCase& c, std::ostream* os) { *os << c.what; }

class FormatChangeSeek : public testing::TestWithParam<FormatChangeCase> {};

TEST_P(FormatChangeSeek, FrameAfterTheSeekIsDecodedInItsOwnFormat)
{
    const FormatChangeCase& c = GetParam();
    StreamWriter w;
    w.frame(c.first, 6).frame(c.second, 6);
    TempFile file(w.data());
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    ASSERT_EQ(sonivo_seek_to_frame(h.get(), 8, SEEK_SET), 8) << sonivo_last_error_text(h.get());
    const Decoded d = decode_all(h.get());
    EXPECT_EQ(d.result, SONIVO_MSG_DONE) << sonivo_last_error_text(h.get());
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    ASSERT_EQ(d.frames(), 4u);
    EXPECT_EQ(d.frame_numbers.front(), 8);
    for (size_t bytes : d.frame_bytes) EXPECT_EQ(bytes, c.frame_bytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, FormatChangeSeek, testing::ValuesIn(format_changes), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return name;
});

// A full scan ends with a frame read that fails. When it fails on a header
// it cannot use (a free-format header whose size cannot be learned, or a
// frame cut short), the frame record holds that header's fields: no earlier
// frame may stay ready to be decoded from that record. Here the scan runs
// after the whole stream was decoded, so there is nothing left to decode.
TEST(ScanIntoABadTrailer, LeavesNoStaleFrameToDecode)
{
    const struct {
        const char* what;
        Bytes trailer;
    } cases[] = {
        {"free-format Layer I header without a second one",
         [] {
             StreamWriter t;
             t.word(header_word(mpeg_frame(Version::mpeg1, 1, 0, 0, 3))).junk(300);
             return t.data();
         }()},
        {"Layer I frame cut short",
         [] {
             Bytes t = frame_bytes(mpeg_frame(Version::mpeg1, 1, 10, 0, 3));
             t.resize(t.size() / 2);
             return t;
         }()},
    };
    for (const auto& c : cases) {
        for (long preframes : {0L, 4L}) {
            SCOPED_TRACE(std::string(c.what) + ", preframes " + std::to_string(preframes));
            StreamWriter w;
            w.frame(mpeg_frame(Version::mpeg25, 3, 4, 2, 3), 4).bytes(c.trailer);
            TempFile file(w.data());
            HandlePtr h = make_handle();
            sonivo_set_param(h.get(), SONIVO_PREFRAMES, preframes, 0);
            ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
            const Decoded all = decode_all(h.get());
            ASSERT_EQ(all.frames(), 4u);
            sonivo_full_scan(h.get());
            const Decoded rest = decode_all(h.get());
            EXPECT_EQ(rest.frames(), 0u);
            for (size_t bytes : rest.frame_bytes) EXPECT_EQ(bytes, 1152u);
        }
    }
}

// ---- Feeding in tiny pieces ------------------------------------------------

// Decodes `stream` pushed in pieces of `piece` bytes into chain blocks of
// `block` bytes; all output.
std::vector<uint8_t> decode_fed(const std::vector<uint8_t>& stream, size_t piece, long block)
{
    HandlePtr h = make_handle();
    sonivo_set_param(h.get(), SONIVO_FEEDBUFFER, block, 0);
    std::vector<uint8_t> pcm;
    if (sonivo_open_feeder(h.get()) != 0) return pcm;
    size_t pos = 0;
    for (;;) {
        int64_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h.get(), &frame, &audio, &bytes);
        if (r == SONIVO_SUCCESS) pcm.insert(pcm.end(), audio, audio + bytes);
        if (r == SONIVO_SUCCESS || r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_MSG_NEED_MORE || pos >= stream.size()) break;
        const size_t n = std::min(piece, stream.size() - pos);
        if (sonivo_push_input(h.get(), stream.data() + pos, n) != 0) break;
        pos += n;
    }
    return pcm;
}

TEST(FeedPieces, TinyPiecesAndBlocksGiveTheOutputOfOnePush)
{
    const std::string shared = shared_dir();
    if (shared.empty()) GTEST_SKIP() << "shared test data folder not found";
    // Layer II and III, and a free-format stream (its frame size is learned
    // by searching ahead, which restarts with every piece).
    const char* const streams[] = {"vectors/l2-fl13.bit", "vectors/l3-hecommon.bit",
                                   "vectors/encoded/l2_free_st_200.mp2"};
    const struct {
        size_t piece;
        long block;
    } feeds[] = {{1, 1}, {5, 7}, {417, 1}, {1, 4096}};
    for (const char* name : streams) {
        std::vector<uint8_t> stream = read_file(shared + "/" + name);
        ASSERT_FALSE(stream.empty()) << name;
        stream.resize(std::min<size_t>(stream.size(), 12000));
        const std::vector<uint8_t> want = decode_fed(stream, stream.size(), 4096);
        ASSERT_FALSE(want.empty()) << name;
        for (const auto& f : feeds) {
            SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(f.piece) + ", blocks of " +
                         std::to_string(f.block));
            EXPECT_TRUE(decode_fed(stream, f.piece, f.block) == want);
        }
    }
}

// ---- Resource bounds ---------------------------------------------------------

// Heap bytes in use by the whole process.
size_t heap_in_use()
{
#ifdef SONIVO_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(ResourceBounds, MemoryFeedChainAndIndexStayBoundedOnALongStream)
{
    // 4000 silent frames (about 1.6 MB, 104 s), fed in 4096-byte pieces.
    const FrameDesc f = mpeg_frame(Version::mpeg1, 3, 9);
    const std::vector<uint8_t> one = frame_bytes(f);
    constexpr int frames = 4000;
    constexpr size_t piece = 4096;
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    size_t pushed = 0;
    size_t after_start = 0, peak = 0;
    long peak_feed_fill = 0;
    int decoded = 0;
    std::vector<uint8_t> chunk;
    chunk.reserve(piece);
    for (int calls = 0; calls < 4 * frames; ++calls) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h.get(), &number, &audio, &bytes);
        if (r == SONIVO_SUCCESS) {
            if (++decoded == 100) after_start = heap_in_use();
            if (decoded > 100) peak = std::max(peak, heap_in_use());
            long fill = 0;
            sonivo_query_state(h.get(), SONIVO_STATE_FEED_FILL, &fill, nullptr);
            peak_feed_fill = std::max(peak_feed_fill, fill);
            continue;
        }
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_MSG_NEED_MORE || pushed >= one.size() * frames) break;
        chunk.clear();
        while (chunk.size() < piece && pushed < one.size() * frames) {
            const size_t at = pushed % one.size();
            const size_t n = std::min(piece - chunk.size(), one.size() - at);
            chunk.insert(chunk.end(), one.begin() + ptrdiff_t(at), one.begin() + ptrdiff_t(at + n));
            pushed += n;
        }
        ASSERT_EQ(sonivo_push_input(h.get(), chunk.data(), chunk.size()), 0);
    }
    EXPECT_EQ(decoded, frames);
    // The chain keeps only what is not parsed yet: at most one piece and a frame.
    EXPECT_LE(size_t(peak_feed_fill), piece + one.size());
    // The index keeps its fixed number of entries by thinning them out.
    int64_t* entries = nullptr;
    int64_t step = 0;
    size_t fill = 0;
    ASSERT_EQ(sonivo_get_frame_index(h.get(), &entries, &step, &fill), 0);
    EXPECT_LE(fill, 1000u);
    EXPECT_GT(step, 1);
    // After the first frames nothing grows with the stream's length.
    if (after_start == 0) GTEST_SKIP() << "the heap statistics are not available here";
    EXPECT_LE(peak, after_start + 4096) << "heap grew from " << after_start << " to " << peak;
}

}  // namespace
