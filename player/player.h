// The player's spine: start-up and the playlist loop (sonivo.cpp), the
// option table and its actions (options.cpp), the life of one track
// (track.cpp), and the one orderly way out.
#pragma once

#include "getlopt.h"

#include <span>

namespace player {

// The whole program: returns or exits with the player's exit status.
int sonivo_main(int argc, char* argv[]);

// The option table in its fixed order.
std::span<const option_entry> player_options();

// Runs the option parser over the command line; on an unknown option or a
// missing argument prints the message and the short help (status 1).
// Returns the index of the first track name.
int parse_command_line(int argc, char* argv[]);

// Opens a track name for the decoder: 1 on success, 0 on failure (reported).
int track_open(const char* name);
// Closes the decoder's stream and the input descriptor.
void track_close();
// Decodes one frame and writes it: 1 to go on, 0 when the track ended.
int play_one_frame();

// Releases everything in the fixed order and ends the process.
[[noreturn]] void orderly_exit(int status);

}  // namespace player
