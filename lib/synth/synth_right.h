// The right channel alone of a stereo decode.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

// The right channel alone of a two-channel time slot, exactly as a stereo
// decode computes it (both channels through their filterbanks); returns the
// right channel's clipped samples.
int synth_right_of_pair(float* left, float* right, sonivo_handle_struct* h);

}  // namespace sonivo
