// Shared pieces of the fuzz targets: a reader of the fuzzer's choice bytes,
// handle set-up from those choices, an in-memory input for the caller I/O
// readers, and a decoding loop that checks what the library hands back.
//
// Every target starts with a few choice bytes (output format, rate mode,
// flags, chunking) followed by the stream itself, so the fuzzer explores the
// settings together with the data.
#pragma once

#include <sonivo/sonivo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <sys/types.h>

namespace fuzz {

// A fact the library must never violate: report it and abort, so the
// fuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Takes choice bytes from the front of the input; past the end every byte
// reads as 0, so short inputs still run with default choices.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte()
    {
        if (pos_ >= size_) return 0;
        return data_[pos_++];
    }
    uint16_t word()
    {
        const uint16_t high = byte();
        return uint16_t(high << 8 | byte());
    }
    // The bytes not taken yet.
    std::span<const uint8_t> rest() const
    {
        return pos_ < size_ ? std::span<const uint8_t>(data_ + pos_, size_ - pos_) : std::span<const uint8_t>();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Number of choice bytes read_output_choice consumes; seeds carry this many
// zero bytes in front of their stream.
constexpr size_t output_choice_bytes = 4;

// The output format, rate mode and decoder flags picked by the fuzzer.
struct OutputChoice {
    int encoding = SONIVO_ENC_SIGNED_16;
    int channels = SONIVO_CH_MONO | SONIVO_CH_STEREO;
    int only_rate = -1;    // index of the one allowed standard rate, -1 all
    long down_sample = 0;  // 0, 1 (2:1) or 2 (4:1)
    long force_rate = 0;   // N-to-M target, 0 none
    long add_flags = 0;
    bool keep_gaps = false;         // clears SONIVO_TRIM_GAPS
    bool no_rate_fallback = false;  // clears SONIVO_RATE_FALLBACK
};

// Rates for N-to-M resampling: standard ones, odd ones and the limit.
constexpr long forced_rates[] = {8000, 11025, 12345, 16000, 22050, 32000, 44100, 48000, 96000, 7};

inline OutputChoice read_output_choice(Choices& c)
{
    const int* encodings = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&encodings, &count);
    OutputChoice o;
    const uint8_t format = c.byte();
    const uint8_t rate = c.byte();
    const uint16_t flags = c.word();
    // Zero bytes give the default output: signed 16-bit, both channel counts.
    o.encoding = encodings[format % count];
    o.channels = 3 - (format >> 4) % 3;  // 3 both, 2 stereo, 1 mono
    const int rate_mode = rate & 3;
    if (rate_mode == 1 || rate_mode == 2) o.down_sample = rate_mode;
    if (rate_mode == 3) o.force_rate = forced_rates[(rate >> 2) % std::size(forced_rates)];
    o.only_rate = (rate >> 6) == 3 ? int(rate >> 2) % 9 : -1;
    // Flag bits the fuzzer may switch on; the others keep their defaults
    // (silence stays on so that messages do not slow fuzzing down).
    static constexpr long flag_bits[] = {SONIVO_DOWNMIX_LEFT,      SONIVO_DOWNMIX_RIGHT,       SONIVO_DOWNMIX_MIX,
                                         SONIVO_ALWAYS_STEREO,     SONIVO_ONLY_8BIT,           SONIVO_STRICT_SYNC,
                                         SONIVO_BUFFER_UNSEEKABLE, SONIVO_APPROX_SEEK,         SONIVO_ONLY_FLOAT,
                                         SONIVO_RAW_ID3_TEXT,      SONIVO_IGNORE_STREAMLENGTH, SONIVO_DROP_ID3V2,
                                         SONIVO_SKIP_INFO_FRAME,   SONIVO_KEEP_PICTURES};
    for (size_t bit = 0; bit < std::size(flag_bits); ++bit)
        if (flags & (1u << bit)) o.add_flags |= flag_bits[bit];
    // The top bits clear the default trimming and rate fallback.
    o.keep_gaps = flags & 0x4000;
    o.no_rate_fallback = flags & 0x8000;
    return o;
}

// Applies an output choice to a handle: the format matrix and the rate
// parameters (they take effect at the next decode update).
inline void apply_output_choice(sonivo_handle* h, const OutputChoice& o)
{
    const long* rates = nullptr;
    size_t rate_count = 0;
    sonivo_standard_rates(&rates, &rate_count);
    sonivo_set_param(h, SONIVO_ADD_FLAGS, o.add_flags, 0);
    if (o.keep_gaps) sonivo_set_param(h, SONIVO_REMOVE_FLAGS, SONIVO_TRIM_GAPS, 0);
    if (o.no_rate_fallback) sonivo_set_param(h, SONIVO_REMOVE_FLAGS, SONIVO_RATE_FALLBACK, 0);
    sonivo_set_param(h, SONIVO_DOWN_SAMPLE, o.down_sample, 0);
    sonivo_set_param(h, SONIVO_FORCE_RATE, o.force_rate, 0);
    sonivo_formats_clear(h);
    for (size_t i = 0; i < rate_count; ++i)
        if (o.only_rate < 0 || size_t(o.only_rate) == i) sonivo_format_allow(h, rates[i], o.channels, o.encoding);
    if (o.force_rate) sonivo_format_allow(h, o.force_rate, o.channels, o.encoding);
}

// A silent handle, or null (then the target does nothing).
inline sonivo_handle* make_handle()
{
    sonivo_library_init();
    sonivo_handle* h = sonivo_create(nullptr, nullptr);
    if (h) sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    return h;
}

// Checks one decoded block: whole samples of the current format and, for
// the float encodings, finite values.
inline void check_block(sonivo_handle* h, const unsigned char* audio, size_t bytes)
{
    if (bytes == 0) return;
    FUZZ_CHECK(audio != nullptr);
    long rate = 0;
    int channels = 0, encoding = 0;
    FUZZ_CHECK(sonivo_query_format(h, &rate, &channels, &encoding) == SONIVO_SUCCESS);
    const int sample_bytes = sonivo_encoding_bytes(encoding);
    FUZZ_CHECK(sample_bytes > 0 && (channels == 1 || channels == 2));
    FUZZ_CHECK(bytes % size_t(sample_bytes * channels) == 0);
    if (encoding == SONIVO_ENC_FLOAT_32) {
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            float v;
            std::memcpy(&v, audio + i, 4);
            FUZZ_CHECK(std::isfinite(v));
        }
    }
}

