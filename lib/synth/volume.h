// Volume, RVA and the equalizer.
//
// Return convention: operations return nothing (the public equalizer calls: SONIVO_SUCCESS or SONIVO_FAILURE with
// the handle's error code set).
#pragma once

#include "handle.h"

namespace sonivo {

// RVA scale computation (rebuilds the synthesis window on change).
void rva_update(Handle* h);

}  // namespace sonivo
