// The NEON IMDCTs of Layer III: the transforms of layer3_hybrid (an 18- or
// 6-point DCT-IV through a 9-point FFT as 3 x 3, or a 3-point DFT, between
// two twiddle passes), one subband per lane. Complex products, the 3-point
// DFTs and the window-and-overlap step use fused multiply-adds: fewer
// instructions and one rounding less per product than the portable form.
//
// The post twiddles of the first half of the outputs are stored negated,
// which gives the negated transform values exactly where the window step
// needs them negated, so no separate negations are left.
#include "layer3_imdct_neon.h"

#if SONIVO_HAVE_NEON_IMDCT

#include <arm_neon.h>

#include <cmath>
#include <numbers>

#include "simd_neon.h"

namespace sonivo {

namespace {

struct Twiddle {
    float re, im;
};

// Four complex values, one per subband.
struct Cpx4 {
    float32x4_t re, im;
};

Twiddle dct18_pre[9], dct18_post_signed[9], fft9_twiddle[5];
Twiddle dct6_pre[3], dct6_post_signed[3];
constexpr float sin60 = 0.866025403784438646763723f;

Twiddle unit(double angle) { return {float(std::cos(angle)), float(std::sin(angle))}; }
Twiddle negated(Twiddle t) { return {-t.re, -t.im}; }

inline Cpx4 operator+(Cpx4 a, Cpx4 b) { return {vaddq_f32(a.re, b.re), vaddq_f32(a.im, b.im)}; }
inline Cpx4 operator-(Cpx4 a, Cpx4 b) { return {vsubq_f32(a.re, b.re), vsubq_f32(a.im, b.im)}; }
inline Cpx4 operator*(Cpx4 a, Twiddle b)
{
    return {vfmsq_n_f32(vmulq_n_f32(a.re, b.re), a.im, b.im), vfmaq_n_f32(vmulq_n_f32(a.re, b.im), a.im, b.re)};
}

// 3-point DFT (forward, e^{-2 pi i n k / 3}).
inline void dft3(Cpx4 a, Cpx4 b, Cpx4 c, Cpx4& x0, Cpx4& x1, Cpx4& x2)
{
    const Cpx4 s = b + c, d = b - c;
    x0 = a + s;
    const Cpx4 t = {vfmsq_n_f32(a.re, s.re, 0.5f), vfmsq_n_f32(a.im, s.im, 0.5f)};
    // t plus and minus -i sin60 (b - c).
    x1 = {vfmaq_n_f32(t.re, d.im, sin60), vfmsq_n_f32(t.im, d.re, sin60)};
    x2 = {vfmsq_n_f32(t.re, d.im, sin60), vfmaq_n_f32(t.im, d.re, sin60)};
}

// x[k] lane j = in[18 j + k] (k = 0..17): the four subbands' values by position.
inline void load_four_subbands(const float* in, float32x4_t x[18])
{
    for (int c = 0; c < 16; c += 4) {
        float32x4_t r[4];
        for (int j = 0; j < 4; ++j) r[j] = vld1q_f32(in + 18 * j + c);
        neon::transpose4(r);
        for (int j = 0; j < 4; ++j) x[c + j] = r[j];
    }
    float32x2_t tail[4];
    for (int j = 0; j < 4; ++j) tail[j] = vld1_f32(in + 18 * j + 16);
    x[16] = vcombine_f32(vtrn1_f32(tail[0], tail[1]), vtrn1_f32(tail[2], tail[3]));
    x[17] = vcombine_f32(vtrn2_f32(tail[0], tail[1]), vtrn2_f32(tail[2], tail[3]));
}

// 18-point DCT-IV, X[k] = sum x[n] cos(pi/18 (n + 1/2)(k + 1/2)): hands
// emit(k, t) the value t = -X[k] for k < 9 and t = X[k] from 9 on, each as
// soon as it is known, so that few values wait in registers.
template <class Emit>
inline void dct4_18(const float32x4_t* x, Emit&& emit)
{
    // 9-point FFT as 3 x 3: columns (of the pre-twiddled input), twiddles, rows.
    auto input = [&](int n) { return Cpx4{x[2 * n], x[17 - 2 * n]} * dct18_pre[n]; };
    Cpx4 a[3][3];
#pragma GCC unroll 3
    for (int b = 0; b < 3; ++b) dft3(input(b), input(3 + b), input(6 + b), a[b][0], a[b][1], a[b][2]);
    a[1][1] = a[1][1] * fft9_twiddle[1];
    a[1][2] = a[1][2] * fft9_twiddle[2];
    a[2][1] = a[2][1] * fft9_twiddle[2];
    a[2][2] = a[2][2] * fft9_twiddle[4];
#pragma GCC unroll 3
    for (int k1 = 0; k1 < 3; ++k1) {
        Cpx4 V[3];
        dft3(a[0][k1], a[1][k1], a[2][k1], V[0], V[1], V[2]);
#pragma GCC unroll 3
        for (int k2 = 0; k2 < 3; ++k2) {
            const int k = k1 + 3 * k2;
            const Cpx4 w = V[k2] * dct18_post_signed[k];
            emit(2 * k, w.re);
            emit(17 - 2 * k, w.im);
        }
    }
}

// 6-point DCT-IV of short window w (values at 3 k + w), with t[k] = -X[k]
// for k < 3 and t[k] = X[k] from 3 on.
inline void dct4_6(const float32x4_t* x, int w, float32x4_t* t)
{
    Cpx4 v[3];
    for (int n = 0; n < 3; ++n) v[n] = Cpx4{x[w + 6 * n], x[w + 15 - 6 * n]} * dct6_pre[n];
    Cpx4 V[3];
    dft3(v[0], v[1], v[2], V[0], V[1], V[2]);
    for (int k = 0; k < 3; ++k) {
        const Cpx4 u = V[k] * dct6_post_signed[k];
        t[2 * k] = u.re;
        t[5 - 2 * k] = u.im;
    }
}

// Value i (0..11) of a windowed 12-point IMDCT from its DCT-IV t (signs as
// dct4_6 leaves them): acc plus it, and it alone.
inline float32x4_t plus_short_value(float32x4_t acc, const float32x4_t* t, const float32x4_t* win, int i)
{
    if (i < 3) return vfmaq_f32(acc, t[i + 3], win[i]);
    if (i < 6) return vfmsq_f32(acc, t[8 - i], win[i]);
    return vfmaq_f32(acc, t[i < 9 ? 8 - i : i - 9], win[i]);
}
inline float32x4_t short_value(const float32x4_t* t, const float32x4_t* win, int i)
{
    if (i < 3) return vmulq_f32(t[i + 3], win[i]);
    if (i < 6) return vnegq_f32(vmulq_f32(t[8 - i], win[i]));
    return vmulq_f32(t[i < 9 ? 8 - i : i - 9], win[i]);
}

}  // namespace

void layer3_init_imdct_neon_tables()
{
    constexpr double pi = std::numbers::pi;
    for (int n = 0; n < 9; ++n) {
        dct18_pre[n] = unit(-pi * (n + 0.25) / 18);
        const Twiddle post = unit(-pi * n / 18);
        dct18_post_signed[n] = n < 5 ? negated(post) : post;
    }
    for (int k = 0; k < 5; ++k) fft9_twiddle[k] = unit(-2 * pi * k / 9);
    for (int n = 0; n < 3; ++n) {
        dct6_pre[n] = unit(-pi * (n + 0.25) / 6);
        const Twiddle post = unit(-pi * n / 6);
        dct6_post_signed[n] = n < 2 ? negated(post) : post;
    }
}

void layer3_imdct36_neon_x4(const float* in, const float* prev, float* next, const float* window, float* out)
{
    float32x4_t x[18];
    load_four_subbands(in, x);
    auto win = [&](int i) { return vld1q_f32(window + 4 * i); };
    auto previous = [&](int s) { return vld1q_f32(prev + 4 * s); };
    // Value k of the transform goes to two output time slots (k from 9 on)
    // or to two slots of the next overlap.
    dct4_18(x, [&](int k, float32x4_t t) {
        if (k >= 9) {
            vst1q_f32(out + 32 * (k - 9), vfmaq_f32(previous(k - 9), t, win(k - 9)));
            vst1q_f32(out + 32 * (26 - k), vfmsq_f32(previous(26 - k), t, win(26 - k)));
        } else {
            vst1q_f32(next + 4 * (8 - k), vmulq_f32(t, win(26 - k)));
            vst1q_f32(next + 4 * (k + 9), vmulq_f32(t, win(27 + k)));
        }
    });
}

void layer3_imdct12_neon_x4(const float* in, const float* prev, float* next, const float* window, float* out)
{
    float32x4_t x[18], t[3][6], win[12];
    load_four_subbands(in, x);
    for (int w = 0; w < 3; ++w) dct4_6(x, w, t[w]);
    for (int i = 0; i < 12; ++i) win[i] = vld1q_f32(window + 4 * i);
    auto previous = [&](int s) { return vld1q_f32(prev + 4 * s); };
#pragma GCC unroll 6
    for (int s = 0; s < 6; ++s) vst1q_f32(out + 32 * s, previous(s));
#pragma GCC unroll 6
    for (int s = 6; s < 12; ++s) vst1q_f32(out + 32 * s, plus_short_value(previous(s), t[0], win, s - 6));
#pragma GCC unroll 6
    for (int s = 12; s < 18; ++s)
        vst1q_f32(out + 32 * s, plus_short_value(plus_short_value(previous(s), t[0], win, s - 6), t[1], win, s - 12));
#pragma GCC unroll 6
    for (int s = 0; s < 6; ++s) vst1q_f32(next + 4 * s, plus_short_value(short_value(t[2], win, s), t[1], win, s + 6));
#pragma GCC unroll 6
    for (int s = 6; s < 12; ++s) vst1q_f32(next + 4 * s, short_value(t[2], win, s));
    for (int s = 12; s < 18; ++s) vst1q_f32(next + 4 * s, vdupq_n_f32(0.0f));
}

}  // namespace sonivo

#endif
