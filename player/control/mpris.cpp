// MPRIS on the session bus through sd-bus: the root and Player interfaces as
// vtables, method calls turned into control requests, properties read from
// the published state, PropertiesChanged and Seeked sent from the thread
// that owns the bus (sd-bus connections are used by one thread only).
#include "mpris.h"

#include "control_hub.h"
#include "lazy_library.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace player {

namespace {

// The sd-bus functions the interface calls, looked up when MPRIS is
// started, so that a run without it does not load libsystemd.
// clang-format off
#define SONIVO_SDBUS_FUNCTIONS(F)          \
    F(sd_bus_add_object_vtable)            \
    F(sd_bus_emit_properties_changed_strv) \
    F(sd_bus_emit_signal)                  \
    F(sd_bus_error_set)                    \
    F(sd_bus_flush)                        \
    F(sd_bus_flush_close_unref)            \
    F(sd_bus_get_events)                   \
    F(sd_bus_get_fd)                       \
    F(sd_bus_get_timeout)                  \
    F(sd_bus_message_append)               \
    F(sd_bus_message_close_container)      \
    F(sd_bus_message_open_container)       \
    F(sd_bus_message_read)                 \
    F(sd_bus_open_user)                    \
    F(sd_bus_process)                      \
    F(sd_bus_release_name)                 \
    F(sd_bus_reply_method_return)          \
    F(sd_bus_request_name)
// clang-format on

struct sdbus_functions {
// Each member takes the type of the library function of the same name; the leading :: reaches the
// function past the member. decltype does not evaluate its operand, so no link to the library
// arises.
#define SONIVO_DECLARE(name) decltype(&::name) name = nullptr;
    SONIVO_SDBUS_FUNCTIONS(SONIVO_DECLARE)
#undef SONIVO_DECLARE
    const unsigned* vtable_format = nullptr;
};

lazy_library libsystemd{SONIVO_SDBUS_SONAME};
sdbus_functions sdbus;

// The lookup runs once and its result is kept, so a failed one is not tried again, while a failed
// open is. After the first missing name the && skips the rest and leaves those pointers null:
// nothing in `sdbus` may be called unless this returned true.
bool load_sdbus()
{
    if (!libsystemd.open()) return false;
    static const bool resolved = [] {
        bool all = libsystemd.resolve("sd_bus_object_vtable_format", sdbus.vtable_format);
#define SONIVO_RESOLVE(name) all = all && libsystemd.resolve(#name, sdbus.name);
        SONIVO_SDBUS_FUNCTIONS(SONIVO_RESOLVE)
#undef SONIVO_RESOLVE
        return all;
    }();
    return resolved;
}

// SD_BUS_VTABLE_START takes the address of a variable of the library, which
// is not loaded when the tables are made: mpris_start fills it in.
#define SONIVO_VTABLE_START                                   \
    {                                                         \
        .type = _SD_BUS_VTABLE_START, .flags = 0, .x = {      \
            .start = {.element_size = sizeof(sd_bus_vtable),  \
                      .features = _SD_BUS_VTABLE_PARAM_NAMES, \
                      .vtable_format_reference = nullptr}     \
        }                                                     \
    }

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// The track id given when nothing is loaded, so that mpris:trackid is present in Metadata at all
// times.
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Pitch is a speed change: the rate is 1 + pitch, within the range the
// player's pitch setting takes.
constexpr double minimum_rate = 0.5;
constexpr double maximum_rate = 2.0;

// Once started, the bus belongs to the thread until mpris_stop has joined it. Only the pipe and
// the two atomic flags are used from both sides meanwhile.
struct service {
    sd_bus* bus = nullptr;
    std::string name;
    int notify[2] = {-1, -1};
    int listener = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // A flag and not a count: several seeks within one turn of the loop lead to one Seeked signal
    // with the latest position.
    std::atomic<bool> seeked{false};
};

// Not guarded by a lock, so starting, stopping and the queries below must not overlap.
service* active = nullptr;

void poke(int fd)
{
    const char byte = 1;
    // The result is dropped on purpose: when the pipe is full, the bytes in it wake the thread
    // anyway.
    if (fd >= 0) [[maybe_unused]]
        ssize_t n = write(fd, &byte, 1);
}

void drain(int fd)
{
    char bytes[64];
    // Ends when read fails on the empty pipe, which needs the O_NONBLOCK set in mpris_start; a
    // blocking pipe would stop the bus thread here.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

void request(ipc_request r) { hub_request({r}); }

// Sets the action alone and leaves the other fields at the defaults of ipc_request.
ipc_request make(ipc_action action)
{
    ipc_request r;
    r.action = action;
    return r;
}

// ---- Values of the published state ------------------------------------------

const char* playback_status(const ipc_state& s)
{
    // Idle is tested first, so a player with nothing loaded is "Stopped" even while its pause flag
    // is set.
    if (s.idle) return "Stopped";
    return s.paused ? "Paused" : "Playing";
}

// The size is made signed for the comparison, because playlist_pos may be negative. Of 3 entries,
// position 1 has a next one (2 < 3) and position 2 has not.
bool can_go_next(const ipc_state& s) { return s.playlist_pos + 1 < long(s.playlist.size()); }
bool can_go_previous(const ipc_state& s) { return s.playlist_pos > 0; }

// The id is built from the place in the playlist, counted from 1: position 0 gives
// /org/sonivo/track/1. method_set_position compares against the same text, so both must keep using
// this function.
std::string track_id(const ipc_state& s)
{
    if (s.idle || s.playlist_pos < 0) return no_track;
    return "/org/sonivo/track/" + std::to_string(s.playlist_pos + 1);
}

// The first entry with exactly this key wins; a missing one gives an empty string, which
// get_metadata leaves out of its reply.
std::string metadata_value(const ipc_state& s, const char* key)
{
    for (const auto& [k, v] : s.metadata)
        if (k == key) return v;
    return {};
}

std::string url_of(const std::string& path)
{
    if (path.find("://") != std::string::npos) return path;
    return path.empty() ? path : "file://" + path;
}

// MPRIS counts time in microseconds: 1.5 s becomes 1500000. A negative, unknown time becomes 0.
int64_t microseconds(double seconds) { return seconds < 0 ? 0 : int64_t(std::llround(seconds * 1e6)); }

// Everything Metadata holds, as one text, to tell when it changed.
std::string metadata_key(const ipc_state& s)
{
    // Title, path and duration are included because they can change while the track id stays the
    // same, for instance when a stream names its next song.
    std::string key = track_id(s) + '\n' + s.media_title + '\n' + s.path + '\n' + std::to_string(s.duration);
    for (const auto& [k, v] : s.metadata) key += '\n' + k + '=' + v;
    return key;
}

// ---- Properties ---------------------------------------------------------------

int get_playback_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "s", playback_status(hub_state()));
}

