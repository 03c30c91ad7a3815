// Layer I decoder (layer1 unit).
//
// Return convention: the frame routine returns the count of clipped samples; damage ends the frame early (the
// decoding loop pads it), it is no failure.
#pragma once

#include "layer12_state.h"
#include "layer_context.h"

namespace sonivo {

// Decodes the frame the frame record's bit reader points at into the
// context's synthesis; returns the clip count.
int layer1_decode_frame(LayerContext& c, Layer12State& st);

}  // namespace sonivo
