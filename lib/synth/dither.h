// Dither noise and the dithered 16-bit routines.
#pragma once

#include "synth_state.h"

namespace sonivo {

enum DitherShape {
    DITHER_WHITE,
    DITHER_TPDF,
    DITHER_HIGHPASS_TPDF
};

// Fills table[0 .. count - 1] with noise of the shape (the same values on
// every call).
void dither_noise_generate(float* table, int count, DitherShape shape);

// The dithered 16-bit block routines: generic 1:1, 2:1, 4:1, and the i586
// dithered 1:1 form.
extern const SynthBlockFn synth_dither_blocks[3];
extern const SynthBlockFn synth_i586_dither_block;

}  // namespace sonivo
