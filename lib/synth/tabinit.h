// Synthesis tables: the matrixing cosines, the window and the 8-bit table.
//
// Return convention: build_conv16to8 returns 0 or -1 with the handle's error code set (SV_FAIL); the rest return
// nothing or a value.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

// Library initialisation: the matrixing cosine tables.
void synth_init_tables();

// The normal-class window builder: the handle's window from its scale.
void build_synth_window(sonivo_handle_struct* h);

// (Re)builds conv16to8 for the handle's 8-bit encoding; 0 or -1 (error 4).
int build_conv16to8(sonivo_handle_struct* h);

// The byte that stands for sample 0 in the current 8-bit encoding.
unsigned char synth_zero_byte(const sonivo_handle_struct* h);

}  // namespace sonivo