int get_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    const ipc_state s = hub_state();
    // The container must be opened, filled and closed in this order. After a failed append the
    // later ones are skipped and the error is returned to sd-bus.
    int r = sdbus.sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0) return r;
    const std::string id = track_id(s);
    // Sent even when idle, while the other entries need a loaded track and a value of their own.
    r = sdbus.sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", id.c_str());
    if (r >= 0 && !s.idle) {
        const std::string title = s.media_title;
        const std::string artist = metadata_value(s, "artist");
        const std::string album = metadata_value(s, "album");
        const std::string url = url_of(s.path);
        if (r >= 0 && s.duration >= 0)
            r = sdbus.sd_bus_message_append(reply, "{sv}", "mpris:length", "x", microseconds(s.duration));
        if (r >= 0 && !title.empty()) r = sdbus.sd_bus_message_append(reply, "{sv}", "xesam:title", "s", title.c_str());
        // xesam:artist is a list of strings, so the 1 before the text is the number of items that
        // follow.
        if (r >= 0 && !artist.empty())
            r = sdbus.sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, artist.c_str());
        if (r >= 0 && !album.empty()) r = sdbus.sd_bus_message_append(reply, "{sv}", "xesam:album", "s", album.c_str());
        if (r >= 0 && !url.empty()) r = sdbus.sd_bus_message_append(reply, "{sv}", "xesam:url", "s", url.c_str());
    }
    if (r < 0) return r;
    return sdbus.sd_bus_message_close_container(reply);
}

int get_position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    const ipc_state s = hub_state();
    return sdbus.sd_bus_message_append(reply, "x", microseconds(s.time_pos));
}

int get_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    // MPRIS takes 1.0 as full volume where the player has 100: 50 is given as 0.5, and set_volume
    // turns 0.5 back into 50.
    return sdbus.sd_bus_message_append(reply, "d", hub_state().volume / 100.0);
}

int set_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* error)
{
    double v = 0;
    const int r = sdbus.sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    // NaN has to be caught before the max below, which is no guard against it.
    if (!std::isfinite(v))
        return sdbus.sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "The volume is not a number.");
    ipc_request q = make(ipc_action::volume);
    // A negative volume is taken as 0 and not refused: -0.2 mutes.
    q.number = std::max(0.0, v) * 100.0;
    request(q);
    return 0;
}

