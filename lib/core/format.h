// Output formats: the choice of the output format and the conversion of a
// decoded frame into it.
//
// Return convention: int results are 0 or 1 (format unchanged or changed) and -1 on failure with the handle's error
// code set (fail, SV_FAIL); sizes are byte counts.
#pragma once

#include <cstddef>

#include "handle.h"

namespace sonivo {

// Output format choice: -1 failure (code 1), 0 unchanged, 1 changed.
int choose_output_format(Handle* h);
// Unsigned conversion and 24-bit packing of a decoded frame.
void postprocess_output(Handle* h);
// Bytes that `samples` samples take in the output buffer (all channels).
size_t samples_to_storage(const Handle* h, size_t samples);

}  // namespace sonivo
