// Synthesis tables: the matrixing cosines, the window and the 8-bit table.
//
// Return convention: build_conv16to8 returns 0 or -1 with the caller's error code set (diag_fail); the rest
// return nothing or a value.
#pragma once

#include "diag.h"
#include "synth_state.h"

namespace sonivo {

// Library initialisation: the matrixing cosine tables.
void synth_init_tables();

// The normal-class window builder: the window from the state's scale
// (fallback_scale while none was set).
void build_synth_window(SynthState& st, double fallback_scale);

// (Re)builds conv16to8 for the 8-bit encoding; 0 or -1 (code 4 in err).
int build_conv16to8(SynthState& st, int encoding, const DiagContext* diag, int& err);

// The byte that stands for sample 0 in the 8-bit encoding.
unsigned char synth_zero_byte(int encoding);

}  // namespace sonivo