int get_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "d", 1.0 + hub_state().pitch);
}

int set_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* error)
{
    double v = 0;
    const int r = sdbus.sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    // Limits are checked on the rate, before it becomes a pitch: 1.25 is sent to the player as
    // 0.25, while 2.5 is an error to the caller.
    if (!std::isfinite(v) || v < minimum_rate || v > maximum_rate)
        return sdbus.sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "The rate is outside MinimumRate to MaximumRate.");
    ipc_request q = make(ipc_action::pitch);
    q.number = v - 1.0;
    request(q);
    return 0;
}

// One getter for two properties, told apart by name. Any name other than MinimumRate gets the
// maximum, so a further property needs its own case.
int get_double(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "d",
                                       std::strcmp(property, "MinimumRate") == 0 ? minimum_rate : maximum_rate);
}

int get_can_go_next(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    // The "b" type reads an int from the variable arguments; a bool is promoted to one on the way.
    return sdbus.sd_bus_message_append(reply, "b", can_go_next(hub_state()));
}

int get_can_go_previous(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "b", can_go_previous(hub_state()));
}

int get_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "b", 1);
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "b", 0);
}

int get_identity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "s", "Sonivo");
}

int get_uri_schemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    // The count must match the number of strings after it, since sd-bus reads that many arguments
    // without being able to check them.
    return sdbus.sd_bus_message_append(reply, "as", 3, "file", "http", "https");
}

int get_mime_types(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sdbus.sd_bus_message_append(reply, "as", 6, "audio/mpeg", "audio/x-mpeg", "audio/mp3", "audio/x-mp3",
                                       "audio/mpegurl", "audio/x-scpls");
}

// ---- Methods ------------------------------------------------------------------

template <ipc_action action, bool flag = false>
int simple_method(sd_bus_message* m, void*, sd_bus_error*)
{
    // The template arguments make a handler for each action with the plain signature the vtable
    // needs. `flag` matters to set_pause: Pause passes true and Play false. The reply says the
    // request was handed over, not that it was carried out.
    ipc_request q = make(action);
    q.flag = flag;
    request(q);
    return sdbus.sd_bus_reply_method_return(m, "");
}

int method_seek(sd_bus_message* m, void*, sd_bus_error*)
{
    int64_t offset = 0;
    const int r = sdbus.sd_bus_message_read(m, "x", &offset);
    if (r < 0) return r;
    ipc_request q = make(ipc_action::seek);
    q.mode = seek_mode::relative;
    // The offset is signed and in microseconds: -5000000 becomes a seek of -5.0 seconds.
    q.number = double(offset) / 1e6;
    request(q);
    return sdbus.sd_bus_reply_method_return(m, "");
}

int method_set_position(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* id = nullptr;
    int64_t position = 0;
    const int r = sdbus.sd_bus_message_read(m, "ox", &id, &position);
    if (r < 0) return r;
    // The call is ignored when it names another track or a position before the start.
    if (id && track_id(hub_state()) == id && position >= 0) {
        // The id guards against a late call: a position meant for the previous track is not
        // applied to the one playing now. The caller gets a normal reply in either case.
        ipc_request q = make(ipc_action::seek);
        q.mode = seek_mode::absolute;
        q.number = double(position) / 1e6;
        request(q);
    }
    return sdbus.sd_bus_reply_method_return(m, "");
}

int method_open_uri(sd_bus_message* m, void*, sd_bus_error* error)
{
    const char* uri = nullptr;
    const int r = sdbus.sd_bus_message_read(m, "s", &uri);
    if (r < 0) return r;
    std::string name = uri ? uri : "";
    if (name.rfind("file://", 0) == 0) name.erase(0, 7);
    if (name.empty()) return sdbus.sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No URI given.");
    ipc_request q = make(ipc_action::load_replace);
    q.text = name;
    request(q);
    return sdbus.sd_bus_reply_method_return(m, "");
}

// Answers without doing anything, in keeping with CanRaise being false.
int method_raise(sd_bus_message* m, void*, sd_bus_error*) { return sdbus.sd_bus_reply_method_return(m, ""); }

