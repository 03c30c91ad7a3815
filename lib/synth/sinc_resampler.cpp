// Band-limited resampling: filter design, history and the polyphase sums.
#include "sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "cpu_probe.h"
#include "simd.h"

#if SONIVO_SSE2
#include <emmintrin.h>
#endif
// The eight-wide engine, chosen at run time (as the synthesis' AVX2 engine).
#if SONIVO_SSE2 && (defined(__x86_64__) || defined(__i386__)) && !defined(SONIVO_NO_AVX2)
#define SONIVO_SINC_AVX2 1
#include <immintrin.h>
#else
#define SONIVO_SINC_AVX2 0
#endif

namespace sonivo {

namespace {

// Filter length in samples of the lower of the two rates, and the Kaiser
// window's stop-band attenuation. With the cut-off at the lower rate's
// Nyquist frequency the transition band is then about 14 % of that rate
// wide: at 44.1 kHz a pass band to 19 kHz within 5e-6 of unity gain (20 kHz
// 0.03 dB down), and images and aliases of it from 25.1 kHz on attenuated by
// 106 dB. Sines to 19 kHz and music measure below -104 dB of difference to
// an ideal resampling. (72 taps at 100 dB reach 20 kHz at -100 dB, for a
// third more work; 48 taps lose 0.08 dB at 20 kHz.)
constexpr int taps_at_lower_rate = 56;
constexpr double stopband_db = 105.0;

// Ratios with at most this many phases get one exact row per phase; others
// interpolate linearly between rows of a table of at most `max_table` floats.
constexpr uint32_t max_exact_rows = 1024;
constexpr size_t max_table = size_t(1) << 18;
constexpr int max_interpolated_rows = 1024;
// Longest filter (down-sampling by more than 51 widens the transition band instead).
constexpr int max_taps = 4096;

constexpr double pi = 3.14159265358979323846;

double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 100; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

double kaiser_beta(double attenuation) { return 0.1102 * (attenuation - 8.7); }

// One row of coefficients for the input time fraction phi: tap j weighs
// input sample q - half + 1 + j for an output at q + phi. Normalised to a
// sum of 1, so that every phase passes a constant exactly.
void design_row(float* row, int taps, double phi, double cutoff, double beta)
{
    const int half = taps / 2;
    const double norm = bessel_i0(beta);
    double values[max_taps];
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
        const double tau = phi + half - 1 - j;
        const double u = tau / half;
        double v = 0.0;
        if (u > -1.0 && u < 1.0) {
            const double x = 2.0 * cutoff * tau;
            const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            v = 2.0 * cutoff * sinc * bessel_i0(beta * std::sqrt(1.0 - u * u)) / norm;
        }
        values[j] = v;
        sum += v;
    }
    for (int j = 0; j < taps; ++j) row[j] = float(values[j] / sum);
}

int round_up8(int n) { return (n + 7) & ~7; }

const float* row_at(const SincResampler& s, uint32_t r) { return s.coeffs.data() + size_t(r) * size_t(s.row_stride); }

// Splits k x unit / per into whole input samples and the remainder in
// 1 / per, without overflowing for any k a stream reaches.
void time_of_output(const SincResampler& s, int64_t k, int64_t& q, uint32_t& rem)
{
    const int64_t a = k / s.per, b = k % s.per;
    const uint64_t bu = uint64_t(b) * s.unit;
    q = a * int64_t(s.unit) + int64_t(bu / s.per);
    rem = uint32_t(bu % s.per);
}

// The history of channel c: sample i at [i - base].
float* channel_history(SincResampler& s, int c) { return s.history.data() + size_t(c) * size_t(s.capacity); }

}  // namespace

void sinc_make_room(SincResampler& s, int count)
{
    if (s.length + count <= s.capacity) return;
    const int keep = s.taps + s.lead;
    const int drop = s.length - keep;
    if (drop <= 0) return;
    for (int c = 0; c < 2; ++c) {
        float* h = channel_history(s, c);
        std::memmove(h, h + drop, size_t(keep) * sizeof(float));
    }
    s.base += drop;
    s.length = keep;
}

