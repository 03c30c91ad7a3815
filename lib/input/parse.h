// Frame header parsing and synchronisation.
//
// Return convention: read_frame returns 1 (frame ready), 0 (end), SONIVO_MSG_NEED_MORE or -1 with the handle's
// error code set; the header tests are pure.
#pragma once

#include <cstdint>

#include "handle.h"

namespace sonivo {

// Reads the next frame: 1 ready, 0 end of stream, -10 more input needed,
// -1 failure (code stored).
int read_frame(Handle* h);

// Header word tests.
bool header_valid(uint32_t h);
bool headers_compatible(uint32_t a, uint32_t b);

// Samples per frame of the current frame (384, 1152 or 576).
int samples_per_frame(const Handle* h);
// Sampling rate in Hz of a rate index.
long frame_rate(int rate_index);
// Bitrate in kbit/s of the current frame (0 for free format).
int frame_bitrate(const Handle* h);

}  // namespace sonivo
