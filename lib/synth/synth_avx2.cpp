// The AVX2/FMA engine of the window sums, chosen at run time when the
// processor has both (optimize.cpp). It adds the same products in the same
// order as the baseline engine: lanes 0..3 of one four-wide register are
// the four lanes of taps t mod 4, and the halves are then added as
// (lane 0 + lane 2, lane 1 + lane 3). The products of two floats are exact
// in double, so a fused multiply-add rounds exactly like the baseline's
// multiply and add, and the results are the same bits.
#include "synth_kernel.h"

#if SONIVO_HAVE_AVX2_SYNTH

#include <immintrin.h>

#define SONIVO_AVX2 __attribute__((target("avx2,fma")))

namespace sonivo {

namespace synth_detail {

namespace {

struct Avx2Taps {
    SONIVO_AVX2 static __m256d ring_quad(const float* r) { return _mm256_cvtps_pd(_mm_load_ps(r)); }

    SONIVO_AVX2 static TapSums halves_added(__m256d lanes)
    {
        return _mm_add_pd(_mm256_castpd256_pd128(lanes), _mm256_extractf128_pd(lanes, 1));
    }

    SONIVO_AVX2 static TapSums one(const double* w, const float* r)
    {
        __m256d lanes = _mm256_mul_pd(_mm256_loadu_pd(w), ring_quad(r));
        for (int t = 4; t < 16; t += 4) lanes = _mm256_fmadd_pd(_mm256_loadu_pd(w + t), ring_quad(r + t), lanes);
        return halves_added(lanes);
    }

