// The matrixing of the AVX2 engines: the 32-point transform of
// synthesis_matrix eight lanes at a time, with exactly the operations of
// the portable transform (so the same float results). The first two
// butterfly stages keep the 32 points in four vectors; the third splits
// each 8-point problem in two 4-point problems, two problems per vector;
// after a transpose inside each 128-bit half the 4-point transforms run
// across lanes, eight problems at once; a second transpose gives each
// 8-point result a vector of its own, and the recombinations into the 16-
// and 32-point results interleave vectors.
#include "synth_kernel.h"

#if SONIVO_HAVE_AVX2_SYNTH

#include <immintrin.h>

#include <bit>
#include <cstddef>

#define SONIVO_AVX2 __attribute__((target("avx2,fma")))

namespace sonivo::synth_detail {

namespace {

SONIVO_AVX2 inline __m256 reversed8(__m256 v)
{
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Each 128-bit half reversed on its own.
SONIVO_AVX2 inline __m256 reversed_halves(__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3)); }

SONIVO_AVX2 inline __m256 broadcast_four(const float* c)
{
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(c));
}

// sum = a + rb, diff = (a - rb) * c.
SONIVO_AVX2 inline void butterfly8(__m256 a, __m256 rb, __m256 c, __m256& sum, __m256& diff)
{
    sum = _mm256_add_ps(a, rb);
    diff = _mm256_mul_ps(_mm256_sub_ps(a, rb), c);
}

// 4-point transforms of eight problems: w[m] holds input m of each problem
// in its lanes, out[n] receives output n.
SONIVO_AVX2 inline void dct4_across_lanes8(const __m256 w[4], __m256 out[4])
{
    const __m256 c4_0 = _mm256_set1_ps(synth_cosines_4[0]), c4_1 = _mm256_set1_ps(synth_cosines_4[1]);
    const __m256 c2 = _mm256_set1_ps(synth_cosines_2[0]);
    const __m256 e0 = _mm256_add_ps(w[0], w[3]), e1 = _mm256_add_ps(w[1], w[2]);
    const __m256 f0 = _mm256_mul_ps(_mm256_sub_ps(w[0], w[3]), c4_0);
    const __m256 f1 = _mm256_mul_ps(_mm256_sub_ps(w[1], w[2]), c4_1);
    const __m256 odd1 = _mm256_mul_ps(_mm256_sub_ps(f0, f1), c2);
    out[0] = _mm256_add_ps(e0, e1);
    out[1] = _mm256_add_ps(_mm256_add_ps(f0, f1), odd1);
    out[2] = _mm256_mul_ps(_mm256_sub_ps(e0, e1), c2);
    out[3] = odd1;
}

