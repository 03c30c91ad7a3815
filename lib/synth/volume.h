// Volume, RVA and the equalizer.
#pragma once

#include "handle.h"

namespace sonivo {

// RVA scale computation (rebuilds the synthesis window on change).
void rva_update(Handle* h);

}  // namespace sonivo