namespace {

// The dot products of a coefficient row with one or two channels' inputs.
// Taps are summed in eight lanes (tap t in lane t mod 8); lanes l and l + 4
// are added, then (0 + 2) + (1 + 3). Four- and eight-wide vectors add the
// same values in the same order, so these give the same bits; the fused
// two-channel loop below (the common case with AVX2) rounds differently,
// within float rounding of them.
[[maybe_unused]] inline float finish_lanes(const float* a)
{
    const float s0 = a[0] + a[4], s1 = a[1] + a[5], s2 = a[2] + a[6], s3 = a[3] + a[7];
    return (s0 + s2) + (s1 + s3);
}

#if !SONIVO_SSE2
void dot2_portable(const float* c, const float* x0, const float* x1, int taps, float* y)
{
    float a[8] = {}, b[8] = {};
    for (int j = 0; j < taps; j += 8)
        for (int l = 0; l < 8; ++l) {
            a[l] += c[j + l] * x0[j + l];
            b[l] += c[j + l] * x1[j + l];
        }
    y[0] = finish_lanes(a);
    y[1] = finish_lanes(b);
}

void dot1_portable(const float* c, const float* x, int taps, float* y)
{
    float a[8] = {};
    for (int j = 0; j < taps; j += 8)
        for (int l = 0; l < 8; ++l) a[l] += c[j + l] * x[j + l];
    y[0] = finish_lanes(a);
}
#endif

#if SONIVO_SSE2
inline float finish_sse(__m128 lo, __m128 hi)
{
    const __m128 s = _mm_add_ps(lo, hi);
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

void dot2_sse(const float* c, const float* x0, const float* x1, int taps, float* y)
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (int j = 0; j < taps; j += 8) {
        const __m128 c0 = _mm_loadu_ps(c + j), c1 = _mm_loadu_ps(c + j + 4);
        a0 = _mm_add_ps(a0, _mm_mul_ps(c0, _mm_loadu_ps(x0 + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(c1, _mm_loadu_ps(x0 + j + 4)));
        b0 = _mm_add_ps(b0, _mm_mul_ps(c0, _mm_loadu_ps(x1 + j)));
        b1 = _mm_add_ps(b1, _mm_mul_ps(c1, _mm_loadu_ps(x1 + j + 4)));
    }
    y[0] = finish_sse(a0, a1);
    y[1] = finish_sse(b0, b1);
}

void dot1_sse(const float* c, const float* x, int taps, float* y)
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0;
    for (int j = 0; j < taps; j += 8) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(c + j), _mm_loadu_ps(x + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(c + j + 4), _mm_loadu_ps(x + j + 4)));
    }
    y[0] = finish_sse(a0, a1);
}
#endif

#if SONIVO_SINC_AVX2
#define SONIVO_AVX2 __attribute__((target("avx2")))
SONIVO_AVX2 inline float finish_avx(__m256 a)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

SONIVO_AVX2 void dot2_avx2(const float* c, const float* x0, const float* x1, int taps, float* y)
{
    __m256 a = _mm256_setzero_ps(), b = a;
    for (int j = 0; j < taps; j += 8) {
        const __m256 cj = _mm256_loadu_ps(c + j);
        a = _mm256_add_ps(a, _mm256_mul_ps(cj, _mm256_loadu_ps(x0 + j)));
        b = _mm256_add_ps(b, _mm256_mul_ps(cj, _mm256_loadu_ps(x1 + j)));
    }
    y[0] = finish_avx(a);
    y[1] = finish_avx(b);
}

SONIVO_AVX2 void dot1_avx2(const float* c, const float* x, int taps, float* y)
{
    __m256 a = _mm256_setzero_ps();
    for (int j = 0; j < taps; j += 8)
        a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(c + j), _mm256_loadu_ps(x + j)));
    y[0] = finish_avx(a);
}
#endif

#if SONIVO_SINC_AVX2
// The common case in one loop: exact phases, two channels. Taps is the
// filter length when it is known at compile time (the loop is then
// unrolled), or 0 for any length. Fused multiply-adds, and both channels'
// lanes summed together (four outputs at a time where there are four):
// the result is within float rounding of the other engines', not the same
// bits.
#define SONIVO_FMA __attribute__((target("avx2,fma")))
#define SONIVO_FMA_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define SONIVO_FMA_LAMBDA __attribute__((target("avx2,fma"), always_inline))

