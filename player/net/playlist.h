// The list of tracks to play: the entries of a playlist file (plain list, M3U
// or PLS; from a file, standard input or HTTP) followed by the names left on
// the command line; entry selection (--listentry), listing, shuffle, random
// play and the loop count.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace player {

// Builds the list from the playlist (-@) and the words left after the options.
void playlist_prepare(const std::vector<std::string>& names);
// The next name to play, or null at the end.
const char* playlist_next();
// 1-based number of the entry last handed out, and the number of entries.
unsigned long playlist_position();
unsigned long playlist_count();
// Moves the position back by that many entries (to the start when there are
// not as many before it): in order of play, the next name handed out is then
// the entry that many places before the one after the current.
void playlist_step_back(unsigned long entries);
// One line per entry; with `mark` the entry playing gets "> ", the others "  ".
void playlist_print(std::FILE* out, bool mark);
void playlist_free();
// Edits from the control interfaces: the list becomes `names` (played from
// its first entry), gets `names` at its end, or plays the entry at 0-based
// `index` next (false when there is none).
void playlist_replace(const std::vector<std::string>& names);
void playlist_append(const std::vector<std::string>& names);
bool playlist_select(size_t index);
// A track that turned out to be a list (its HTTP content type says so): its
// entries, read from `fd` (which this closes), take the place of the entry
// last handed out and come next. False, with `fd` left open, for an entry
// that itself came from such a list.
bool playlist_expand_current(int fd, int mime_bits, const std::string& url);
// Every entry of the list, in the order read.
std::vector<std::string> playlist_names();

// Reads list lines from a text: the entries it would add, for tests and the
// fuzz harness (no files opened, nothing printed but the notes).
std::vector<std::string> playlist_parse_text(const std::string& text, const std::string& list_name);

}  // namespace player