// Marks the properties whose changes are announced. send_changes has to name each property that
// carries this flag, or clients keep an old value.
constexpr uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// Not const, because mpris_start writes the format reference into the first entry. That entry must
// stay first and the end mark last. The handlers take their data from hub_state, so the offsets
// are 0 and no user data is registered.
sd_bus_vtable root_vtable[] = {
    SONIVO_VTABLE_START,
    SD_BUS_METHOD("Raise", "", "", method_raise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", (simple_method<ipc_action::quit>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", get_identity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", get_uri_schemes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", get_mime_types, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Position carries no change flag, as it moves all the time: clients work it out from Rate and
// learn of jumps through Seeked. The properties flagged constant must not come to depend on the
// state without a change of flag.
sd_bus_vtable player_vtable[] = {
    SONIVO_VTABLE_START,
    SD_BUS_METHOD("Next", "", "", (simple_method<ipc_action::playlist_next>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", (simple_method<ipc_action::playlist_prev>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", (simple_method<ipc_action::set_pause, true>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", (simple_method<ipc_action::toggle_pause>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", (simple_method<ipc_action::stop>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", (simple_method<ipc_action::set_pause, false>), SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", method_seek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", method_set_position, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", method_open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_playback_status, 0, emits),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, emits),
    SD_BUS_PROPERTY("Position", "x", get_position, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", get_volume, set_volume, 0, emits),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", get_rate, set_rate, 0, emits),
    SD_BUS_PROPERTY("MinimumRate", "d", get_double, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", get_double, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", get_can_go_next, 0, emits),
    SD_BUS_PROPERTY("CanGoPrevious", "b", get_can_go_previous, 0, emits),
    SD_BUS_PROPERTY("CanPlay", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// ---- The bus thread -----------------------------------------------------------

// What the last PropertiesChanged said, to send only what changed.
struct sent_values {
    std::string status;
    std::string metadata;
    double volume = -1;
    double pitch = -100;
    bool can_next = false;
    bool can_previous = false;
};

// Filled by position, so the order here must follow the fields of sent_values.
sent_values values_of(const ipc_state& state)
{
    return {playback_status(state), metadata_key(state),   state.volume, state.pitch,
            can_go_next(state),     can_go_previous(state)};
}

void send_changes(service& s, sent_values& sent)
{
    const sent_values now = values_of(hub_state());
    // Room for the six names below and the closing null. One more name still fits; two more need a
    // larger array.
    const char* changed[8];
    size_t count = 0;
    if (now.status != sent.status) changed[count++] = "PlaybackStatus";
    if (now.metadata != sent.metadata) changed[count++] = "Metadata";
    if (now.volume != sent.volume) changed[count++] = "Volume";
    if (now.pitch != sent.pitch) changed[count++] = "Rate";
    if (now.can_next != sent.can_next) changed[count++] = "CanGoNext";
    if (now.can_previous != sent.can_previous) changed[count++] = "CanGoPrevious";
    // Noted before the signal goes out. sd-bus gets the values through the getters, which read the
    // state anew; if it has moved on since `now`, the next turn finds the difference and announces
    // it.
    sent = now;
    if (count == 0) return;
    changed[count] = nullptr;
    // Only names are passed, ended by the null above; the cast is there because the function takes
    // char** for strings it does not change.
    sdbus.sd_bus_emit_properties_changed_strv(s.bus, object_path, player_interface, const_cast<char**>(changed));
}

void serve(service& s)
{
    // The values at the start are noted, not announced: nothing has changed yet.
    sent_values sent = values_of(hub_state());
    while (!s.stopping) {
        // Each call handles at most one message, so it is repeated until nothing is left. The
        // property and method handlers run inside it, on this thread.
        while (sdbus.sd_bus_process(s.bus, nullptr) > 0) {
        }
        send_changes(s, sent);
        // Reading and clearing in one step keeps a seek that arrives meanwhile for the next turn.
        if (s.seeked.exchange(false))
            sdbus.sd_bus_emit_signal(s.bus, object_path, player_interface, "Seeked", "x",
                                     microseconds(hub_state().time_pos));
        // Sends what is queued before the wait, so that replies and signals do not sit in the
        // buffer while poll sleeps.
        sdbus.sd_bus_flush(s.bus);

        pollfd fds[2] = {{sdbus.sd_bus_get_fd(s.bus), short(sdbus.sd_bus_get_events(s.bus)), 0},
                         {s.notify[0], POLLIN, 0}};
        uint64_t until = UINT64_MAX;
        int timeout = 1000;
        // sd-bus gives a point in time on the monotonic clock, in microseconds, and UINT64_MAX
        // when it waits for nothing; poll wants a span in milliseconds.
        if (sdbus.sd_bus_get_timeout(s.bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t now_us = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
            // Rounded up: 1500 microseconds become 2 ms, as 1 ms would wake the loop too early and
            // make it turn again. A time already past gives 0, and the wait is capped at 1000 ms.
            timeout = until <= now_us ? 0 : int(std::min<uint64_t>((until - now_us + 999) / 1000, 1000));
        }
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) drain(s.notify[0]);
    }
}

}  // namespace

// On failure `note` tells the user why and nothing stays behind; the caller can go on without
// MPRIS. When it already runs, the call succeeds and leaves `note` alone.
bool mpris_start(std::string& note)
{
    if (active) return true;
    if (!load_sdbus()) {
        note = "MPRIS is off: it needs sd-bus, which could not be loaded (" + libsystemd.failure() + ").";
        return false;
    }
    // Must come after load_sdbus, which finds the address, and before the tables are registered
    // below.
    root_vtable[0].x.start.vtable_format_reference = sdbus.vtable_format;
    player_vtable[0].x.start.vtable_format_reference = sdbus.vtable_format;
    auto s = std::make_unique<service>();
    int r = sdbus.sd_bus_open_user(&s->bus);
    if (r < 0) {
        note = std::string("MPRIS is off: no session bus (") + std::strerror(-r) + ").";
        return false;
    }
    r = sdbus.sd_bus_add_object_vtable(s->bus, nullptr, object_path, root_interface, root_vtable, nullptr);
    if (r >= 0)
        r = sdbus.sd_bus_add_object_vtable(s->bus, nullptr, object_path, player_interface, player_vtable, nullptr);
    if (r < 0) {
        note = std::string("MPRIS is off: cannot offer its interfaces (") + std::strerror(-r) + ").";
        // The unique_ptr does not own the connection, so each failure after the bus was opened has
        // to release it by hand.
        sdbus.sd_bus_flush_close_unref(s->bus);
        return false;
    }
    const std::string base = "org.mpris.MediaPlayer2.sonivo";
    // The second name serves when another instance holds the first; with process id 4242 it ends
    // in ".instance4242".
    const std::string names[] = {base, base + ".instance" + std::to_string(getpid())};
    for (const std::string& name : names) {
        // With flags of 0 the call neither takes the name from its owner nor waits in line for it,
        // but fails, and the loop goes on to the next name.
        r = sdbus.sd_bus_request_name(s->bus, name.c_str(), 0);
        if (r >= 0) {
            s->name = name;
            break;
        }
    }
    if (s->name.empty()) {
        note = std::string("MPRIS is off: no bus name could be had (") + std::strerror(-r) + ").";
        sdbus.sd_bus_flush_close_unref(s->bus);
        return false;
    }
    // Made last of the things that can be refused, so the failures above have no pipe to close.
    if (pipe2(s->notify, O_CLOEXEC | O_NONBLOCK) != 0) {
        note = std::string("MPRIS is off: ") + std::strerror(errno);
        sdbus.sd_bus_flush_close_unref(s->bus);
        return false;
    }
    // Given up by the unique_ptr: `active` owns the service until mpris_stop deletes it, while the
    // callbacks and the thread keep the bare pointer.
    service* raw = s.release();
    active = raw;
    raw->listener = hub_listen({[raw] { poke(raw->notify[1]); },
                                [raw](const std::string& name, const std::vector<ipc_field>&) {
                                    // The flag is set before the poke, so the woken thread finds
                                    // it. Other events only wake the thread, which compares the
                                    // state itself.
                                    if (name == "seek") raw->seeked = true;
                                    poke(raw->notify[1]);
                                }});
    raw->thread = std::thread([raw] { serve(*raw); });
    return true;
}

void mpris_stop()
{
    if (!active) return;
    // Listeners go first because they point at the service deleted below. The flag is set before
    // the poke, or the woken thread could go back to waiting for up to a second. After the join
    // this thread may use the bus, to give up the name and close the connection.
    hub_unlisten(active->listener);
    active->stopping = true;
    poke(active->notify[1]);
    active->thread.join();
    sdbus.sd_bus_release_name(active->bus, active->name.c_str());
    sdbus.sd_bus_flush_close_unref(active->bus);
    close(active->notify[0]);
    close(active->notify[1]);
    delete active;
    active = nullptr;
}

bool mpris_running() { return active != nullptr; }

// Empty while MPRIS is not running; otherwise whichever of the two names was obtained.
std::string mpris_bus_name() { return active ? active->name : std::string(); }

}  // namespace player
