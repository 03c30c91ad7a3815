// Layer I decoder (layer1 unit).
//
// Return convention: the frame routine returns the count of clipped samples; damage ends the frame early (the
// decoding loop pads it), it is no failure.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

// Decodes the frame the bit reader points at; returns the clip count.
int layer1_decode_frame(sonivo_handle_struct* h);

}  // namespace sonivo
