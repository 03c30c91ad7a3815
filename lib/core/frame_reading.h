// The frame read of the handle's stream (frame_reading unit).
//
// Return convention: read_frame returns 1 (frame ready), 0 (end),
// SONIVO_MSG_NEED_MORE or -1 with the handle's error code set;
// reader_seek_frame 0 or -1 with the code set.
#pragma once

#include <cstdint>

#include "handle.h"

namespace sonivo {

// Reads the next frame: 1 ready, 0 end of stream, -10 more input needed,
// -1 failure (code stored).
int read_frame(Handle* h);

// Goes back or ahead to the indexed frame at or before `frame` when the
// stream is not already between it and `frame`; the frames up to `frame`
// are then read by the caller (positions unit), which owns the frame walk.
int reader_seek_frame(Handle* h, int64_t frame);

}  // namespace sonivo
