// The synthesis block routine shared by every sample class and integer rate
// mode, and the per-class sample converters. Each class unit instantiates
// the templates for its converter; optimize.cpp collects the results into
// the routine table.
//
// Ring and window layout: a ring array holds 17 rows of 16 slots; a new
// time slot's matrixing goes into one column of each of the channel's two
// arrays, so nothing moves between calls. Window row m (32 floats) holds the
// 16 window taps m, m + 32, ..., m + 480 twice over, which makes every
// output sample one contiguous 16-tap dot product whatever the ring slot.
#pragma once

#include <cstdint>

#include "simd.h"

#if SONIVO_SSE2
#include <emmintrin.h>
#endif

#include "synth.h"
#include "synth_scratch.h"

namespace sonivo::synth_detail {

// ---- Sample converters. Each takes a window sum y (32768 x the ISO
// synthesis) and returns 1 when the sample was clipped (a NaN sum, which
// comes out at a limit, counts as clipped).

// Signed 16-bit: round to nearest with ties to even, then clip the rounded value.
struct S16 {
    using Sample = int16_t;
    S16() = default;
    explicit S16(const SynthState&) {}
    int operator()(double y, Sample& out) const
    {
        // Adding and removing 1.5 * 2^52 rounds to an integer in the current
        // (nearest-even) rounding mode; large values keep their sign.
        constexpr double magic = 6755399441055744.0;
        const double r = (y + magic) - magic;
        const int clipped = !(r <= 32767.0 && r >= -32768.0);
        const double c = r > 32767.0 ? 32767.0 : (r >= -32768.0 ? r : -32768.0);
        out = Sample(c);
        return clipped;
    }
};

// Truncates toward zero to a 16-bit value, clipping on the unrounded sum.
inline int truncate_to_16(double y, int& v)
{
    const int clipped = !(y <= 32767.0 && y >= -32768.0);
    const double c = y > 32767.0 ? 32767.0 : (y >= -32768.0 ? y : -32768.0);
    v = int(c);
    return clipped;
}

// 8-bit: the truncated 16-bit value through conv16to8.
struct Eight {
    using Sample = unsigned char;
    const unsigned char* table;
    explicit Eight(const SynthState& st) : table(st.conv16to8) {}
    int operator()(double y, Sample& out) const
    {
        int v;
        const int clipped = truncate_to_16(y, v);
        out = table[v >> 3];
        return clipped;
    }
};

// Float: full scale 1.0, never clipped.
struct F32 {
    using Sample = float;
    F32() = default;
    explicit F32(const SynthState&) {}
    int operator()(double y, Sample& out) const
    {
        // + 0.0 turns a zero sum of either sign into +0.0, so that silence
        // is all zero bits.
        out = float((y + 0.0) * (1.0 / 32768.0));
        return 0;
    }
};

// Signed 32-bit: y x 65536 truncated toward zero, clipping on the unrounded value.
struct S32 {
    using Sample = int32_t;
    S32() = default;
    explicit S32(const SynthState&) {}
    int operator()(double y, Sample& out) const
    {
        const double z = y * 65536.0;
        const int clipped = !(z <= 2147483647.0 && z >= -2147483648.0);
        const double c = z > 2147483647.0 ? 2147483647.0 : (z >= -2147483648.0 ? z : -2147483648.0);
        out = Sample(c);
        return clipped;
    }
};

// ---- Window sums.
//
// Every output sample is one 16-tap dot product of a row of the double
// window (`dot_window`, built from the float window with the tap signs
// folded in) and a row of the ring array, accumulated in double precision;
// the product of two floats is exact in double. The taps are summed in four
// lanes (tap t goes to lane t mod 4, in order of t) and the lanes combine as
// (lane 0 + lane 2) + (lane 1 + lane 3). Two-wide vectors hold lanes (0, 1)
// and (2, 3), four-wide vectors all four, so every engine adds the same
// values in the same order and gives the same bits.
//
// Output sample j reads window row j from column 15 - s1 (even, so pairs of
// doubles are 16-byte aligned) and ring row j, or 32 - j for j above 16.
// The middle sample 16 has 8 taps: only the even lanes count.

inline constexpr int ring_row_of(int j) { return j <= 16 ? j : 32 - j; }

#if SONIVO_SSE2

// (lane 0 + lane 2, lane 1 + lane 3) of one output sample.
using TapSums = __m128d;

// Ring taps t, t + 1 as doubles.
inline __m128d ring_pair(const float* r)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r))));
}

