// Dither noise and the dithered 16-bit block routines.
#include <cstdint>
#include <cstring>

#include "synth_kernel.h"
#include "dither.h"

namespace sonivo {

namespace {

// The xorshift generator and the values made from it.
struct NoiseSource {
    static constexpr uint32_t seed = 2463534242u;
    uint32_t x = seed;

    // One step: a uniform value in [-0.5, 0.5).
    float uniform()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const uint32_t bits = (x >> 9) | 0x3F800000u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f - 1.5f;
    }
    float tpdf()
    {
        const float a = uniform();
        return a + uniform();
    }
};

// The 8th-order recursive high-pass filter over TPDF noise. The first lap
// outputs are dropped and the input restarts at the end of the table, so the
// end joins the start smoothly.
void highpass_tpdf(float* table, int count)
{
    const int lap = count > 200 ? 100 : count / 2;
    NoiseSource noise;
    double x[9] = {}, y[9] = {};
    for (int i = 0; i < count + lap; ++i) {
        if (i == count) noise = NoiseSource{};
        for (int k = 0; k < 8; ++k) {
            x[k] = x[k + 1];
            y[k] = y[k + 1];
        }
        x[8] = noise.tpdf() * 7.23162963749159e-08;
        y[8] = (x[0] + x[8]) - 8 * (x[1] + x[7]) + 28 * (x[2] + x[6]) - 56 * (x[3] + x[5]) + 70 * x[4] -
               0.6706204984 * y[0] - 5.3720827038 * y[1] - 19.086538248 * y[2] - 39.283160786 * y[3] -
               51.230898507 * y[4] - 43.359013578 * y[5] - 23.263230532 * y[6] - 7.237012205 * y[7];
        if (i >= lap) table[i - lap] = float(3 * y[8]);
    }
}

constexpr double round_magic = 6755399441055744.0;  // 1.5 x 2^52: adds and removes to round to even

// The noise window of this channel's call: channel 1 reuses channel 0's.
const float* noise_window(SynthTarget& t, int channel)
{
    int& pos = t.syn.dither_pos;
    if (channel == 1) pos -= 32;
    if (pos < 0 || dither_noise_size - pos <= 31) pos = 0;
    return t.syn.dither_noise.get() + pos;
}

template <int Step>
int synth_block_dither(float* bands, int channel, SynthTarget& t, int advance)
{
    constexpr int count = 32 / Step;
    const synth_detail::RingRead rr = synth_detail::synth_step_rings(bands, channel, t);
    alignas(16) double y[count];
    synth_detail::BaselineSums<Step>::run(t.syn, rr.ring, rr.s1, y);

    const float* noise = noise_window(t, channel);
    int16_t* block = reinterpret_cast<int16_t*>(t.out.data + t.out.fill);
    const synth_detail::S16 rounded(t.syn);
    int clipped = 0;
    for (int i = 0; i < count; ++i) {
        const double v = y[i] + noise[i * Step];
        if constexpr (Step == 1) {
            // Clipped on the sum (a NaN is a clip at the lower limit), rounded otherwise.
            if (v > 32767.0) {
                block[2 * i + channel] = 32767;
                ++clipped;
            } else if (!(v >= -32768.0)) {
                block[2 * i + channel] = -32768;
                ++clipped;
            } else {
                block[2 * i + channel] = int16_t((v + round_magic) - round_magic);
            }
        } else {
            clipped += rounded(v, block[2 * i + channel]);
        }
    }
    t.syn.dither_pos += 32;
    if (advance) t.out.fill += 2 * count * sizeof(int16_t);
    return clipped;
}

// The i586 dithered form: the noise position moves on by one before each
// sample; results are limited without counting.
int synth_block_i586_dither(float* bands, int channel, SynthTarget& t, int advance)
{
    const synth_detail::RingRead rr = synth_detail::synth_step_rings(bands, channel, t);
    alignas(16) double y[32];
    synth_detail::BaselineSums<1>::run(t.syn, rr.ring, rr.s1, y);

    noise_window(t, channel);
    const float* noise = t.syn.dither_noise.get();
    int16_t* block = reinterpret_cast<int16_t*>(t.out.data + t.out.fill);
    int pos = t.syn.dither_pos;
    for (int i = 0; i < 32; ++i) {
        pos = (pos + 1) & (dither_noise_size - 1);
        double v = (y[i] + noise[pos] + round_magic) - round_magic;
        v = v > 32767.0 ? 32767.0 : (v >= -32768.0 ? v : -32768.0);
        block[2 * i + channel] = int16_t(v);
    }
    t.syn.dither_pos += 32;
    if (advance) t.out.fill += 64 * sizeof(int16_t);
    return 0;
}

}  // namespace

void dither_noise_generate(float* table, int count, DitherShape shape)
{
    NoiseSource noise;
    switch (shape) {
    case DITHER_WHITE:
        for (int i = 0; i < count; ++i) table[i] = noise.uniform();
        break;
    case DITHER_TPDF:
        for (int i = 0; i < count; ++i) table[i] = noise.tpdf();
        break;
    case DITHER_HIGHPASS_TPDF: highpass_tpdf(table, count); break;
    }
}

constinit const SynthBlockFn synth_dither_blocks[3] = {synth_block_dither<1>, synth_block_dither<2>,
                                                       synth_block_dither<4>};
constinit const SynthBlockFn synth_i586_dither_block = synth_block_i586_dither;

}  // namespace sonivo
