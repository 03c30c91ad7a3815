// What the terminal keys and the remote-control interface need from the rest
// of the player. The spine's seam unit (seam.cpp) implements these with the output,
// buffer and playlist code the build has; the control units call nothing else
// of the player besides its display, tag, text, equalizer and settings units.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace player {

// The frame the playback loop decoded last, and setting it after a jump.
int64_t control_current_frame();
void control_set_current_frame(int64_t frame);

// Track changes asked for from the keys: they end the current track at once
// (as SIGINT does, but without its quit-within-a-second rule).
void control_next_track();
void control_previous_track();  // the entry before the current one
void control_quit();
// 1-based number of the playlist entry playing.
unsigned long control_playlist_position();
// Every entry of the playlist, in order.
std::vector<std::string> control_playlist_names();
// Edits asked for by the JSON socket and MPRIS: the names replace the list
// (the current track ends, the first name plays), go at its end, or go at
// its end and play when nothing plays.
enum class load_how {
    replace,
    append,
    append_play
};
void control_load_tracks(const std::vector<std::string>& names, load_how how);
// Ends the current track and plays the 0-based entry `index` of the list.
void control_play_entry(size_t index);
// Ends the current track and empties the list: the player then quits, or
// waits with --idle.
void control_stop_playback();
// True once a quit was asked for.
bool control_quit_asked();
// True while the current track is to end (a track change or quit was asked
// for): a pause then lets it end.
bool control_track_ending();
// The playlist on `out`, the entry playing marked.
void control_print_playlist(std::FILE* out);

// True once a signal asked the player to end (SIGTERM, SIGHUP): waits end.
bool control_ending_signal();

// Drops the audio written but not yet played (the output's flush, or the
// buffer process's content).
void control_drop_output();

// The buffer process (-b). Without one, control_buffer_on() is false and the
// others do nothing (control_buffer_used() is 0).
bool control_buffer_on();
void control_buffer_pause();
void control_buffer_resume();
void control_buffer_discard();
void control_buffer_kick();
// Lets the buffer process play out what it holds without waiting for it.
void control_buffer_play_out();
size_t control_buffer_used();
// Ends the buffer process (it drops what it holds) and releases its memory,
// so that the orderly exit finds none: false when the buffer process could
// not write or complete its output.
bool control_buffer_end();

// Sets the pitch (0 = normal speed) for the running output: true when
// applied; false when refused (reported), the pitch then stays as it was.
bool control_apply_pitch(sonivo_handle* decoder, double new_pitch);

// Name of the decoder variant in use, or null when it cannot be told.
const char* control_decoder_name(sonivo_handle* decoder);

// What the server said about the current track (empty when nothing).
std::string control_icy_name();
std::string control_icy_url();
// The stream's new ICY title: 0 with *text set (null when none), or -1.
int control_icy_text(sonivo_handle* decoder, char** text);

// The track names a playlist (file or URL) yields, in playing order; in
// random play or with an endless loop count at most one pass over its
// entries. False when the list cannot be read (reported).
bool control_list_names(const std::string& list, std::vector<std::string>& names);

}  // namespace player
