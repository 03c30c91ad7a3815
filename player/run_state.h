// The run state the player's spine units share (sonivo.cpp, options.cpp,
// track.cpp, file_format.cpp, seam.cpp), and the calls they make of each
// other. Only these units include it.
#pragma once

#include "player.h"

#include "net/httpget.h"
#include "output/audio.h"
#include "track_tally.h"

#include <sonivo/sonivo.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/time.h>
#include <vector>

namespace player {

// Run-time state of the main process.
struct run_state {
    sonivo_params* params = nullptr;  // until the decoder handle exists
    sonivo_handle* decoder = nullptr;
    audio_output_t* audio_out = nullptr;
    int tracks_to_advance = 0;
    int64_t current_frame = 0;
    int64_t frame_budget = 0;
    int before_start_frame = 1;
    int input_fd = -1;
    int network_input = 0;
    timeval track_start_time{};
    bool library_ready = false;
    bool output_ready = false;
    long block_size = 0;
    std::string last_directory;           // of the track before, for "Directory:"
    bool raw_output_to_truncate = false;  // -O opened its file without truncating it yet
    bool damaged_stretch = false;         // a resync-limit error since the last good frame
    int64_t damage_position = -1;         // input position at that error
    // The format a WAV, AU or CDR file was started with; later tracks are
    // converted to it so that the file stays one valid whole.
    bool file_format_fixed = false;
    long file_rate = 0;
    int file_channels = 0;
    int file_encoding = 0;
    long stream_rate = 0;  // of the frames last seen, to note each conversion once
    int stream_channels = 0;
    http_info http;               // what the server said about the current track
    track_tally tally;            // how the tracks of the playlist ended
    bool frame_found = false;     // the current track gave a frame
    bool track_error = false;     // the current track ended on an error
    bool track_was_list = false;  // the track was a list, now in the playlist
    bool track_playing = false;   // the frame loop runs
    bool quit_asked = false;      // a key or control interface asked to quit
};

extern run_state run;

// Set by SIGINT (and by the keys and control interfaces that end a track).
extern volatile sig_atomic_t interrupt_flag;

// options.cpp: the input timeout for files and standard input (0 = none).
long local_input_timeout();

// seam.cpp: after an interrupt, 0 to quit, 1 for the next track, -1 when no
// key or control interface asked.
int decision_by_key();

// file_format.cpp: fitting the streams to a WAV, AU or CDR file's format.
bool writes_one_format_file();
void fix_file_format(long rate, int channels, int encoding);
void note_conversion();
void choose_file_format_from_inputs(const std::vector<std::string>& names);

// track.cpp: plays one track from the list. go_on: the playlist goes on;
// track_ended: the playlist loop ends (a quit, or -n used up with
// --continue); any other status ends the player.
frame_status play_track(const char* name);
// Lets the buffer process play out what it holds: go_on, or a status that
// ends the player.
frame_status wait_for_buffer_empty();

}  // namespace player
