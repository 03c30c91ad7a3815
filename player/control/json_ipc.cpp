// The JSON control interface: the request language (commands and
// properties as tables), the server thread with its clients, observed
// properties and events.
#include "json_ipc.h"

#include "ipc_socket.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace player {

namespace {

using json = nlohmann::json;

// Longest request line in bytes, without its line end: 65536 bytes are accepted and byte 65537
// makes take_input give up. The error text there spells the number out, so the two change
// together.
constexpr size_t max_line = 65536;
// A client that reads nothing while this much waits for it is dropped.
constexpr size_t max_pending_output = 4 << 20;
// Position properties are sent at most this often to an observer.
constexpr auto position_interval = std::chrono::milliseconds(250);

// ---- Properties -----------------------------------------------------------

// The value of a property, or nothing when it is not available now.
using property_getter = std::function<std::optional<json>(const ipc_state&)>;
// Turns a value into a request, or returns an error text.
using property_setter = std::function<std::string(const json&, std::vector<ipc_request>&)>;

// One row of property_table. The same getter serves get_property and the change events, so both
// report a property in the same form.
struct property_entry {
    const char* name;
    bool is_position;  // changes with every frame: observers get it at most a few times a second
    property_getter get;
    property_setter set;  // empty when read-only
};

// Callers build `value` before `known` is looked at, so the expression has to be one that can be
// evaluated while the property is unknown.
std::optional<json> when(bool known, json value)
{
    return known ? std::optional<json>(std::move(value)) : std::nullopt;
}

// Integers and floats both come back as double; a string such as "5" or a boolean gives nothing. A
// value that is not finite is refused here because NaN would pass the callers' range tests with <
// and >.
std::optional<double> finite_number(const json& v)
{
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Fills ipc_request by position, so a field added or moved in that struct must be followed here.
// The defaults count: a seek stays relative unless its caller sets another mode.
ipc_request make_request(ipc_action action) { return ipc_request{action, {}, 0, seek_mode::relative, false, 0, 0}; }

// Both limits are themselves allowed: for volume, 0 and 1000 pass and 1000.5 is refused.
property_setter number_setter(ipc_action action, double low, double high)
{
    // The lambda copies the action and the limits because it lives on in the static table after
    // this call has returned.
    return [=](const json& v, std::vector<ipc_request>& out) -> std::string {
        const auto d = finite_number(v);
        if (!d || *d < low || *d > high) return "invalid parameter";
        ipc_request r = make_request(action);
        r.number = *d;
        out.push_back(r);
        return {};
    };
}

// The mode tells in which unit the number counts. Setting time-pos to 12.5 gives a seek with
// number 12.5 and mode absolute; a negative target is refused in each unit.
property_setter seek_setter(seek_mode mode)
{
    return [=](const json& v, std::vector<ipc_request>& out) -> std::string {
        const auto d = finite_number(v);
        if (!d || *d < 0) return "invalid parameter";
        ipc_request r = make_request(ipc_action::seek);
        r.number = *d;
        r.mode = mode;
        out.push_back(r);
        return {};
    };
}

// Ids count from 1 while playlist_pos counts from 0: at playlist_pos 1 the entry with id 2 is the
// current one.
json playlist_json(const ipc_state& s)
{
    json list = json::array();
    for (size_t i = 0; i < s.playlist.size(); ++i) {
        json entry = {{"filename", s.playlist[i]}, {"id", i + 1}};
        // A negative playlist_pos matches no index, so no entry is marked. The two keys are then
        // absent, not false.
        if (long(i) == s.playlist_pos) {
            entry["current"] = true;
            entry["playing"] = true;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

json metadata_json(const ipc_state& s)
{
    // Starting from an object makes a file without tags give {}; a default json would give null,
    // which reply_for leaves out.
    json m = json::object();
    for (const auto& [key, value] : s.metadata) m[key] = value;
    return m;
}

// Any count other than 1 or 2 gives an empty name; channel-count still carries the number.
std::string channel_layout(int channels) { return channels == 1 ? "mono" : channels == 2 ? "stereo" : ""; }

const std::vector<property_entry>& property_table()
{
    // Made once, on the first call, with the language guarding against two threads doing so
    // together. The vector is const, so the pointers find_property returns into it stay valid.
    // Empty braces in the setter's place mark a read-only property.
    static const std::vector<property_entry> table = {
        {"pause", false, [](const ipc_state& s) { return std::optional<json>(s.paused); },
         [](const json& v, std::vector<ipc_request>& out) -> std::string {
             // Only true and false are taken: 0 and 1 are refused, not converted.
             if (!v.is_boolean()) return "invalid parameter";
             ipc_request r = make_request(ipc_action::set_pause);
             r.flag = v.get<bool>();
             out.push_back(r);
             return {};
         }},
        {"time-pos", true, [](const ipc_state& s) { return when(s.time_pos >= 0, s.time_pos); },
         seek_setter(seek_mode::absolute)},
        {"sample-pos", true, [](const ipc_state& s) { return when(s.sample_pos >= 0, s.sample_pos); },
         seek_setter(seek_mode::absolute_samples)},
        {"percent-pos", true,
         [](const ipc_state& s) {
             // A position past the known end is capped: 201 s of 200 would be 100.5 and is given
             // as 100. Without a duration above 0 there is no percentage at all.
             return when(s.time_pos >= 0 && s.duration > 0, std::min(100.0, 100.0 * s.time_pos / s.duration));
         },
         seek_setter(seek_mode::absolute_percent)},
        {"duration", false, [](const ipc_state& s) { return when(s.duration >= 0, s.duration); }, {}},
        {"duration-samples", false, [](const ipc_state& s) { return when(s.total_samples >= 0, s.total_samples); }, {}},
        {"duration-exact", false, [](const ipc_state& s) { return when(s.duration >= 0, s.duration_exact); }, {}},
        {"volume", false, [](const ipc_state& s) { return std::optional<json>(s.volume); },
         number_setter(ipc_action::volume, 0, 1000)},
        {"pitch", false, [](const ipc_state& s) { return std::optional<json>(s.pitch); },
         number_setter(ipc_action::pitch, -0.99, 10)},
        {"rva-mode", false, [](const ipc_state& s) { return std::optional<json>(s.rva_mode); },
         [](const json& v, std::vector<ipc_request>& out) -> std::string {
             if (!v.is_string()) return "invalid parameter";
             const std::string mode = v.get<std::string>();
             if (mode != "off" && mode != "mix" && mode != "album") return "invalid parameter";
             ipc_request r = make_request(ipc_action::rva);
             r.text = mode;
             out.push_back(r);
             return {};
         }},
        {"audio-params",
         false,
         [](const ipc_state& s) {
             // A rate of 0 makes the whole object unavailable, so a client does not see a
             // half-filled format.
             return when(s.rate > 0, json{{"samplerate", s.rate},
                                          {"channel-count", s.channels},
                                          {"channels", channel_layout(s.channels)},
                                          {"format", s.encoding}});
         },
         {}},
        {"audio-bitrate",
         false,
         [](const ipc_state& s) { return when(s.bitrate_kbps > 0, double(s.bitrate_kbps) * 1000); },
         {}},
        {"playlist", false, [](const ipc_state& s) { return std::optional<json>(playlist_json(s)); }, {}},
        {"playlist-count", false, [](const ipc_state& s) { return std::optional<json>(s.playlist.size()); }, {}},
        {"playlist-pos", false, [](const ipc_state& s) { return std::optional<json>(s.playlist_pos); },
         [](const json& v, std::vector<ipc_request>& out) -> std::string {
             // A float such as 2.0 is refused even though it is whole. An unsigned number above
             // the range of int64_t turns negative in the conversion and fails the same test. An
             // index past the end of the playlist is not caught here.
             if (!v.is_number_integer() || v.get<int64_t>() < 0) return "invalid parameter";
             ipc_request r = make_request(ipc_action::playlist_pos);
             r.number = double(v.get<int64_t>());
             out.push_back(r);
             return {};
         }},
        {"path", false, [](const ipc_state& s) { return when(!s.idle, s.path); }, {}},
        {"filename",
         false,
         [](const ipc_state& s) {
             // "/music/a.mp3" gives "a.mp3"; a path without a slash is given whole.
             const size_t slash = s.path.find_last_of('/');
             return when(!s.idle, slash == std::string::npos ? s.path : s.path.substr(slash + 1));
         },
         {}},
        {"media-title", false, [](const ipc_state& s) { return when(!s.idle, s.media_title); }, {}},
        {"metadata", false, [](const ipc_state& s) { return when(!s.idle, metadata_json(s)); }, {}},
        {"icy-name", false, [](const ipc_state& s) { return when(!s.icy_name.empty(), s.icy_name); }, {}},
        {"icy-title", false, [](const ipc_state& s) { return when(!s.icy_title.empty(), s.icy_title); }, {}},
        {"chapter-list",
         false,
         [](const ipc_state& s) {
             json list = json::array();
             for (const auto& c : s.chapters) list.push_back({{"title", c.title}, {"time", c.start}});
             return std::optional<json>(list);
         },
         {}},
        {"chapters", false, [](const ipc_state& s) { return std::optional<json>(s.chapters.size()); }, {}},
        {"chapter", true,
         [](const ipc_state& s) {
             // The last chapter whose start has been reached wins: with starts 0, 60 and 120, a
             // time of 75 gives 1. Before the first start the value is -1. The loop does not stop
             // early, so it counts on the chapters being in time order.
             long current = -1;
             for (size_t i = 0; i < s.chapters.size(); ++i)
                 if (s.time_pos >= s.chapters[i].start) current = long(i);
             return when(!s.chapters.empty(), current);
         },
         [](const json& v, std::vector<ipc_request>& out) -> std::string {
             if (!v.is_number_integer() || v.get<int64_t>() < 0) return "invalid parameter";
             ipc_request r = make_request(ipc_action::chapter);
             r.number = double(v.get<int64_t>());
             out.push_back(r);
             return {};
         }},
        {"idle-active", false, [](const ipc_state& s) { return std::optional<json>(s.idle); }, {}},
        {"eof-reached", false, [](const ipc_state& s) { return std::optional<json>(s.eof_reached); }, {}},
    };
    return table;
}

// Names are compared exactly, case included; nullptr means there is no such property.
const property_entry* find_property(const std::string& name)
{
    for (const property_entry& p : property_table())
        if (name == p.name) return &p;
    return nullptr;
}

// ---- Commands -------------------------------------------------------------

// What a command's handler gets and gives.
struct command_call {
    const json& args;  // the arguments after the name
    const ipc_state& state;
    // The client's own list, which the observe and unobserve handlers change in place.
    std::vector<std::pair<int64_t, std::string>>& observed;
    // Handlers append here once their checks have passed; json_ipc_answer empties it when an error
    // comes back.
    std::vector<ipc_request>& requests;
    json data;  // the reply's data, if any
};

// Returns an error text, empty on success.
using command_handler = std::string (*)(command_call&);

// Handlers index their arguments without checking how many there are, so min_args must cover each
// index a handler reads unconditionally. An optional argument is read behind a size test in the
// handler.
struct command_entry {
    const char* name;
    size_t min_args;
    size_t max_args;
    command_handler run;
};

bool is_text(const json& v) { return v.is_string(); }

// Success means only that the request was queued: whether the file can be opened is not looked at
// here.
std::string run_loadfile(command_call& c)
{
    if (!is_text(c.args[0]) || c.args[0].get<std::string>().empty()) return "invalid parameter";
    const std::string flag = c.args.size() > 1 && is_text(c.args[1]) ? c.args[1].get<std::string>() : "replace";
    // The line above falls back to "replace" for a flag that is not text as well as for a missing
    // one. Without this test, a flag of 5 would replace the playlist.
    if (c.args.size() > 1 && !is_text(c.args[1])) return "invalid parameter";
    ipc_request r = make_request(ipc_action::load_replace);
    if (flag == "append")
        r.action = ipc_action::load_append;
    else if (flag == "append-play")
        r.action = ipc_action::load_append_play;
    else if (flag != "replace")
        return "invalid parameter";
    r.text = c.args[0].get<std::string>();
    c.requests.push_back(r);
    return {};
}

std::string run_loadlist(command_call& c)
{
    if (!is_text(c.args[0]) || c.args[0].get<std::string>().empty()) return "invalid parameter";
    const std::string flag = c.args.size() > 1 && is_text(c.args[1]) ? c.args[1].get<std::string>() : "replace";
    if ((c.args.size() > 1 && !is_text(c.args[1])) || (flag != "replace" && flag != "append"))
        return "invalid parameter";
    ipc_request r = make_request(ipc_action::load_list);
    r.text = c.args[0].get<std::string>();
    // One action covers both ways of loading a list: true appends, false replaces.
    r.flag = flag == "append";
    c.requests.push_back(r);
    return {};
}

// A template gives each action its own function, which fits the plain function pointer in
// command_table. The optional argument the table allows to quit, playlist-next and playlist-prev
// is accepted and not read.
template <ipc_action action>
std::string run_simple(command_call& c)
{
    c.requests.push_back(make_request(action));
    return {};
}

std::string run_seek(command_call& c)
{
    const auto value = finite_number(c.args[0]);
    if (!value) return "invalid parameter";
    static const std::pair<const char*, seek_mode> modes[] = {
        {"relative", seek_mode::relative},
        {"absolute", seek_mode::absolute},
        {"absolute-percent", seek_mode::absolute_percent},
        {"relative-percent", seek_mode::relative_percent},
        {"absolute-samples", seek_mode::absolute_samples},
        {"relative-samples", seek_mode::relative_samples},
    };
    // With the value alone the request keeps make_request's mode, so ["seek", -5] is a relative
    // seek.
    ipc_request r = make_request(ipc_action::seek);
    r.number = *value;
    if (c.args.size() > 1) {
        if (!is_text(c.args[1])) return "invalid parameter";
        // Flags may carry a precision after a "+" ("absolute+exact"): every seek here is exact.
        std::string flag = c.args[1].get<std::string>();
        // "absolute+exact" is cut at index 8 to "absolute". Without a "+", find returns npos and
        // substr keeps the whole flag.
        flag = flag.substr(0, flag.find('+'));
        const auto* found =
            std::find_if(std::begin(modes), std::end(modes), [&](const auto& m) { return flag == m.first; });
        if (found == std::end(modes)) return "invalid parameter";
        r.mode = found->second;
    }
    // This waits until the mode is known, because a negative number is valid for the relative
    // modes: -10 moves back, but no position lies before the start.
    const bool absolute =
        r.mode == seek_mode::absolute || r.mode == seek_mode::absolute_percent || r.mode == seek_mode::absolute_samples;
    if (absolute && r.number < 0) return "invalid parameter";
    c.requests.push_back(r);
    return {};
}

std::string run_cycle(command_call& c)
{
    if (!is_text(c.args[0])) return "invalid parameter";
    if (c.args[0].get<std::string>() != "pause") return "property not found";
    // A toggle is sent, not the opposite of c.state.paused, since that snapshot may be older than
    // requests still waiting for the player.
    c.requests.push_back(make_request(ipc_action::toggle_pause));
    return {};
}

// Answers from the snapshot it was given, without waiting for the player. An unknown name and a
// known one without a value get different errors.
std::string run_get_property(command_call& c)
{
    if (!is_text(c.args[0])) return "invalid parameter";
    const property_entry* p = find_property(c.args[0].get<std::string>());
    if (!p) return "property not found";
    auto value = p->get(c.state);
    if (!value) return "property unavailable";
    c.data = std::move(*value);
    return {};
}

std::string run_set_property(command_call& c)
{
    if (!is_text(c.args[0])) return "invalid parameter";
    const property_entry* p = find_property(c.args[0].get<std::string>());
    if (!p) return "property not found";
    // An empty std::function tests as false; calling it would throw. The setter only queues a
    // request, so the new value can be read once the player has published it.
    if (!p->set) return "property is read-only";
    return p->set(c.args[1], c.requests);
}

// Only notes the pair. The first property-change event comes from send_changes, which handle_line
// runs after the reply is queued.
std::string run_observe(command_call& c)
{
    if (!c.args[0].is_number_integer() || !is_text(c.args[1])) return "invalid parameter";
    const std::string name = c.args[1].get<std::string>();
    if (!find_property(name)) return "property not found";
    c.observed.emplace_back(c.args[0].get<int64_t>(), name);
    return {};
}

std::string run_unobserve(command_call& c)
{
    if (!c.args[0].is_number_integer()) return "invalid parameter";
    const int64_t id = c.args[0].get<int64_t>();
    // Drops each observation with this id; an id that is not in use still counts as success.
    std::erase_if(c.observed, [&](const auto& o) { return o.first == id; });
    return {};
}

std::string run_equalizer(command_call& c)
{
    const auto channel = finite_number(c.args[0]);
    const auto band = finite_number(c.args[1]);
    const auto value = finite_number(c.args[2]);
    // The ranges are tested on the doubles, before the conversion to int, which a huge number
    // would overflow. A fraction is then cut off: band 3.7 becomes 3.
    if (!channel || !band || !value || *channel < 0 || *channel > 1 || *band < 0 || *band > 31 || *value < 0 ||
        *value > 3)
        return "invalid parameter";
    ipc_request r = make_request(ipc_action::equalizer_band);
    r.channel = int(*channel);
    r.band = int(*band);
    r.number = *value;
    c.requests.push_back(r);
    return {};
}

std::string run_client_name(command_call& c)
{
    c.data = "sonivo-client";
    return {};
}

// The counts leave out the command's name: seek takes 1 to 2 arguments after it.
const command_entry command_table[] = {
    {"loadfile", 1, 2, run_loadfile},
    {"loadlist", 1, 2, run_loadlist},
    {"stop", 0, 0, run_simple<ipc_action::stop>},
    {"quit", 0, 1, run_simple<ipc_action::quit>},
    {"seek", 1, 2, run_seek},
    {"playlist-next", 0, 1, run_simple<ipc_action::playlist_next>},
    {"playlist-prev", 0, 1, run_simple<ipc_action::playlist_prev>},
    {"cycle", 1, 1, run_cycle},
    {"get_property", 1, 1, run_get_property},
    {"set_property", 2, 2, run_set_property},
    {"observe_property", 2, 2, run_observe},
    {"unobserve_property", 1, 1, run_unobserve},
    {"set-equalizer", 3, 3, run_equalizer},
    {"reset-equalizer", 0, 0, run_simple<ipc_action::equalizer_reset>},
    {"client_name", 0, 0, run_client_name},
};

// A failed command never carries data, and one without a result has just the two keys, such as
// {"error":"success","request_id":7}.
json reply_for(const json& request_id, const std::string& error, json data)
{
    json reply = {{"request_id", request_id}, {"error", error.empty() ? "success" : error}};
    if (error.empty() && !data.is_null()) reply["data"] = std::move(data);
    return reply;
}

// ---- The server -----------------------------------------------------------

struct client {
    // serve sets this to -1 after closing it, which marks the client for removal at the end of the
    // round.
    int fd = -1;
    // The start of a line whose end has not come yet; one request may be spread over several
    // reads.
    std::string input;
    bool discarding = false;  // inside a line that was too long
    // Queued bytes the socket has not taken; flush_output cuts them off from the front.
    std::string output;
    std::vector<std::pair<int64_t, std::string>> observed;
    // The last value sent for each observed id, as JSON text.
    std::vector<std::pair<int64_t, std::string>> sent;
    std::chrono::steady_clock::time_point position_sent{};
};

struct server {
    // Guards `events` alone. The descriptors are set before the thread starts and closed after it
    // has ended, and `stopping` is atomic.
    std::mutex lock;
    std::string path;
    int listen_fd = -1;
    int notify_pipe[2] = {-1, -1};  // player -> thread: state, events, stop
    int listener = 0;               // the hub's number for this server
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::vector<std::string> events;  // lines to send to every client, under the lock
};

// A plain pointer without a lock, so calls to start, stop and the running test must not overlap.
server* active = nullptr;

void make_pipe(int fds[2])
{
    // Both ends must be non-blocking: poke may not hold up the player on a full pipe, and drain
    // relies on read failing once the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
}

void close_pipe(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
    fds[0] = fds[1] = -1;
}

// The byte is only a wake-up. A failed write can be ignored, since a full pipe already holds bytes
// that will wake the thread.
void poke(int fd)
{
    const char byte = 1;
    if (fd >= 0) [[maybe_unused]]
        ssize_t n = write(fd, &byte, 1);
}

void drain(int fd)
{
    char bytes[256];
    while (fd >= 0 && read(fd, bytes, sizeof bytes) > 0) {
    }
}

void queue_line(client& c, const std::string& line)
{
    c.output += line;
    c.output += '\n';
}

// Property changes for one client's observed properties.
void send_changes(client& c, const ipc_state& state, bool with_positions)
{
    for (const auto& observation : c.observed) {
        const int64_t id = observation.first;
        const std::string& name = observation.second;
        const property_entry* p = find_property(name);
        // handle_line passes true for with_positions, so a client's own request can bring a
        // position update between two position rounds.
        if (!p || (p->is_position && !with_positions)) continue;
        const auto value = p->get(state);
        json event = {{"event", "property-change"}, {"id", id}, {"name", name}};
        // An unavailable property is sent without "data". That changes the text too, so losing a
        // value is announced like any other change.
        if (value) event["data"] = *value;
        const std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
        auto sent = std::find_if(c.sent.begin(), c.sent.end(), [&](const auto& s) { return s.first == id; });
        if (sent != c.sent.end() && sent->second == text) continue;
        if (sent == c.sent.end())
            c.sent.emplace_back(id, text);
        else
            sent->second = text;
        queue_line(c, text);
    }
    // Forgets the values of ids no longer observed. Otherwise observing an id again would send
    // nothing while the value is the same.
    std::erase_if(c.sent, [&](const auto& s) {
        return std::none_of(c.observed.begin(), c.observed.end(), [&](const auto& o) { return o.first == s.first; });
    });
}

bool observes_positions(const client& c)
{
    return std::any_of(c.observed.begin(), c.observed.end(), [](const auto& o) {
        const property_entry* p = find_property(o.second);
        return p && p->is_position;
    });
}

void handle_line(client& c, const std::string& line)
{
    std::vector<ipc_request> requests;
    // One snapshot serves both the reply and the change events, so they agree. What the requests
    // bring about shows in a later round.
    const ipc_state state = hub_state();
    queue_line(c, json_ipc_answer(line, state, c.observed, requests));
    hub_request(requests);
    // A new observation gets its current value at once.
    send_changes(c, state, true);
}

// Cuts what a client sent into lines; a line over the limit is answered
// with an error and skipped up to its end.
void take_input(client& c, const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char ch = bytes[i];
        if (ch == '\n') {
            // Empty lines are passed over without a reply.
            if (!c.discarding && !c.input.empty()) handle_line(c, c.input);
            c.input.clear();
            c.discarding = false;
            continue;
        }
        if (c.discarding) continue;
        c.input += ch;
        if (c.input.size() > max_line) {
            // The flag outlasts this call, so the rest of the line is dropped even when it comes
            // in later reads, and its tail is not taken for a command. The line was never parsed,
            // hence the request_id of 0.
            c.input.clear();
            c.discarding = true;
            queue_line(c, R"json({"request_id":0,"error":"command line too long (more than 65536 bytes)"})json");
        }
    }
}

// False when the client is gone.
bool flush_output(client& c)
{
    while (!c.output.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; by default SIGPIPE would end the
        // whole player.
        const ssize_t n = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.output.erase(0, size_t(n));
            continue;
        }
        // A full socket is no failure: the rest waits for POLLOUT. The limit is tested only here,
        // so a long reply is fine as long as the client keeps reading.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return c.output.size() <= max_pending_output;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// One round waits, takes a snapshot and the posted events, serves the present clients, and only
// then accepts a new one and looks at the stop flag.
void serve(server& s)
{
    std::vector<client> clients;
    auto last_position_round = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        // The order is fixed: the listening socket at 0, the pipe at 1, client i at i + 2. The
        // client list must not change before the loop below has used these indexes.
        fds.push_back({s.listen_fd, POLLIN, 0});
        fds.push_back({s.notify_pipe[0], POLLIN, 0});
        bool positions = false;
        for (const client& c : clients) {
            // POLLOUT is asked for only while output waits; an idle socket is usually writable,
            // and poll would return at once in every round.
            fds.push_back({c.fd, short(POLLIN | (c.output.empty() ? 0 : POLLOUT)), 0});
            positions = positions || observes_positions(c);
        }
        // The result is not needed: revents start at 0, so a timeout or an interrupted wait looks
        // like a round with nothing to read.
        poll(fds.data(), fds.size(), positions ? int(position_interval.count()) : 1000);

        if (fds[1].revents & POLLIN) drain(s.notify_pipe[0]);
        const ipc_state state = hub_state();
        std::vector<std::string> events;
        {
            // Swapping keeps the lock short, so whoever posts an event does not wait for the
            // sending below.
            std::lock_guard<std::mutex> guard(s.lock);
            events.swap(s.events);
        }
        const auto now = std::chrono::steady_clock::now();
        // All clients share this clock. With rounds 100, 200 and 260 ms after the last position
        // round, only the third sends positions, and it starts the next interval.
        const bool position_round = now - last_position_round >= position_interval;
        if (position_round) last_position_round = now;

        for (size_t i = 0; i < clients.size(); ++i) {
            client& c = clients[i];
            bool alive = true;
            const short revents = fds[i + 2].revents;
            // A hangup or error also goes through recv, which hands over what is left to read or
            // reports the end.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char bytes[4096];
                const ssize_t n = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (n > 0)
                    take_input(c, bytes, size_t(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    alive = false;
            }
            // Replies to this round's input are queued already, so a client sees them before the
            // events, and the events before the property changes.
            for (const std::string& e : events) queue_line(c, e);
            send_changes(c, state, position_round);
            if (alive) alive = flush_output(c);
            if (!alive) {
                close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(clients, [](const client& c) { return c.fd < 0; });

        if (fds[0].revents & POLLIN) {
            // One connection is taken per round; others keep the socket readable, so the next poll
            // returns at once.
            const int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) clients.push_back(client{fd, {}, false, {}, {}, {}, {}});
        }
        if (s.stopping) {
            // Events posted during this round, "shutdown" among them, still go out.
            {
                std::lock_guard<std::mutex> guard(s.lock);
                events.swap(s.events);
            }
            for (client& c : clients) {
                for (const std::string& e : events) queue_line(c, e);
                // One attempt only, so that a client that does not read cannot hold up the
                // player's exit.
                flush_output(c);
                close(c.fd);
            }
            return;
        }
    }
}

}  // namespace

std::string json_ipc_answer(const std::string& line, const ipc_state& state,
                            std::vector<std::pair<int64_t, std::string>>& observed, std::vector<ipc_request>& requests)
{
    // With exceptions turned off, bad input gives a discarded value, which is tested below, and
    // does not throw.
    const json request = json::parse(line, nullptr, false);
    // File names and tags may hold bytes that are not UTF-8. They are replaced, where dump would
    // otherwise throw. The indent of -1 keeps the reply on one line, as the protocol needs.
    const auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
    if (request.is_discarded() || !request.is_object()) return dump(reply_for(0, "invalid JSON", nullptr));
    // The id goes back as it came, whatever its type. The contains test must come first: [] on a
    // const object requires the key to exist.
    const json request_id = request.contains("request_id") ? request["request_id"] : json(0);
    if (!request.contains("command") || !request["command"].is_array() || request["command"].empty() ||
        !request["command"][0].is_string())
        return dump(reply_for(request_id, "invalid parameter", nullptr));
    const std::string name = request["command"][0].get<std::string>();
    const json args(request["command"].begin() + 1, request["command"].end());
    for (const command_entry& entry : command_table) {
        if (name != entry.name) continue;
        // This test is what lets the handlers index their arguments.
        if (args.size() < entry.min_args || args.size() > entry.max_args)
            return dump(reply_for(request_id, "invalid parameter", nullptr));
        command_call call{args, state, observed, requests, nullptr};
        const std::string error = entry.run(call);
        // Empties the whole vector, including anything the caller had left in it.
        if (!error.empty()) requests.clear();
        return dump(reply_for(request_id, error, std::move(call.data)));
    }
    return dump(reply_for(request_id, "unknown command", nullptr));
}

// The event as the line every client gets.
std::string event_line(const std::string& name, const std::vector<ipc_field>& fields)
{
    // Whole numbers go out as integers: 12.0 becomes 12, while 12.5 stays as it is. 9e15 lies just
    // below 2^53, up to which a double holds each integer exactly; larger values, NaN and
    // infinities take the last branch.
    json event = {{"event", name}};
    for (const ipc_field& f : fields) {
        if (!f.is_number)
            event[f.name] = f.text;
        else if (std::nearbyint(f.number) == f.number && std::fabs(f.number) < 9e15)
            event[f.name] = int64_t(f.number);
        else
            event[f.name] = f.number;
    }
    return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

void queue_event(server& s, const std::string& line)
{
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.events.push_back(line);
    }
    // Poked after the lock is released, so the woken thread does not run straight into it.
    poke(s.notify_pipe[1]);
}

bool json_ipc_start(const std::string& path, std::string& error)
{
    // A second start succeeds without doing anything, even when it names another path.
    if (active) return true;
    auto s = std::make_unique<server>();
    s->listen_fd = ipc_socket_listen(path, error);
    if (s->listen_fd < 0) return false;
    s->path = path;
    make_pipe(s->notify_pipe);
    // The unique_ptr frees the struct but not the descriptor, which is closed by hand after the
    // error text has been made from errno.
    if (s->notify_pipe[0] < 0) {
        error = std::string("Cannot make the control interface's pipe: ") + std::strerror(errno);
        ipc_socket_close(s->listen_fd, path);
        return false;
    }
    // From here `active` owns the server until json_ipc_stop deletes it. The callbacks and the
    // thread hold the bare pointer.
    server* raw = s.release();
    active = raw;
    raw->listener = hub_listen({[raw] { poke(raw->notify_pipe[1]); },
                                [raw](const std::string& name, const std::vector<ipc_field>& fields) {
                                    queue_event(*raw, event_line(name, fields));
                                }});
    raw->thread = std::thread([raw] { serve(*raw); });
    return true;
}

void json_ipc_stop()
{
    if (!active) return;
    // The order matters. The callbacks go first, as they point at the server deleted below.
    // "shutdown" is queued before the flag is set, because the thread collects events once more
    // after seeing the flag. The descriptors are closed only after the join, since the thread
    // polls them.
    hub_unlisten(active->listener);
    queue_event(*active, event_line("shutdown", {}));
    active->stopping = true;
    poke(active->notify_pipe[1]);
    active->thread.join();
    ipc_socket_close(active->listen_fd, active->path);
    close_pipe(active->notify_pipe);
    delete active;
    active = nullptr;
}

bool json_ipc_running() { return active != nullptr; }

}  // namespace player
