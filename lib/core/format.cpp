// Output format negotiation: the encodings, the standard rates, the format
// matrix of allowed (channels, rate, encoding) and the choice of the output
// format for a stream, plus the post-processing into unsigned and 24-bit
// encodings.
#include <sonivo/sonivo.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__) && !defined(SONIVO_PORTABLE)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "cpu_probe.h"
#include "diag.h"
#include "handle.h"
#include "format.h"
#include "parse.h"

using namespace sonivo;

namespace {

// Picks a stream's output format from a matrix of allowed combinations and finishes the samples
// for encodings that need it. The matrix sits in Params, indexed by channels - 1, rate slot and
// encoding; the public calls edit it on a free-standing set or on a handle's own set.
// choose_output_format searches it through fit and writes h->format, which samples_to_storage and
// postprocess_output then rely on.
constexpr long standard_rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Matrix order of the twelve encodings.
constexpr int encodings[format_encodings] = {
    SONIVO_ENC_SIGNED_16, SONIVO_ENC_UNSIGNED_16, SONIVO_ENC_SIGNED_32, SONIVO_ENC_UNSIGNED_32,
    SONIVO_ENC_SIGNED_24, SONIVO_ENC_UNSIGNED_24, SONIVO_ENC_FLOAT_32,  SONIVO_ENC_FLOAT_64,
    SONIVO_ENC_SIGNED_8,  SONIVO_ENC_UNSIGNED_8,  SONIVO_ENC_ULAW_8,    SONIVO_ENC_ALAW_8,
};
// Must stay the position of SONIVO_ENC_FLOAT_64 in encodings. The number ranges in
// choose_output_format depend on the same order: 0 and 1 are 16-bit, 6 and 7 float, 8 to 11 the
// 8-bit ones.
constexpr int f64_index = 7;

// The public list leaves out 64-bit float.
constexpr int public_encodings[11] = {
    SONIVO_ENC_SIGNED_16,  SONIVO_ENC_UNSIGNED_16, SONIVO_ENC_SIGNED_32, SONIVO_ENC_UNSIGNED_32,
    SONIVO_ENC_SIGNED_24,  SONIVO_ENC_UNSIGNED_24, SONIVO_ENC_FLOAT_32,  SONIVO_ENC_SIGNED_8,
    SONIVO_ENC_UNSIGNED_8, SONIVO_ENC_ULAW_8,      SONIVO_ENC_ALAW_8,
};

// The short names of the public encodings, in the same order.
constexpr const char* public_encoding_names[11] = {
    "s16", "u16", "s32", "u32", "s24", "u24", "f32", "s8", "u8", "ulaw", "alaw",
};

int encoding_index(int encoding)
{
    for (int i = 0; i < format_encodings; ++i)
        if (encodings[i] == encoding) return i;
    return -1;
}

// Standard rates give slots 0 to 8, and a forced rate outside the table gives slot 9. A forced
// 44100 therefore still uses slot 7.
int rate_index_of(const Params& p, long rate)
{
    for (int i = 0; i < 9; ++i)
        if (standard_rates[i] == rate) return i;
    if (p.force_rate != 0 && rate == p.force_rate) return 9;
    return -1;
}

struct EncodingRange {
    int first, last;  // inclusive matrix indices; empty when first > last
};

// The first allowed encoding in the range wins, so matrix order is also the order of preference.
// channels must be 1 or 2, and *found is written only on success.
bool fit(const Params& p, int channels, long rate, EncodingRange range, int* found)
{
    int r = rate_index_of(p, rate);
    if (r < 0) return false;
    for (int i = range.first; i <= range.last; ++i) {
        if (p.formats[channels - 1][r][i]) {
            *found = i;
            return true;
        }
    }
    return false;
}

struct Choice {
    int channels;
    long rate;
    int encoding_index;
};

// Native rate, then half and quarter, then other standard rates.
bool fit_rate(const Handle* h, int channels, EncodingRange range, Choice* c)
{
    const Params& p = h->p;
    long native = frame_rate(h->fr.rate_index);
    // down_sample halves the rate once per step: native 44100 with down_sample 1 starts at 22050.
    // With fallback it then tries 11025 and 5512, and the last has no slot, so it fails.
    long rate = native >> p.down_sample;
    bool fallback = p.flags & SONIVO_RATE_FALLBACK;
    c->channels = channels;
    if (fit(p, channels, rate, range, &c->encoding_index)) return c->rate = rate, true;
    if (fallback) {
        if (fit(p, channels, rate / 2, range, &c->encoding_index)) return c->rate = rate / 2, true;
        if (fit(p, channels, rate / 4, range, &c->encoding_index)) return c->rate = rate / 4, true;
    }
    // The wider search runs only when the caller has neither forced a rate nor asked for
    // down-sampling.
    if (!(fallback && p.force_rate == 0 && p.down_sample == 0)) return false;
    int native_index = rate_index_of(p, native);
    if (native_index < 0 || native_index > 8) return false;
    // Encoding is the outer loop, so a preferred encoding beats a nearer rate. For native 32000
    // with s16 allowed only at 48000 and u16 only at 44100, the result is s16 at 48000.
    for (int i = range.first; i <= range.last; ++i)
        for (int r = native_index + 1; r < 9; ++r)
            if (p.formats[channels - 1][r][i]) return *c = {channels, standard_rates[r], i}, true;
    // Lower rates are tried, nearest first, only after every encoding in the range has failed at
    // all higher ones.
    for (int i = range.first; i <= range.last; ++i)
        for (int r = native_index - 1; r >= 0; --r)
            if (p.formats[channels - 1][r][i]) return *c = {channels, standard_rates[r], i}, true;
    return false;
}

// Tries the forced rate alone; down_sample and SONIVO_RATE_FALLBACK have no effect here.
bool fit_forced(const Handle* h, int channels, EncodingRange range, Choice* c)
{
    c->channels = channels;
    c->rate = h->p.force_rate;
    return fit(h->p, channels, c->rate, range, &c->encoding_index);
}

// Gives the other channel count, or 0 when a flag pins the present one.
int flipped_channels(const Params& p, int channels)
{
    if (channels == 2 && !(p.flags & SONIVO_ALWAYS_STEREO)) return 1;
    if (channels == 1 && !(p.flags & SONIVO_MONO_MASK)) return 2;
    return 0;
}

// Tests stereo first because choose_output_format lets SONIVO_ALWAYS_STEREO override the mono
// flags when both are set.
const char* stereo_constraint(const Params& p)
{
    if (p.flags & SONIVO_ALWAYS_STEREO) return "stereo, ";
    if (p.flags & SONIVO_MONO_MASK) return "mono, ";
    return "";
}

const char* bits_constraint(const Params& p) { return (p.flags & SONIVO_ONLY_8BIT) ? "8bit, " : ""; }

// The fill covers the forced-rate slot too. 64-bit float is then taken out again, so enabling
// everything does not enable it.
void formats_fill(Params& p, unsigned char value)
{
    std::memset(p.formats, value, sizeof p.formats);
    if (value)
        for (auto& channels : p.formats)
            for (auto& rate : channels) rate[f64_index] = 0;
}

int formats_clear(Params& p)
{
    SV_NOTE(&p, 2, "Note: Disabling all formats.\n");
    formats_fill(p, 0);
    return SONIVO_SUCCESS;
}

int formats_allow_all(Params& p)
{
    SV_NOTE(&p, 2, "Note: Enabling all formats.\n");
    formats_fill(p, 1);
    return SONIVO_SUCCESS;
}

// The bits encoding masks are made of (0xffff: all of them).
constexpr int encoding_mask_bits = 0xffff;

int format_allow(Params& p, long rate, int channels, int mask)
{
    if (!(channels & (SONIVO_CH_MONO | SONIVO_CH_STEREO))) return SONIVO_ERR_CHANNELS;
    if (mask & ~encoding_mask_bits) return SONIVO_ERR_BAD_VALUE;
    SV_NOTE(&p, 2, "Note: Want to enable format %li/%i for encodings 0x%x.\n", rate, channels, mask);
    int r = rate_index_of(p, rate);
    if (r < 0) return SONIVO_ERR_RATE;
    for (int ch = 0; ch < 2; ++ch) {
        if (!(channels & (1 << ch))) continue;
        for (int i = 0; i < format_encodings; ++i)
            if (i != f64_index && (mask & encodings[i]) == encodings[i]) p.formats[ch][r][i] = 1;
    }
    return SONIVO_SUCCESS;
}

// Returns a mask of the channel layouts allowed. An unknown rate or encoding gives 0, just like a
// known one with nothing enabled.
int format_check(const Params& p, long rate, int encoding)
{
    int r = rate_index_of(p, rate);
    int e = encoding_index(encoding);
    if (r < 0 || e < 0) return 0;
    return (p.formats[0][r][e] ? SONIVO_CH_MONO : 0) | (p.formats[1][r][e] ? SONIVO_CH_STEREO : 0);
}

// Handle versions store a non-zero code and return -1.
int handle_result(Handle* h, int code)
{
    if (code == SONIVO_SUCCESS) return SONIVO_SUCCESS;
    return fail(h->err, code);
}

// Adds 2^(bits-1) to every sample of the given width (little-endian order
// in memory as the synthesis wrote it).
void to_unsigned_16(unsigned char* data, size_t bytes)
{
    auto* s = reinterpret_cast<uint16_t*>(data);
    // The sum wraps at 16 bits: -32768 becomes 0, 0 becomes 0x8000 and 32767 becomes 0xffff.
    for (size_t i = 0; i < bytes / 2; ++i) s[i] = uint16_t(s[i] + 0x8000u);
}

void to_unsigned_32(unsigned char* data, size_t bytes)
{
    auto* s = reinterpret_cast<uint32_t*>(data);
    for (size_t i = 0; i < bytes / 4; ++i) s[i] += 0x80000000u;
}

// Packs 4-byte samples to their three upper bytes, in place. With SSE2
// four samples at a time: the 16 bytes of a group are loaded before its
// 12 are stored (with four more that the next group overwrites, inside
// what was already read), always at or below where the group was.
#if defined(__SSE2__) && !defined(SONIVO_PORTABLE)
// The same with one byte shuffle per group (SSSE3).
__attribute__((target("ssse3"))) size_t pack_24_ssse3(unsigned char* data, size_t samples)
{
    const __m128i upper3 = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 3 * i), _mm_shuffle_epi8(v, upper3));
    }
    return i;
}
#endif

