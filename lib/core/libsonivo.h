// The handle and its parameters.
//
// Return convention: operations return nothing; failures are the callers' (the public calls: SONIVO_SUCCESS or
// SONIVO_FAILURE with the handle's error code set).
#pragma once

#include "handle.h"

namespace sonivo {

// Runs the reader's close, drops a pending new format and resets the handle
// to stream start (every open begins with this).
void close_and_reset(Handle* h);

}  // namespace sonivo
