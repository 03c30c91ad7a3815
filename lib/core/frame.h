// The decoding loop.
//
// Return convention: 0 or a positive count on success; the decoding loop's messages (SONIVO_MSG_*, negative) as
// they are; -1 on failure with the handle's error code set.
#pragma once

#include "handle.h"

namespace sonivo {

// Gets the next frame ready: the decoding loop's advance.
int advance_frame(Handle* h);

// Reads the next frame (as read_frame) and does what the stream start
// needs once its first frame is in: the RVA scale from the tags read before
// it, and the gapless offsets of an info frame read again.
int read_next_frame(Handle* h);

}  // namespace sonivo
