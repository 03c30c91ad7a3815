// Matrixing of the synthesis filterbank and the signed 16-bit routines.
#include "synth_kernel.h"
#include "synth.h"

#if SONIVO_SSE2
#include <xmmintrin.h>
#endif

namespace sonivo {

namespace {

template <int N>
constexpr const float* cosines_for()
{
    if constexpr (N == 32)
        return synth_cosines_32;
    else if constexpr (N == 16)
        return synth_cosines_16;
    else if constexpr (N == 8)
        return synth_cosines_8;
    else if constexpr (N == 4)
        return synth_cosines_4;
    else
        return synth_cosines_2;
}

// Unnormalised DCT-II of size N, X[n] = sum x[k] cos(pi n (2k + 1) / 2N),
// split in the usual way: the even outputs are the half-size transform of
// the sums x[k] + x[N-1-k]; the odd outputs are neighbouring pairs added
// from the half-size transform of the differences scaled by 1 / 2cos.
// N is a compile-time constant, so the whole recursion unrolls.
template <int N>
inline void fast_dct(const float* x, float* out)
{
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        constexpr int half = N / 2;
        const float* c = cosines_for<N>();
        float sums[half], diffs[half], even[half], odd[half];
        for (int k = 0; k < half; ++k) {
            sums[k] = x[k] + x[N - 1 - k];
            diffs[k] = (x[k] - x[N - 1 - k]) * c[k];
        }
        fast_dct<half>(sums, even);
        fast_dct<half>(diffs, odd);
        for (int n = 0; n < half; ++n) out[2 * n] = even[n];
        for (int n = 0; n < half - 1; ++n) out[2 * n + 1] = odd[n] + odd[n + 1];
        out[N - 1] = odd[half - 1];
    }
}

#if SONIVO_SSE2

// The same transform four lanes at a time, with exactly the operations of
// fast_dct<32> (so the same float results): the 32-point butterfly splits
// into two 16-point problems, those into four 8-point problems and those
// into eight 4-point problems; each butterfly stage pairs a vector with
// the reverse of its partner. The 4-point transforms run across lanes,
// four problems at a time after a transpose, and the recombinations that
// follow keep one problem per lane.

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// sum = a + reverse(b), diff = (a - reverse(b)) * c.
inline void butterfly(__m128 a, __m128 b, __m128 c, __m128& sum, __m128& diff)
{
    const __m128 rb = reversed(b);
    sum = _mm_add_ps(a, rb);
    diff = _mm_mul_ps(_mm_sub_ps(a, rb), c);
}

// 4-point transforms of four problems: w[m] holds input m of each problem
// in its lanes, out[n] receives output n.
inline void dct4_across_lanes(const __m128 w[4], __m128 out[4])
{
    const __m128 c4_0 = _mm_set1_ps(synth_cosines_4[0]), c4_1 = _mm_set1_ps(synth_cosines_4[1]);
    const __m128 c2 = _mm_set1_ps(synth_cosines_2[0]);
    const __m128 e0 = _mm_add_ps(w[0], w[3]), e1 = _mm_add_ps(w[1], w[2]);
    const __m128 f0 = _mm_mul_ps(_mm_sub_ps(w[0], w[3]), c4_0), f1 = _mm_mul_ps(_mm_sub_ps(w[1], w[2]), c4_1);
    const __m128 odd1 = _mm_mul_ps(_mm_sub_ps(f0, f1), c2);
    out[0] = _mm_add_ps(e0, e1);
    out[1] = _mm_add_ps(_mm_add_ps(f0, f1), odd1);
    out[2] = _mm_mul_ps(_mm_sub_ps(e0, e1), c2);
    out[3] = odd1;
}

// 4-point transforms of the four one-vector problems v[0..3], returned
// with one problem per lane (lane q for problem q).
inline void dct4_of_four(__m128 v[4], __m128 out[4])
{
    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    dct4_across_lanes(v, out);
}

// The two 16-point transforms of the first butterfly stage, in lanes:
// even[n] holds output 2n of both (lane 0 and lane 2), odd[n] output 2n + 1
// (lane 1 and lane 3).
struct Transform16 {
    alignas(16) float even[8][4];
    alignas(16) float odd[8][4];
};

void transform16_pair(const float* x, Transform16& out)
{
    __m128 in[8];
    for (int i = 0; i < 8; ++i) in[i] = _mm_loadu_ps(x + 4 * i);

    // 32 points into the sums s and the scaled differences d (16 each).
    __m128 s[4], d[4];
    for (int k = 0; k < 4; ++k) butterfly(in[k], in[7 - k], _mm_loadu_ps(synth_cosines_32 + 4 * k), s[k], d[k]);

    // Each 16 into two 8-point problems: p[0], p[1] from s, p[2], p[3] from d.
    const __m128 c16_lo = _mm_loadu_ps(synth_cosines_16), c16_hi = _mm_loadu_ps(synth_cosines_16 + 4);
    __m128 p[4][2];
    butterfly(s[0], s[3], c16_lo, p[0][0], p[1][0]);
    butterfly(s[1], s[2], c16_hi, p[0][1], p[1][1]);
    butterfly(d[0], d[3], c16_lo, p[2][0], p[3][0]);
    butterfly(d[1], d[2], c16_hi, p[2][1], p[3][1]);

    // Each 8 into two 4-point problems: sums a[q] and differences b[q].
    const __m128 c8 = _mm_loadu_ps(synth_cosines_8);
    __m128 a[4], b[4];
    for (int q = 0; q < 4; ++q) butterfly(p[q][0], p[q][1], c8, a[q], b[q]);

    __m128 ea[4], ob[4];
    dct4_of_four(a, ea);
    dct4_of_four(b, ob);

    // The 8-point results, lane q for problem q: even outputs from the
    // sums, odd outputs from neighbouring difference results.
    __m128 t[8];
    for (int n = 0; n < 4; ++n) t[2 * n] = ea[n];
    for (int n = 0; n < 3; ++n) t[2 * n + 1] = _mm_add_ps(ob[n], ob[n + 1]);
    t[7] = ob[3];

    // 16-point results: the even outputs of the two 16-point problems are
    // lanes 0 and 2 of t, the odd ones lanes 1 and 3 of u (neighbours added).
    for (int n = 0; n < 8; ++n) {
        _mm_store_ps(out.even[n], t[n]);
        _mm_store_ps(out.odd[n], n < 7 ? _mm_add_ps(t[n], t[n + 1]) : t[7]);
    }
}

// The 32-point result from the lanes of the 16-point results.
inline float even16(const Transform16& r, int m) { return m % 2 ? r.odd[m / 2][1] : r.even[m / 2][0]; }
inline float odd16(const Transform16& r, int m) { return m % 2 ? r.odd[m / 2][3] : r.even[m / 2][2]; }
inline float output32(const Transform16& r, int i)
{
    if (i % 2 == 0) return even16(r, i / 2);
    return i < 31 ? odd16(r, i / 2) + odd16(r, i / 2 + 1) : odd16(r, 15);
}

#endif

}  // namespace

