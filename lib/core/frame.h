// The decoding loop.
//
// Return convention: 0 or a positive count on success; the decoding loop's messages (SONIVO_MSG_*, negative) as
// they are; -1 on failure with the handle's error code set.
#pragma once

#include "diag.h"
#include "handle.h"
#include "layer_context.h"
#include "ntom.h"
#include "parse.h"
#include "synth.h"

namespace sonivo {

// What the synthesis routines of the handle write into: the handle's part.
inline SynthTarget& synth_target(Handle* h) { return *h; }

// What a layer decoder is handed for the handle's current frame.
inline LayerContext layer_context(Handle* h)
{
    return {h->fr, synth_target(h), diag_context(h), h->said_once, h->frame_number, h->first_frame};
}

// The resampler's set-up for the handle's current frame and output rate.
inline ResampleSetup resample_setup_for(const Handle* h)
{
    return {frame_rate(h->fr.rate_index), h->format.rate, (h->p.flags & SONIVO_FINE_RESAMPLE) != 0, h->frame_number,
            samples_per_frame(h->fr)};
}

// Installs the synthesis routines for the handle's output format and rate
// mode (set_synth_functions with the handle's values): 0 or -1 (error stored).
int set_up_synthesis(Handle* h);

// Gets the next frame ready: the decoding loop's advance.
int advance_frame(Handle* h);

// Reads the next frame (as read_frame) and does what the stream start
// needs once its first frame is in: the RVA scale from the tags read before
// it, and the gapless offsets of an info frame read again.
int read_next_frame(Handle* h);

}  // namespace sonivo
