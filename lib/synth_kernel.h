// The synthesis block routine shared by every sample class and integer rate
// mode, and the per-class sample converters. Each class unit instantiates
// the templates for its converter; optimize.cpp collects the results into
// the routine table.
//
// Ring and window layout: a ring array holds 17 rows of 16 slots; a new
// time slot's matrixing goes into one column of each of the channel's two
// arrays, so nothing moves between calls. Window row m (32 floats) holds the
// 16 window taps m, m + 32, ..., m + 480 twice over, which makes every
// output sample one contiguous 16-tap dot product whatever the ring slot.
#pragma once

#include <cstdint>
#include <cstring>

#include "handle.h"

namespace sonivo::synth_detail {

// ---- Sample converters. Each takes a window sum y (32768 x the ISO
// synthesis) and returns 1 when the sample was clipped.

// Signed 16-bit: round to nearest with ties to even, then clip the rounded value.
struct S16 {
    using Sample = int16_t;
    explicit S16(const Handle*) {}
    int operator()(double y, Sample& out) const
    {
        // Adding and removing 1.5 * 2^52 rounds to an integer in the current
        // (nearest-even) rounding mode; large values keep their sign.
        constexpr double magic = 6755399441055744.0;
        const double r = (y + magic) - magic;
        const int clipped = (r > 32767.0) | (r < -32768.0);
        const double c = r > 32767.0 ? 32767.0 : (r >= -32768.0 ? r : -32768.0);
        out = Sample(c);
        return clipped;
    }
};

// Truncates toward zero to a 16-bit value, clipping on the unrounded sum.
inline int truncate_to_16(double y, int& v)
{
    const int clipped = (y > 32767.0) | (y < -32768.0);
    const double c = y > 32767.0 ? 32767.0 : (y >= -32768.0 ? y : -32768.0);
    v = int(c);
    return clipped;
}

// 8-bit: the truncated 16-bit value through conv16to8.
struct Eight {
    using Sample = unsigned char;
    const unsigned char* table;
    explicit Eight(const Handle* h) : table(h->syn.conv16to8) {}
    int operator()(double y, Sample& out) const
    {
        int v;
        const int clipped = truncate_to_16(y, v);
        out = table[v >> 3];
        return clipped;
    }
};

// Float: full scale 1.0, never clipped.
struct F32 {
    using Sample = float;
    explicit F32(const Handle*) {}
    int operator()(double y, Sample& out) const
    {
        out = float(y * (1.0 / 32768.0));
        return 0;
    }
};

// Signed 32-bit: y x 65536 truncated toward zero, clipping on the unrounded value.
struct S32 {
    using Sample = int32_t;
    explicit S32(const Handle*) {}
    int operator()(double y, Sample& out) const
    {
        const double z = y * 65536.0;
        const int clipped = (z > 2147483647.0) | (z < -2147483648.0);
        const double c = z > 2147483647.0 ? 2147483647.0 : (z >= -2147483648.0 ? z : -2147483648.0);
        out = Sample(c);
        return clipped;
    }
};

// ---- Window sums.

// The 16-tap dot products, accumulated in double precision (the products
// of two floats are exact in double). Four independent partial sums keep
// the additions from forming one long dependency chain and let the
// compiler put them in vector registers; `Dir` -1 reads the window
// backwards. The outer loop stays rolled so that the vectoriser works
// along the contiguous row instead of across the 32 output samples.
template <int Dir>
inline void partial_sums16(const float* w, const float* r, double lane[4])
{
    for (int l = 0; l < 4; ++l) lane[l] = 0.0;
#pragma GCC unroll 1
    for (int t = 0; t < 16; t += 4)
        for (int l = 0; l < 4; ++l) lane[l] += double(w[Dir * (t + l)]) * double(r[t + l]);
}

// Sum of w[t] * r[t] with alternating signs (+ for even t).
inline double alternating_dot16(const float* w, const float* r)
{
    double lane[4];
    partial_sums16<1>(w, r, lane);
    return (lane[0] + lane[2]) - (lane[1] + lane[3]);
}

// Sum of w[-t] * r[t]: the window row is read backwards.
inline double reversed_dot16(const float* w, const float* r)
{
    double lane[4];
    partial_sums16<-1>(w, r, lane);
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// Sum over even t of w[t] * r[t] (the middle sample has 8 taps).
inline double even_dot16(const float* w, const float* r)
{
    double lane[4];
    partial_sums16<1>(w, r, lane);
    return lane[0] + lane[2];
}

// Window sums of single 1:1 sample positions, for routines that compute
// only some of them: positions 0..15, the middle position 16, and 16 + m
// for m = 1..15.
inline double window_sum_first(const float* window, const float* ring, int s1, int k)
{
    return alternating_dot16(window + 16 - s1 + 32 * k, ring + 16 * k);
}

inline double window_sum_middle(const float* window, const float* ring, int s1)
{
    return even_dot16(window + 16 - s1 + 512, ring + 256);
}

inline double window_sum_last(const float* window, const float* ring, int s1, int m)
{
    // 0 - x rather than -x, so that silence gives +0.0 in float output.
    return 0.0 - reversed_dot16(window + 528 + s1 - 32 * m - 1, ring + 16 * (16 - m));
}

// The window sums of the 1:1 samples 0, Step, 2 x Step, ... (32 / Step of
// them) from ring array `ring` read with odd slot s1.
template <int Step>
inline void window_sums(const float* window, const float* ring, int s1, double* y)
{
    int j = 0;
    for (int k = 0; k < 16; k += Step) y[j++] = window_sum_first(window, ring, s1, k);
    y[j++] = window_sum_middle(window, ring, s1);
    for (int m = Step; m < 16; m += Step) y[j++] = window_sum_last(window, ring, s1, m);
}

inline void apply_equalizer(float* bands, const float* gain)
{
    for (int k = 0; k < 32; ++k) bands[k] *= gain[k];
}

// ---- The routines.

// The ring array the window sums of a time slot read, and its odd slot.
struct RingRead {
    const float* ring;
    int s1;
};

// The part every block routine shares: equalizer, ring step (channel 0
// only) and matrixing of the bands into this channel's rings.
inline RingRead synth_step_rings(float* bands, int channel, Handle* h)
{
    SynthState& st = h->syn;
    if (h->eq_active) apply_equalizer(bands, h->eq_gain[channel]);
    if (channel == 0) st.ring_slot = (st.ring_slot - 1) & 15;
    const int s = st.ring_slot;
    float* a = st.rings[channel][0];
    float* b = st.rings[channel][1];
    if (s & 1) {
        synthesis_matrix(b + ((s + 1) & 15), a + s, bands);
        return {a, s};
    }
    synthesis_matrix(a + s, b + s + 1, bands);
    return {b, s + 1};
}

// One channel of one time slot: equalizer, ring step, matrixing, window
// sums and conversion into the interleaved output block.
template <int Step, class Convert>
int synth_block(float* bands, int channel, Handle* h, int advance)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    const RingRead rr = synth_step_rings(bands, channel, h);

    double y[count];
    window_sums<Step>(h->syn.window, rr.ring, rr.s1, y);

    Sample* out = reinterpret_cast<Sample*>(h->out.data + h->out.fill) + channel;
    const Convert convert(h);
    int clipped = 0;
    for (int j = 0; j < count; ++j) clipped += convert(y[j], out[2 * j]);
    if (advance) h->out.fill += 2 * count * sizeof(Sample);
    return clipped;
}

// Both channels through the installed block routine.
inline int synth_pair(float* left, float* right, Handle* h)
{
    const int clipped = h->syn.synth_block(left, 0, h, 0);
    return clipped + h->syn.synth_block(right, 1, h, 1);
}

// One output channel: synthesise into a scratch block, keep channel 0.
template <int Step, class Convert>
int synth_single(float* bands, Handle* h)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    alignas(16) Sample scratch[2 * count];

