// 8-bit routines: the 16-bit sums truncated and mapped through conv16to8,
// and the wrappers that make 8-bit output from a decoder's own 1:1 16-bit
// routine (so 8-bit output rounds as that decoder's 16-bit output does).
#include "synth_kernel.h"
#include "synth_8bit.h"

namespace sonivo {

constinit const synth_detail::ClassRoutines synth_8bit_routines = synth_detail::class_routines<synth_detail::Eight>();

namespace {

// One time slot of the channel through the 1:1 16-bit routine into scratch
// (an interleaved stereo block of 32 samples); returns its clip count.
int synth_16bit_into(float* bands, int channel, SynthTarget& t, int16_t* scratch)
{
    return synth_into_scratch(t, scratch, [&] { return t.syn.table.block[0][CLASS_S16](bands, channel, t, 0); })
        .clipped;
}

}  // namespace

int synth_8bit_wrap_block(float* bands, int channel, SynthTarget& t, int advance)
{
    alignas(16) int16_t scratch[64];
    const int clipped = synth_16bit_into(bands, channel, t, scratch);
    unsigned char* out = t.out.data + t.out.fill;
    for (int j = 0; j < 32; ++j) out[2 * j + channel] = t.syn.conv16to8[scratch[2 * j + channel] >> 3];
    if (advance) t.out.fill += 64;
    return clipped;
}

// Both channels through the decoder's 16-bit stereo routine when it has
// one (the same samples and clips as its block routine channel by channel).
int synth_8bit_wrap_pair(float* left, float* right, SynthTarget& t)
{
    alignas(16) int16_t scratch[64];
    const SynthPairFn pair = t.syn.s16_pair;
    const SynthBlockFn block = t.syn.table.block[0][CLASS_S16];
    const int clipped = synth_into_scratch(t, scratch, [&] {
                            if (pair) return pair(left, right, t);
                            const int first = block(left, 0, t, 0);
                            return first + block(right, 1, t, 1);
                        }).clipped;
    unsigned char* out = t.out.data + t.out.fill;
    const unsigned char* conv = t.syn.conv16to8;
    for (int j = 0; j < 64; ++j) out[j] = conv[scratch[j] >> 3];
    t.out.fill += 64;
    return clipped;
}

int synth_8bit_wrap_single(float* bands, SynthTarget& t)
{
    alignas(16) int16_t scratch[64];
    const int clipped = synth_16bit_into(bands, 0, t, scratch);
    unsigned char* out = t.out.data + t.out.fill;
    for (int j = 0; j < 32; ++j) out[j] = t.syn.conv16to8[scratch[2 * j] >> 3];
    t.out.fill += 32;
    return clipped;
}

int synth_8bit_wrap_dup(float* bands, SynthTarget& t)
{
    alignas(16) int16_t scratch[64];
    const int clipped = synth_16bit_into(bands, 0, t, scratch);
    unsigned char* out = t.out.data + t.out.fill;
    for (int j = 0; j < 32; ++j) out[2 * j] = out[2 * j + 1] = t.syn.conv16to8[scratch[2 * j] >> 3];
    t.out.fill += 64;
    return clipped;
}

}  // namespace sonivo
