// The JSON socket and MPRIS beside the keys and the line protocol: start and
// stop, the state they are shown, the track events, and their requests
// carried out through the operations of the keys or of the line protocol.
#include "front_ends.h"

#include "control_generic.h"
#include "control_hub.h"
#include "control_seam.h"
#ifdef SONIVO_WITH_JSON
#include "json_ipc.h"
#endif
#ifdef SONIVO_WITH_MPRIS
#include "mpris.h"
#endif
#include "term.h"

#include "../messages.h"
#include "../settings.h"
#include "../terminal_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/select.h>

namespace player {

namespace {

// The index is the number kept in settings.rva: set_rva stores the index of the matching name and
// current_state reads the name back by it, so the order must stay as it is.
constexpr const char* rva_modes[] = {"off", "mix", "album"};
// Position is published at most this often (the interfaces send observers
// a few changes a second at most anyway).
constexpr auto publish_interval = std::chrono::milliseconds(50);

// What this unit remembers between calls. No lock guards it, so it belongs to the player's thread;
// the interfaces see only the copies handed to hub_publish. `shown` doubles as the working copy:
// tags, chapters and the end-of-file mark are written into it first, and current_state then starts
// from it.
struct front_end_state {
    bool json = false;
    bool mpris = false;
    ipc_state shown;  // what was last published
    std::chrono::steady_clock::time_point published{};
    // The pause state last told by an event. It is kept apart from shown.paused because
    // front_ends_track_end replaces `shown` without posting a pause event; the next publish still
    // notices the difference and posts it.
    bool paused_shown = false;
    std::string track;      // the track playing (empty between tracks)
    std::string icy_title;  // its last ICY title
    long entry_id = 0;      // 1-based playlist entry of the track
    bool loaded = false;    // the playlist got something to play while idle
};

front_end_state fe;

bool remote_mode() { return settings.remote != 0; }

// State 1 of the line protocol means paused; the remote requests below treat state 0 as nothing to
// pause or seek.
bool paused_now()
{
    if (remote_mode()) return remote_playback_state() == 1;
    return term_paused();
}

// An ID3v1 field has a fixed size and may fill it without a terminating zero, so the length is
// bounded by the field's size. Padding blanks at the end go: "Intro   " becomes "Intro".
std::string field_text(const char* field, size_t size)
{
    const size_t length = strnlen(field, size);
    std::string text = utf8_or_latin1(std::string_view(field, length));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Appends one ID3v2 text under `key`; a missing or empty one adds nothing, so that tags_of can
// fill the gap from ID3v1. The text ends at its first zero byte or after `fill` bytes, whichever
// comes first: six bytes holding "Intro" and a zero give five characters.
void add_tag(std::vector<std::pair<std::string, std::string>>& out, const char* key, const sonivo_string* v2)
{
    if (!v2 || !v2->data || v2->fill == 0) return;
    std::string text(v2->data, strnlen(v2->data, v2->fill));
    if (!text.empty()) out.emplace_back(key, outside_text_utf8(text));
}

// The track's tags as "title", "artist", ... (ID3v2 first, ID3v1 where it has none).
std::vector<std::pair<std::string, std::string>> tags_of(sonivo_handle* decoder)
{
    std::vector<std::pair<std::string, std::string>> tags;
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    // Without tag information the list stays empty, and take_tags then falls back to the file name
    // for the title.
    if (sonivo_get_id3(decoder, &v1, &v2) != 0) return tags;
    if (v2) {
        add_tag(tags, "title", v2->title);
        add_tag(tags, "artist", v2->artist);
        add_tag(tags, "album", v2->album);
        add_tag(tags, "date", v2->year);
        add_tag(tags, "genre", v2->genre);
        add_tag(tags, "comment", v2->comment);
    }
    if (v1) {
        const std::pair<const char*, std::string> fields[] = {
            {"title", field_text(v1->title, sizeof v1->title)},
            {"artist", field_text(v1->artist, sizeof v1->artist)},
            {"album", field_text(v1->album, sizeof v1->album)},
            {"date", field_text(v1->year, sizeof v1->year)},
            {"comment", field_text(v1->comment, sizeof v1->comment)},
        };
        // An ID3v1 field is taken when its key is not in the list yet. With a title in ID3v2 and
        // both title and artist in ID3v1, the title comes from ID3v2 and the artist from ID3v1.
        for (const auto& field : fields) {
            const std::string key = field.first;
            const bool have = std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return t.first == key; });
            if (!have && !field.second.empty()) tags.emplace_back(key, field.second);
        }
    }
    return tags;
}

// The part after the last slash: "/music/a.mp3" gives "a.mp3". A name without a slash is returned
// whole.
std::string base_name(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// What the interfaces show: the position and format of the track playing,
// the playlist, the tags and titles.
ipc_state current_state(sonivo_handle* decoder)
{
    // Starts from the last state, so that what is not worked out here (metadata, chapters, media
    // title, end-of-file mark) carries over. Callers that change those write them to fe.shown
    // before they call.
    ipc_state s = fe.shown;
    const std::string track = remote_mode() ? remote_track_name() : fe.track;
    s.idle = track.empty();
    s.paused = paused_now();
    s.pitch = settings.pitch;
    // The clamp keeps the index inside the table whatever number the setting holds.
    s.rva_mode = rva_modes[std::clamp<long>(settings.rva, 0, 2)];
    double base = 1, effective = 1, rva_db = 0;
    // The base volume is shown, not the effective one, so it matches what set_volume was given: a
    // factor of 0.5 reads as 50 percent. When the query fails, the last volume shown stays.
    if (sonivo_get_volume(decoder, &base, &effective, &rva_db) == 0) s.volume = base * 100.0;
    if (remote_mode()) {
        // Remote mode has no playlist, so the track playing stands as a list of one entry at
        // position 0.
        s.playlist = track.empty() ? std::vector<std::string>{} : std::vector<std::string>{track};
        s.playlist_pos = track.empty() ? -1 : 0;
    } else {
        s.playlist = control_playlist_names();
        // The seam counts entries from 1 and the published state from 0: the third entry is
        // published as 2.
        s.playlist_pos = track.empty() ? -1 : long(control_playlist_position()) - 1;
    }
    s.path = track;
    // Nothing is loaded, so the values of the last track are wiped and the function returns before
    // it asks for format or position. front_ends_track_end relies on this when it passes a null
    // decoder after clearing fe.track.
    if (s.idle) {
        s.time_pos = s.duration = -1;
        s.sample_pos = s.total_samples = -1;
        s.rate = 0;
        s.channels = 0;
        s.bitrate_kbps = 0;
        s.metadata.clear();
        s.chapters.clear();
        s.media_title.clear();
        s.icy_name.clear();
        s.icy_title.clear();
        return s;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    // The rate must be positive because the times below are divided by it. If the query fails, the
    // format and position last shown stay.
    if (sonivo_query_format(decoder, &rate, &channels, &encoding) == 0 && rate > 0) {
        s.rate = rate;
        s.channels = channels;
        const char* name = sonivo_encoding_name(encoding);
        s.encoding = name ? name : "";
        const int64_t position = sonivo_sample_position(decoder);
        const int64_t total = sonivo_total_samples(decoder);
        // Samples become seconds through the rate: position 441000 at 44100 Hz is 10.0 s. A
        // negative position and a total of 0 or less are both published as -1, not known.
        s.sample_pos = position >= 0 ? position : -1;
        s.time_pos = position >= 0 ? double(position) / double(rate) : -1;
        s.total_samples = total > 0 ? total : -1;
        s.duration = total > 0 ? double(total) / double(rate) : -1;
        long accurate = 0;
        s.duration_exact = sonivo_query_state(decoder, SONIVO_STATE_ACCURATE, &accurate, nullptr) == 0 && accurate;
    }
    sonivo_frame_info info{};
    if (sonivo_frame_details(decoder, &info) == 0) s.bitrate_kbps = info.bitrate;
    s.icy_name = outside_text_utf8(control_icy_name());
    s.icy_title = fe.icy_title;
    return s;
}

// Builds the state, hands it to the hub and posts "pause" or "unpause" when the pause state
// differs from the one last told. `now` skips the interval; callers set it after a change that
// clients should see at once.
void publish(sonivo_handle* decoder, bool now)
{
    const auto t = std::chrono::steady_clock::now();
    // Position moves all the time and is published at intervals; a pause or
    // another track at once.
    const std::string track = remote_mode() ? remote_track_name() : fe.track;
    // fe.shown.path is the track as last published, so this also catches changes made by the keys
    // or the line protocol, which do not pass through the requests here.
    if (paused_now() != fe.shown.paused || track != fe.shown.path) now = true;
    if (!now && t - fe.published < publish_interval) return;
    fe.published = t;
    fe.shown = current_state(decoder);
    hub_publish(fe.shown);
    // The event follows hub_publish, so a client that asks for the pause state on hearing it gets
    // the new one.
    if (fe.shown.paused != fe.paused_shown) {
        fe.paused_shown = fe.shown.paused;
        hub_event(fe.shown.paused ? "pause" : "unpause");
    }
}

// ---- Requests -----------------------------------------------------------------

// The sample a seek request asks for, from the state last shown.
int64_t seek_target(const ipc_request& r, sonivo_handle* decoder)
{
    // Stays 0 when the format cannot be read; the modes in seconds then add nothing to their
    // starting point.
    long rate = 0;
    int channels = 0, encoding = 0;
    sonivo_query_format(decoder, &rate, &channels, &encoding);
    const int64_t position = std::max<int64_t>(0, sonivo_sample_position(decoder));
    const int64_t total = sonivo_total_samples(decoder);
    // Each mode is brought to an absolute sample. At position 441000 and 44100 Hz, -5 seconds
    // relative gives 441000 - 220500 = 220500. At position 200000 of 1000000 samples, 10 percent
    // relative gives 300000. An unknown length counts as 0, so a relative percentage then stays at
    // the position.
    double target = 0;
    switch (r.mode) {
    case seek_mode::relative: target = double(position) + r.number * double(rate); break;
    case seek_mode::absolute: target = r.number * double(rate); break;
    case seek_mode::relative_percent:
        target = double(position) + r.number / 100.0 * double(std::max<int64_t>(total, 0));
        break;
    case seek_mode::absolute_percent: target = r.number / 100.0 * double(std::max<int64_t>(total, 0)); break;
    case seek_mode::relative_samples: target = double(position) + r.number; break;
    case seek_mode::absolute_samples: target = r.number; break;
    }
    // A target before the start becomes 0: -20 seconds from sample 441000 would be -441000. The
    // upper bound lies just under the largest int64_t (about 9.22e18), so the conversion cannot
    // overflow.
    return int64_t(std::clamp(target, 0.0, 9e18));
}

// Seeks in the current track, and does nothing between tracks. The events go out after the decoder
// has moved and the new position is published; a failed seek is reported and posts none.
void seek_in_playlist_mode(const ipc_request& r, sonivo_handle* decoder)
{
    if (fe.track.empty()) return;
    const int64_t target = seek_target(r, decoder);
    // Audio from the old position that is written but not yet played would otherwise still be
    // heard after the jump.
    control_drop_output();
    if (sonivo_seek_to_sample(decoder, target, SEEK_SET) < 0) {
        PLAYER_ERROR("seek failed: %s!\n", sonivo_last_error_text(decoder));
        return;
    }
    // The playback loop keeps its own frame number, which would still be that of the old position;
    // it is taken from the decoder, since that knows where the seek ended.
    control_set_current_frame(sonivo_frame_number(decoder));
    publish(decoder, true);
    hub_event("seek");
    hub_event("playback-restart");
}

std::vector<std::string> list_entries(const std::string& list)
{
    std::vector<std::string> names;
    control_list_names(list, names);
    return names;
}

// The decoder takes a factor, the requests carry percent: 80 becomes 0.8. current_state does the
// reverse.
void set_volume(sonivo_handle* decoder, double percent) { sonivo_set_volume(decoder, percent / 100.0); }

// Stores the index of the named mode in settings.rva, from which current_state publishes it, and
// passes it to the decoder. A name that is not in the table leaves the setting unchanged.
void set_rva(sonivo_handle* decoder, const std::string& mode)
{
    for (long i = 0; i < 3; ++i)
        if (mode == rva_modes[i]) settings.rva = i;
    sonivo_set_param(decoder, SONIVO_RVA, settings.rva, 0);
    sonivo_adjust_volume(decoder, 0);
}

// Playing a list (keys or not): the operations of the keys and the playlist.
void carry_out_in_playlist_mode(const ipc_request& r, sonivo_handle* decoder)
{
    switch (r.action) {
    case ipc_action::set_pause: term_set_paused(r.flag); break;
    case ipc_action::toggle_pause: term_set_paused(!term_paused()); break;
    case ipc_action::seek: seek_in_playlist_mode(r, decoder); break;
    // Next, previous and quit go in as key presses, so they take the same path as at the terminal.
    case ipc_action::playlist_next: term_handle_key(decoder, 'f'); break;
    case ipc_action::playlist_prev: term_handle_key(decoder, 'd'); break;
    case ipc_action::playlist_pos: control_play_entry(size_t(r.number)); break;
    case ipc_action::quit: term_handle_key(decoder, 'q'); break;
    case ipc_action::stop: control_stop_playback(); break;
    case ipc_action::volume: set_volume(decoder, r.number); break;
    case ipc_action::pitch: control_apply_pitch(decoder, r.number); break;
    case ipc_action::rva: set_rva(decoder, r.text); break;
    case ipc_action::equalizer_band: sonivo_set_equalizer(decoder, r.channel, r.band, r.number); break;
    case ipc_action::equalizer_reset: sonivo_reset_equalizer(decoder); break;
    case ipc_action::chapter:
        // The chapter's start becomes an absolute seek in seconds: a start of 90.5 s at 44100 Hz
        // leads to sample 3991050. An index past the last chapter is ignored, and so is any index
        // while idle, when the list is empty.
        if (size_t(r.number) < fe.shown.chapters.size()) {
            ipc_request seek = r;
            seek.mode = seek_mode::absolute;
            seek.number = fe.shown.chapters[size_t(r.number)].start;
            seek_in_playlist_mode(seek, decoder);
        }
        break;
    case ipc_action::load_replace: control_load_tracks({r.text}, load_how::replace); break;
    case ipc_action::load_append: control_load_tracks({r.text}, load_how::append); break;
    case ipc_action::load_append_play: control_load_tracks({r.text}, load_how::append_play); break;
    case ipc_action::load_list:
        control_load_tracks(list_entries(r.text), r.flag ? load_how::append : load_how::replace);
        break;
    }
    // Ends the wait in front_ends_wait_idle. A plain append, of a track or a list, does not ask
    // for playback and leaves the player waiting.
    if (r.action == ipc_action::load_replace || r.action == ipc_action::load_append_play ||
        (r.action == ipc_action::load_list && !r.flag))
        fe.loaded = true;
}

// 17 significant digits carry a double through text and back without a change of value, so the
// line protocol gets the number the client sent: 0.1 is written as 0.10000000000000001.
std::string number_text(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Remote mode: the line protocol's commands, so that their replies report
// the change to the line protocol's client too.
void carry_out_in_remote_mode(const ipc_request& r, sonivo_handle* decoder)
{
    // Read once, before the command runs: 0 means nothing to pause or seek, 1 means paused.
    const int state = remote_playback_state();
    auto run = [&](const std::string& line) { remote_run_line(decoder, line); };
    switch (r.action) {
    case ipc_action::set_pause:
        // PAUSE toggles, so it is sent only when the wanted state differs from the present one. A
        // second request to pause in state 1 sends nothing, where a second PAUSE would resume.
        if (state != 0 && r.flag != (state == 1)) run("PAUSE");
        break;
    case ipc_action::toggle_pause:
        if (state != 0) run("PAUSE");
        break;
    case ipc_action::seek:
        if (state != 0) {
            // seek_target has already turned each mode into an absolute sample, so one form of the
            // command serves them all. The state is published before the events, as in playlist
            // mode.
            run("SEEK " + std::to_string(seek_target(r, decoder)));
            publish(decoder, true);
            hub_event("seek");
            hub_event("playback-restart");
        }
        break;
    case ipc_action::playlist_next:
    case ipc_action::playlist_prev:
    case ipc_action::playlist_pos: break;  // remote mode has no playlist
    case ipc_action::quit: run("QUIT"); break;
    case ipc_action::stop: run("STOP"); break;
    case ipc_action::volume: run("VOLUME " + number_text(r.number)); break;
    case ipc_action::pitch: run("PITCH " + number_text(r.number)); break;
    case ipc_action::rva: run("RVA " + r.text); break;
    case ipc_action::equalizer_band:
        run("EQ " + std::to_string(r.channel) + " " + std::to_string(r.band) + " " + number_text(r.number));
        break;
    case ipc_action::equalizer_reset: run("RESET"); break;
    case ipc_action::chapter:
        if (state != 0 && size_t(r.number) < fe.shown.chapters.size()) {
            ipc_request seek = r;
            seek.mode = seek_mode::absolute;
            // As in playlist mode, the start in seconds is made an absolute seek first, so that
            // seek_target does the conversion to samples.
            seek.number = fe.shown.chapters[size_t(r.number)].start;
            run("SEEK " + std::to_string(seek_target(seek, decoder)));
            publish(decoder, true);
            hub_event("seek");
        }
        break;
    // With no playlist to append to, the three ways of loading come to the same command. While
    // paused, LOADPAUSED is used in place of LOAD.
    case ipc_action::load_replace:
    case ipc_action::load_append:
    case ipc_action::load_append_play: run((paused_now() ? "LOADPAUSED " : "LOAD ") + r.text); break;
    case ipc_action::load_list: run("LOADLIST 0 " + r.text); break;
    }
}

}  // namespace

// Starts the JSON socket first: when that fails, the function returns before MPRIS is tried and
// with neither interface marked as running. A failure of MPRIS leaves the result true.
bool front_ends_start(bool to_sound_device)
{
    if (!settings.ipc_server.empty()) {
#ifdef SONIVO_WITH_JSON
        std::string error;
        if (!json_ipc_start(settings.ipc_server, error)) {
            PLAYER_ERROR("%s\n", printable_text(error).c_str());
            return false;
        }
        fe.json = true;
#else
        PLAYER_ERROR("The option --input-ipc-server is not supported in this build (no JSON library).\n");
        return false;
#endif
    }
    // 1 asks for MPRIS in every output mode, a negative value leaves it to the output, and 0 turns
    // it off. With -1 it is offered for a sound device but not for other outputs.
    const bool want_mpris = settings.mpris == 1 || (settings.mpris < 0 && to_sound_device);
    if (want_mpris) {
#ifdef SONIVO_WITH_MPRIS
        std::string note;
        fe.mpris = mpris_start(note);
        if (!fe.mpris && settings.verbose) std::fprintf(stderr, "Note: %s\n", note.c_str());
        if (fe.mpris && settings.verbose > 1)
            std::fprintf(stderr, "Note: MPRIS offered as %s\n", mpris_bus_name().c_str());
#else
        if (settings.verbose) std::fprintf(stderr, "Note: MPRIS is not in this build.\n");
#endif
    }
    // Gives the interfaces a state to answer from before the first track; on a first start these
    // are the defaults, idle at volume 100.
    if (fe.json || fe.mpris) hub_publish(fe.shown);
    return true;
}

void front_ends_stop()
{
#ifdef SONIVO_WITH_MPRIS
    if (fe.mpris) mpris_stop();
#endif
#ifdef SONIVO_WITH_JSON
    if (fe.json) json_ipc_stop();
#endif
    // With both flags off, front_ends_running() is false and the service and track calls return at
    // once, so they may still come after the stop.
    fe.json = fe.mpris = false;
}

bool front_ends_running() { return fe.json || fe.mpris; }

// Carries out the waiting requests in the order they were queued, then publishes once for all of
// them. After a request the state goes out at once; on a pass without one, publish keeps to its
// interval.
void front_ends_service(sonivo_handle* decoder)
{
    if (!front_ends_running()) return;
    ipc_request r;
    bool acted = false;
    while (hub_take(r)) {
        if (remote_mode())
            carry_out_in_remote_mode(r, decoder);
        else
            carry_out_in_playlist_mode(r, decoder);
        acted = true;
    }
    publish(decoder, acted);
}

// Notes the track and announces it; no state is published here. As fe.track now differs from the
// path last shown, the next publish goes out without waiting for the interval.
void front_ends_track_start(const std::string& name)
{
    if (!front_ends_running()) return;
    fe.track = name;
    fe.icy_title.clear();
    // Remembered so that "end-file" carries the same number as "start-file", even if the playlist
    // position has moved on by then.
    fe.entry_id = long(control_playlist_position());
    hub_event("start-file", {{"playlist_entry_id", {}, double(fe.entry_id), true}});
}

// The track's chapters, from its ID3v2 chapter frames.
std::vector<ipc_state::chapter> chapters_of(sonivo_handle* decoder)
{
    std::vector<ipc_state::chapter> list;
    const sonivo_chapter* chapters = nullptr;
    size_t count = 0;
    if (sonivo_get_chapters(decoder, &chapters, &count, nullptr, nullptr) != 0) return list;
    for (size_t i = 0; i < count; ++i) {
        const sonivo_chapter& c = chapters[i];
        // Times come in milliseconds and are kept in seconds: 90500 becomes 90.5. A chapter
        // without a title shows its id, or an empty text if it has neither. Texts are copied, so
        // the published list holds no pointers into the decoder.
        list.push_back({c.title ? c.title : (c.id ? c.id : ""), c.start_ms / 1000.0, c.end_ms / 1000.0});
    }
    return list;
}

// The track's tags, and its title from them (or its file name).
void take_tags(sonivo_handle* decoder)
{
    // Written straight into fe.shown; clients see it with the caller's next publish, because
    // current_state starts from that copy.
    fe.shown.chapters = chapters_of(decoder);
    fe.shown.metadata = tags_of(decoder);
    const auto title = std::find_if(fe.shown.metadata.begin(), fe.shown.metadata.end(),
                                    [](const auto& t) { return t.first == "title"; });
    fe.shown.media_title = title != fe.shown.metadata.end() ? title->second : base_name(fe.track);
}

// The state is published before each event, so that a client that reads a
// property on hearing of the event reads the state the event tells of.
void front_ends_track_loaded(sonivo_handle* decoder)
{
    if (!front_ends_running()) return;
    // The format query reads the first frame, and with it a tag before the
    // audio: a track loaded paused shows its tags before it plays.
    long rate = 0;
    int channels = 0, encoding = 0;
    sonivo_query_format(decoder, &rate, &channels, &encoding);
    take_tags(decoder);
    // The mark of the previous track's end lasts until here, so clients can still read it between
    // the two tracks.
    fe.shown.eof_reached = false;
    publish(decoder, true);
    hub_event("file-loaded");
}

// Ends the track for the interfaces: the idle state is published first, then "end-file" is posted
// with the reason and the entry number noted at the start. An error text is added as a field when
// there is one.
void front_ends_track_end(const char* reason, const std::string& error)
{
    if (!front_ends_running()) return;
    std::vector<ipc_field> fields = {{"reason", reason, 0, false},
                                     {"playlist_entry_id", {}, double(fe.entry_id), true}};
    if (!error.empty()) fields.push_back({"file_error", error, 0, false});
    // Clearing the name is what makes current_state report idle in playlist mode; it and the
    // end-of-file mark must be set before that call, which reads both.
    fe.track.clear();
    fe.shown.eof_reached = std::strcmp(reason, "eof") == 0;
    fe.shown.metadata.clear();
    fe.shown.media_title.clear();
    fe.shown = current_state(nullptr);
    hub_publish(fe.shown);
    hub_event("end-file", fields);
}

// With an ICY title, takes the name playing now out of it; with null, a new tag came and the tags,
// chapters and title are read afresh. Both ways publish before the event.
void front_ends_metadata(sonivo_handle* decoder, const char* icy_title)
{
    if (!front_ends_running()) return;
    if (icy_title) {
        fe.icy_title = outside_text_utf8(icy_title);
        // An ICY title "StreamTitle='...';" names what plays now.
        const std::string& t = fe.icy_title;
        const size_t start = t.find("StreamTitle='");
        if (start != std::string::npos) {
            // The end is sought as quote and semicolon together, so an apostrophe within a title
            // does not cut it. In "StreamTitle='A - B';" the title starts at 13 and the end is
            // found at 18, which leaves 18 - 0 - 13 = 5 characters. Without an end mark the rest
            // of the text is taken.
            const size_t end = t.find("';", start + 13);
            fe.shown.media_title =
                t.substr(start + 13, end == std::string::npos ? std::string::npos : end - start - 13);
        }
        // The old entry goes first, so that a stream that changes its title many times keeps a
        // single "icy-title".
        std::erase_if(fe.shown.metadata, [](const auto& m) { return m.first == "icy-title"; });
        fe.shown.metadata.emplace_back("icy-title", fe.shown.media_title);
    } else {
        take_tags(decoder);
    }
    publish(decoder, true);
    hub_event("metadata-update");
}

// Posts the event alone, without publishing a state.
void front_ends_connection_lost(const std::string& reason, int attempt, long attempts, double pause)
{
    if (!front_ends_running()) return;
    hub_event("reconnect", {{"reason", reason, 0, false},
                            {"attempt", {}, double(attempt), true},
                            {"attempts", {}, double(attempts), true},
                            {"pause", {}, pause, true}});
}

// Serves requests while nothing plays, until one gives the playlist something to play (true) or a
// quit was asked for (false). The mark is cleared first, since a load from an earlier track would
// end the wait at once.
bool front_ends_wait_idle(sonivo_handle* decoder)
{
    fe.loaded = false;
    publish(decoder, true);
    hub_event("idle");
    while (!control_quit_asked()) {
        // Without an interface the descriptor is -1: the set stays empty and select merely sleeps.
        const int fd = hub_wake_fd();
        fd_set readable;
        FD_ZERO(&readable);
        if (fd >= 0) FD_SET(fd, &readable);
        // Set anew on each pass, because select may change it. The wait ends after at most 0.2 s,
        // so a quit that does not come through the hub is noticed too.
        timeval timeout{0, 200000};
        select(fd + 1, &readable, nullptr, nullptr, &timeout);
        // Called whatever select returned: a timeout or an interrupted wait just finds no request.
        front_ends_service(decoder);
        if (fe.loaded) return true;
    }
    return false;
}

}  // namespace player
