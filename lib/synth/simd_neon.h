// Small NEON helpers shared by the aarch64 kernels.
#pragma once

#if defined(__aarch64__) && !defined(SONIVO_PORTABLE)

#include <arm_neon.h>

namespace sonivo::neon {

// The 4x4 transpose of v[0..3]: lane j of v[i] becomes lane i of v[j].
inline void transpose4(float32x4_t v[4])
{
    const float32x4_t t0 = vtrn1q_f32(v[0], v[1]), t1 = vtrn2q_f32(v[0], v[1]);
    const float32x4_t t2 = vtrn1q_f32(v[2], v[3]), t3 = vtrn2q_f32(v[2], v[3]);
    auto low_pairs = [](float32x4_t a, float32x4_t b) {
        return vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
    };
    auto high_pairs = [](float32x4_t a, float32x4_t b) {
        return vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
    };
    v[0] = low_pairs(t0, t2);
    v[1] = low_pairs(t1, t3);
    v[2] = high_pairs(t0, t2);
    v[3] = high_pairs(t1, t3);
}

}  // namespace sonivo::neon

#endif
