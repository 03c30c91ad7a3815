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
template <>
SONIVO_AVX2 void Avx2FloatSums<1>::run(const SynthState& st, const float* ring, int s1, double* y)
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
        const __m256 sums = lane_sums8(a);
        _mm256_storeu_pd(y + 8 * g, _mm256_cvtps_pd(_mm256_castps256_ps128(sums)));
        _mm256_storeu_pd(y + 8 * g + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(sums, 1)));
    }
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
    synth_detail::synth_pair_s16<1, synth_detail::Avx2FloatSums>,
    synth_detail::synth_pair_s16<2, synth_detail::Avx2FloatSums>,
    synth_detail::synth_pair_s16<4, synth_detail::Avx2FloatSums>,
};

constinit const SynthPairFn synth_avx2_s16_pairs[3] = {
    synth_detail::synth_pair_s16<1, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<2, synth_detail::Avx2Sums>,
    synth_detail::synth_pair_s16<4, synth_detail::Avx2Sums>,
};

}  // namespace sonivo

#endif
