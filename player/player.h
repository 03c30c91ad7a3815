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
// What a step of the frame loop tells the spine. All but the first two end
// the player: their message is out, the spine makes the orderly exit with
// exit_status_of() of them.
enum class frame_status {
    go_on,          // the next frame follows
    track_ended,    // at its end, or on an error that ends only the track
    write_failed,   // the output takes no more audio (status 133)
    reopen_failed,  // the output cannot be reopened in a new format (status 1)
    no_output,      // a new format came with no output to reopen (status 98)
    signalled       // an ending signal came (128 + its number)
};
// Decodes one frame and writes it.
frame_status play_one_frame();
// True for the statuses that end the player.
inline bool ends_player(frame_status status)
{
    return status != frame_status::go_on && status != frame_status::track_ended;
}
// The exit status for a status that ends the player.
int exit_status_of(frame_status status);

// Releases everything in the fixed order and ends the process.
[[noreturn]] void orderly_exit(int status);

}  // namespace player
