// What the player shows on standard error while it plays: the stream header
// (long and short), the status line, and the ICY title. The tag display is in
// tag_display.h.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace player {

// The stream header of the current frame, in three lines or in one.
void show_header_long(sonivo_handle* decoder);
void show_header_short(sonivo_handle* decoder);

// The status line: frames, times, RVA mode and volume, overwriting the line
// before it. `frame_offset` frames are added to the current position;
// `buffered` bytes of output still wait in the buffer process. Nothing is
// printed when standard error cannot take output at once.
void show_status_line(sonivo_handle* decoder, int64_t frame_offset, size_t buffered);
// Blanks out the status line.
void erase_status_line();

// The ICY title of the stream, if the decoder has one.
void show_icy_title(sonivo_handle* decoder, std::FILE* stream);
// The part of show_icy_title after fetching: the text as received (UTF-8 or
// an 8-bit code) converted and written as an "ICY-META" line when not empty.
void show_icy_text(const char* received, std::FILE* stream);

// A time as the status line shows it: below an hour minutes, seconds and
// hundredths ("01:15.50"), from an hour on hours, minutes and seconds
// ("01:02:05"). Negative times carry a "-" sign and show their magnitude.
struct clock_fields {
    char sign;  // ' ' or '-'
    unsigned long first, second, third;
    char separator;  // '.' before hundredths, ':' before seconds
};
clock_fields clock_of(double seconds);

}  // namespace player
