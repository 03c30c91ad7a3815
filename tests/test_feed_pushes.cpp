// Feed mode must decode the same bytes the same way however the caller cuts
// them into pushes, and the same way as the same bytes read from a file:
// junk before the first frame counts towards the junk limit across calls
// (more of it than the limit is one failure, and the next call searches
// on), a search that runs out of pushed input goes on where it stopped, and
// damage in the middle resynchronises (or gives up) at the same places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "handle.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// What the decoding calls gave, call by call: every result other than a
// decoded frame and "more input needed" (with the stored error code for
// failures), the frame count and all output.
struct Outcome {
    std::vector<int> events;
    size_t frames = 0;
    std::vector<uint8_t> pcm;
};

constexpr int max_calls = 200000;
constexpr int max_failures = 50;

// One decoding call's result into the outcome; false when decoding is over.
bool record(sonivo_handle* h, int result, const unsigned char* audio, size_t bytes, Outcome& o, int& failures)
{
    if (result == SONIVO_SUCCESS) {
        ++o.frames;
        o.pcm.insert(o.pcm.end(), audio, audio + bytes);
        return true;
    }
    if (result == SONIVO_MSG_NEW_FORMAT) {
        o.events.push_back(result);
        return true;
    }
    if (result == SONIVO_FAILURE) {
        o.events.push_back(1000 + sonivo_last_error(h));
        return ++failures < max_failures;
    }
    if (result == SONIVO_MSG_DONE) o.events.push_back(result);
    return false;
}

Outcome decode_from_file(const Bytes& stream)
{
    TempFile file(stream);
    HandlePtr h = make_handle();
    Outcome o;
    EXPECT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
    int failures = 0;
    for (int call = 0; call < max_calls; ++call) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h.get(), nullptr, &audio, &bytes);
        if (r == SONIVO_MSG_NEED_MORE) continue;  // a truncated last frame; the next call ends
        if (!record(h.get(), r, audio, bytes, o, failures)) break;
    }
    return o;
}

// Pushes `push` bytes whenever the decoder asks for more. The end of the
// input reads as the end of the stream, as it does from a file.
Outcome decode_fed(const Bytes& stream, size_t push)
{
    HandlePtr h = make_handle();
    Outcome o;
    EXPECT_EQ(sonivo_open_feeder(h.get()), SONIVO_SUCCESS);
    size_t fed = 0;
    int failures = 0;
    for (int call = 0; call < max_calls * 8; ++call) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h.get(), nullptr, &audio, &bytes);
        if (r == SONIVO_MSG_NEED_MORE) {
            if (fed == stream.size()) {
                o.events.push_back(SONIVO_MSG_DONE);
                break;
            }
            const size_t n = std::min(push, stream.size() - fed);
            EXPECT_EQ(sonivo_push_input(h.get(), stream.data() + fed, n), SONIVO_SUCCESS);
            fed += n;
            continue;
        }
        if (!record(h.get(), r, audio, bytes, o, failures)) break;
    }
    return o;
}

// Pseudo-random junk, the same on every run; some of it looks like frame headers.
Bytes noise(size_t count, uint32_t seed)
{
    Bytes b(count);
    for (uint8_t& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = uint8_t(seed >> 16);
    }
    return b;
}

Bytes sample_stream() { return read_file(std::string(SONIVO_SOURCE_DIR) + "/samples/tone.mp3"); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The sample stream with `damage` inserted at the start of frame `frame`
// (frames of the constant-bitrate sample found by their headers).
Bytes damaged_sample(const Bytes& damage, int frame)
{
    Bytes s = sample_stream();
    int seen = -1;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xff && (s[i + 1] & 0xe0) == 0xe0 && ++seen == frame) {
            s.insert(s.begin() + ptrdiff_t(i), damage.begin(), damage.end());
            return s;
        }
    }
    return {};
}

// Free-format Layer II frames after junk: the frame size is learned by
// looking ahead for the next matching header.
Bytes free_format_after_junk()
{
    FrameDesc f = mpeg_frame(Version::mpeg1, 2, 0);
    f.free_body = 600;
    StreamWriter w;
    w.bytes(noise(3000, 7)).frame(f, 40);
    return w.data();
}