// The eight lanes of both channels' sums of one output.
struct StereoLanes {
    __m256 left, right;
};

// The left channel's inputs from x on, the right channel's `gap` floats further.
template <int Taps>
SONIVO_FMA_INLINE StereoLanes stereo_lanes(const float* c, const float* x, size_t gap, int taps)
{
    // Each coefficient is loaded once, into a register (the empty asm keeps
    // the compiler from reading it again as the operand of either channel's
    // instruction), and the inputs are read by the arithmetic itself.
    __m256 cj = _mm256_loadu_ps(c);
    asm("" : "+x"(cj));
    __m256 a = _mm256_mul_ps(cj, _mm256_loadu_ps(x)), b = _mm256_mul_ps(cj, _mm256_loadu_ps(x + gap));
    for (int j = 8; j < (Taps ? Taps : taps); j += 8) {
        cj = _mm256_loadu_ps(c + j);
        asm("" : "+x"(cj));
        a = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j), a);
        b = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + gap + j), b);
    }
    return {a, b};
}

// The first input of the next output: the row holds the step in bytes after its taps.
SONIVO_FMA_INLINE const float* next_inputs(const float* x, const float* row, int taps)
{
    int64_t bytes;
    std::memcpy(&bytes, row + taps, sizeof bytes);
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(x) + bytes);
}

// (l0 + l1, l2 + l3, r0 + r1, r2 + r3 | the same of lanes 4..7).
SONIVO_FMA_INLINE __m256 pair_sums(const StereoLanes& v) { return _mm256_hadd_ps(v.left, v.right); }

// Where the outputs go: the floats, and with S16 also their signed 16-bit
// samples (x 32768, rounded to nearest even, saturated; a NaN becomes the
// lowest value) and whether one came out at a limit.
template <bool S16>
struct StereoSink {
    float* out;
    int16_t* out16;
    __m256i at_limit;
};

// (A value is limited to 32767 from above only: cvtps gives the lowest
// integer for anything beyond the range and for a NaN, which the
// saturating pack keeps at -32768.)
SONIVO_FMA_INLINE __m256i words_s16(__m256 y)
{
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_mul_ps(y, _mm256_set1_ps(32768.0f))));
}

SONIVO_FMA_INLINE void note_limits(__m256i samples, __m256i& at_limit)
{
    const __m256i highest = _mm256_set1_epi16(32767), lowest = _mm256_set1_epi16(-32768);
    at_limit = _mm256_or_si256(
        at_limit, _mm256_or_si256(_mm256_cmpeq_epi16(samples, highest), _mm256_cmpeq_epi16(samples, lowest)));
}

// Eight outputs' samples (a: outputs 0..3, b: 4..7, interleaved).
SONIVO_FMA_INLINE void store_eight_s16(__m256 a, __m256 b, int16_t* out, __m256i& at_limit)
{
    // The pack works within 128-bit lanes: put the quarters back in order.
    const __m256i samples = _mm256_permute4x64_epi64(_mm256_packs_epi32(words_s16(a), words_s16(b)), 0xd8);
    note_limits(samples, at_limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), samples);
}

// Four outputs' samples.
SONIVO_FMA_INLINE __m128i four_s16(__m256 y, __m256i& at_limit)
{
    const __m256i words = words_s16(y);
    const __m128i samples = _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    note_limits(_mm256_zextsi128_si256(samples), at_limit);
    return samples;
}

// Four outputs: (L0 R0 L1 R1 | the same of the upper lanes) and the same of
// outputs 2 and 3, their halves added into eight interleaved values.
SONIVO_FMA_INLINE __m256 interleave_four(const StereoLanes* v)
{
    const __m256 h01 = _mm256_hadd_ps(pair_sums(v[0]), pair_sums(v[1]));
    const __m256 h23 = _mm256_hadd_ps(pair_sums(v[2]), pair_sums(v[3]));
    const __m256 low = _mm256_permute2f128_ps(h01, h23, 0x20), high = _mm256_permute2f128_ps(h01, h23, 0x31);
    return _mm256_add_ps(low, high);
}