inline TapSums tap_sums16(const double* w, const float* r)
{
    __m128d lanes01 = _mm_mul_pd(_mm_load_pd(w), ring_pair(r));
    __m128d lanes23 = _mm_mul_pd(_mm_load_pd(w + 2), ring_pair(r + 2));
    for (int t = 4; t < 16; t += 4) {
        lanes01 = _mm_add_pd(lanes01, _mm_mul_pd(_mm_load_pd(w + t), ring_pair(r + t)));
        lanes23 = _mm_add_pd(lanes23, _mm_mul_pd(_mm_load_pd(w + t + 2), ring_pair(r + t + 2)));
    }
    return _mm_add_pd(lanes01, lanes23);
}

// Two output samples that read the same ring row with different window
// rows: each pair of ring taps is converted once.
inline void tap_sums16_twice(const double* wa, const double* wb, const float* r, TapSums& sa, TapSums& sb)
{
    __m128d r01 = ring_pair(r), r23 = ring_pair(r + 2);
    __m128d a01 = _mm_mul_pd(_mm_load_pd(wa), r01), a23 = _mm_mul_pd(_mm_load_pd(wa + 2), r23);
    __m128d b01 = _mm_mul_pd(_mm_load_pd(wb), r01), b23 = _mm_mul_pd(_mm_load_pd(wb + 2), r23);
    for (int t = 4; t < 16; t += 4) {
        r01 = ring_pair(r + t);
        r23 = ring_pair(r + t + 2);
        a01 = _mm_add_pd(a01, _mm_mul_pd(_mm_load_pd(wa + t), r01));
        a23 = _mm_add_pd(a23, _mm_mul_pd(_mm_load_pd(wa + t + 2), r23));
        b01 = _mm_add_pd(b01, _mm_mul_pd(_mm_load_pd(wb + t), r01));
        b23 = _mm_add_pd(b23, _mm_mul_pd(_mm_load_pd(wb + t + 2), r23));
    }
    sa = _mm_add_pd(a01, a23);
    sb = _mm_add_pd(b01, b23);
}

// The middle sample keeps the even lanes only.
inline TapSums even_lanes_only(TapSums s) { return _mm_move_sd(_mm_setzero_pd(), s); }

// Finishes two output samples: y[0] from a, y[1] from b.
inline void store_sample_pair(TapSums a, TapSums b, double* y)
{
    _mm_store_pd(y, _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)));
}

inline double finish_sample(TapSums s) { return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s))); }

#else

struct TapSums {
    double even, odd;
};

inline TapSums tap_sums16(const double* w, const float* r)
{
    double lane[4];
    for (int l = 0; l < 4; ++l) lane[l] = w[l] * double(r[l]);
    for (int t = 4; t < 16; t += 4)
        for (int l = 0; l < 4; ++l) lane[l] += w[t + l] * double(r[t + l]);
    return {lane[0] + lane[2], lane[1] + lane[3]};
}

inline void tap_sums16_twice(const double* wa, const double* wb, const float* r, TapSums& sa, TapSums& sb)
{
    sa = tap_sums16(wa, r);
    sb = tap_sums16(wb, r);
}

inline TapSums even_lanes_only(TapSums s) { return {s.even, 0.0}; }

inline void store_sample_pair(TapSums a, TapSums b, double* y)
{
    y[0] = a.even + a.odd;
    y[1] = b.even + b.odd;
}