    SONIVO_AVX2 static void two(const double* wa, const double* wb, const float* r, TapSums& sa, TapSums& sb)
    {
        __m256d q = ring_quad(r);
        __m256d a = _mm256_mul_pd(_mm256_loadu_pd(wa), q), b = _mm256_mul_pd(_mm256_loadu_pd(wb), q);
        for (int t = 4; t < 16; t += 4) {
            q = ring_quad(r + t);
            a = _mm256_fmadd_pd(_mm256_loadu_pd(wa + t), q, a);
            b = _mm256_fmadd_pd(_mm256_loadu_pd(wb + t), q, b);
        }
        sa = halves_added(a);
        sb = halves_added(b);
    }
};

}  // namespace

// flatten: the shared loop and the taps above are compiled inline, with AVX2.
template <int Step>
SONIVO_AVX2 __attribute__((flatten)) void Avx2Sums<Step>::run(const SynthState& st, const float* ring, int s1,
                                                              double* y)
{
    window_sums<Step, Avx2Taps>(st.dot_window, ring, s1, y);
}

template struct Avx2Sums<1>;
template struct Avx2Sums<2>;
template struct Avx2Sums<4>;

namespace {

// Eight sums of eight lanes each into one vector (output k in lane k).
SONIVO_AVX2 inline __m256 lane_sums8(const __m256* a)
{
    const __m256 ab = _mm256_hadd_ps(a[0], a[1]), cd = _mm256_hadd_ps(a[2], a[3]);
    const __m256 ef = _mm256_hadd_ps(a[4], a[5]), gh = _mm256_hadd_ps(a[6], a[7]);
    const __m256 abcd = _mm256_hadd_ps(ab, cd), efgh = _mm256_hadd_ps(ef, gh);
    return _mm256_add_ps(_mm256_permute2f128_ps(abcd, efgh, 0x20), _mm256_permute2f128_ps(abcd, efgh, 0x31));
}

}  // namespace

// Output j is the 16-tap dot product of float window row j (from column
// 15 - s1) and ring row j, or 32 - j above 16: two products of eight taps.
// Outputs 8 g .. 8 g + 7 go to sums[g].
SONIVO_AVX2 inline void float_sums32(const SynthState& st, const float* ring, int s1, __m256* sums)
{
    const float* w = st.float_window + std::ptrdiff_t(15 - s1);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        __m256 a[8];
        for (int k = 0; k < 8; ++k) {
            const int j = 8 * g + k;
            const float* r = ring + 16 * ring_row_of(j);
            const float* wr = w + 32 * j;
            a[k] = _mm256_fmadd_ps(_mm256_loadu_ps(wr + 8), _mm256_loadu_ps(r + 8),
                                   _mm256_mul_ps(_mm256_loadu_ps(wr), _mm256_loadu_ps(r)));
        }
        sums[g] = lane_sums8(a);
    }
}

// Signed 16-bit stereo from the float sums of both channels, with the rule
// of the S16 converter: limited to 32767 from above, rounded to nearest
// (ties to even), saturated to 16 bits; clips counted as there (a NaN is
// a clip).
static SONIVO_AVX2 int convert_stereo_s16_float(const __m256* left, const __m256* right, int16_t* block)
{
    const __m256 top = _mm256_set1_ps(32767.0f);
    const __m256i highest = _mm256_set1_epi16(32767), lowest = _mm256_set1_epi16(-32768);
    // Per 128-bit lane: l0 l1 l2 l3 r0 r1 r2 r3 (16-bit) to l0 r0 l1 r1 ...
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i at_limit = _mm256_setzero_si256();
    for (int g = 0; g < 4; ++g) {
        // min(top, v) and not min(v, top): a NaN v must stay NaN (and become -32768).
        const __m256i l = _mm256_cvtps_epi32(_mm256_min_ps(top, left[g]));
        const __m256i r = _mm256_cvtps_epi32(_mm256_min_ps(top, right[g]));
        const __m256i packed = _mm256_packs_epi32(l, r);
        at_limit = _mm256_or_si256(
            at_limit, _mm256_or_si256(_mm256_cmpeq_epi16(packed, highest), _mm256_cmpeq_epi16(packed, lowest)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * g), _mm256_shuffle_epi8(packed, interleave));
    }
    if (_mm256_testz_si256(at_limit, at_limit)) return 0;
    alignas(32) float v[2][32];
    for (int g = 0; g < 4; ++g) {
        _mm256_store_ps(v[0] + 8 * g, left[g]);
        _mm256_store_ps(v[1] + 8 * g, right[g]);
    }
    int clipped = 0;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 32; ++j) clipped += !(v[c][j] < 32767.5f && v[c][j] >= -32768.5f);
    return clipped;
}

// Signed 16-bit mono from the float sums of one channel, with the rule of
// the stereo form above.
static SONIVO_AVX2 int convert_mono_s16_float(const __m256* sums, int16_t* block)
{
    const __m256 top = _mm256_set1_ps(32767.0f);
    const __m256i highest = _mm256_set1_epi16(32767), lowest = _mm256_set1_epi16(-32768);
    __m256i at_limit = _mm256_setzero_si256();
    for (int g = 0; g < 4; g += 2) {
        const __m256i a = _mm256_cvtps_epi32(_mm256_min_ps(top, sums[g]));
        const __m256i b = _mm256_cvtps_epi32(_mm256_min_ps(top, sums[g + 1]));
        // packs works per 128-bit lane: a0..3 b0..3 a4..7 b4..7, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        at_limit = _mm256_or_si256(
            at_limit, _mm256_or_si256(_mm256_cmpeq_epi16(packed, highest), _mm256_cmpeq_epi16(packed, lowest)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * g), packed);
    }
    if (_mm256_testz_si256(at_limit, at_limit)) return 0;
    alignas(32) float v[32];
    for (int g = 0; g < 4; ++g) _mm256_store_ps(v + 8 * g, sums[g]);
    int clipped = 0;
    for (int j = 0; j < 32; ++j) clipped += !(v[j] < 32767.5f && v[j] >= -32768.5f);
    return clipped;
}

