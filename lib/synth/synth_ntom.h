// N-to-M synthesis routines.
#pragma once

#include "synth_state.h"

struct sonivo_handle_struct;

namespace sonivo {

// Installs the rate mode 3 block, pair, dup and single routines of every
// sample class into the routine table.
void ntom_fill_synth_table(SynthTable& table);

}  // namespace sonivo
