// The whole decoding path through feed mode: the input is pushed in chunks
// whose sizes the fuzzer picks, and decoded with one of the four ways a
// caller can take output (the handle's buffer, a caller buffer, the copy
// loop of sonivo_push_and_pull, or stepping), into the output format,
// channel count and rate mode (1:1, 2:1, 4:1, N-to-M) the fuzzer chose.
// Optionally one seek in feed mode restarts the feeding at the offset the
// library asks for.
//
// Input: 4 output-choice bytes, 4 feed-choice bytes, then the stream.
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace fuzz;

enum class Api {
    handle_buffer,
    copy_loop,
    stepping,
    caller_buffer
};

struct FeedChoice {
    Api api = Api::handle_buffer;
    size_t max_chunk = 0;  // 0: everything in one push
    uint32_t chunk_seed = 0;
    long speed = 0;  // half/double speed factors 0..3
    bool half_speed = false;
    bool seek_once = false;
    int seek_after = 0;  // frames decoded before the seek
    long resync_limit = 1024;
    long feed_block = 4096;
    size_t out_size = SONIVO_SAFE_BUFFER;  // caller buffer size
};

constexpr size_t chunk_limits[] = {0, 4096, 1024, 417, 64, 7, 3, 1};
constexpr long resync_limits[] = {1024, 0, -1, 16, 100000, 1024, 1024, 1024};
constexpr long feed_blocks[] = {4096, 1, 16, 4096};
constexpr size_t out_sizes[] = {SONIVO_SAFE_BUFFER, 1, 4608, 1152};

FeedChoice read_feed_choice(Choices& c)
{
    FeedChoice f;
    const uint8_t a = c.byte(), b = c.byte(), d = c.byte(), e = c.byte();
    f.api = Api(a & 3);
    f.max_chunk = chunk_limits[(a >> 2) & 7];
    f.chunk_seed = b;
    f.speed = (a >> 5) & 3;
    f.half_speed = a & 0x80;
    f.seek_once = d & 1;
    f.seek_after = (d >> 1) & 15;
    f.resync_limit = resync_limits[(d >> 5) & 7];
    f.feed_block = feed_blocks[e & 3];
    f.out_size = out_sizes[(e >> 2) & 3];
    return f;
}

// Chunk sizes from a small generator seeded by the fuzzer.
class Chunker {
public:
    Chunker(std::span<const uint8_t> stream, size_t max_chunk, uint32_t seed)
        : stream_(stream), max_(max_chunk), state_(seed * 2654435761u + 1)
    {
    }

    bool done() const { return pos_ >= stream_.size(); }
    std::span<const uint8_t> next()
    {
        size_t n = stream_.size() - pos_;
        // Tiny pieces make every frame read start over many times; past the
        // first kilobyte they would only slow fuzzing down.
        const size_t limit = max_ != 0 && max_ < 64 && pos_ >= 1024 ? 417 : max_;
        if (limit != 0) {
            state_ = state_ * 1103515245u + 12345u;
            n = std::min(n, 1 + (state_ >> 8) % limit);
        }
        auto piece = stream_.subspan(pos_, n);
        pos_ += n;
        return piece;
    }
    // Restarts feeding at an input offset (after a feed seek).
    void restart_at(int64_t offset)
    {
        if (offset >= 0 && uint64_t(offset) <= stream_.size()) pos_ = size_t(offset);
    }

private:
    std::span<const uint8_t> stream_;
    size_t max_;
    uint32_t state_;
    size_t pos_ = 0;
};

// One decoding step in the chosen API; output goes through check_block.
int decode_step(sonivo_handle* h, Api api, std::vector<unsigned char>& out)
{
    int64_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int r = 0;
    switch (api) {
    case Api::handle_buffer:
    case Api::caller_buffer: r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes); break;
    case Api::copy_loop:
        r = sonivo_pull_output(h, out.data(), out.size(), &bytes);
        FUZZ_CHECK(bytes <= out.size());
        audio = out.data();
        break;
    case Api::stepping:
        r = sonivo_step_frame(h);
        if (r == SONIVO_SUCCESS) r = sonivo_decode_stepped_frame(h, &frame, &audio, &bytes);
        break;
    }
    // The copy loop delivers bytes also with its messages; whole samples are
    // only promised per frame, so only the per-frame calls are checked.
    if (r == SONIVO_SUCCESS && api != Api::copy_loop) check_block(h, audio, bytes);
    return r;
}

void run(sonivo_handle* h, Choices& c)
{
    const OutputChoice output = read_output_choice(c);
    const FeedChoice feed = read_feed_choice(c);
    apply_output_choice(h, output);
    sonivo_set_param(h, feed.half_speed ? SONIVO_HALF_SPEED : SONIVO_DOUBLE_SPEED, feed.speed, 0);
    sonivo_set_param(h, SONIVO_RESYNC_LIMIT, feed.resync_limit, 0);
    sonivo_set_param(h, SONIVO_FEEDBUFFER, feed.feed_block, 0);
    std::vector<unsigned char> out(feed.out_size);
    if (feed.api == Api::caller_buffer) sonivo_use_output_buffer(h, out.data(), out.size());
    if (sonivo_open_feeder(h) != SONIVO_SUCCESS) return;

    Chunker chunks(c.rest(), feed.max_chunk, feed.chunk_seed);
    int frames = 0, failures = 0;
    bool seeked = !feed.seek_once;
    // Every call either consumes a chunk, yields a frame or fails; the bound
    // only guards against a library that stops making progress.
    for (size_t calls = 0; calls < 4 * c.rest().size() + 4 * max_frames_per_input + 16; ++calls) {
        const int r = decode_step(h, feed.api, out);
        if (r == SONIVO_SUCCESS) {
            if (++frames >= max_frames_per_input) break;
            touch_frame_facts(h);
            if (!seeked && frames > feed.seek_after) {
                seeked = true;
                int64_t offset = -1;
                const int64_t target = sonivo_seek_in_feed(h, int64_t(feed.chunk_seed) * 97, SEEK_SET, &offset);
                if (target >= 0) chunks.restart_at(offset);
            }
            continue;
        }
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r == SONIVO_MSG_NEED_MORE && !chunks.done()) {
            const auto piece = chunks.next();
            FUZZ_CHECK(sonivo_push_input(h, piece.data(), piece.size()) == SONIVO_SUCCESS);
            continue;
        }
        // A damaged stream may fail a frame; the next call resynchronises.
        if (r == SONIVO_FAILURE && ++failures < 8) continue;
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sonivo_handle* h = make_handle();
    if (!h) return 0;
    Choices c(data, size);
    run(h, c);
    sonivo_destroy(h);
    return 0;
}
