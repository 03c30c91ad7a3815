// The file path: the stream is read through the caller I/O readers (an I/O
// handle, seekable or not, buffered or not, or a descriptor with caller
// functions, optionally with ICY parsing or a source that starts failing),
// and a short script of the fuzzer's drives the handle: decode frames, seek
// to samples and frames from every origin, change the output format between
// frames, reopen the stream, scan it whole, copy output into small buffers
// and round-trip the frame index.
//
// Input: 4 output-choice bytes, 2 reader-choice bytes, 16 script bytes,
// then the stream.
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace fuzz;

constexpr size_t script_length = 16;

enum class Source {
    io_handle,
    io_unseekable,
    descriptor,
    descriptor_unseekable
};

struct ReaderChoice {
    Source source = Source::io_handle;
    long icy_interval = 0;
    int fail_after = 0;
    long index_size = 1000;
    long preframes = 4;
};

constexpr long icy_intervals[] = {0, 0, 0, 16000};
constexpr long index_sizes[] = {1000, 0, -10, 3};
constexpr int fail_afters[] = {0, 0, 0, 0, 0, 0, 3, 40};

ReaderChoice read_reader_choice(Choices& c)
{
    ReaderChoice r;
    const uint8_t a = c.byte(), b = c.byte();
    r.source = Source(a & 3);
    r.icy_interval = icy_intervals[(a >> 2) & 3];
    r.fail_after = fail_afters[(a >> 4) & 7];
    r.index_size = index_sizes[b & 3];
    r.preframes = (b >> 2) & 7;
    return r;
}

// The descriptor readers get the memory input through this pointer: the
// caller read and seek functions only receive the descriptor.
MemoryInput* descriptor_input = nullptr;

ssize_t descriptor_read(int, void* buffer, size_t count) { return memory_read(descriptor_input, buffer, count); }
off_t descriptor_seek(int, off_t offset, int whence) { return memory_seek(descriptor_input, offset, whence); }
ssize_t handle_read(void* io, void* buffer, size_t count)
{
    return memory_read(static_cast<MemoryInput*>(io), buffer, count);
}
off_t handle_seek(void* io, off_t offset, int whence)
{
    return memory_seek(static_cast<MemoryInput*>(io), offset, whence);
}

bool open_stream(sonivo_handle* h, const ReaderChoice& r, MemoryInput& in)
{
    in.pos = 0;
    in.reads = 0;
    switch (r.source) {
    case Source::io_handle:
    case Source::io_unseekable:
        sonivo_install_handle_reader(h, handle_read, r.source == Source::io_handle ? handle_seek : nullptr, nullptr);
        return sonivo_open_io_handle(h, &in) == SONIVO_SUCCESS;
    case Source::descriptor:
    case Source::descriptor_unseekable:
        descriptor_input = &in;
        sonivo_install_reader(h, descriptor_read, r.source == Source::descriptor ? descriptor_seek : nullptr);
        // A negative descriptor: the caller functions never look at it, and
        // the system's own calls, had they been used, would only fail.
        return sonivo_open_descriptor(h, -1) == SONIVO_SUCCESS;
    }
    return false;
}

// Seek targets built from two script bytes: small and large offsets of both
// signs, and the extremes.
int64_t seek_offset(uint8_t a, uint8_t b)
{
    const int16_t small = int16_t(a << 8 | b);
    switch (a & 7) {
    case 0: return INT64_MAX;
    case 1: return INT64_MIN;
    case 2: return int64_t(small) * 1152;
    default: return small;
    }
}

void decode_frames(sonivo_handle* h, int count, int& total)
{
    for (int i = 0; i < count && total < max_frames_per_input; ++i) {
        int64_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) return;
        ++total;
        check_block(h, audio, bytes);
        touch_frame_facts(h);
    }
}

void copy_output(sonivo_handle* h, size_t size)
{
    std::vector<unsigned char> out(size);
    size_t done = 0;
    for (int i = 0; i < 4; ++i) {
        sonivo_pull_output(h, out.data(), out.size(), &done);
        FUZZ_CHECK(done <= out.size());
    }
}

void round_trip_index(sonivo_handle* h)
{
    int64_t* entries = nullptr;
    int64_t step = 0;
    size_t fill = 0;
    if (sonivo_get_frame_index(h, &entries, &step, &fill) != SONIVO_SUCCESS) return;
    const std::vector<int64_t> copy(entries, entries + fill);
    sonivo_set_frame_index(h, copy.data(), step, copy.size());
}

void run(sonivo_handle* h, Choices& c)
{
    OutputChoice output = read_output_choice(c);
    const ReaderChoice reader = read_reader_choice(c);
    uint8_t script[script_length];
    for (auto& s : script) s = c.byte();
    MemoryInput in{c.rest(), 0, reader.fail_after, 0};

    apply_output_choice(h, output);
    sonivo_set_param(h, SONIVO_ICY_INTERVAL, reader.icy_interval, 0);
    sonivo_set_param(h, SONIVO_INDEX_SIZE, reader.index_size, 0);
    sonivo_set_param(h, SONIVO_PREFRAMES, reader.preframes, 0);
    if (!open_stream(h, reader, in)) return;

    int frames = 0;
    // The script runs twice over, so that every action also meets the state
    // the others leave behind.
    for (size_t step = 0; step < 2 * script_length && frames < max_frames_per_input; step += 2) {
        const uint8_t op = script[step % script_length];
        const uint8_t arg = script[(step + 1) % script_length];
        const int whence = (op >> 3) % 4;  // 3 is an invalid origin
        switch (op & 7) {
        case 0: decode_frames(h, 1 + arg % 64, frames); break;
        case 1: sonivo_seek_to_sample(h, seek_offset(arg, op), whence); break;
        case 2: sonivo_seek_to_frame(h, seek_offset(arg, op), whence); break;
        case 3: {
            // A new output format between frames: the decoder switch makes
            // the next frame run the decode update.
            uint8_t bytes[output_choice_bytes];
            for (size_t i = 0; i < output_choice_bytes; ++i) bytes[i] = script[(step + 1 + i) % script_length];
            Choices format(bytes, sizeof bytes);
            output = read_output_choice(format);
            apply_output_choice(h, output);
            sonivo_choose_decoder(h, nullptr);
            break;
        }
        case 4: open_stream(h, reader, in); break;
        case 5:
            sonivo_full_scan(h);
            sonivo_total_samples(h);
            break;
        case 6: copy_output(h, 1 + arg * 37); break;
        case 7: {
            round_trip_index(h);
            // Not a feed stream: the feed seek must refuse or cope.
            int64_t input_offset = 0;
            sonivo_seek_in_feed(h, seek_offset(arg, op), whence, &input_offset);
            sonivo_seconds_to_frames(h, double(int8_t(arg)) * 0.37);
            break;
        }
        }
        decode_frames(h, 2, frames);
    }
    decode_frames(h, max_frames_per_input, frames);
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
