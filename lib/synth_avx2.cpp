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
SONIVO_AVX2 __attribute__((flatten)) void Avx2Sums<Step>::run(const double* dot_window, const float* ring, int s1,
                                                              double* y)
{
    window_sums<Step, Avx2Taps>(dot_window, ring, s1, y);
}

template struct Avx2Sums<1>;
template struct Avx2Sums<2>;
template struct Avx2Sums<4>;

}  // namespace synth_detail

constinit const synth_detail::ClassRoutines synth_avx2_routines[4] = {
    synth_detail::class_routines<synth_detail::S16, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::Eight, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::F32, synth_detail::Avx2Sums>(),
    synth_detail::class_routines<synth_detail::S32, synth_detail::Avx2Sums>(),
};

constinit const SynthPairFn synth_avx2_s16_pairs[3] = {
    synth_detail::synth_pair_s16<1, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<2, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<4, synth_detail::Avx2Sums>,
};

}  // namespace sonivo

#endif
