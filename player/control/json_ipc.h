// The JSON control interface: a Unix socket (--input-ipc-server) that several
// clients may use at once, one JSON object per line each way. A thread of
// its own serves the socket, so that requests are answered while the player
// waits on its input: it answers property reads from the state the player
// last published, checks commands and hands them to the player as requests,
// and sends the events the player posts and the changes of observed
// properties.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace player {

// What the player publishes after each frame and each change; the server
// reads properties from the last copy.
struct ipc_state {
    bool idle = true;  // nothing loaded
    bool paused = false;
    bool eof_reached = false;  // the last track played to its end
    // Position and length; negative when not known.
    double time_pos = -1;
    int64_t sample_pos = -1;
    double duration = -1;
    int64_t total_samples = -1;
    bool duration_exact = false;
    double volume = 100;  // percent
    double pitch = 0;     // 0 = normal speed, 0.01 = 1 % faster
    std::string rva_mode = "off";
    // The stream's format; 0 when not known.
    long rate = 0;
    int channels = 0;
    std::string encoding;
    int bitrate_kbps = 0;
    std::vector<std::string> playlist;
    long playlist_pos = -1;  // 0-based entry playing, -1 when none
    std::string path;
    std::string media_title;
    std::string icy_name;
    std::string icy_title;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// What a client asked for, checked: the player carries it out.
enum class ipc_action {
    load_replace,      // text: file or URL, replaces the playlist and plays it
    load_append,       // text: appended to the playlist
    load_append_play,  // text: appended, played when nothing plays
    load_list,         // text: a playlist to load (flag: append)
    stop,
    quit,
    seek,  // number, seek_mode
    playlist_next,
    playlist_prev,
    playlist_pos,  // number: the 0-based entry to play
    set_pause,     // flag
    toggle_pause,
    volume,          // number: percent
    pitch,           // number
    rva,             // text: off, mix or album
    equalizer_band,  // channel, band, number
    equalizer_reset,
};

enum class seek_mode {
    relative,
    absolute,
    absolute_percent,
    relative_percent,
    absolute_samples,
    relative_samples
};

struct ipc_request {
    ipc_action action = ipc_action::stop;
    std::string text;
    double number = 0;
    seek_mode mode = seek_mode::relative;
    bool flag = false;
    int channel = 0;
    int band = 0;
};

// One field of an event: a name with a text or a number.
struct ipc_field {
    std::string name;
    std::string text;
    double number = 0;
    bool is_number = false;
};

// Starts serving a socket at `path`: false (the reason in `error`) when the
// path is refused or the socket cannot be made.
bool json_ipc_start(const std::string& path, std::string& error);
// Sends "shutdown" to every client, ends the thread, removes the socket.
void json_ipc_stop();
bool json_ipc_running();

// The next request the clients sent, in order: false when none waits.
bool json_ipc_take(ipc_request& request);
// A descriptor that is readable while requests wait, for the player's own
// waits (-1 when the interface is not running).
int json_ipc_wake_fd();

// Publishes the player's state (the server keeps a copy).
void json_ipc_publish(const ipc_state& state);
// Sends an event to every client: {"event": name, fields...}.
void json_ipc_event(const std::string& name, const std::vector<ipc_field>& fields = {});

// The reply to one request line, as the server sends it (without the line
// end), and the requests it leads to; for tests and the fuzz target.
// `observed` is the client's list of observed (id, property) pairs.
std::string json_ipc_answer(const std::string& line, const ipc_state& state,
                            std::vector<std::pair<int64_t, std::string>>& observed, std::vector<ipc_request>& requests);

}  // namespace player
