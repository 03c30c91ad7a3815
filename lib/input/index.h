// The frame index: input offsets of frames, thinned as it fills.
//
// Return convention: int results are 0 on success and -1 when memory runs out (no handle, no error code); offsets
// are values, -1 when none is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index_state.h"

struct sonivo_handle_struct;

namespace sonivo {

// Sizes the index from the index_size parameter (positive fixed, negative
// growing, 0 none). Returns 0 or -1.
int index_resize(FrameIndex& fi, long index_size);
// Resizes to `m` entries, thinning out first when they would not fit:
// 0 or -1 (memory; the error is printed even on a silent handle).
int index_resize_entries(FrameIndex& fi, size_t m);
void index_clear(FrameIndex& fi);
// Adds the offset of frame `next`.
void index_add(FrameIndex& fi, int64_t offset);

// Where to start reading for frame `frame` of the handle's stream: the
// index entry at or before it, or, with SONIVO_APPROX_SEEK beyond the index,
// a guess from the Xing table of contents or the mean frame size. A guess
// clears the accurate state and quietens the resync that may follow; an
// index entry sets it; an empty index without guessing restarts the header
// search at offset 0. Returns the byte offset, the frame found there in
// `found_frame`.
int64_t index_lookup(sonivo_handle_struct* h, int64_t frame, int64_t* found_frame);

}  // namespace sonivo