// Frames decoded per input at most: keeps every input far below the one
// second hang limit even with repeated frames.
constexpr int max_frames_per_input = 3000;

// Reads every public fact about the current frame and position (these calls
// must be safe at any time).
inline void touch_frame_facts(sonivo_handle* h)
{
    sonivo_frame_info info;
    sonivo_frame_details(h, &info);
    unsigned long header = 0;
    unsigned char* body = nullptr;
    size_t body_bytes = 0;
    if (sonivo_raw_frame(h, &header, &body, &body_bytes) == SONIVO_SUCCESS && body && body_bytes) {
        volatile unsigned char sink = body[0] ^ body[body_bytes - 1];
        (void)sink;
    }
    sonivo_samples_per_frame(h);
    sonivo_sample_position(h);
    sonivo_frame_number(h);
    sonivo_input_position(h);
    sonivo_total_samples(h);
    sonivo_seconds_per_frame(h);
    int64_t frame = 0, left = 0;
    double seconds = 0, seconds_left = 0;
    sonivo_progress(h, 0, 0, &frame, &left, &seconds, &seconds_left);
    sonivo_clipped_samples(h);
    sonivo_meta_flags(h);
}

// Caller input held in memory, for sonivo_open_io_handle and for the
// descriptor readers with caller functions.
struct MemoryInput {
    std::span<const uint8_t> bytes;
    size_t pos = 0;
    // Reads fail with -1 after this many calls (0 never): a broken source.
    int fail_after = 0;
    int reads = 0;
};

inline ssize_t memory_read(MemoryInput* in, void* buffer, size_t count)
{
    if (in->fail_after && ++in->reads > in->fail_after) return -1;
    const size_t n = std::min(count, in->bytes.size() - in->pos);
    if (n) std::memcpy(buffer, in->bytes.data() + in->pos, n);
    in->pos += n;
    return ssize_t(n);
}

inline off_t memory_seek(MemoryInput* in, off_t offset, int whence)
{
    const off_t size = off_t(in->bytes.size());
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(in->pos) : whence == SEEK_END ? size : -1;
    if (base < 0) return -1;
    if (offset > 0 && base > size - offset) return -1;
    const off_t target = base + offset;
    if (target < 0 || target > size) return -1;
    in->pos = size_t(target);
    return target;
}

}  // namespace fuzz
