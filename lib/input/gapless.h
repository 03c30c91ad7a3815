// Xing/Info/LAME info frames and gapless trimming.
//
// Return convention: operations return nothing; they change the handle's gapless offsets and output fill.
#pragma once

#include <cstdint>

#include "handle.h"

namespace sonivo {

// Reads the info (Xing/Info/LAME) frame whose body starts at `body`.
void info_frame_read(Handle* h, const unsigned char* body);

// Gapless data from an info frame: begin and end in native samples. On a
// stream that is not fresh the output-sample offsets are marked due
// (`gapless_offsets_due`), for the frame reader's caller to convert.
void gapless_init(Handle* h, int64_t frames, int64_t delay, int64_t padding);

// Cuts the output of the first and last frames at the gapless offsets.
void gapless_apply_cuts(Handle* h);

}  // namespace sonivo