inline double finish_sample(TapSums s) { return s.even + s.odd; }

#endif

// The arithmetic of the baseline engine.
struct BaselineTaps {
    static TapSums one(const double* w, const float* r) { return tap_sums16(w, r); }
    static void two(const double* wa, const double* wb, const float* r, TapSums& sa, TapSums& sb)
    {
        tap_sums16_twice(wa, wb, r, sa, sb);
    }
};

// The window sum of one 1:1 output sample j (0..31) from the ring array
// read with odd slot s1, for routines that compute only some samples.
inline double window_sum(const double* dot_window, const float* ring, int s1, int j)
{
    const TapSums s = tap_sums16(dot_window + 32 * j + 15 - s1, ring + 16 * ring_row_of(j));
    return finish_sample(j == 16 ? even_lanes_only(s) : s);
}

// The window sums of the 1:1 samples 0, Step, 2 x Step, ... (32 / Step of
// them) into y, which is 16-byte aligned. Output i is sample j = i x Step;
// samples j and 32 - j share ring row j. Two rows at a time give two
// pairs of neighbouring outputs, finished at once; the loop stays rolled
// because two rows' sums fit the registers and more do not. Always inline:
// every engine that shares it then runs the same code as the generic one
// (left to itself, the compiler inlined it into some engines only).
template <int Step, class Taps = BaselineTaps>
[[gnu::always_inline]] inline void window_sums(const double* dot_window, const float* ring, int s1, double* y)
{
    constexpr int count = 32 / Step, half = count / 2;
    const double* w = dot_window + 15 - s1;
    // Outputs i and count - i.
    auto row = [&](int i, TapSums& low, TapSums& high) {
        const int j = i * Step;
        Taps::two(w + 32 * j, w + 32 * (32 - j), ring + 16 * j, low, high);
    };
    TapSums below = Taps::one(w, ring);  // output i - 1, waiting for output i
#pragma GCC unroll 1
    for (int i = 1; i < half - 1; i += 2) {
        TapSums a, a_mirror, b, b_mirror;
        row(i, a, a_mirror);
        row(i + 1, b, b_mirror);
        store_sample_pair(below, a, y + i - 1);
        store_sample_pair(b_mirror, a_mirror, y + count - i - 1);
        below = b;
    }
    TapSums a, a_mirror;
    row(half - 1, a, a_mirror);
    store_sample_pair(below, a, y + half - 2);
    store_sample_pair(even_lanes_only(Taps::one(w + 32 * 16, ring + 16 * 16)), a_mirror, y + half);
}

// The engine behind every block routine: computes the window sums of one
// time slot. The baseline engine is inline; the AVX2 engine (synth_avx2.cpp)
// gives the same bits and is installed when the processor has AVX2 and FMA.
template <int Step>
struct BaselineSums {
    [[gnu::always_inline]] static void run(const SynthState& st, const float* ring, int s1, double* y)
    {
        window_sums<Step>(st.dot_window, ring, s1, y);
    }
};

// The i386 and i586 forms: the baseline arithmetic under names of their
// own, so that the routine in use tells which decoder installed it.
template <int Step>
struct I386Sums : BaselineSums<Step> {
};
template <int Step>
struct I586Sums : BaselineSums<Step> {
};

// SONIVO_NO_AVX2 builds without it.
#if SONIVO_SSE2 && (defined(__x86_64__) || defined(__i386__)) && !defined(SONIVO_NO_AVX2)
#define SONIVO_HAVE_AVX2_SYNTH 1
template <int Step>
struct Avx2Sums {
    static void run(const SynthState& st, const float* ring, int s1, double* y);
};
// The engine of the "AVX" decoder: 1:1 window sums in single precision,
// eight taps per fused multiply-add from the float window (st.float_window);
// 2:1 and 4:1 as Avx2Sums.
template <int Step>
struct Avx2FloatSums {
    static void run(const SynthState& st, const float* ring, int s1, double* y);
};
// The matrixing of both AVX2 engines: synthesis_matrix eight lanes at a
// time, with the same results (synth_matrix_avx2.cpp).
void synthesis_matrix_avx2(float* out_a, float* out_b, const float* bands);
#endif

