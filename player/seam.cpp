// What the terminal keys and the control interfaces ask of the player: the
// bodies of control/control_seam.h, on the run state, the output, the
// buffer process and the playlist.
#include "control/control_seam.h"

#include "ending_signals.h"
#include "output/buffer.h"
#include "output/output_guard.h"
#include "net/playlist.h"
#include "run_state.h"
#include "settings.h"

#include <sonivo/sonivo.h>

namespace player {

namespace {

// Track changes asked for by keys end the track like SIGINT, but decide by
// themselves whether playing goes on.
struct key_requests {
    bool quit = false;
    bool skip = false;
};

key_requests key_request;

}  // namespace

// After an interrupt: 0 to quit, 1 for the next track, -1 when no key asked.
int decision_by_key()
{
    const key_requests asked = key_request;
    key_request = key_requests{};
    if (asked.quit) return 0;
    return asked.skip ? 1 : -1;
}

int64_t control_current_frame() { return run.current_frame; }
void control_set_current_frame(int64_t frame) { run.current_frame = frame; }

void control_next_track()
{
    interrupt_flag = 1;
    ++run.tracks_to_advance;
    key_request.skip = true;
}

void control_previous_track()
{
    playlist_step_back(2);
    control_next_track();
}

void control_quit()
{
    interrupt_flag = 1;
    run.tracks_to_advance = 0;
    key_request.quit = true;
    run.quit_asked = true;
}

unsigned long control_playlist_position() { return playlist_position(); }
std::vector<std::string> control_playlist_names() { return playlist_names(); }

// A track change asked for by a control interface ends the track playing
namespace {

// as the keys do; the playlist loop then takes the entry the edit chose.
void end_track_for_edit()
{
    if (run.track_playing) {
        control_drop_output();
        interrupt_flag = 1;
        key_request.skip = true;
        run.tracks_to_advance = 1;
    }
}

}  // namespace

void control_load_tracks(const std::vector<std::string>& names, load_how how)
{
    if (how == load_how::replace) {
        playlist_replace(names);
        end_track_for_edit();
    } else {
        playlist_append(names);
    }
}

void control_play_entry(size_t index)
{
    if (playlist_select(index)) end_track_for_edit();
}

void control_stop_playback()
{
    playlist_replace({});
    end_track_for_edit();
}

bool control_quit_asked() { return run.quit_asked; }
bool control_track_ending() { return interrupt_flag != 0; }
void control_print_playlist(std::FILE* out) { playlist_print(out, true); }

void control_drop_output()
{
    if (buffer_memory())
        buffer_discard();
    else if (run.audio_out && run.audio_out->ops->flush)
        run.audio_out->ops->flush(run.audio_out);
}

bool control_ending_signal() { return ending_signal() != 0; }

bool control_buffer_on() { return buffer_memory() != nullptr; }
void control_buffer_pause() { buffer_pause(); }
void control_buffer_resume() { buffer_resume(); }
void control_buffer_discard() { buffer_discard(); }
void control_buffer_kick() { buffer_kick(); }
void control_buffer_play_out() { buffer_let_play_out(); }
size_t control_buffer_used() { return buffer_used(); }
// The buffer process drops what it holds and ends; the orderly exit then
// finds no buffer process to end.
bool control_buffer_end() { return !buffer_memory() || output_finish(run.audio_out, true) == 0; }

bool control_apply_pitch(sonivo_handle* decoder, double new_pitch)
{
    return apply_pitch(decoder, run.audio_out, new_pitch) != 0;
}

const char* control_decoder_name(sonivo_handle* decoder) { return sonivo_current_decoder(decoder); }

std::string control_icy_name() { return run.http.icy_name; }
std::string control_icy_url() { return run.http.icy_url; }
int control_icy_text(sonivo_handle* decoder, char** text) { return sonivo_get_icy(decoder, text); }

bool control_list_names(const std::string& list, std::vector<std::string>& names)
{
    settings.list = list;
    settings.listentry = 0;
    playlist_prepare({});
    // Random play and endless loops never run out: one pass is listed.
    const bool endless = settings.loop < 0 || settings.shuffle == 2;
    const unsigned long bound = playlist_count();
    while (const char* name = playlist_next()) {
        names.emplace_back(name);
        if (endless && names.size() >= bound) break;
    }
    playlist_free();
    return true;
}

}  // namespace player
