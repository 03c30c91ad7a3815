// Xing/Info/LAME info frames, VBRI headers, iTunSMPB values and gapless trimming.
//
// Return convention: operations return nothing; they change the handle's gapless offsets and output fill.
#pragma once

#include <cstdint>
#include <span>

#include "handle.h"

namespace sonivo {

// Reads the info (Xing/Info/LAME) frame whose body starts at `body`.
void info_frame_read(Handle* h, const unsigned char* body);

// Reads the VBRI header of the first frame whose body is `body`: the track
// length and the table of contents for fuzzy seeks (no gapless values).
void vbri_frame_read(Handle* h, std::span<const unsigned char> body);

// Called on the first audio frame of a stream (once per stream; later calls
// do nothing): when an iTunSMPB comment of a tag before it gave gapless
// values and no encoder extension did, they give the track length and
// (with SONIVO_TRIM_GAPS) the gapless offsets, unless they do not fit the
// stream (then a warning).
void itunes_gapless_apply(Handle* h);

// Gapless data from an info frame: begin and end in native samples. On a
// stream that is not fresh the output-sample offsets are marked due
// (`gapless_offsets_due`), for the frame reader's caller to convert.
void gapless_init(Handle* h, int64_t frames, int64_t delay, int64_t padding);

// Cuts the output of the first and last frames at the gapless offsets.
void gapless_apply_cuts(Handle* h);

}  // namespace sonivo