// The 4x4 transpose of each 128-bit half of v[0..3].
SONIVO_AVX2 inline void transpose_halves(__m256 v[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The 8-point transforms of the four problems p[0..3] (one per vector),
// into t[q] (output i of problem q in lane i).
SONIVO_AVX2 inline void dct8_of_four(const __m256 p[4], __m256 t[4])
{
    // Each problem into two 4-point problems, sums and differences: v[0]
    // holds the sums of p[0] and p[1] (one per half), v[1] their
    // differences, v[2] and v[3] the same for p[2] and p[3].
    const __m256 c8 = broadcast_four(synth_cosines_8);
    __m256 v[4];
    for (int pair = 0; pair < 2; ++pair) {
        const __m256 a = _mm256_permute2f128_ps(p[2 * pair], p[2 * pair + 1], 0x20);
        const __m256 b = _mm256_permute2f128_ps(p[2 * pair], p[2 * pair + 1], 0x31);
        butterfly8(a, reversed_halves(b), c8, v[2 * pair], v[2 * pair + 1]);
    }
    // Lanes now: 0 sums of p0, 1 differences of p0, 2 sums of p2,
    // 3 differences of p2; 4..7 the same for p1 and p3.
    transpose_halves(v);
    __m256 out[4];
    dct4_across_lanes8(v, out);
    // Even outputs from the sums' results, odd ones from neighbouring
    // differences' results; lane pair (2 s, 2 s + 1) of r[n] then holds
    // outputs 2 n, 2 n + 1 of the problem in slot s (p0, p2, p1, p3).
    __m256d r[4];
    for (int n = 0; n < 4; ++n) {
        const __m256 odd = n < 3 ? _mm256_add_ps(out[n], out[n + 1]) : out[3];
        r[n] = _mm256_castps_pd(_mm256_blend_ps(out[n], odd, 0xaa));
    }
    // A transpose of the lane pairs gives each problem its own vector.
    const __m256d u0 = _mm256_unpacklo_pd(r[0], r[1]), u1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d u2 = _mm256_unpacklo_pd(r[2], r[3]), u3 = _mm256_unpackhi_pd(r[2], r[3]);
    t[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(u0, u2, 0x20));
    t[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(u0, u2, 0x31));
    t[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(u1, u3, 0x20));
    t[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(u1, u3, 0x31));
}

// Lanes 1..7 of v and lane 0 of following: each lane's right neighbour.
SONIVO_AVX2 inline __m256 next_lanes(__m256 v, __m256 following)
{
    const __m256i middle = _mm256_castps_si256(_mm256_permute2f128_ps(v, following, 0x21));
    return _mm256_castsi256_ps(_mm256_alignr_epi8(middle, _mm256_castps_si256(v), 4));
}

// v[i] + v[i + 1], with the last lane left as it is.
SONIVO_AVX2 inline __m256 neighbours_added(__m256 v)
{
    return _mm256_blend_ps(_mm256_add_ps(v, next_lanes(v, _mm256_setzero_ps())), v, 0x80);
}

// The 16 values e[0], o[0], e[1], o[1], ... into low (0..7) and high (8..15).
SONIVO_AVX2 inline void interleaved(__m256 e, __m256 o, __m256& low, __m256& high)
{
    const __m256 a = _mm256_unpacklo_ps(e, o), b = _mm256_unpackhi_ps(e, o);
    low = _mm256_permute2f128_ps(a, b, 0x20);
    high = _mm256_permute2f128_ps(a, b, 0x31);
}

SONIVO_AVX2 inline void store_lane(float* to, __m128 v, int lane)
{
    switch (lane) {
    case 0: _mm_store_ss(to, v); break;
    case 1: *to = std::bit_cast<float>(_mm_extract_ps(v, 1)); break;
    case 2: *to = std::bit_cast<float>(_mm_extract_ps(v, 2)); break;
    default: *to = std::bit_cast<float>(_mm_extract_ps(v, 3)); break;
    }
}

// The lanes of v to p, p + stride, p + 2 stride, ...
SONIVO_AVX2 inline void store_lanes(__m256 v, float* p, std::ptrdiff_t stride)
{
    const __m128 halves[2] = {_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) store_lane(p + stride * k, halves[k / 4], k % 4);
}

}  // namespace

SONIVO_AVX2 void synthesis_matrix_avx2(float* out_a, float* out_b, const float* bands)
{
    const __m256 in0 = _mm256_loadu_ps(bands), in1 = _mm256_loadu_ps(bands + 8);
    const __m256 in2 = _mm256_loadu_ps(bands + 16), in3 = _mm256_loadu_ps(bands + 24);

    // 32 points into the sums s and the scaled differences d (16 each).
    __m256 s[2], d[2];
    butterfly8(in0, reversed8(in3), _mm256_loadu_ps(synth_cosines_32), s[0], d[0]);
    butterfly8(in1, reversed8(in2), _mm256_loadu_ps(synth_cosines_32 + 8), s[1], d[1]);

    // Each 16 into two 8-point problems: p[0], p[1] from s, p[2], p[3] from d.
    const __m256 c16 = _mm256_loadu_ps(synth_cosines_16);
    __m256 p[4];
    butterfly8(s[0], reversed8(s[1]), c16, p[0], p[1]);
    butterfly8(d[0], reversed8(d[1]), c16, p[2], p[3]);

    __m256 t[4];
    dct8_of_four(p, t);

    // The two 16-point results: even outputs from the sums' problem, odd
    // ones from neighbouring results of the differences' problem.
    __m256 sums16[2], diffs16[2];
    interleaved(t[0], neighbours_added(t[1]), sums16[0], sums16[1]);
    interleaved(t[2], neighbours_added(t[3]), diffs16[0], diffs16[1]);

    // The 32-point result X in x[0..3] the same way.
    const __m256 odd_low = _mm256_add_ps(diffs16[0], next_lanes(diffs16[0], diffs16[1]));
    __m256 x[4];
    interleaved(sums16[0], odd_low, x[0], x[1]);
    interleaved(sums16[1], neighbours_added(diffs16[1]), x[2], x[3]);

    // out_a row r is X[16 - r] (r = 0..16), out_b row r is X[16 + r].
    store_lanes(x[2], out_b, 16);
    store_lanes(x[3], out_b + 16 * 8, 16);
    _mm_store_ss(out_a, _mm256_castps256_ps128(x[2]));
    store_lanes(x[1], out_a + 16 * 8, -16);
    store_lanes(x[0], out_a + 16 * 16, -16);
}

}  // namespace sonivo::synth_detail

#endif