// The matrixing routine an engine's block routines use.
template <template <int> class Sums>
struct MatrixFor {
    static constexpr auto* run = synthesis_matrix;
};
#if SONIVO_HAVE_AVX2_SYNTH
template <>
struct MatrixFor<Avx2Sums> {
    static constexpr auto* run = synthesis_matrix_avx2;
};
template <>
struct MatrixFor<Avx2FloatSums> {
    static constexpr auto* run = synthesis_matrix_avx2;
};
#endif

// The NEON engine (aarch64): 1:1 window sums in single precision from the
// float window (st.float_window), four taps per fused multiply-add; 2:1
// and 4:1 as the baseline.
#if defined(__aarch64__) && !defined(SONIVO_PORTABLE)
#define SONIVO_HAVE_NEON_SYNTH 1
template <int Step>
struct NeonSums {
    static void run(const SynthState& st, const float* ring, int s1, double* y);
};
// Its matrixing: synthesis_matrix four lanes at a time, with the same
// results (synth_matrix_neon.cpp).
void synthesis_matrix_neon(float* out_a, float* out_b, const float* bands);
template <>
struct MatrixFor<NeonSums> {
    static constexpr auto* run = synthesis_matrix_neon;
};
#endif

// Builds the double window from the float window: for rows 0..16 the taps
// of w[32 j + 1 ..] with alternating signs, for rows 17..31 the taps of the
// last half read backwards and negated.
void build_dot_window(const float* window, double* dot_window);
// The float copy of the double window for the single-precision engine, with
// the odd taps of the middle row (which has 8 taps) zero.
void build_float_window(const double* dot_window, float* float_window);

inline void apply_equalizer(float* bands, const float* gain)
{
    for (int k = 0; k < 32; ++k) bands[k] *= gain[k];
}

// ---- Conversion of a block of window sums into the interleaved output.

// The scalar rule of the class, one sample at a time.
template <class Convert>
int convert_block(const Convert& convert, const double* y, int count, typename Convert::Sample* block, int channel)
{
    int clipped = 0;
    for (int j = 0; j < count; ++j) clipped += convert(y[j], block[2 * j + channel]);
    return clipped;
}

#if SONIVO_SSE2
// Eight sums (16-byte aligned) to signed 16-bit with the result of the S16
// rule: a sum is limited to 32767 from above, rounded to a 32-bit integer
// (ties to even) and saturated to 16 bits, which gives the same sample (a
// NaN rounds to the 32-bit minimum and so becomes -32768). Lanes that came
// out at a limit are set in `at_limit`.
inline __m128i eight_s16(const double* y, __m128i& at_limit)
{
    const __m128d top = _mm_set1_pd(32767.0);
    __m128i words[4];
    // min(top, v) and not min(v, top): a NaN v must stay NaN.
    for (int p = 0; p < 4; ++p) words[p] = _mm_cvtpd_epi32(_mm_min_pd(top, _mm_load_pd(y + 2 * p)));
    const __m128i samples =
        _mm_packs_epi32(_mm_unpacklo_epi64(words[0], words[1]), _mm_unpacklo_epi64(words[2], words[3]));
    const __m128i highest = _mm_set1_epi16(32767), lowest = _mm_set1_epi16(-32768);
    at_limit =
        _mm_or_si128(at_limit, _mm_or_si128(_mm_cmpeq_epi16(samples, highest), _mm_cmpeq_epi16(samples, lowest)));
    return samples;
}

