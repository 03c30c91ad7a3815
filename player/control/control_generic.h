// The generic remote-control interface: commands read line by line from
// standard input or a FIFO, replies starting with "@" on standard output (or
// standard error). Calls the decoder, the display, tag, text and equalizer
// units and the player through control_seam.h and player.h.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace player {

// Runs the interface until QUIT or the end of the command input: 0 after a
// normal end, 1 when the FIFO cannot be set up or waiting for input fails.
int remote_control(sonivo_handle* decoder);

// The pieces of the command loop, for tests and the fuzz harness.
//
// Puts the interface back to its starting state (stopped, not silent, alive)
// with its replies going to `out`.
void remote_begin(std::FILE* out);
// Cuts the bytes of one read into lines and handles each as a command; an
// unterminated rest waits to be joined with the next read.
void remote_handle_input(sonivo_handle* decoder, const char* bytes, size_t count);
// The end of the command input: an unterminated rest is handled as a last
// command.
void remote_end_input(sonivo_handle* decoder);
// Runs one command line given as text, as if it had been read from the
// command input: the text up to its first line end, and of that the part
// before a zero byte (nothing when that is empty); replies go where the
// interface sends them. A line longer than the input takes (max_command_line
// in command_lines.h) is refused with the same reply.
void remote_run_line(sonivo_handle* decoder, std::string_view line);
// While playing: decodes one frame and sends its replies. False when no
// track is playing, or when the frame ended the player (the remote loop
// then returns the exit status the frame asked for).
bool remote_play_step(sonivo_handle* decoder);
// False once QUIT was handled.
bool remote_alive();
// For a pause inside a decoder read (a reconnect): takes the commands that
// have come, without running them (the loop runs them afterwards), and
// tells whether one of them stops or replaces the track.
bool remote_stop_pending();

// 0 stopped, 1 paused, 2 playing.
int remote_playback_state();
// The name of the track loaded (empty when stopped).
std::string remote_track_name();

// One reply: "@", the formatted text, a line break.
__attribute__((format(printf, 1, 2))) void remote_send(const char* format, ...);
// A text of several lines as one reply per line, each line given to the
// format's one "%s".
void remote_send_lines(const char* format, const sonivo_string* text);

}  // namespace player