size_t pack_24(unsigned char* data, size_t bytes)
{
    size_t samples = bytes / 4;
    size_t i = 0;
#if defined(__SSE2__) && !defined(SONIVO_PORTABLE)
    static const bool ssse3 = sonivo::cpu_has_ssse3(sonivo::cpu_flags());
    if (ssse3) i = pack_24_ssse3(data, samples);
    const __m128i low24 = _mm_set1_epi64x(0xffffff), next24 = _mm_set1_epi64x(0xffffff000000);
    const __m128i first6 = _mm_set_epi64x(0, 0xffffffffffff),
                  next6 = _mm_set_epi64x(0xffffffff, int64_t(0xffff000000000000u));
    for (; i + 4 <= samples; i += 4) {
        // Per sample b1 b2 b3 0; then per 64 bits the two samples' 6 bytes, then all 12 together.
        const __m128i t = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * i)), 8);
        const __m128i v = _mm_or_si128(_mm_and_si128(t, low24), _mm_and_si128(_mm_srli_epi64(t, 8), next24));
        const __m128i w = _mm_or_si128(_mm_and_si128(v, first6), _mm_and_si128(_mm_srli_si128(v, 2), next6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 3 * i), w);
    }
#endif
    for (; i < samples; ++i) {
        data[3 * i] = data[4 * i + 1];
        data[3 * i + 1] = data[4 * i + 2];
        data[3 * i + 2] = data[4 * i + 3];
    }
    return samples * 3;
}

}  // namespace