// Signed 16-bit, eight samples at a time (eight_s16). The channel's
// samples are merged into the interleaved block, leaving the other
// channel's. Clipping is rare, so the loop only notes whether a sample
// came out at a limit, and the clips are then counted one by one with the
// S16 rule: a sum rounds above 32767 exactly when it is at least 32767.5
// and below -32768 exactly when it is below -32768.5, and a NaN is a clip.
// count is a multiple of 8.
inline int convert_block(const S16&, const double* y, int count, int16_t* block, int channel)
{
    // The 16-bit halves of each stereo frame that belong to the other channel.
    const __m128i other = _mm_set1_epi32(channel ? 0x0000ffff : int(0xffff0000u));
    __m128i at_limit = _mm_setzero_si128();
    for (int j = 0; j < count; j += 8) {
        const __m128i samples = eight_s16(y + j, at_limit);
        __m128i* out = reinterpret_cast<__m128i*>(block + 2 * j);
        const __m128i spread[2] = {_mm_unpacklo_epi16(samples, samples), _mm_unpackhi_epi16(samples, samples)};
        for (int half = 0; half < 2; ++half) {
            const __m128i kept = _mm_and_si128(_mm_loadu_si128(out + half), other);
            _mm_storeu_si128(out + half, _mm_or_si128(kept, _mm_andnot_si128(other, spread[half])));
        }
    }
    if (!_mm_movemask_epi8(at_limit)) return 0;
    int clipped = 0;
    for (int j = 0; j < count; ++j) clipped += !(y[j] < 32767.5 && y[j] >= -32768.5);
    return clipped;
}

// Signed 32-bit, two samples at a time, with the result of the S32 rule:
// z = y x 65536 limited to the 32-bit range (a NaN to the minimum) and
// truncated toward zero, clips counted on the unlimited z.
inline int convert_block(const S32&, const double* y, int count, int32_t* block, int channel)
{
    const __m128d scale = _mm_set1_pd(65536.0);
    const __m128d top = _mm_set1_pd(2147483647.0), bottom = _mm_set1_pd(-2147483648.0);
    // Minus the number of samples in range, per lane (a true compare is -1).
    __m128i in_range = _mm_setzero_si128();
    for (int j = 0; j < count; j += 2) {
        const __m128d z = _mm_mul_pd(_mm_load_pd(y + j), scale);
        in_range = _mm_add_epi64(in_range, _mm_castpd_si128(_mm_and_pd(_mm_cmple_pd(z, top), _mm_cmpge_pd(z, bottom))));
        // max(z, bottom) gives bottom for a NaN z: maxpd returns its second operand then.
        const __m128i v = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(z, bottom), top));
        block[2 * j + channel] = _mm_cvtsi128_si32(v);
        block[2 * j + 2 + channel] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 1));
    }
    in_range = _mm_add_epi64(in_range, _mm_unpackhi_epi64(in_range, in_range));
    return count + int(_mm_cvtsi128_si32(in_range));
}
#endif

// ---- The routines.

// The ring array the window sums of a time slot read, and its odd slot.
struct RingRead {
    const float* ring;
    int s1;
};

// The part every block routine shares: equalizer, ring step (channel 0
// only) and matrixing of the bands into this channel's rings.
template <void (*Matrix)(float*, float*, const float*) = synthesis_matrix>
inline RingRead synth_step_rings(float* bands, int channel, SynthTarget& t)
{
    SynthState& st = t.syn;
    if (st.eq_active) apply_equalizer(bands, st.eq_gain[channel]);
    if (channel == 0) st.ring_slot = (st.ring_slot - 1) & 15;
    const int s = st.ring_slot;
    float* a = st.rings[channel][0];
    float* b = st.rings[channel][1];
    if (s & 1) {
        Matrix(b + ((s + 1) & 15), a + s, bands);
        return {a, s};
    }
    Matrix(a + s, b + s + 1, bands);
    return {b, s + 1};
}

