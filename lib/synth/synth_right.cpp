// The right channel of a two-channel time slot alone, for output with the
// right channel chosen. It is computed with the arithmetic of a stereo
// decode: each channel runs through its own filterbank (so the left one
// keeps the history that later mono frames of the stream continue, as they
// do in a stereo decode) into a scratch block, and the right samples are kept.
#include <cstring>

#include "synth_right.h"
#include "synth_scratch.h"

namespace sonivo {

namespace {

// Output samples of one channel and time slot at most: 32 positions at the
// largest N-to-M step (8 output samples per position).
constexpr int max_outs_per_slot = 256;
constexpr int largest_sample = 4;
constexpr size_t sample_bytes_of_class[synth_sample_classes] = {2, 1, 4, 4};

}  // namespace

int synth_right_of_pair(float* left, float* right, SynthTarget& t)
{
    alignas(16) unsigned char scratch[2 * max_outs_per_slot * largest_sample];
    // The left channel's clipping is not counted: its samples are dropped.
    const ScratchOutput pair = synth_into_scratch(t, scratch, [&] {
        t.syn.synth_block(left, 0, t, 0);
        return t.syn.synth_block(right, 1, t, 1);
    });

    const size_t size = sample_bytes_of_class[t.syn.sample_class];
    unsigned char* out = t.out.data + t.out.fill;
    for (size_t at = size; at < pair.bytes; at += 2 * size, out += size) std::memcpy(out, scratch + at, size);
    t.out.fill += pair.bytes / 2;
    return pair.clipped;
}

}  // namespace sonivo