template <>
SONIVO_AVX2 void Avx2FloatSums<1>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    __m256 sums[4];
    float_sums32(st, ring, s1, sums);
    for (int g = 0; g < 4; ++g) {
        _mm256_storeu_pd(y + 8 * g, _mm256_cvtps_pd(_mm256_castps256_ps128(sums[g])));
        _mm256_storeu_pd(y + 8 * g + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(sums[g], 1)));
    }
}

// Both channels of a 1:1 time slot in signed 16-bit: the work of
// synth_pair_s16<1, Avx2FloatSums> with the conversion done in float.
static SONIVO_AVX2 int avx_float_pair_s16(float* left, float* right, SynthTarget& t)
{
    __m256 sums[2][4];
    const RingRead rl = synth_step_rings<synthesis_matrix_avx2>(left, 0, t);
    float_sums32(t.syn, rl.ring, rl.s1, sums[0]);
    const RingRead rr = synth_step_rings<synthesis_matrix_avx2>(right, 1, t);
    float_sums32(t.syn, rr.ring, rr.s1, sums[1]);
    int16_t* block = reinterpret_cast<int16_t*>(t.out.data + t.out.fill);
    const int clipped = convert_stereo_s16_float(sums[0], sums[1], block);
    t.out.fill += 64 * sizeof(int16_t);
    return clipped;
}

// Both channels of a 1:1 time slot as float window sums times `scale`,
// into two blocks of 32 floats (the band-limited resampler's input). The
// scale is a power of two, so the values are those of the double sums of
// Avx2FloatSums<1> scaled and rounded to float.
static SONIVO_AVX2 void avx_float_pair_floats(float* left, float* right, SynthTarget& t, float scale, float* out_left,
                                              float* out_right)
{
    const __m256 factor = _mm256_set1_ps(scale);
    __m256 sums[4];
    const RingRead rl = synth_step_rings<synthesis_matrix_avx2>(left, 0, t);
    float_sums32(t.syn, rl.ring, rl.s1, sums);
    for (int g = 0; g < 4; ++g) _mm256_storeu_ps(out_left + 8 * g, _mm256_mul_ps(sums[g], factor));
    const RingRead rr = synth_step_rings<synthesis_matrix_avx2>(right, 1, t);
    float_sums32(t.syn, rr.ring, rr.s1, sums);
    for (int g = 0; g < 4; ++g) _mm256_storeu_ps(out_right + 8 * g, _mm256_mul_ps(sums[g], factor));
}

// Signed 32-bit stereo from the float sums of both channels, with the rule
// of the S32 converter: z = sum x 65536 (exact in double) limited to the
// 32-bit range (a NaN to the minimum), truncated toward zero; clips counted
// on the unlimited z.
// Four samples of the S32 rule; in_range gains minus the count of them
// that were in range (a true compare is -1).
static SONIVO_AVX2 inline __m128i four_s32(__m128 sums, __m256i& in_range)
{
    const __m256d scale = _mm256_set1_pd(65536.0);
    const __m256d top = _mm256_set1_pd(2147483647.0), bottom = _mm256_set1_pd(-2147483648.0);
    const __m256d z = _mm256_mul_pd(_mm256_cvtps_pd(sums), scale);
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(z, top, _CMP_LE_OQ), _mm256_cmp_pd(z, bottom, _CMP_GE_OQ));
    in_range = _mm256_add_epi64(in_range, _mm256_castpd_si256(ok));
    // max(z, bottom) gives bottom for a NaN z: maxpd returns its second operand then.
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(z, bottom), top));
}

