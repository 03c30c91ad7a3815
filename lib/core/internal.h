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
// Whether a gain in dB or a peak factor read from the stream is usable:
// finite, gains within rva_min_gain..rva_max_gain, peaks above 0. The first
// unusable value of a stream is reported (`text` as found, from `source`).
constexpr double rva_min_gain = -60.0;
constexpr double rva_max_gain = 30.0;
bool rva_value_usable(Handle* h, double value, bool peak, const char* text, const char* source);

}  // namespace sonivo
