// Layer II decoder (layer2 unit).
//
// Return convention: the frame routine returns the count of clipped samples; damage ends the frame early (the
// decoding loop pads it), it is no failure. Table lookups return a table number.
#pragma once

#include "layer12_state.h"
#include "layer_context.h"

namespace sonivo {

// Library initialisation of the Layer II group tables.
void layer2_init_tables();
// Decodes the frame the frame record's bit reader points at into the
// context's synthesis; returns the clip count.
int layer2_decode_frame(LayerContext& c, Layer12State& st);

// Which of the five allocation tables a Layer II frame uses: by bitrate
// index, or for free format by the bitrate its frame size gives.
int layer2_table_for(int rate_index, int stereo, int bitrate_index);
int layer2_free_format_table(int rate_index, int stereo, double kbps);

}  // namespace sonivo
