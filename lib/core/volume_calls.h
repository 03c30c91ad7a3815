// Volume, RVA and equalizer calls of the handle (volume_calls unit): the
// scale from the volume and the stream's RVA values, handed to the
// synthesis' volume unit.
//
// Return convention: rva_update returns nothing; the public calls return
// SONIVO_SUCCESS or SONIVO_FAILURE with the handle's error code set.
#pragma once

#include "handle.h"

namespace sonivo {

// Computes the scale from volume and RVA and rebuilds the window when the
// scale changed or the decoder was switched.
void rva_update(Handle* h);

}  // namespace sonivo
