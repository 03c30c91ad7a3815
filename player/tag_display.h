// The ID3 tag display: title, artist, album, year, genre and comment in a
// short or a long layout, the chapters, and the lyrics of USLT frames.
#pragma once

#include <sonivo/sonivo.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace player {

// Shows the decoder's ID3v2 and ID3v1 data on `stream` (ID3v2 texts first,
// ID3v1 fields for what is missing), then with the long layout or at
// verbosity 1 and above one line per chapter ("Chapter 1: Intro
// (0:00.000-0:05.000)"); with APP_LYRICS the lyrics go to standard output.
void show_tags(sonivo_handle* decoder, bool long_layout, std::FILE* stream);

// A chapter time in milliseconds as m:ss.mmm ("1:05.250").
std::string chapter_time(uint32_t ms);

// The name of an ID3v1 genre number; "Unknown" outside the list.
const char* genre_name(long number);

// Replaces genre numbers, "(17)" or a bare "17", by their names and joins the
// pieces with ", ": "(17)(26)" gives "Rock, Ambient", "(17)Eurodisco" gives
// "Rock, Eurodisco"; a refinement that repeats a numbered genre's name is
// shown once ("(17)Rock" gives "Rock").
std::string rewrite_genre(std::string_view text);

}  // namespace player
