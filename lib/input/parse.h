// Frame header parsing: the pure work on a header word and a frame record.
//
// Return convention: the header tests, the frame size and the rates are
// pure; the free-format search returns 1 (done), 0 (no frame: a message was
// said) or a negative reader result (SONIVO_MSG_NEED_MORE when
// fed input ran out: the search goes on from there with the next call).
#pragma once

#include <cstdint>

#include "diag.h"
#include "parse_state.h"
#include "readers_state.h"

namespace sonivo {

// Header word tests.
bool header_valid(uint32_t h);
bool headers_compatible(uint32_t a, uint32_t b);

// Decodes a header word into the frame record's fields (not its size).
void header_fields(FrameRecord& fr, uint32_t word);
// The frame size (and Layer III side-information size) of the fields just
// decoded; a free-format frame's size must be known (free_format_size).
// False when the frame is larger than a body buffer.
bool header_frame_size(FrameRecord& fr);
// Learns the size of the free-format frame whose `header` was just read from
// the distance to the next header that matches it, reading ahead and going
// back through the reader; `guesses` counts the tries of this frame read.
// Fed input (`feeding`) that runs out keeps the search in `scan`.
int guess_free_format_size(ReaderIo& io, FrameRecord& fr, FreeFormatScan& scan, bool feeding, uint32_t header,
                           int* guesses);

// Samples per frame (384, 1152 or 576).
int samples_per_frame(const FrameRecord& fr);
// Sampling rate in Hz of a rate index.
long frame_rate(int rate_index);
// Bitrate in kbit/s (0 for free format).
int frame_bitrate(const FrameRecord& fr);
// Bytes a frame of this bitrate takes on average (the mean frame size).
double frame_mean_bytes(const FrameRecord& fr);

}  // namespace sonivo
