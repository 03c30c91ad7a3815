// Layer I and II: the requantisation tables and the synthesis hand-off both
// layers share (layer12 unit).
//
// Return convention: the synthesis hand-off returns the count of clipped samples; the table routines return
// nothing.
#pragma once

#include "layer12_state.h"
#include "layer_context.h"

namespace sonivo {

// Level factor of each quantiser class: 0, -2/3, 2/3, 2/(2^k - 1) for
// k = 3..16, then the five- and nine-level values.
extern const double layer12_level_factors[layer12_classes];

// Fills one row of the requantisation table (columns 0..62) for class k at
// the rate mode down_sample.
using Layer12RowGenerator = void (*)(int down_sample, float* row, int k);
// Level factor x 2^((3 - i) / 3).
void layer12_table_plain(int down_sample, float* row, int k);
// As plain, with the level factor times 16384 at the native rate.
void layer12_table_scaled(int down_sample, float* row, int k);
// Fills every row with the generator and sets column 63 (silence) to 0.
void layer12_fill_scale_table(Layer12ScaleTable& table, int down_sample, Layer12RowGenerator generator);

// The requantisation table of the state (the plain one, shared by every
// handle), chosen with the synthesis variant.
void layer12_init_handle_table(Layer12State& st);

// Hands one time slot of both channels' subband samples to the synthesis the
// frame asks for (both channels, or the single output channel); returns the
// clip count.
int layer12_synth_slot(LayerContext& c, float* left, float* right);

}  // namespace sonivo