struct StreamCase {
    const char* name;
    Bytes (*make)();
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase stream_cases[] = {
    // More junk than the junk limit: one failure, then the stream plays,
    // from a file as fed.
    {"junk_100k_then_stream",
     [] {
         return concat({noise(100000, 1), sample_stream()});
     }},
    {"zeros_100k_then_stream",
     [] {
         return concat({Bytes(100000, 0), sample_stream()});
     }},
    // Less junk than the limit: the stream plays after it.
    {"junk_30k_then_stream",
     [] {
         return concat({noise(30000, 2), sample_stream()});
     }},
    // Damage in mid-stream, shorter and longer than the resync limit.
    {"damage_500_mid_stream", [] { return damaged_sample(noise(500, 3), 40); }},
    {"damage_3000_mid_stream", [] { return damaged_sample(noise(3000, 4), 40); }},
    {"zeros_3000_mid_stream", [] { return damaged_sample(Bytes(3000, 0), 40); }},
    {"free_format_after_junk", free_format_after_junk},
    // A real free-format stream (shared test data).
    {"free_format_encoded",
     [] {
         return concat({noise(2000, 5), read_file(shared_dir() + "/vectors/encoded/l2_free_st_200.mp2")});
     }},
};

class FeedPushes : public testing::TestWithParam<StreamCase> {};

TEST_P(FeedPushes, DecodeAsFromAFileWhateverThePushSize)
{
    const Bytes stream = GetParam().make();
    if (stream.size() <= 2000) GTEST_SKIP() << "stream not found (no shared test data)";
    const Outcome file = decode_from_file(stream);
    for (size_t push : {size_t(1), size_t(7), size_t(417), size_t(1024), size_t(4096), stream.size()}) {
        SCOPED_TRACE("pushes of " + std::to_string(push) + " bytes");
        const Outcome fed = decode_fed(stream, push);
        EXPECT_EQ(fed.frames, file.frames);
        EXPECT_EQ(fed.events, file.events);
        EXPECT_TRUE(fed.pcm == file.pcm) << "output differs: " << fed.pcm.size() << " and " << file.pcm.size()
                                         << " bytes";
    }
}

// A search that runs out of pushed input goes on where it stopped, so the
// bytes it has searched can go: the decoder holds only the unsearched rest
// (within the blocks the pushes were stored in), not all junk since the
// search began, which it would otherwise search again at every push.
TEST(FeedJunk, SearchedBytesAreNotKept)
{
    const Bytes junk(32 * 1024, 0);
    for (size_t push : {size_t(1), size_t(16), size_t(4096)}) {
        SCOPED_TRACE("pushes of " + std::to_string(push) + " bytes");
        HandlePtr h = make_handle();
        sonivo_set_param(h.get(), SONIVO_RESYNC_LIMIT, -1, 0);  // no junk limit: search on
        ASSERT_EQ(sonivo_open_feeder(h.get()), SONIVO_SUCCESS);
        size_t most_held = 0;
        for (size_t fed = 0; fed < junk.size(); fed += push) {
            ASSERT_EQ(sonivo_push_input(h.get(), junk.data() + fed, push), SONIVO_SUCCESS);
            ASSERT_EQ(sonivo_next_decoded_frame(h.get(), nullptr, nullptr, nullptr), SONIVO_MSG_NEED_MORE);
            most_held = std::max(most_held, h->rd.chain.size);
        }
        EXPECT_LE(most_held, 2 * size_t(4096) + push);
    }
}

// Raw 32-bit float samples (the sample stream decoded): a kind of junk
// that holds many bytes that start false sync words.
Bytes float_samples(size_t count)
{
    const Bytes mp3 = sample_stream();
    HandlePtr h = make_handle();
    allow_only_encoding(h.get(), SONIVO_ENC_FLOAT_32);
    if (sonivo_open_feeder(h.get()) != SONIVO_SUCCESS ||
        sonivo_push_input(h.get(), mp3.data(), mp3.size()) != SONIVO_SUCCESS)
        return {};
    Bytes pcm = decode_all(h.get()).pcm;
    // From the middle of the tone, past the quiet start.
    const size_t from = pcm.size() / 4;
    if (pcm.size() < from + count) return {};
    return Bytes(pcm.begin() + ptrdiff_t(from), pcm.begin() + ptrdiff_t(from + count));
}

// What `sonivo -q -s FILE` writes to its standard output.
Bytes played_by_the_player(const TempFile& file)
{
    const std::string out = file.path() + ".raw";
    const std::string cmd = std::string(SONIVO_PLAYER_TOOL) + " -q -s '" + file.path() + "' >'" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes b = read_file(out);
    std::remove(out.c_str());
    return b;
}

struct JunkCase {
    const char* name;
    Bytes (*junk)(size_t);
    size_t bytes;
};

void PrintTo(const JunkCase& c, std::ostream* os) { *os << c.name; }

// Junk before the stream, more than the junk limit (65536 bytes) once and
// nearly twice.
const JunkCase junk_cases[] = {
    {"float_samples_100000", float_samples, 100000},
    {"zeros_100000", [](size_t n) { return Bytes(n, 0); }, 100000},
    {"random_100000", [](size_t n) { return noise(n, 11); }, 100000},
    {"float_samples_70000", float_samples, 70000},
    {"zeros_70000", [](size_t n) { return Bytes(n, 0); }, 70000},
    {"random_70000", [](size_t n) { return noise(n, 12); }, 70000},
};

class JunkBeforeStream : public testing::TestWithParam<JunkCase> {};

// However the stream is read, the junk is passed after one resync-limit
// failure and the whole stream plays: the same bytes as the stream alone.
TEST_P(JunkBeforeStream, EveryWayOfReadingPlaysTheWholeStream)
{
    const Bytes junk = GetParam().junk(GetParam().bytes);
    ASSERT_EQ(junk.size(), GetParam().bytes);
    const Bytes alone = decode_from_file(sample_stream()).pcm;
    ASSERT_GT(alone.size(), 500000u);
    const Bytes stream = concat({junk, sample_stream()});
    const Outcome file = decode_from_file(stream);
    EXPECT_EQ(std::count(file.events.begin(), file.events.end(), 1000 + SONIVO_ERR_RESYNC_LIMIT), 1);
    EXPECT_TRUE(file.pcm == alone) << "from the file: " << file.pcm.size() << " bytes, alone " << alone.size();
    for (size_t push : {size_t(1), size_t(7), size_t(417), size_t(4096), size_t(65536), stream.size()}) {
        SCOPED_TRACE("pushes of " + std::to_string(push) + " bytes");
        const Outcome fed = decode_fed(stream, push);
        EXPECT_EQ(fed.events, file.events);
        EXPECT_TRUE(fed.pcm == alone) << "fed: " << fed.pcm.size() << " bytes, alone " << alone.size();
    }
    const TempFile input(stream);
    const Bytes played = played_by_the_player(input);
    EXPECT_TRUE(played == alone) << "played: " << played.size() << " bytes, alone " << alone.size();
}

INSTANTIATE_TEST_SUITE_P(Junk, JunkBeforeStream, testing::ValuesIn(junk_cases),
                         [](const testing::TestParamInfo<JunkCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Streams, FeedPushes, testing::ValuesIn(stream_cases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
