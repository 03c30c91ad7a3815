// What the player's front-end interfaces (the JSON socket, MPRIS) share with
// the playback loop: the state the player last published, the requests the
// interfaces checked and queued for the player, and the events the player
// posts. The interfaces run threads of their own; the player publishes and
// takes requests from its own thread. Everything here is under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace player {

// What the player publishes after each frame and each change; the
// interfaces answer from the last copy.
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
    // The track's chapters (ID3v2 chapter frames), by start time.
    struct chapter {
        std::string title;
        double start = 0;  // seconds
        double end = 0;
    };
    std::vector<chapter> chapters;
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
    chapter,  // number: the 0-based chapter whose start to seek to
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

// Publishes the player's state and tells every listener.
void hub_publish(const ipc_state& state);
// A copy of the last published state.
ipc_state hub_state();

// Queues requests for the player (from an interface's thread).
void hub_request(const std::vector<ipc_request>& requests);
// The next queued request, in order: false when none waits.
bool hub_take(ipc_request& request);
// A descriptor that is readable while requests wait, for the player's own
// waits (-1 when no interface runs).
int hub_wake_fd();

// Posts an event to every listener.
void hub_event(const std::string& name, const std::vector<ipc_field>& fields = {});

// An interface's callbacks, called from the player's thread: they should
// only note the change and wake the interface's own thread.
struct hub_listener {
    std::function<void()> state_changed;
    std::function<void(const std::string& name, const std::vector<ipc_field>& fields)> event;
};
// Registers a listener (the first one opens the wake-up descriptor): its
// number, for hub_unlisten.
int hub_listen(hub_listener listener);
void hub_unlisten(int id);

}  // namespace player
