// Polyphase synthesis: the contract between the layer decoders and the
// routines that turn 32 subband samples of one time slot into PCM (the
// routine types and table are in synth_state.h).
#pragma once

#include "synth_state.h"

namespace sonivo {

// Matrixing of one time slot: out_a rows 0..16 and out_b rows 0..15 of a
// ring column (rows 16 floats apart) from the 32 subband values.
void synthesis_matrix(float* out_a, float* out_b, const float* bands);

}  // namespace sonivo
