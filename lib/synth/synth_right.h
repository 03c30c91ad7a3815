// The right channel alone of a stereo decode.
#pragma once

#include "synth.h"

namespace sonivo {

// The right channel alone of a two-channel time slot, exactly as a stereo
// decode computes it (both channels through their filterbanks); returns the
// right channel's clipped samples.
int synth_right_of_pair(float* left, float* right, SynthTarget& t);

}  // namespace sonivo
