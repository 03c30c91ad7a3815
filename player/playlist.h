// The list of tracks to play, built from the track names on the command line:
// entry selection (--listentry), listing (negative entry), continuation start
// and the loop count. Playlist files, shuffle and random play come later.
#pragma once

#include <string>
#include <vector>

namespace player {

// Builds the list from the words left after the options.
void playlist_prepare(const std::vector<std::string>& names);
// The next name to play, or null at the end.
const char* playlist_next();
// 1-based number of the entry last handed out, and the number of entries.
unsigned long playlist_position();
unsigned long playlist_count();
void playlist_free();

}  // namespace player