    unsigned char* const saved_data = h->out.data;
    const size_t saved_fill = h->out.fill;
    h->out.data = reinterpret_cast<unsigned char*>(scratch);
    h->out.fill = 0;
    const int clipped = h->syn.synth_block(bands, 0, h, 0);
    h->out.data = saved_data;
    h->out.fill = saved_fill;

    Sample* out = reinterpret_cast<Sample*>(h->out.data + h->out.fill);
    for (int j = 0; j < count; ++j) out[j] = scratch[2 * j];
    h->out.fill += count * sizeof(Sample);
    return clipped;
}

// Mono to stereo: synthesise the left channel, copy it to the right.
template <int Step, class Convert>
int synth_dup(float* bands, Handle* h)
{
    constexpr int count = 32 / Step;
    using Sample = typename Convert::Sample;
    const int clipped = h->syn.synth_block(bands, 0, h, 1);
    Sample* block = reinterpret_cast<Sample*>(h->out.data + h->out.fill) - 2 * count;
    for (int j = 0; j < count; ++j) block[2 * j + 1] = block[2 * j];
    return clipped;
}

// The generic routines of one sample class, by integer rate mode 0..2.
struct ClassRoutines {
    SynthBlockFn block[3];
    SynthMonoFn dup[3];
    SynthMonoFn single[3];
};

template <class Convert>
constexpr ClassRoutines class_routines()
{
    return {
        {synth_block<1, Convert>, synth_block<2, Convert>, synth_block<4, Convert>},
        {synth_dup<1, Convert>, synth_dup<2, Convert>, synth_dup<4, Convert>},
        {synth_single<1, Convert>, synth_single<2, Convert>, synth_single<4, Convert>},
    };
}

}  // namespace sonivo::synth_detail

namespace sonivo {

// Matrixing factors 0.5 / cos(pi (2k + 1) / 2N) of the fast cosine transform
// of size N (32, 16, 8, 4, 2), built at library initialisation.
extern float synth_cosines_32[16];
extern float synth_cosines_16[8];
extern float synth_cosines_8[4];
extern float synth_cosines_4[2];
extern float synth_cosines_2[1];

// The generic routines of each class, defined in the class units.
extern const synth_detail::ClassRoutines synth_s16_routines;
extern const synth_detail::ClassRoutines synth_8bit_routines;
extern const synth_detail::ClassRoutines synth_float_routines;
extern const synth_detail::ClassRoutines synth_s32_routines;

}  // namespace sonivo