// Four outputs summed in the order of a single output: lanes paired
// (0 + 1, 2 + 3, ...), each pair added to the one four lanes on, then the
// two sums added; a group of four adds in another order (other bits).
// Interleaved as interleave_four's.
SONIVO_FMA_INLINE __m256 interleave_singles(const StereoLanes* v)
{
    const __m256 p0 = pair_sums(v[0]), p1 = pair_sums(v[1]), p2 = pair_sums(v[2]), p3 = pair_sums(v[3]);
    const __m256 h01 = _mm256_add_ps(_mm256_permute2f128_ps(p0, p1, 0x20), _mm256_permute2f128_ps(p0, p1, 0x31));
    const __m256 h23 = _mm256_add_ps(_mm256_permute2f128_ps(p2, p3, 0x20), _mm256_permute2f128_ps(p2, p3, 0x31));
    // (L0 R0 L2 R2 | L1 R1 L3 R3), then the middle quarters swapped.
    const __m256 sums = _mm256_hadd_ps(h01, h23);
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xd8));
}

template <int Taps, bool S16>
SONIVO_FMA int render_exact2_fma(SincResampler& s, int64_t target, StereoSink<S16>& sink, int room)
{
    const int taps = Taps ? Taps : s.taps, half = taps / 2;
    // Rows are stored in the order of the outputs' phases, and the first
    // three once more after the last, so that a group of four outputs
    // wraps around the period only after its last row.
    // (With a known length the rows' step is known too, and the rows of a
    // group are read at fixed offsets from the first.)
    const size_t stride = Taps ? size_t(Taps + 8) : size_t(s.row_stride), period = size_t(s.per) * stride;
    const float* const end_row = s.coeffs.data() + period;
    const float* row = s.coeffs.data() + size_t(s.out_next % s.per) * stride;
    const int64_t offset = s.q - half + 1 - s.base;
    // Output k reads inputs from offset + (rem + k x unit) div per on; those
    // the history holds end at its length (the counts keep every requested
    // output inside it).
    const int64_t spare = s.length - taps - offset;
    if (offset < 0 || spare < 0) return 0;
    const int64_t fit = int64_t((uint64_t(spare + 1) * s.per - s.rem - 1) / s.unit) + 1;
    const int64_t count = std::min({target - s.out_next, int64_t(room), fit});
    const float* const first_input = s.history.data() + offset;
    const float* x = first_input;
    const size_t gap = size_t(s.capacity);
    auto lanes = [&]() SONIVO_FMA_LAMBDA {
        const StereoLanes v = stereo_lanes<Taps>(row, x, gap, taps);
        x = next_inputs(x, row, taps);
        row += stride;
        return v;
    };
    auto four = [&]() SONIVO_FMA_LAMBDA {
        StereoLanes v[4];
        v[0] = lanes();
        v[1] = lanes();
        v[2] = lanes();
        v[3] = lanes();
        // (Periods of fewer than four outputs are passed more than once.)
        while (row >= end_row) row -= period;
        return interleave_four(v);
    };
    float* const out = sink.out;
    int64_t written = 0;
    if constexpr (S16)
        for (; written + 8 <= count; written += 8) {
            const __m256 a = four(), b = four();
            // (Only the samples: the floats are computed again in the rare block that clips.)
            store_eight_s16(a, b, sink.out16 + 2 * written, sink.at_limit);
        }
    for (; written + 4 <= count; written += 4) {
        const __m256 y = four();
        if constexpr (!S16) _mm256_storeu_ps(out + 2 * written, y);
        if constexpr (S16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sink.out16 + 2 * written), four_s16(y, sink.at_limit));
    }
    if (written < count) {
        // The last one to three outputs at once, as single outputs are
        // summed; the missing fourth (and third, second) repeat the last.
        const int rest = int(count - written);
        StereoLanes v[4];
        v[0] = lanes();
        v[1] = rest > 1 ? lanes() : v[0];
        v[2] = rest > 2 ? lanes() : v[1];
        v[3] = v[2];
        while (row >= end_row) row -= period;
        const __m256 y = interleave_singles(v);
        if constexpr (S16) {
            const __m128i frames = _mm_cmpgt_epi32(_mm_set1_epi32(rest), _mm_setr_epi32(0, 1, 2, 3));
            _mm_maskstore_epi32(reinterpret_cast<int*>(sink.out16 + 2 * written), frames, four_s16(y, sink.at_limit));
        } else {
            const __m256i values =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            _mm256_maskstore_ps(out + 2 * written, values, y);
        }
        written = count;
    }
    // The next output's time: the inputs stepped over, and its row's phase.
    s.out_next += written;
    s.q += x - first_input;
    std::memcpy(&s.rem, row + taps + 2, sizeof s.rem);
    return int(written);
}
#endif

