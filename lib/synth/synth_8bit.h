// 8-bit output routines.
#pragma once

#include "synth.h"

namespace sonivo {

// The 8-bit wrappers around the handle's 1:1 16-bit block routine.
int synth_8bit_wrap_block(float* bands, int channel, SynthTarget& t, int advance);
int synth_8bit_wrap_pair(float* left, float* right, SynthTarget& t);
int synth_8bit_wrap_single(float* bands, SynthTarget& t);
int synth_8bit_wrap_dup(float* bands, SynthTarget& t);

}  // namespace sonivo
