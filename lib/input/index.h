// The frame index: input offsets of frames, thinned as it fills.
//
// Return convention: int results are 0 on success and -1 when memory runs out (no handle, no error code); offsets
// are values, -1 when none is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index_state.h"
#include "info_extras_state.h"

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

// What a guess for a frame beyond the index is made from: the stream's
// length facts, as values.
struct SeekGuessFacts {
    int64_t track_frames = 0;
    int64_t input_length = 0;
    const unsigned char* xing_toc = nullptr;  // 100 entries, or none
    const InfoExtras* extras = nullptr;       // the VBRI table, or none
    double mean_framesize = 0;
    int64_t audio_start = 0;
};

// Where a lookup says to start reading, and how sure that is.
enum class SpotKind {
    indexed,       // an index entry: the position is exact
    guessed,       // a guess: the position is fuzzy, a resync may follow
    stream_start,  // an empty index without guessing: restart the header search at 0
    audio_start,   // an empty index and nothing to guess from: the first audio frame, the state left as it is
};
struct FrameSpot {
    int64_t offset = 0;  // byte offset to read from
    int64_t frame = 0;   // the frame found there
    SpotKind kind = SpotKind::stream_start;
};

// Where to start reading for frame `frame`: the index entry at or before
// it, or, with `approx` (SONIVO_APPROX_SEEK) beyond the index, a guess from
// the Xing table of contents, the VBRI table or the mean frame size. The
// caller notes the kind: a guess clears the accurate state and quietens the
// resync that may follow; an index entry sets it; the stream start
// restarts the header search (see SpotKind).
FrameSpot index_lookup(const FrameIndex& fi, int64_t frame, bool approx, const SeekGuessFacts& facts);

}  // namespace sonivo