// One channel of one time slot: equalizer, ring step, matrixing, window
// sums (by the engine Sums) and conversion into the interleaved output block.
template <int Step, class Convert, template <int> class Sums = BaselineSums>
int synth_block(float* bands, int channel, SynthTarget& t, int advance)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    const RingRead rr = synth_step_rings<MatrixFor<Sums>::run>(bands, channel, t);

    alignas(16) double y[count];
    Sums<Step>::run(t.syn, rr.ring, rr.s1, y);

    Sample* block = reinterpret_cast<Sample*>(t.out.data + t.out.fill);
    const int clipped = convert_block(Convert(t.syn), y, count, block, channel);
    if (advance) t.out.fill += 2 * count * sizeof(Sample);
    return clipped;
}

// Both channels through the installed block routine.
inline int synth_pair(float* left, float* right, SynthTarget& t)
{
    const int clipped = t.syn.synth_block(left, 0, t, 0);
    return clipped + t.syn.synth_block(right, 1, t, 1);
}

#if SONIVO_SSE2
// Signed 16-bit stereo: both channels' window sums converted and
// interleaved at once, with the rule of the per-channel converter above
// (same samples, same clip count). count is a multiple of 8.
inline int convert_stereo_s16(const double* left, const double* right, int count, int16_t* block)
{
    const __m128d top = _mm_set1_pd(32767.0);
    const __m128i highest = _mm_set1_epi16(32767), lowest = _mm_set1_epi16(-32768);
    auto eight = [&](const double* y) {
        __m128i words[4];
        for (int p = 0; p < 4; ++p) words[p] = _mm_cvtpd_epi32(_mm_min_pd(top, _mm_load_pd(y + 2 * p)));
        return _mm_packs_epi32(_mm_unpacklo_epi64(words[0], words[1]), _mm_unpacklo_epi64(words[2], words[3]));
    };
    __m128i at_limit = _mm_setzero_si128();
    for (int j = 0; j < count; j += 8) {
        const __m128i l = eight(left + j), r = eight(right + j);
        at_limit = _mm_or_si128(at_limit, _mm_or_si128(_mm_cmpeq_epi16(l, highest), _mm_cmpeq_epi16(l, lowest)));
        at_limit = _mm_or_si128(at_limit, _mm_or_si128(_mm_cmpeq_epi16(r, highest), _mm_cmpeq_epi16(r, lowest)));
        __m128i* out = reinterpret_cast<__m128i*>(block + 2 * j);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(l, r));
    }
    if (!_mm_movemask_epi8(at_limit)) return 0;
    int clipped = 0;
    for (int j = 0; j < count; ++j) {
        clipped += !(left[j] < 32767.5 && left[j] >= -32768.5);
        clipped += !(right[j] < 32767.5 && right[j] >= -32768.5);
    }
    return clipped;
}

// Both channels of a time slot in signed 16-bit, the work of two calls of
// synth_block<Step, S16, Sums> (channel 0, then channel 1 with advance)
// with one conversion pass.
template <int Step, template <int> class Sums>
int synth_pair_s16(float* left, float* right, SynthTarget& t)
{
    constexpr int count = 32 / Step;
    alignas(16) double y[2][count];
    const RingRead rl = synth_step_rings<MatrixFor<Sums>::run>(left, 0, t);
    Sums<Step>::run(t.syn, rl.ring, rl.s1, y[0]);
    const RingRead rr = synth_step_rings<MatrixFor<Sums>::run>(right, 1, t);
    Sums<Step>::run(t.syn, rr.ring, rr.s1, y[1]);
    int16_t* block = reinterpret_cast<int16_t*>(t.out.data + t.out.fill);
    const int clipped = convert_stereo_s16(y[0], y[1], count, block);
    t.out.fill += 2 * count * sizeof(int16_t);
    return clipped;
}
#endif

// One output channel: synthesise into a scratch block, keep channel 0.
template <int Step, class Convert>
int synth_single(float* bands, SynthTarget& t)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    alignas(16) Sample scratch[2 * count];

    const int clipped = synth_into_scratch(t, scratch, [&] { return t.syn.synth_block(bands, 0, t, 0); }).clipped;

    Sample* out = reinterpret_cast<Sample*>(t.out.data + t.out.fill);
    for (int j = 0; j < count; ++j) out[j] = scratch[2 * j];
    t.out.fill += count * sizeof(Sample);
    return clipped;
}