// With X the 32-point transform of the bands, V[i] = X[16 + i] for i < 16
// and -V[32 + r] = X[16 - r] for r = 0..16, which gives both columns.
void synthesis_matrix(float* out_a, float* out_b, const float* bands)
{
#if SONIVO_SSE2
    Transform16 x;
    transform16_pair(bands, x);
#pragma GCC unroll 17
    for (int r = 0; r <= 16; ++r) out_a[16 * r] = output32(x, 16 - r);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) out_b[16 * r] = output32(x, 16 + r);
#else
    float x[32];
    fast_dct<32>(bands, x);
    for (int r = 0; r <= 16; ++r) out_a[16 * r] = x[16 - r];
    for (int r = 0; r < 16; ++r) out_b[16 * r] = x[16 + r];
#endif
}

constinit const synth_detail::ClassRoutines synth_s16_routines = synth_detail::class_routines<synth_detail::S16>();

SynthPairFn synth_s16_pair_for(SynthBlockFn block)
{
#if SONIVO_SSE2
    using namespace synth_detail;
    struct Match {
        SynthBlockFn block;
        SynthPairFn pair;
    };
    static constexpr Match matches[] = {
        {synth_block<1, S16>, synth_pair_s16<1, BaselineSums>},
        {synth_block<2, S16>, synth_pair_s16<2, BaselineSums>},
        {synth_block<4, S16>, synth_pair_s16<4, BaselineSums>},
        {synth_block<1, S16, I386Sums>, synth_pair_s16<1, I386Sums>},
        {synth_block<2, S16, I386Sums>, synth_pair_s16<2, I386Sums>},
        {synth_block<4, S16, I386Sums>, synth_pair_s16<4, I386Sums>},
        {synth_block<1, S16, I586Sums>, synth_pair_s16<1, I586Sums>},
    };
    for (const Match& m : matches)
        if (m.block == block) return m.pair;
#if SONIVO_HAVE_AVX2_SYNTH
    for (int mode = 0; mode < 3; ++mode) {
        if (synth_avx2_routines[CLASS_S16].block[mode] == block) return synth_avx2_s16_pairs[mode];
        if (synth_avx_float_routines[CLASS_S16].block[mode] == block) return synth_avx_float_s16_pairs[mode];
    }
#endif
#else
    (void)block;
#endif
    return nullptr;
}

}  // namespace sonivo