struct DotKernels {
    void (*two)(const float* c, const float* x0, const float* x1, int taps, float* y);
    void (*one)(const float* c, const float* x, int taps, float* y);
};

DotKernels choose_kernels()
{
#if SONIVO_SINC_AVX2
    if (cpu_has_avx2_fma(cpu_flags())) return {dot2_avx2, dot1_avx2};
#endif
#if SONIVO_SSE2
    return {dot2_sse, dot1_sse};
#else
    return {dot2_portable, dot1_portable};
#endif
}

const DotKernels& kernels()
{
    static const DotKernels k = choose_kernels();
    return k;
}

// One output of every channel at the current time into out[0], out[1].
void render_one(const SincResampler& s, const DotKernels& k, const float* x0, const float* x1, float* out)
{
    const int taps = s.taps;
    if (s.exact) {
        const float* c = s.coeffs.data() + size_t(s.out_next % s.per) * size_t(s.row_stride);
        if (x1)
            k.two(c, x0, x1, taps, out);
        else
            k.one(c, x0, taps, out);
        return;
    }
    const uint64_t pos = uint64_t(s.rem) * uint64_t(s.rows);
    const float frac = float(pos % s.per) / float(s.per);
    const float* c = s.coeffs.data() + size_t(pos / s.per) * taps;
    float a[2] = {}, b[2] = {};
    if (x1) {
        k.two(c, x0, x1, taps, a);
        k.two(c + taps, x0, x1, taps, b);
        out[1] = a[1] + frac * (b[1] - a[1]);
    } else {
        k.one(c, x0, taps, a);
        k.one(c + taps, x0, taps, b);
    }
    out[0] = a[0] + frac * (b[0] - a[0]);
}

#if SONIVO_SINC_AVX2
// Whether the fused two-channel loop serves the resampler's next outputs.
bool fused_stereo(const SincResampler& s, const DotKernels& k)
{
    return s.exact && s.channels == 2 && k.two == dot2_avx2;
}

template <bool S16>
SONIVO_FMA_INLINE int render_stereo(SincResampler& s, int64_t target, StereoSink<S16>& sink, int64_t room)
{
    const int n = int(std::min<int64_t>(room, INT32_MAX));
    // Unrolled for the lengths of up-sampling and of 48 -> 44.1 kHz.
    if (s.row_stride == s.taps + 8) {
        if (s.taps == taps_at_lower_rate) return render_exact2_fma<taps_at_lower_rate>(s, target, sink, n);
        if (s.taps == 64) return render_exact2_fma<64>(s, target, sink, n);
    }
    return render_exact2_fma<0>(s, target, sink, n);
}

SONIVO_FMA int render_stereo_floats(SincResampler& s, int64_t target, std::span<float> out)
{
    StereoSink<false> sink{out.data(), nullptr, _mm256_setzero_si256()};
    return render_stereo(s, target, sink, int64_t(out.size() / 2));
}

// The outputs that are ready, as sinc_pull_s16.
SONIVO_FMA int render_stereo_s16(SincResampler& s, std::span<float> out, int16_t* out16, bool& at_limit)
{
    StereoSink<true> sink{out.data(), out16, _mm256_setzero_si256()};
    const int64_t target = sinc_outs_for_inputs(s, s.in_count - s.lead);
    const int64_t out_next = s.out_next, q = s.q;
    const uint32_t rem = s.rem;
    const int written = render_stereo(s, target, sink, int64_t(out.size() / 2));
    at_limit = !_mm256_testz_si256(sink.at_limit, sink.at_limit);
    if (at_limit) {
        // The same outputs once more, as floats, for the caller's count of clips.
        s.out_next = out_next;
        s.q = q;
        s.rem = rem;
        StereoSink<false> floats{out.data(), nullptr, _mm256_setzero_si256()};
        render_stereo(s, target, floats, int64_t(out.size() / 2));
    }
    return written;
}
#endif