// Mono to stereo: synthesise the left channel, copy it to the right.
template <int Step, class Convert>
int synth_dup(float* bands, SynthTarget& t)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    const int clipped = t.syn.synth_block(bands, 0, t, 1);
    Sample* block = reinterpret_cast<Sample*>(t.out.data + t.out.fill) - 2 * count;
    for (int j = 0; j < count; ++j) block[2 * j + 1] = block[2 * j];
    return clipped;
}

// The generic routines of one sample class, by integer rate mode 0..2.
struct ClassRoutines {
    SynthBlockFn block[3];
    SynthMonoFn dup[3];
    SynthMonoFn single[3];
};

template <class Convert, template <int> class Sums = BaselineSums>
constexpr ClassRoutines class_routines()
{
    return {
        {synth_block<1, Convert, Sums>, synth_block<2, Convert, Sums>, synth_block<4, Convert, Sums>},
        {synth_dup<1, Convert>, synth_dup<2, Convert>, synth_dup<4, Convert>},
        {synth_single<1, Convert>, synth_single<2, Convert>, synth_single<4, Convert>},
    };
}

}  // namespace sonivo::synth_detail

namespace sonivo {

// Matrixing factors 0.5 / cos(pi (2k + 1) / 2N) of the fast cosine transform
// of size N (32, 16, 8, 4, 2), built at library initialisation.
extern float synth_cosines_32[16];
extern float synth_cosines_16[8];
extern float synth_cosines_8[4];
extern float synth_cosines_4[2];
extern float synth_cosines_2[1];

// Both channels of a 1:1 time slot: window sums times `scale` (a power of
// two) as floats into two blocks of 32.
using SynthFloatPairFn = void (*)(float* left, float* right, SynthTarget& t, float scale, float* out_left,
                                  float* out_right);

// The generic routines of each class, defined in the class units.
extern const synth_detail::ClassRoutines synth_s16_routines;
extern const synth_detail::ClassRoutines synth_8bit_routines;
extern const synth_detail::ClassRoutines synth_float_routines;
extern const synth_detail::ClassRoutines synth_s32_routines;

// The i386 forms of the generic routines, by class (s16, 8-bit, float,
// 32-bit), and the i586 form of the 1:1 16-bit block routine.
extern const synth_detail::ClassRoutines synth_i386_routines[4];
extern const SynthBlockFn synth_i586_block;

// The stereo 16-bit pair routine that does the work of the given block
// routine for both channels at once; null when there is none.
SynthPairFn synth_s16_pair_for(SynthBlockFn block);

#if SONIVO_HAVE_NEON_SYNTH
// The routines of the NEON engine, by class.
extern const synth_detail::ClassRoutines synth_neon_routines[4];
#endif

#if SONIVO_HAVE_AVX2_SYNTH
// The same routines with the AVX2 engine, by class (s16, 8-bit, float, 32-bit).
extern const synth_detail::ClassRoutines synth_avx2_routines[4];
extern const SynthPairFn synth_avx2_s16_pairs[3];
// The routines of the single-precision engine ("AVX" decoder), by class.
extern const synth_detail::ClassRoutines synth_avx_float_routines[4];
extern const SynthPairFn synth_avx_float_s16_pairs[3];
// Its 1:1 signed 16-bit routine for one output channel.
extern const SynthMonoFn synth_avx_float_s16_single;
// Its 1:1 signed 32-bit routine for both channels.
extern const SynthPairFn synth_avx_float_s32_pair;
// Its 1:1 window sums of both channels as floats times a power of two, into
// two blocks of 32 (the band-limited resampler's input).
extern const SynthFloatPairFn synth_avx_float_pair_floats;
#endif

}  // namespace sonivo
