// Polyphase synthesis: the contract between the layer decoders and the
// routines that turn 32 subband samples of one time slot into PCM (the
// routine types and table are in synth_state.h).
#pragma once

#include "ntom_state.h"
#include "synth_state.h"

namespace sonivo {

// What a synthesis routine is handed: its own state (routines, rings,
// window, equalizer), the resampler's (N-to-M routines) and the output
// buffer it appends to (at data + fill; the caller makes the room).
struct SynthTarget {
    SynthState& syn;
    ResampleState& ntom;
    OutputBuffer& out;
};

// Matrixing of one time slot: out_a rows 0..16 and out_b rows 0..15 of a
// ring column (rows 16 floats apart) from the 32 subband values.
void synthesis_matrix(float* out_a, float* out_b, const float* bands);

}  // namespace sonivo