// Writes outputs up to index `target`; stops early only if the history
// does not hold an output's inputs (which the counts rule out).
int render_until(SincResampler& s, int64_t target, std::span<float> out)
{
    const int half = s.taps / 2;
    const int64_t room = int64_t(out.size() / 2);
    const DotKernels& k = kernels();
#if SONIVO_SINC_AVX2
    if (fused_stereo(s, k)) return render_stereo_floats(s, target, out);
#endif
    int written = 0;
    while (s.out_next < target && written < room) {
        const int64_t offset = s.q - half + 1 - s.base;
        if (offset < 0 || offset + s.taps > s.length) break;
        const float* x0 = channel_history(s, 0) + offset;
        const float* x1 = s.channels == 2 ? channel_history(s, 1) + offset : nullptr;
        render_one(s, k, x0, x1, out.data() + 2 * written);
        ++written;
        ++s.out_next;
        s.q += s.unit / s.per;
        s.rem += s.unit % s.per;
        if (s.rem >= s.per) {
            s.rem -= s.per;
            ++s.q;
        }
    }
    return written;
}

}  // namespace

bool sinc_design(SincResampler& s, long in_rate, long out_rate)
{
    const long g = std::gcd(in_rate, out_rate);
    const uint32_t unit = uint32_t(in_rate / g), per = uint32_t(out_rate / g);
    if (unit == s.unit && per == s.per && s.taps > 0) return false;
    s.unit = unit;
    s.per = per;
    // Down-sampling widens the filter in input samples by the ratio.
    const double stretch = std::max(1.0, double(unit) / per);
    s.taps = std::min(max_taps, round_up8(int(std::ceil(taps_at_lower_rate * std::min(stretch, 64.0)))));
    s.lead = s.taps / 2;
    const double cutoff = 0.5 * std::min(1.0, double(per) / unit);  // cycles per input sample
    const double beta = kaiser_beta(stopband_db);
    s.exact = per <= max_exact_rows && size_t(per) * size_t(s.taps + 8) <= max_table;
#if SONIVO_SINC_AVX2
    s.fused = s.exact && kernels().two == dot2_avx2;
#endif
    if (s.exact) {
        // Row k is that of outputs k, k + per, ...: their phase is k x unit
        // mod per. After the taps it holds how many bytes of input further
        // the next output's window starts (an int64) and the phase (a
        // uint32). Rows 0 to 2 follow once more.
        s.rows = int(per);
        s.row_stride = s.taps + 8;
        s.coeffs.assign(size_t(s.rows + 3) * size_t(s.row_stride), 0.0f);
        for (int r = 0; r < s.rows + 3; ++r) {
            float* row = &s.coeffs[size_t(r) * size_t(s.row_stride)];
            // Rows r and per - r have phases phi and 1 - phi: the same taps
            // in reverse order.
            if (r >= s.rows)
                std::copy(row_at(s, r - s.rows), row_at(s, r - s.rows) + s.row_stride, row);
            else if (2 * r > s.rows)
                std::reverse_copy(row_at(s, per - r), row_at(s, per - r) + s.taps, row);
            else
                design_row(row, s.taps, double(uint64_t(r) * unit % per) / per, cutoff, beta);
            if (r >= s.rows) continue;
            const int64_t advance = int64_t((uint64_t(r) + 1) * unit / per - uint64_t(r) * unit / per);
            const int64_t bytes = advance * int64_t(sizeof(float));
            const uint32_t phase = uint32_t(uint64_t(r) * unit % per);
            std::memcpy(row + s.taps, &bytes, sizeof bytes);
            std::memcpy(row + s.taps + 2, &phase, sizeof phase);
        }
    } else {
        s.row_stride = s.taps;
        s.rows = int(std::clamp<size_t>(max_table / size_t(s.taps), 64, max_interpolated_rows));
        s.coeffs.assign(size_t(s.rows + 1) * s.taps, 0.0f);
        for (int r = 0; r <= s.rows; ++r)
            design_row(&s.coeffs[size_t(r) * s.taps], s.taps, double(r) / s.rows, cutoff, beta);
    }
    // Room for the kept history plus a drain's silence and many slots of
    // input, so that the history moves back only every few dozen slots.
    s.capacity = (s.taps + s.lead) + std::max(s.taps + s.lead + 64, 1024);
    s.history.assign(2 * size_t(s.capacity), 0.0f);
    sinc_reset(s, 0);
    return true;
}

