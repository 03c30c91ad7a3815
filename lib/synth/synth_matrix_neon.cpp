// The matrixing of the NEON engine: the 32-point transform of
// synthesis_matrix four lanes at a time, with exactly the operations of the
// portable transform (so the same float results; it has no products to
// fuse). The butterfly stages split the 32 points into two 16-point, four
// 8-point and eight 4-point problems, each stage pairing a vector with the
// reverse of its partner; the 4-point transforms run across lanes, four
// problems at a time after a transpose. The recombinations then keep one
// 8-point problem per lane until a transpose of lane pairs gives each
// 16-point result vectors of its own, which interleave into the result.
#include "synth_kernel.h"

#if SONIVO_HAVE_NEON_SYNTH

#include <arm_neon.h>

#include "simd_neon.h"

namespace sonivo::synth_detail {

namespace {

using neon::transpose4;

// One table lookup.
inline float32x4_t reversed(float32x4_t v)
{
    const uint8x16_t lanes_backwards = {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    return vreinterpretq_f32_u8(vqtbl1q_u8(vreinterpretq_u8_f32(v), lanes_backwards));
}

// sum = a + reverse(b), diff = (a - reverse(b)) * c.
inline void butterfly(float32x4_t a, float32x4_t b, float32x4_t c, float32x4_t& sum, float32x4_t& diff)
{
    const float32x4_t rb = reversed(b);
    sum = vaddq_f32(a, rb);
    diff = vmulq_f32(vsubq_f32(a, rb), c);
}

// 4-point transforms of four problems: w[m] holds input m of each problem
// in its lanes, out[n] receives output n.
inline void dct4_across_lanes(const float32x4_t w[4], float32x4_t out[4])
{
    const float32x4_t c4_0 = vdupq_n_f32(synth_cosines_4[0]), c4_1 = vdupq_n_f32(synth_cosines_4[1]);
    const float32x4_t c2 = vdupq_n_f32(synth_cosines_2[0]);
    const float32x4_t e0 = vaddq_f32(w[0], w[3]), e1 = vaddq_f32(w[1], w[2]);
    const float32x4_t f0 = vmulq_f32(vsubq_f32(w[0], w[3]), c4_0);
    const float32x4_t f1 = vmulq_f32(vsubq_f32(w[1], w[2]), c4_1);
    const float32x4_t odd1 = vmulq_f32(vsubq_f32(f0, f1), c2);
    out[0] = vaddq_f32(e0, e1);
    out[1] = vaddq_f32(vaddq_f32(f0, f1), odd1);
    out[2] = vmulq_f32(vsubq_f32(e0, e1), c2);
    out[3] = odd1;
}

// v[i] + v[i + 1] with v[4] = following[0]; the last lane of the last
// vector (following absent) is kept as it is, as the transform keeps it.
inline float32x4_t neighbours_added(float32x4_t v, float32x4_t following)
{
    return vaddq_f32(v, vextq_f32(v, following, 1));
}
inline float32x4_t neighbours_added_last(float32x4_t v)
{
    return vcopyq_laneq_f32(vaddq_f32(v, vextq_f32(v, v, 1)), 3, v, 3);
}

// The 16 values of a 16-point result from its even half e (8 values, two
// vectors) and the neighbouring sums o of its odd half, interleaved.
inline void interleave(const float32x4_t e[2], const float32x4_t o[2], float32x4_t out[4])
{
    out[0] = vzip1q_f32(e[0], o[0]);
    out[1] = vzip2q_f32(e[0], o[0]);
    out[2] = vzip1q_f32(e[1], o[1]);
    out[3] = vzip2q_f32(e[1], o[1]);
}

// The neighbouring sums of the 8 values in v[0..1] (the last kept).
inline void neighbour_sums8(const float32x4_t v[2], float32x4_t out[2])
{
    out[0] = neighbours_added(v[0], v[1]);
    out[1] = neighbours_added_last(v[1]);
}

// The neighbouring sums of the 16 values in v[0..3] (the last kept).
inline void neighbour_sums16(const float32x4_t v[4], float32x4_t out[4])
{
    for (int k = 0; k < 3; ++k) out[k] = neighbours_added(v[k], v[k + 1]);
    out[3] = neighbours_added_last(v[3]);
}

// The 32-point transform X of x into out[0..7] (X[4 i .. 4 i + 3] in out[i]).
inline void transform32(const float* x, float32x4_t out[8])
{
    float32x4_t in[8];
    for (int i = 0; i < 8; ++i) in[i] = vld1q_f32(x + 4 * i);

    // 32 points into the sums s and the scaled differences d (16 each).
    float32x4_t s[4], d[4];
    for (int k = 0; k < 4; ++k) butterfly(in[k], in[7 - k], vld1q_f32(synth_cosines_32 + 4 * k), s[k], d[k]);

    // Each 16 into two 8-point problems: p[0], p[1] from s, p[2], p[3] from d.
    const float32x4_t c16_lo = vld1q_f32(synth_cosines_16), c16_hi = vld1q_f32(synth_cosines_16 + 4);
    float32x4_t p[4][2];
    butterfly(s[0], s[3], c16_lo, p[0][0], p[1][0]);
    butterfly(s[1], s[2], c16_hi, p[0][1], p[1][1]);
    butterfly(d[0], d[3], c16_lo, p[2][0], p[3][0]);
    butterfly(d[1], d[2], c16_hi, p[2][1], p[3][1]);

    // Each 8 into two 4-point problems: sums a[q] and differences b[q].
    const float32x4_t c8 = vld1q_f32(synth_cosines_8);
    float32x4_t a[4], b[4];
    for (int q = 0; q < 4; ++q) butterfly(p[q][0], p[q][1], c8, a[q], b[q]);

    float32x4_t ea[4], ob[4];
    transpose4(a);
    dct4_across_lanes(a, ea);
    transpose4(b);
    dct4_across_lanes(b, ob);

    // The 8-point results, lane q for problem q: even outputs from the
    // sums, odd outputs from neighbouring difference results.
    float32x4_t t[8];
    for (int n = 0; n < 4; ++n) t[2 * n] = ea[n];
    for (int n = 0; n < 3; ++n) t[2 * n + 1] = vaddq_f32(ob[n], ob[n + 1]);
    t[7] = ob[3];

    // One 8-point problem per vector pair: problem q's outputs 0..3 in
    // r[q][0], 4..7 in r[q][1].
    float32x4_t low[4] = {t[0], t[1], t[2], t[3]}, high[4] = {t[4], t[5], t[6], t[7]};
    transpose4(low);
    transpose4(high);
    const float32x4_t r[4][2] = {{low[0], high[0]}, {low[1], high[1]}, {low[2], high[2]}, {low[3], high[3]}};

    // The two 16-point results: even outputs from the sums' problem, odd
    // ones from neighbouring results of the differences' problem.
    float32x4_t odd[2], sums16[4], diffs16[4];
    neighbour_sums8(r[1], odd);
    interleave(r[0], odd, sums16);
    neighbour_sums8(r[3], odd);
    interleave(r[2], odd, diffs16);

    // The 32-point result the same way.
    float32x4_t odd32[4];
    neighbour_sums16(diffs16, odd32);
    interleave(sums16, odd32, out);
    interleave(sums16 + 2, odd32 + 2, out + 4);
}

// The lanes of v to p, p + stride, p + 2 stride, p + 3 stride.
inline void store_lanes(float32x4_t v, float* p, std::ptrdiff_t stride)
{
    vst1q_lane_f32(p, v, 0);
    vst1q_lane_f32(p + stride, v, 1);
    vst1q_lane_f32(p + 2 * stride, v, 2);
    vst1q_lane_f32(p + 3 * stride, v, 3);
}

}  // namespace

// out_a row r is X[16 - r] (r = 0..16), out_b row r is X[16 + r].
void synthesis_matrix_neon(float* out_a, float* out_b, const float* bands)
{
    float32x4_t x[8];
    transform32(bands, x);
    for (int i = 0; i < 4; ++i) store_lanes(x[4 + i], out_b + 16 * 4 * i, 16);
    vst1q_lane_f32(out_a, x[4], 0);
    for (int i = 0; i < 4; ++i) store_lanes(x[3 - i], out_a + 16 * (4 * i + 4), -16);
}

}  // namespace sonivo::synth_detail

#endif
