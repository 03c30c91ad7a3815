// The NEON engine of the window sums (aarch64), used by the "NEON"
// decoder: each 1:1 output is the 16-tap dot product of a float window row
// and a ring row in four lanes of single-precision fused multiply-adds,
// then added across the lanes.
#include "synth_kernel.h"

#if SONIVO_HAVE_NEON_SYNTH

#include <arm_neon.h>

namespace sonivo {

namespace synth_detail {

template <>
void NeonSums<1>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    const float* w = st.float_window + std::ptrdiff_t(15 - s1);
    for (int j = 0; j < 32; ++j) {
        const float* r = ring + 16 * ring_row_of(j);
        const float* wr = w + 32 * j;
        float32x4_t acc = vmulq_f32(vld1q_f32(wr), vld1q_f32(r));
        acc = vfmaq_f32(acc, vld1q_f32(wr + 4), vld1q_f32(r + 4));
        acc = vfmaq_f32(acc, vld1q_f32(wr + 8), vld1q_f32(r + 8));
        acc = vfmaq_f32(acc, vld1q_f32(wr + 12), vld1q_f32(r + 12));
        y[j] = double(vaddvq_f32(acc));
    }
}

template <>
void NeonSums<2>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    BaselineSums<2>::run(st, ring, s1, y);
}

template <>
void NeonSums<4>::run(const SynthState& st, const float* ring, int s1, double* y)
{
    BaselineSums<4>::run(st, ring, s1, y);
}

}  // namespace synth_detail

constinit const synth_detail::ClassRoutines synth_neon_routines[4] = {
    synth_detail::class_routines<synth_detail::S16, synth_detail::NeonSums>(),
    synth_detail::class_routines<synth_detail::Eight, synth_detail::NeonSums>(),
    synth_detail::class_routines<synth_detail::F32, synth_detail::NeonSums>(),
    synth_detail::class_routines<synth_detail::S32, synth_detail::NeonSums>(),
};

}  // namespace sonivo

#endif