void sinc_reset(SincResampler& s, int64_t in_pos)
{
    s.in_count = in_pos;
    s.out_next = sinc_outs_for_inputs(s, in_pos - s.lead);
    time_of_output(s, s.out_next, s.q, s.rem);
    s.length = s.taps + s.lead;
    s.base = in_pos - s.length;
    for (int c = 0; c < 2; ++c) std::fill_n(channel_history(s, c), s.length, 0.0f);
}

int64_t sinc_outs_for_inputs(const SincResampler& s, int64_t ins)
{
    if (ins <= 0 || s.unit == 0) return 0;
    const uint64_t units = uint64_t(ins) / s.unit, rest = uint64_t(ins) % s.unit;
    // (The bound is at least 2^30 for any per: smaller counts skip its divisions.)
    if (units >= (uint64_t(1) << 30) && units > uint64_t(INT64_MAX) / s.per / 2) return INT64_MAX;
    return int64_t(units * s.per + (rest * s.per + s.unit / 2) / s.unit);
}

int64_t sinc_inputs_for_output(const SincResampler& s, int64_t outs)
{
    if (outs < 0 || s.unit == 0) return 0;
    // Smallest x with x x per + unit / 2 >= (outs + 1) x unit.
    const int64_t n = outs + 1;
    const int64_t a = n / s.per, b = n % s.per;
    const int64_t num = b * int64_t(s.unit) - int64_t(s.unit / 2);
    const int64_t part = num >= 0 ? (num + s.per - 1) / s.per : -((-num) / int64_t(s.per));
    return a * int64_t(s.unit) + part;
}

int64_t sinc_outs_for_next(const SincResampler& s, int64_t inputs)
{
    return std::max<int64_t>(0, sinc_outs_for_inputs(s, s.in_count + inputs - s.lead) - s.out_next);
}

void sinc_push(SincResampler& s, std::span<const float> in, int channels)
{
    const int count = int(in.size() / 2);
    sinc_make_room(s, count);
    for (int c = 0; c < channels; ++c) {
        float* h = channel_history(s, c) + s.length;
        for (int j = 0; j < count; ++j) h[j] = in[2 * size_t(j) + size_t(c)];
    }
    sinc_commit(s, count, channels);
}

int sinc_pull(SincResampler& s, std::span<float> out)
{
    return render_until(s, sinc_outs_for_inputs(s, s.in_count - s.lead), out);
}

int sinc_pull_s16(SincResampler& s, std::span<float> out, int16_t* out16, bool& at_limit)
{
#if SONIVO_SINC_AVX2
    if (s.fused && s.channels == 2) return render_stereo_s16(s, out, out16, at_limit);
#endif
    (void)s;
    (void)out;
    (void)out16;
    (void)at_limit;
    return -1;
}

int64_t sinc_pending(const SincResampler& s)
{
    return std::max<int64_t>(0, sinc_outs_for_inputs(s, s.in_count) - s.out_next);
}

int sinc_drain(SincResampler& s, std::span<float> out)
{
    if (sinc_pending(s) == 0) return 0;
    const int silence = s.taps;
    sinc_make_room(s, silence);
    for (int c = 0; c < 2; ++c) std::fill_n(channel_history(s, c) + s.length, silence, 0.0f);
    s.length += silence;
    const int written = render_until(s, sinc_outs_for_inputs(s, s.in_count), out);
    s.length -= silence;
    return written;
}

}  // namespace sonivo
