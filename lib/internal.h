// Operations shared between the library's units.
#pragma once

#include "handle.h"

namespace sonivo {

// Runs the reader's close, drops a pending new format and resets the handle
// to stream start (every open begins with this).
void close_and_reset(Handle* h);

// Output format choice (format unit): -1 failure (code 1), 0 unchanged, 1 changed.
int choose_output_format(Handle* h);
// Unsigned conversion and 24-bit packing of a decoded frame.
void postprocess_output(Handle* h);
size_t samples_to_storage(const Handle* h, size_t samples);

// Reads the info (Xing/Info/LAME) frame whose body starts at `body`.
void info_frame_read(Handle* h, const unsigned char* body);
// Gapless hooks: offsets for the native rate and the cuts of one frame.
void gapless_frame_offsets(Handle* h);
void gapless_apply_cuts(Handle* h);
// Seek targets for the current frame number.
void seek_frame_targets(Handle* h);
// RVA scale computation (rebuilds the synthesis window on change).
void rva_update(Handle* h);

}  // namespace sonivo
