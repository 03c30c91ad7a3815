// Positions, seek targets and gapless offsets: the arithmetic shared by the
// seek calls, the gapless trimming and the decoding loop.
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

// The decoding loop's advance (frame.cpp): gets the next frame ready.
int advance_frame(Handle* h);

// Gapless data from an info frame: begin and end in native samples.
void gapless_init(Handle* h, int64_t frames, int64_t delay, int64_t padding);
// After a full scan: checks the real sample total against the announced one.
void gapless_update(Handle* h, int64_t total_samples);

}  // namespace sonivo