namespace sonivo {

// Gives the bytes needed before packing, with samples counted per channel. 24-bit output is held
// in 4-byte units until postprocess_output, so 1152 stereo samples need 9216 bytes, though only
// 6912 remain afterwards.
size_t samples_to_storage(const Handle* h, size_t samples)
{
    int enc = h->format.encoding;
    size_t bytes = (enc & SONIVO_ENC_24) ? 4 : size_t(h->format.bytes_per_sample);
    return samples * bytes * size_t(h->format.channels);
}

int choose_output_format(Handle* h)
{
    const Params& p = h->p;
    int channels = h->fr.stereo;
    if (p.flags & SONIVO_MONO_MASK) channels = 1;
    if (p.flags & SONIVO_ALWAYS_STEREO) channels = 2;

    EncodingRange all{0, format_encodings - 1};
    if (p.flags & SONIVO_ONLY_FLOAT)
        all = {6, 7};
    else if (p.flags & SONIVO_ONLY_8BIT)
        all = {8, 11};
    EncodingRange range16{all.first, all.first == 0 ? 1 : -1};
    EncodingRange rest{all.first <= 2 ? 2 : all.first, all.last};

    bool forced = p.force_rate != 0;
    auto attempt = forced ? fit_forced : fit_rate;
    Choice c{};
    bool ok = attempt(h, channels, range16, &c) || attempt(h, channels, rest, &c);
    if (!ok) {
        int flipped = flipped_channels(p, channels);
        ok = flipped && (attempt(h, flipped, range16, &c) || attempt(h, flipped, rest, &c));
    }
    if (!ok) {
        if (forced) {
            SV_ERROR(h, "Unable to set up output format! Constraints: %s%s%liHz.\n", stereo_constraint(p),
                     bits_constraint(p), p.force_rate);
        } else {
            long native = frame_rate(h->fr.rate_index);
            SV_ERROR(h, "Unable to set up output format! Constraints: %s%s%li, %li or %liHz.\n", stereo_constraint(p),
                     bits_constraint(p), native, native >> 1, native >> 2);
        }
        return fail(h->err, SONIVO_ERR_OUTPUT_FORMAT);
    }
    int enc = encodings[c.encoding_index];
    if (c.rate == h->format.rate && c.channels == h->format.channels && enc == h->format.encoding) return 0;
    int bytes = sonivo_encoding_bytes(enc);
    if (bytes == 0) {
        return SV_FAIL(h, SONIVO_ERR_OUTPUT_FORMAT, "Some unknown encoding??? (%i)\n", enc);
    }
    h->format = {enc, bytes, c.channels, c.rate};
    return 1;
}

// Has to run exactly once per filled buffer: a second pass would undo the unsigned offset and pack
// data that is already packed. Encodings not listed pass through unchanged.
void postprocess_output(Handle* h)
{
    unsigned char* data = h->out.data;
    switch (h->format.encoding) {
    case SONIVO_ENC_UNSIGNED_16: to_unsigned_16(data, h->out.fill); break;
    case SONIVO_ENC_UNSIGNED_32: to_unsigned_32(data, h->out.fill); break;
    case SONIVO_ENC_UNSIGNED_24:
        // The offset is added while samples are still 4 bytes wide. It changes only the top bit,
        // which packing keeps.
        to_unsigned_32(data, h->out.fill);
        h->out.fill = pack_24(data, h->out.fill);
        break;
    case SONIVO_ENC_SIGNED_24: h->out.fill = pack_24(data, h->out.fill); break;
    default: break;
    }
}

}  // namespace sonivo

