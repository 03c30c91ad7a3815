// Matrixing of the synthesis filterbank and the signed 16-bit routines.
#include "synth_kernel.h"

namespace sonivo {

namespace {

template <int N>
constexpr const float* cosines_for()
{
    if constexpr (N == 32) return synth_cosines_32;
    else if constexpr (N == 16) return synth_cosines_16;
    else if constexpr (N == 8) return synth_cosines_8;
    else if constexpr (N == 4) return synth_cosines_4;
    else return synth_cosines_2;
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

}  // namespace

// With X the 32-point transform of the bands, V[i] = X[16 + i] for i < 16
// and -V[32 + r] = X[16 - r] for r = 0..16, which gives both columns.
void synthesis_matrix(float* out_a, float* out_b, const float* bands)
{
    float x[32];
    fast_dct<32>(bands, x);
    for (int r = 0; r <= 16; ++r) out_a[16 * r] = x[16 - r];
    for (int r = 0; r < 16; ++r) out_b[16 * r] = x[16 + r];
}

constinit const synth_detail::ClassRoutines synth_s16_routines = synth_detail::class_routines<synth_detail::S16>();

}  // namespace sonivo
