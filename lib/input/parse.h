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
// True when a frame read paused in feed mode needs more bytes than have
// been pushed since: read_frame would give "more input needed" again
// without any other effect, so it need not be tried (the handle is left as
// that read would leave it). Inline: it runs for every push of a byte.
inline bool paused_read_waits(Handle* h)
{
    const PausedRead& p = h->paused_read;
    const BufferChain& bc = h->rd.chain;
    // Only a paused read of fed input sets ready_end, and the input's end
    // offset is never negative: one test covers every read that did not pause.
    if (bc.fileoff + int64_t(bc.size) >= p.ready_end || bc.fileoff + int64_t(bc.pos) != p.position) return false;
    // At half speed the frame before may be due again, which needs no input.
    if (h->p.half_speed && h->fr.half_phase > 0) return false;
    // What the read would leave after failing again for want of input.
    h->fr.previous_framesize = h->fr.framesize;
    h->to_decode = 0;
    h->to_ignore = 0;
    h->silent_resync = 0;
    return true;
}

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
