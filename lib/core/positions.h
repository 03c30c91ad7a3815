// Positions, seek targets and gapless offsets: the arithmetic shared by the
// seek calls, the gapless trimming and the decoding loop.
//
// Return convention: positions and counts are values (int64_t, in the unit each function names); int results are 0
// on success and -1 on failure with the handle's error code set.
#pragma once

#include <cstdint>

#include "handle.h"

namespace sonivo {

// Output-sample arithmetic of the current rate mode (1:1, 2:1, 4:1 or
// N-to-M). Arguments beyond `max_seek_frame` frames are clamped so that no
// conversion can overflow or run for long on absurd values.
inline constexpr int64_t max_seek_frame = int64_t(1) << 24;
int64_t outs_before_frame(const Handle* h, int64_t frame);
int64_t frame_of_outsample(const Handle* h, int64_t outs);
int64_t native_to_outs(const Handle* h, int64_t native_samples);

// Caller positions exclude the gapless cuts; internal positions count every
// output sample of every frame.
int64_t caller_position(const Handle* h, int64_t internal);
int64_t internal_position(const Handle* h, int64_t caller);

// First frame, first cut, last frame, last cut and ignore frame for output
// starting at frame `f` (stream start and frame seeks).
void set_frame_targets(Handle* h, int64_t f);

// Seek targets for the current frame number.
void seek_frame_targets(Handle* h);

// Puts the stream at frame `frame` (the reader's frame seek, then the
// frames up to it read): 0, or -1 with the error stored.
int seek_to_frame(Handle* h, int64_t frame);

// Gapless offsets in output samples of the current rate mode.
void gapless_frame_offsets(Handle* h);
// After a full scan: checks the real sample total against the announced one.
void gapless_update(Handle* h, int64_t total_samples);

// How well the track's length is known (enum sonivo_length).
int length_state(const Handle* h);

}  // namespace sonivo
