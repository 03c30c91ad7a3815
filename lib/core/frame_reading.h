// The frame read of the handle's stream (frame_reading unit).
//
// Return convention: read_frame returns 1 (frame ready), 0 (end),
// SONIVO_MSG_NEED_MORE or -1 with the handle's error code set;
// reader_seek_frame 0 or -1 with the code set.
#pragma once

#include <cstdint>

#include "handle.h"
#include "tag_input.h"

namespace sonivo {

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

// Reads the next frame: 1 ready, 0 end of stream, -10 more input needed,
// -1 failure (code stored).
int read_frame(Handle* h);

// Goes back or ahead to the indexed frame at or before `frame` when the
// stream is not already between it and `frame`; the frames up to `frame`
// are then read by the caller (positions unit), which owns the frame walk.
int reader_seek_frame(Handle* h, int64_t frame);

// Where to start reading for frame `frame`: the frame index's lookup over
// the stream's facts, noted in the stream's state as the lookup says (see
// SpotKind). Returns the byte offset, the frame found there in `found_frame`.
int64_t look_up_frame(Handle* h, int64_t frame, int64_t* found_frame);

// The handle's reader as the byte source of the tag parsers, as it is now
// (its seekable end and whether it can go back are taken at this call).
TagInput reader_tag_input(Handle* h);

}  // namespace sonivo