extern "C" {

// Either pointer may be null. The list is a static table that the caller must not free.
void sonivo_standard_rates(const long** list, size_t* count)
{
    if (list) *list = standard_rates;
    if (count) *count = 9;
}

void sonivo_encoding_list(const int** list, size_t* count)
{
    if (list) *list = public_encodings;
    if (count) *count = 11;
}

const char* sonivo_encoding_name(int encoding)
{
    for (size_t i = 0; i < std::size(public_encodings); ++i)
        if (public_encodings[i] == encoding) return public_encoding_names[i];
    return nullptr;
}

// Matching is exact and case-sensitive; 0 means a null or unknown name.
int sonivo_encoding_of_name(const char* name)
{
    if (!name) return 0;
    for (size_t i = 0; i < std::size(public_encodings); ++i)
        if (std::strcmp(public_encoding_names[i], name) == 0) return public_encodings[i];
    return 0;
}

// Integer widths are tested as bits, so the order of the tests decides for a value with several of
// them. 0 means unknown, which choose_output_format turns into an error.
int sonivo_encoding_bytes(int encoding)
{
    if (encoding & SONIVO_ENC_8) return 1;
    if (encoding & SONIVO_ENC_16) return 2;
    if (encoding & SONIVO_ENC_24) return 3;
    if ((encoding & SONIVO_ENC_32) || encoding == SONIVO_ENC_FLOAT_32) return 4;
    if (encoding == SONIVO_ENC_FLOAT_64) return 8;
    return 0;
}

// The calls on a set return the error code itself, as there is no handle to store it in.
int sonivo_params_formats_clear(sonivo_params* set) { return set ? formats_clear(*set) : SONIVO_ERR_PARAMS; }

int sonivo_params_formats_allow_all(sonivo_params* set) { return set ? formats_allow_all(*set) : SONIVO_ERR_PARAMS; }

int sonivo_params_format_allow(sonivo_params* set, long rate, int channels, int encodings)
{
    return set ? format_allow(*set, rate, channels, encodings) : SONIVO_ERR_PARAMS;
}

int sonivo_params_format_check(sonivo_params* set, long rate, int encoding)
{
    return set ? format_check(*set, rate, encoding) : 0;
}

// The calls on a handle return SONIVO_FAILURE and leave the reason in h->err; with a null handle
// no reason is stored.
int sonivo_formats_clear(sonivo_handle* h) { return h ? handle_result(h, formats_clear(h->p)) : SONIVO_FAILURE; }

int sonivo_formats_allow_all(sonivo_handle* h)
{
    return h ? handle_result(h, formats_allow_all(h->p)) : SONIVO_FAILURE;
}

int sonivo_format_allow(sonivo_handle* h, long rate, int channels, int encodings)
{
    return h ? handle_result(h, format_allow(h->p, rate, channels, encodings)) : SONIVO_FAILURE;
}

// The result is a channel mask, not a status, so it bypasses handle_result and h->err stays as it
// was.
int sonivo_format_check(sonivo_handle* h, long rate, int encoding)
{
    return h ? format_check(h->p, rate, encoding) : 0;
}

}  // extern "C"
