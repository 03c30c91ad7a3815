// Layer III spectral reconstruction after Huffman decoding: MS and intensity
// stereo, alias reduction and the hybrid filterbank (IMDCT, windowing,
// overlap-add), producing 18 time slots of 32 subband samples per granule.
//
// The IMDCTs are computed through a DCT-IV of half their length (18 or 6
// points), which in turn runs as a complex FFT of a quarter of the length
// (9 points as 3 x 3, or 3 points) between two twiddle passes. The windows
// are the plain standard windows; odd subbands use copies with the odd
// entries negated, which performs the frequency inversion of their odd time
// samples.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "layer3.h"
#include "tables.h"
#include "layer3_hybrid.h"
#include "layer3_imdct_neon.h"

namespace sonivo {

namespace {

constexpr double pi = std::numbers::pi;

// ---- Static tables ---------------------------------------------------------

float alias_cs[8], alias_ca[8];

// [block type][36]; type 2 uses the first 12 entries. [0] plain, [1] with
// the odd entries negated.
float windows[2][4][36];

// Intensity ratios [family][with MS][position][left, right]: family 0 the
// MPEG-1 tangent ratios, 1 and 2 the lower-rate ratios of base 2^(-1/4) and
// 2^(-1/2). `intensity_skip` marks positions that leave a band untouched.
float intensity_ratios[3][2][32][2];
bool intensity_skip[3][32];

// Complex values of one lane (float) or of four subbands at once (F4).
using F4 = float __attribute__((vector_size(16)));

template <class T>
struct CpxT {
    T re, im;
};
using Cpx = CpxT<float>;

// The long windows for four subbands at once, starting with an even one.
F4 windows_x4[4][36];

template <class T>
[[gnu::always_inline]] inline CpxT<T> operator+(CpxT<T> a, CpxT<T> b)
{
    return {a.re + b.re, a.im + b.im};
}
template <class T>
[[gnu::always_inline]] inline CpxT<T> operator-(CpxT<T> a, CpxT<T> b)
{
    return {a.re - b.re, a.im - b.im};
}
template <class T>
[[gnu::always_inline]] inline CpxT<T> operator*(CpxT<T> a, Cpx b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class T>
[[gnu::always_inline]] inline CpxT<T> scale(CpxT<T> a, float s)
{
    return {a.re * s, a.im * s};
}

Cpx unit(double angle) { return {float(std::cos(angle)), float(std::sin(angle))}; }

// Twiddles of the 18-point DCT-IV (pre, post) and of its 9-point FFT.
Cpx dct18_pre[9], dct18_post[9], fft9_twiddle[5];
Cpx dct6_pre[3], dct6_post[3];
constexpr float sin60 = 0.866025403784438646763723f;

void init_windows()
{
    float(*w)[36] = windows[0];
    for (int i = 0; i < 36; ++i) w[0][i] = float(std::sin(pi / 36 * (i + 0.5)));
    for (int i = 0; i < 18; ++i) w[1][i] = w[0][i];
    for (int i = 18; i < 24; ++i) w[1][i] = 1.0f;
    for (int i = 24; i < 30; ++i) w[1][i] = float(std::sin(pi / 12 * (i - 18 + 0.5)));
    for (int i = 30; i < 36; ++i) w[1][i] = 0.0f;
    for (int i = 0; i < 6; ++i) w[3][i] = 0.0f;
    for (int i = 6; i < 12; ++i) w[3][i] = float(std::sin(pi / 12 * (i - 6 + 0.5)));
    for (int i = 12; i < 18; ++i) w[3][i] = 1.0f;
    for (int i = 18; i < 36; ++i) w[3][i] = w[0][i];
    for (int i = 0; i < 12; ++i) w[2][i] = float(std::sin(pi / 12 * (i + 0.5)));
    for (int i = 12; i < 36; ++i) w[2][i] = 0.0f;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i) windows[1][t][i] = (i & 1) ? -w[t][i] : w[t][i];
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i)
            windows_x4[t][i] = F4{windows[0][t][i], windows[1][t][i], windows[0][t][i], windows[1][t][i]};
}

void init_intensity()
{
    const double sqrt2 = std::numbers::sqrt2;
    for (int p = 0; p < 32; ++p) {
        // tan(p pi / 12) / (1 + tan) written with sine and cosine, so that
        // p = 6 gives (1, 0) exactly; p = 9 has no ratio (1 + tan = 0).
        double s = std::sin(p * pi / 12), c = std::cos(p * pi / 12);
        double d = s + c;
        intensity_skip[0][p] = p == 7 || p >= 16 || std::fabs(d) < 1e-9;
        double left = intensity_skip[0][p] ? 1.0 : s / d, right = intensity_skip[0][p] ? 0.0 : c / d;
        intensity_ratios[0][0][p][0] = float(left);
        intensity_ratios[0][0][p][1] = float(right);
        intensity_ratios[0][1][p][0] = float(left * sqrt2);
        intensity_ratios[0][1][p][1] = float(right * sqrt2);
    }
    for (int family = 1; family <= 2; ++family) {
        const double base = family == 1 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
        for (int p = 0; p < 32; ++p) {
            double left = 1.0, right = 1.0;
            if (p & 1)
                left = std::pow(base, (p + 1) / 2);
            else if (p > 0)
                right = std::pow(base, p / 2);
            intensity_skip[family][p] = p == 7;
            intensity_ratios[family][0][p][0] = float(left);
            intensity_ratios[family][0][p][1] = float(right);
            intensity_ratios[family][1][p][0] = float(left * sqrt2);
            intensity_ratios[family][1][p][1] = float(right * sqrt2);
        }
    }
}

void init_transforms()
{
    for (int n = 0; n < 9; ++n) {
        dct18_pre[n] = unit(-pi * (n + 0.25) / 18);
        dct18_post[n] = unit(-pi * n / 18);
    }
    for (int k = 0; k < 5; ++k) fft9_twiddle[k] = unit(-2 * pi * k / 9);
    for (int n = 0; n < 3; ++n) {
        dct6_pre[n] = unit(-pi * (n + 0.25) / 6);
        dct6_post[n] = unit(-pi * n / 6);
    }
}

// ---- Transforms ------------------------------------------------------------

// 3-point DFT (forward, e^{-2 pi i n k / 3}).
template <class T>
[[gnu::always_inline]] inline void dft3(CpxT<T> a, CpxT<T> b, CpxT<T> c, CpxT<T>& x0, CpxT<T>& x1, CpxT<T>& x2)
{
    CpxT<T> s = b + c;
    CpxT<T> d = b - c;
    x0 = a + s;
    CpxT<T> t = a - scale(s, 0.5f);
    CpxT<T> r = {d.im * sin60, -d.re * sin60};  // -i sin60 (b - c)
    x1 = t + r;
    x2 = t - r;
}

// 18-point DCT-IV: X[k] = sum x[n] cos(pi/18 (n + 1/2)(k + 1/2)).
template <class T>
[[gnu::always_inline]] inline void dct4_18(const T* x, T* out)
{
    CpxT<T> v[9];
    for (int n = 0; n < 9; ++n) v[n] = CpxT<T>{x[2 * n], x[17 - 2 * n]} * dct18_pre[n];
    // 9-point FFT as 3 x 3: columns, twiddles, rows.
    CpxT<T> a[3][3];
    for (int b = 0; b < 3; ++b) dft3(v[b], v[3 + b], v[6 + b], a[b][0], a[b][1], a[b][2]);
    a[1][1] = a[1][1] * fft9_twiddle[1];
    a[1][2] = a[1][2] * fft9_twiddle[2];
    a[2][1] = a[2][1] * fft9_twiddle[2];
    a[2][2] = a[2][2] * fft9_twiddle[4];
    CpxT<T> V[9];
    for (int k1 = 0; k1 < 3; ++k1) dft3(a[0][k1], a[1][k1], a[2][k1], V[k1], V[k1 + 3], V[k1 + 6]);
    for (int k = 0; k < 9; ++k) {
        CpxT<T> w = V[k] * dct18_post[k];
        out[2 * k] = w.re;
        out[17 - 2 * k] = -w.im;
    }
}

// 6-point DCT-IV of line k of one short window (values at 3k).
inline void dct4_6(const float* x, float* out)
{
    Cpx v[3];
    for (int n = 0; n < 3; ++n) v[n] = Cpx{x[3 * 2 * n], x[3 * (5 - 2 * n)]} * dct6_pre[n];
    Cpx V[3];
    dft3(v[0], v[1], v[2], V[0], V[1], V[2]);
    for (int k = 0; k < 3; ++k) {
        Cpx w = V[k] * dct6_post[k];
        out[2 * k] = w.re;
        out[5 - 2 * k] = -w.im;
    }
}

// Three 12-point IMDCTs of one short-block subband, windowed, placed at
// offsets 6, 12 and 18 of the 36-value block and overlap-added.
void short_block(const float* in, const float* prev, float* next, const float* win, float* out)
{
    float z[3][12];
    for (int w = 0; w < 3; ++w) {
        float t[6];
        dct4_6(in + w, t);
        for (int i = 0; i < 3; ++i) z[w][i] = t[i + 3] * win[i];
        for (int i = 3; i < 9; ++i) z[w][i] = -t[8 - i] * win[i];
        for (int i = 9; i < 12; ++i) z[w][i] = -t[i - 9] * win[i];
    }
    for (int s = 0; s < 6; ++s) out[32 * s] = prev[overlap_step * s];
    for (int s = 6; s < 12; ++s) out[32 * s] = prev[overlap_step * s] + z[0][s - 6];
    for (int s = 12; s < 18; ++s) out[32 * s] = prev[overlap_step * s] + z[0][s - 6] + z[1][s - 12];
    for (int s = 0; s < 6; ++s) next[overlap_step * s] = z[1][s + 6] + z[2][s];
    for (int s = 6; s < 12; ++s) next[overlap_step * s] = z[2][s];
    for (int s = 12; s < 18; ++s) next[overlap_step * s] = 0.0f;
}

// The 36-point transform of four consecutive subbands (the first one even)
// at once: the same arithmetic as layer3_imdct36 in four lanes, so that a
// time slot's four outputs are one store.
void imdct36_x4(const float* in, const float* prev, float* next, const F4* win, float* out)
{
    F4 x[18], t[18];
    for (int n = 0; n < 18; ++n) x[n] = F4{in[n], in[18 + n], in[36 + n], in[54 + n]};
    dct4_18(x, t);
    // The overlap of the four subbands is interleaved: time slot s of all
    // four is one vector.
    auto previous = [&](int s) {
        F4 v;
        std::memcpy(&v, prev + 4 * s, sizeof v);
        return v;
    };
    auto store_next = [&](int s, F4 v) { std::memcpy(next + 4 * s, &v, sizeof v); };
    for (int s = 0; s < 9; ++s) {
        F4 o = previous(s) + t[s + 9] * win[s];
        std::memcpy(out + 32 * s, &o, sizeof o);
    }
    for (int s = 9; s < 18; ++s) {
        F4 o = previous(s) - t[26 - s] * win[s];
        std::memcpy(out + 32 * s, &o, sizeof o);
    }
    for (int s = 0; s < 9; ++s) store_next(s, -t[8 - s] * win[18 + s]);
    for (int s = 9; s < 18; ++s) store_next(s, -t[s - 9] * win[18 + s]);
}

#if defined(__x86_64__) && !defined(SONIVO_PORTABLE) && !defined(SONIVO_NO_AVX2)
#define SONIVO_HAVE_AVX2_IMDCT 1
#include <immintrin.h>

using F8 = float __attribute__((vector_size(32)));

// x[k] lane j = in[18 j + k] for k, j = 0..7: eight values of eight
// subbands, one vector per position.
__attribute__((target("avx2,fma"))) inline void transpose8x8(const float* in, F8* x)
{
    __m256 r[8], t[8];
    for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(in + 18 * j);
    for (int j = 0; j < 8; j += 2) {
        t[j] = _mm256_unpacklo_ps(r[j], r[j + 1]);
        t[j + 1] = _mm256_unpackhi_ps(r[j], r[j + 1]);
    }
    for (int j = 0; j < 8; j += 4) {
        r[j] = _mm256_shuffle_ps(t[j], t[j + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm256_permute2f128_ps(r[k], r[k + 4], 0x20);
        x[k + 4] = _mm256_permute2f128_ps(r[k], r[k + 4], 0x31);
    }
}

// imdct36_x4 for eight consecutive subbands (the first a multiple of 4),
// with AVX: the same arithmetic in eight lanes. The overlap memory holds
// them as two groups of four.
__attribute__((target("avx2,fma"))) void imdct36_x8(const float* in, const float* prev, float* next, const F4* win4,
                                                    float* out)
{
    F8 x[18], t[18], win[36];
    transpose8x8(in, x);
    transpose8x8(in + 8, x + 8);
    for (int n = 16; n < 18; ++n)
        x[n] = F8{in[n], in[18 + n], in[36 + n], in[54 + n], in[72 + n], in[90 + n], in[108 + n], in[126 + n]};
    for (int i = 0; i < 36; ++i) {
        std::memcpy(&win[i], &win4[i], sizeof(F4));
        std::memcpy(reinterpret_cast<float*>(&win[i]) + 4, &win4[i], sizeof(F4));
    }
    dct4_18(x, t);
    constexpr int group = 18 * overlap_step;  // the second group of four
    F8 o[18];
    for (int s = 0; s < 18; ++s) {
        std::memcpy(&o[s], prev + 4 * s, sizeof(F4));
        std::memcpy(reinterpret_cast<float*>(&o[s]) + 4, prev + group + 4 * s, sizeof(F4));
    }
    for (int s = 0; s < 9; ++s) o[s] += t[s + 9] * win[s];
    for (int s = 9; s < 18; ++s) o[s] -= t[26 - s] * win[s];
    for (int s = 0; s < 18; ++s) std::memcpy(out + 32 * s, &o[s], sizeof o[s]);
    F8 n[18];
    for (int s = 0; s < 9; ++s) n[s] = -t[8 - s] * win[18 + s];
    for (int s = 9; s < 18; ++s) n[s] = -t[s - 9] * win[18 + s];
    for (int s = 0; s < 18; ++s) {
        std::memcpy(next + 4 * s, &n[s], sizeof(F4));
        std::memcpy(next + group + 4 * s, reinterpret_cast<const float*>(&n[s]) + 4, sizeof(F4));
    }
}
#endif

// A subband above the active ones: only the previous overlap moves out.
void idle_subband(const float* prev, float* next, float* out)
{
    for (int s = 0; s < 18; ++s) {
        out[32 * s] = prev[overlap_step * s];
        next[overlap_step * s] = 0.0f;
    }
}

}  // namespace

void layer3_imdct36(const float* in, const float* prev, float* next, const float* win, float* out)
{
    float t[18];
    dct4_18(in, t);
    for (int s = 0; s < 9; ++s) out[32 * s] = prev[overlap_step * s] + t[s + 9] * win[s];
    for (int s = 9; s < 18; ++s) out[32 * s] = prev[overlap_step * s] - t[26 - s] * win[s];
    for (int s = 0; s < 9; ++s) next[overlap_step * s] = -t[8 - s] * win[18 + s];
    for (int s = 9; s < 18; ++s) next[overlap_step * s] = -t[s - 9] * win[18 + s];
}

void layer3_init_hybrid_tables()
{
    static const double k[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        double d = std::sqrt(1.0 + k[i] * k[i]);
        alias_cs[i] = float(1.0 / d);
        alias_ca[i] = float(k[i] / d);
    }
    init_windows();
    init_intensity();
    init_transforms();
#if SONIVO_HAVE_NEON_IMDCT
    layer3_init_imdct_neon_tables();
#endif
}

void layer3_ms_stereo(float (*spectrum)[576], int active_subbands)
{
    float* l = spectrum[0];
    float* r = spectrum[1];
    const int n = 18 * active_subbands;
    for (int i = 0; i < n; ++i) {
        float a = l[i], b = r[i];
        l[i] = a + b;
        r[i] = a - b;
    }
}

void layer3_intensity_stereo(float (*spectrum)[576], const int* sf, const GranuleInfo& gi, int ms_stereo, int lsf,
                             int rate_index)
{
    const int family = lsf ? 1 + (gi.scalefac_compress & 1) : 0;
    const float(*ratio)[2] = intensity_ratios[family][ms_stereo ? 1 : 0];
    const bool* skip = intensity_skip[family];
    const int16_t* lb = tables::band_long[rate_index];
    const int16_t* sb = tables::band_short[rate_index];
    float* left = spectrum[0];
    float* right = spectrum[1];
    auto process = [&](int position, int first, int count, int step) {
        const int p = position & 31;
        if (skip[p]) return;
        const float fl = ratio[p][0], fr = ratio[p][1];
        for (int i = 0, line = first; i < count; ++i, line += step) {
            float v = left[line];
            left[line] = v * fl;
            right[line] = v * fr;
        }
    };

    if (gi.block_type == 2) {
        const int long_bands = gi.mixed_block_flag ? layer3_mixed_long_bands(rate_index) : 0;
        // Index of short band `b` window `w` in the scale factors: the long
        // part comes first, then short bands from 3 (mixed) or 0.
        const int offset = gi.mixed_block_flag ? long_bands - 9 : 0;
        bool long_part = gi.mixed_block_flag != 0;
        for (int w = 0; w < 3; ++w) {
            int band = gi.last_band_short[w];
            if (band > 3) long_part = false;
            for (; band < 12; ++band) process(sf[3 * band + w + offset], 3 * sb[band] + w, sb[band + 1] - sb[band], 3);
            // The last band has no position of its own and uses band 11's,
            // unless the channel carries its own values there.
            if (gi.last_band_short[w] <= 12) process(sf[33 + w + offset], 3 * sb[12] + w, sb[13] - sb[12], 3);
        }
        if (long_part)
            for (int band = gi.last_band_long; band < long_bands; ++band)
                process(sf[band], lb[band], lb[band + 1] - lb[band], 1);
        return;
    }
    int band = gi.last_band_long;
    if (band > 21) return;
    for (; band < 21; ++band) process(sf[band], lb[band], lb[band + 1] - lb[band], 1);
    process(sf[20], lb[21], lb[22] - lb[21], 1);
}

void layer3_alias_reduce_reference(float* x, const GranuleInfo& gi)
{
    int boundaries = gi.active_subbands - 1;
    if (gi.block_type == 2) boundaries = gi.mixed_block_flag ? 1 : 0;
    for (int b = 1; b <= boundaries; ++b) {
        float* up = x + 18 * b - 1;
        float* down = x + 18 * b;
        for (int i = 0; i < 8; ++i) {
            float u = up[-i], d = down[i];
            up[-i] = u * alias_cs[i] - d * alias_ca[i];
            down[i] = d * alias_cs[i] + u * alias_ca[i];
        }
    }
}

// The butterflies of one boundary, four at a time: the four values above the
// boundary read backwards against the four below, with the same products
// and sums as one at a time.
void layer3_alias_reduce(float* x, const GranuleInfo& gi)
{
    int boundaries = gi.active_subbands - 1;
    if (gi.block_type == 2) boundaries = gi.mixed_block_flag ? 1 : 0;
    F4 cs[2], ca[2];
    std::memcpy(cs, alias_cs, sizeof cs);
    std::memcpy(ca, alias_ca, sizeof ca);
    auto load = [](const float* p) {
        F4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto reversed = [](F4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); };
    for (int b = 1; b <= boundaries; ++b) {
        float* edge = x + 18 * b;
        for (int q = 0; q < 2; ++q) {
            float* up_at = edge - 4 * (q + 1);  // up[-4q - 3 .. -4q] in memory order
            float* down_at = edge + 4 * q;
            const F4 u = reversed(load(up_at)), d = load(down_at);
            const F4 new_up = u * cs[q] - d * ca[q];
            const F4 new_down = d * cs[q] + u * ca[q];
            const F4 up_stored = reversed(new_up);
            std::memcpy(up_at, &up_stored, sizeof up_stored);
            std::memcpy(down_at, &new_down, sizeof new_down);
        }
    }
}

void layer3_hybrid(Layer3State& l3, [[maybe_unused]] int decoder_type, float* spectrum, float (*slots)[32], int channel,
                   const GranuleInfo& gi)
{
    const int k = l3.hybrid_slot[channel];
    const float* prev = l3.hybrid_block[channel][k];
    float* next = l3.hybrid_block[channel][1 - k];
    l3.hybrid_slot[channel] = 1 - k;
    const Imdct36Fn imdct36 = l3.imdct36 ? l3.imdct36 : layer3_imdct36;
    float* out = slots[0];
    const int active = std::min(gi.active_subbands, 32);

    int sb = 0;
    if (gi.mixed_block_flag) {
        imdct36(spectrum, prev, next, windows[0][0], out);
        imdct36(spectrum + 18, prev + layer3_overlap_index(1, 0), next + layer3_overlap_index(1, 0), windows[1][0],
                out + 1);
        sb = 2;
    }
    if (gi.block_type == 2) {
        for (; sb < active; sb += 2) {
            const int at = layer3_overlap_index(sb, 0), odd = layer3_overlap_index(sb + 1, 0);
#if SONIVO_HAVE_NEON_IMDCT
            // The NEON decoder takes a whole group of four at once.
            if (decoder_type == DECODER_NEON && sb % 4 == 0 && sb + 2 < active) {
                layer3_imdct12_neon_x4(spectrum + 18 * sb, prev + at, next + at,
                                       reinterpret_cast<const float*>(windows_x4[2]), out + sb);
                sb += 2;
                continue;
            }
#endif
            short_block(spectrum + 18 * sb, prev + at, next + at, windows[0][2], out + sb);
            short_block(spectrum + 18 * sb + 18, prev + odd, next + odd, windows[1][2], out + sb + 1);
        }
    } else {
        const int bt = gi.block_type & 3;
        // Subbands go in pairs; four at a time with the portable transform.
        const int end = (active + 1) & ~1;
        auto pair = [&](int sb) {
            const int at = layer3_overlap_index(sb, 0), odd = layer3_overlap_index(sb + 1, 0);
            imdct36(spectrum + 18 * sb, prev + at, next + at, windows[0][bt], out + sb);
            imdct36(spectrum + 18 * sb + 18, prev + odd, next + odd, windows[1][bt], out + sb + 1);
        };
        // After a mixed block's first two subbands, one pair reaches a
        // group of four (the overlap memory's interleaving).
        if (sb % 4 && sb < active) {
            pair(sb);
            sb += 2;
        }
#if SONIVO_HAVE_AVX2_IMDCT
        // The AVX decoder takes eight subbands at a time.
        if (imdct36 == layer3_imdct36 && decoder_type == DECODER_AVX)
            for (; sb + 8 <= end; sb += 8)
                imdct36_x8(spectrum + 18 * sb, prev + layer3_overlap_index(sb, 0), next + layer3_overlap_index(sb, 0),
                           windows_x4[bt], out + sb);
#endif
#if SONIVO_HAVE_NEON_IMDCT
        if (imdct36 == layer3_imdct36 && decoder_type == DECODER_NEON)
            for (; sb + 4 <= end; sb += 4)
                layer3_imdct36_neon_x4(spectrum + 18 * sb, prev + layer3_overlap_index(sb, 0),
                                       next + layer3_overlap_index(sb, 0),
                                       reinterpret_cast<const float*>(windows_x4[bt]), out + sb);
#endif
        if (imdct36 == layer3_imdct36)
            for (; sb + 4 <= end; sb += 4)
                imdct36_x4(spectrum + 18 * sb, prev + layer3_overlap_index(sb, 0), next + layer3_overlap_index(sb, 0),
                           windows_x4[bt], out + sb);
        for (; sb < active; sb += 2) pair(sb);
    }
    for (; sb < 32; ++sb)
        idle_subband(prev + layer3_overlap_index(sb, 0), next + layer3_overlap_index(sb, 0), out + sb);
}

}  // namespace sonivo
