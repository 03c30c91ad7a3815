// The control interfaces beside the keys and the line protocol: the JSON
// socket (--input-ipc-server) and MPRIS. This unit starts and stops them,
// publishes the player's state to them, posts the track events, and carries
// out their requests with the same operations the keys (playing a list) or
// the line protocol's commands (remote mode) use, so that a change made
// through one shows in all.
#pragma once

#include <sonivo/sonivo.h>

#include <string>

namespace player {

// Starts what the settings ask for. The JSON socket's failure is a start-up
// error (false, reported); MPRIS that cannot be offered is a note at -v.
// `to_sound_device`: the output is a sound device (MPRIS is offered then
// unless --no-mpris; --mpris offers it in every output mode).
bool front_ends_start(bool to_sound_device);
// Sends "shutdown", closes the socket and leaves the bus.
void front_ends_stop();
// True while one of the interfaces runs.
bool front_ends_running();

// Once per pass of the playback loop (and while paused): carries out the
// requests that came in and publishes the state.
void front_ends_service(sonivo_handle* decoder);

// The life of a track, from the playlist loop: "start-file" as it is
// opened, "file-loaded" once it plays, "end-file" with the reason (eof,
// stop, quit, error: `error` is then the reason's text).
void front_ends_track_start(const std::string& name);
void front_ends_track_loaded(sonivo_handle* decoder);
void front_ends_track_end(const char* reason, const std::string& error = {});
// A new tag or ICY title came with the frame just played.
void front_ends_metadata(sonivo_handle* decoder, const char* icy_title);

// A network stream's connection was lost: "reconnect" with the reason, the
// attempt about to be made (0: the player gives up), the attempts allowed
// and the pause before it.
void front_ends_connection_lost(const std::string& reason, int attempt, long attempts, double pause);

// --idle with nothing to play: waits for a request that gives the playlist
// something (loadfile, loadlist) and returns true, or false on quit.
bool front_ends_wait_idle(sonivo_handle* decoder);

}  // namespace player