static SONIVO_AVX2 int convert_stereo_s32_float(const __m256* left, const __m256* right, int32_t* block)
{
    __m256i in_range = _mm256_setzero_si256();
    for (int g = 0; g < 4; ++g) {
        for (int half = 0; half < 2; ++half) {
            const __m128 l = half ? _mm256_extractf128_ps(left[g], 1) : _mm256_castps256_ps128(left[g]);
            const __m128 r = half ? _mm256_extractf128_ps(right[g], 1) : _mm256_castps256_ps128(right[g]);
            const __m128i li = four_s32(l, in_range), ri = four_s32(r, in_range);
            __m128i* out = reinterpret_cast<__m128i*>(block + 16 * g + 8 * half);
            _mm_storeu_si128(out, _mm_unpacklo_epi32(li, ri));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(li, ri));
        }
    }
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(in_range), _mm256_extracti128_si256(in_range, 1));
    return 64 + int(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

// Both channels of a 1:1 time slot in signed 32-bit: the work of
// synth_pair over the Avx2FloatSums block routine, in one pass.
static SONIVO_AVX2 int avx_float_pair_s32(float* left, float* right, SynthTarget& t)
{
    __m256 sums[2][4];
    const RingRead rl = synth_step_rings<synthesis_matrix_avx2>(left, 0, t);
    float_sums32(t.syn, rl.ring, rl.s1, sums[0]);
    const RingRead rr = synth_step_rings<synthesis_matrix_avx2>(right, 1, t);
    float_sums32(t.syn, rr.ring, rr.s1, sums[1]);
    const int clipped = convert_stereo_s32_float(sums[0], sums[1], reinterpret_cast<int32_t*>(t.out.data + t.out.fill));
    t.out.fill += 64 * sizeof(int32_t);
    return clipped;
}

// One output channel of a 1:1 time slot in signed 16-bit: the work of
// synth_single<1, S16> over the Avx2FloatSums block routine, written
// straight into the output.
static SONIVO_AVX2 int avx_float_single_s16(float* bands, SynthTarget& t)
{
    __m256 sums[4];
    const RingRead r = synth_step_rings<synthesis_matrix_avx2>(bands, 0, t);
    float_sums32(t.syn, r.ring, r.s1, sums);
    const int clipped = convert_mono_s16_float(sums, reinterpret_cast<int16_t*>(t.out.data + t.out.fill));
    t.out.fill += 32 * sizeof(int16_t);
    return clipped;
}

template <>
SONIVO_AVX2 void Avx2FloatSums<2>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    Avx2Sums<2>::run(st, ring, s1, y);
}

template <>
SONIVO_AVX2 void Avx2FloatSums<4>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    Avx2Sums<4>::run(st, ring, s1, y);
}

}  // namespace synth_detail

constinit const synth_detail::ClassRoutines synth_avx2_routines[4] = {
    synth_detail::class_routines<synth_detail::S16, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::Eight, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::F32, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::S32, synth_detail::Avx2Sums>(),
};

constinit const synth_detail::ClassRoutines synth_avx_float_routines[4] = {
    synth_detail::class_routines<synth_detail::S16, synth_detail::Avx2FloatSums>(),
    synth_detail::class_routines<synth_detail::Eight, synth_detail::Avx2FloatSums>(),
    synth_detail::class_routines<synth_detail::F32, synth_detail::Avx2FloatSums>(),
    synth_detail::class_routines<synth_detail::S32, synth_detail::Avx2FloatSums>(),
};

constinit const SynthPairFn synth_avx_float_s16_pairs[3] = {
    synth_detail::avx_float_pair_s16,
    synth_detail::synth_pair_s16<2, synth_detail::Avx2FloatSums>,
    synth_detail::synth_pair_s16<4, synth_detail::Avx2FloatSums>,
};

constinit const SynthMonoFn synth_avx_float_s16_single = synth_detail::avx_float_single_s16;
constinit const SynthPairFn synth_avx_float_s32_pair = synth_detail::avx_float_pair_s32;
constinit const SynthFloatPairFn synth_avx_float_pair_floats = synth_detail::avx_float_pair_floats;

constinit const SynthPairFn synth_avx2_s16_pairs[3] = {
    synth_detail::synth_pair_s16<1, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<2, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<4, synth_detail::Avx2Sums>,
};

}  // namespace sonivo

#endif
