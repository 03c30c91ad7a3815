// A track's life: opening it (file, standard input or network stream), the
// frame loop that decodes, writes and shows it, a new output format on the
// way, and its end (the messages, the tally, the decision what comes next).
#include "player.h"

#include "control/front_ends.h"
#include "control/term.h"
#include "display.h"
#include "ending_signals.h"
#include "messages.h"
#include "net/httpget.h"
#include "net/playlist.h"
#include "net/reconnect.h"
#include "net/streamdump.h"
#include "net/tls.h"
#include "output/buffer.h"
#include "output/legacy_module.h"
#include "output/output_guard.h"
#include "run_state.h"
#include "settings.h"
#include "tag_display.h"
#include "terminal_text.h"
#include "track_tally.h"

#include <sonivo/sonivo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace player {

namespace {

// The decoder's current playing time in seconds; 0 when it cannot tell.
double played_seconds()
{
    int64_t frame = 0, frames_left = 0;
    double seconds = 0, seconds_left = 0;
    if (sonivo_progress(run.decoder, 0, 0, &frame, &frames_left, &seconds, &seconds_left) != SONIVO_SUCCESS) return 0;
    return seconds > 0 ? seconds : 0;
}

// A new output format: reopen the output with it. A file whose format is
// fixed is never reopened (that would truncate it). go_on, track_ended, or
// a status that ends the player.
frame_status handle_new_format()
{
    long rate = 0;
    int channels = 0, encoding = 0;
    sonivo_query_format(run.decoder, &rate, &channels, &encoding);
    if (settings.verbose > 2)
        std::fprintf(stderr, "\nNote: New output format %liHz %ich, format %i\n", rate, channels, encoding);
    if (!settings.quiet) {
        std::fputc('\n', stderr);
        if (settings.verbose)
            show_header_long(run.decoder);
        else
            show_header_short(run.decoder);
    }
    if (run.file_format_fixed) {
        if (rate == run.file_rate && channels == run.file_channels && encoding == run.file_encoding)
            return frame_status::go_on;
        PLAYER_ERROR("This stream cannot be converted to the output file's %li Hz, %i channel(s), %s.\n", run.file_rate,
                     run.file_channels, encoding_short_name(run.file_encoding));
        return frame_status::track_ended;
    }
    if (settings.buffer > 0) {
        // The old format plays out first; the buffer process then reopens.
        if (buffer_play_out() < 0) interrupt_flag = 1;
        if (interrupt_flag) return frame_status::go_on;
        buffer_new_format(pitched_rate(rate), channels, encoding);
    } else {
        if (!run.audio_out) {
            PLAYER_ERROR("Audio handle should not be NULL here!\n");
            return frame_status::no_output;
        }
        run.audio_out->rate = pitched_rate(rate);
        run.audio_out->channels = channels;
        run.audio_out->encoding = encoding;
        const int reopened = output_reopen(run.audio_out);
        if (reopened == output_write_failed) return frame_status::write_failed;
        if (reopened < 0) {
            PLAYER_ERROR("failed to reset audio device: %s\n", std::strerror(errno));
            return frame_status::reopen_failed;
        }
    }
    if (writes_one_format_file()) {
        fix_file_format(rate, channels, encoding);
        run.stream_rate = rate;
        run.stream_channels = channels;
    }
    return frame_status::go_on;
}

// Raw output to a named file (-O) is cut only when the first track passed
// the guard, so that an input skipped as the output file stays untouched.
void begin_raw_output()
{
    if (!run.raw_output_to_truncate) return;
    run.raw_output_to_truncate = false;
    struct stat st {};
    if (fstat(globals.raw_output_fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(globals.raw_output_fd, 0) != 0) {
        PLAYER_ERROR("Can't truncate the output file (%s).\n", std::strerror(errno));
        orderly_exit(1);
    }
}

// --list-cpu and --test-cpu: the heading and the names on one line.
// The decoder reads network input (and everything while a dump is written)
// through the player's transport, which waits at most the network timeout
// itself; other input uses the decoder's own reads and timeout.
void choose_reader(bool network)
{
    const bool own_reads = network || streamdump_active();
    if (!streamdump_active()) sonivo_install_reader(run.decoder, network ? network_read : nullptr, nullptr);
    sonivo_set_param(run.decoder, SONIVO_TIMEOUT, own_reads ? 0 : local_input_timeout(), 0);
}

// Opens an HTTP or HTTPS track: the descriptor, or -1 (reported).
int open_network_track(const char* name)
{
    const int fd = http_open(name, run.http);
    if (fd < 0) {
        PLAYER_ERROR("Access to http resource %s failed.\n", printable_text(url_for_display(name)).c_str());
        return -1;
    }
    const int mime_bits = mime_classify(run.http.content_type);
    if (!run.http.content_type.empty() && !(settings.app_flags & APP_IGNORE_MIME) && !(mime_bits & MIME_AUDIO)) {
        // A list given as a track plays as the list it is.
        if ((mime_bits & (MIME_M3U | MIME_PLS)) && !settings.remote && playlist_expand_current(fd, mime_bits, name)) {
            run.track_was_list = true;
            return -1;
        }
        PLAYER_ERROR("Unknown mpeg MIME type %s - is it perhaps a playlist (use -@)?\n",
                     printable_text(run.http.content_type).c_str());
        PLAYER_ERROR("If you know the stream is mpeg1/2 audio, then please report this as sonivo bug\n");
        transport_close(fd);
        return -1;
    }
    if (sonivo_set_param(run.decoder, SONIVO_ICY_INTERVAL, long(run.http.icy_interval), 0) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot set ICY interval: %s\n", sonivo_last_error_text(run.decoder));
    if (settings.verbose > 1) std::fprintf(stderr, "Info: ICY interval %li\n", long(run.http.icy_interval));
    reconnect_begin(run.decoder, fd, name, run.http);
    return fd;
}

// After more junk than the resync limit the decoder gives up one search but
// can go on with the rest of the stream: one warning for each damaged
// stretch, and decoding goes on until the stream ends. The position must
// move on, so a decoder that cannot get past the damage ends the track.
int carry_on_after_damage()
{
    const int64_t position = sonivo_input_position(run.decoder);
    if (run.damaged_stretch && position == run.damage_position) {
        PLAYER_ERROR("...in decoding next frame: %s\n", sonivo_last_error_text(run.decoder));
        return 0;
    }
    if (!run.damaged_stretch)
        PLAYER_WARNING("Damaged stream before byte %lli: %s Decoding goes on after it.\n",
                       static_cast<long long>(position), sonivo_last_error_text(run.decoder));
    run.damaged_stretch = true;
    run.damage_position = position;
    return 1;
}

std::string file_name_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// "Directory: " is shown when a track's directory differs from the one before.
// Returns the file name part of the track name.
std::string split_track_name(const std::string& name, bool& new_directory)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        new_directory = false;
        run.last_directory.clear();
        return name;
    }
    std::string directory = name.substr(0, slash + 1);
    new_directory = directory != run.last_directory;
    run.last_directory = directory;
    return file_name_of(name);
}

void set_terminal_title(const std::string& file)
{
    const char* term = std::getenv("TERM");
    if (!settings.title || !term) return;
    const std::string shown = printable_text(file);
    const char* f = shown.c_str();
    if (std::strncmp(term, "xterm", 5) == 0 || std::strncmp(term, "rxvt", 4) == 0)
        std::fprintf(stderr, "\033]0;%s\a", f);
    else if (std::strncmp(term, "screen", 6) == 0)
        std::fprintf(stderr, "\033k%s\033\\", f);
    else if (std::strncmp(term, "iris-ansi", 9) == 0)
        std::fprintf(stderr, "\033P1.y %s\033\\\033P3.y%s\033\\", f, f);
    std::fflush(stderr);
}

// After a track ended by SIGINT: 1 for the next track, 0 to quit. A SIGINT
// within the first second of a track quits.
int decide_after_interrupt()
{
    if (const int by_key = decision_by_key(); by_key >= 0) return by_key;
    timeval now{};
    gettimeofday(&now, nullptr);
    const long elapsed_ms =
        long(now.tv_sec - run.track_start_time.tv_sec) * 1000 + long(now.tv_usec - run.track_start_time.tv_usec) / 1000;
    if (elapsed_ms < 1000) return 0;
    ++run.tracks_to_advance;
    return 1;
}

void report_initial_seek_failure()
{
    PLAYER_ERROR("Initial seek failed: %s\n", sonivo_last_error_text(run.decoder));
    if (sonivo_last_error(run.decoder) == SONIVO_ERR_OUTPUT_FORMAT) {
        std::fputs(
            "So, you have trouble getting an output format... this is the matrix of currently possible "
            "formats:\n",
            stderr);
        print_format_matrix(run.audio_out, run.decoder);
        std::fputs("Somehow the input data and your choices don't allow one of these.\n", stderr);
    }
}

// UTF-8 text as the terminal shows it (its charset, controls filtered).
std::string for_terminal(const std::string& utf8)
{
    std::string shown;
    terminal_text(utf8, shown);
    return shown;
}

void announce_track(const std::string& name)
{
    bool new_directory = false;
    const std::string file = split_track_name(name, new_directory);
    if (!settings.quiet) {
        if (new_directory)
            std::fprintf(stderr, "Directory: %s\n", printable_text(url_for_display(run.last_directory)).c_str());
        std::fprintf(stderr, "Playing MPEG stream %lu of %lu: %s ...\n", playlist_position(), playlist_count(),
                     printable_text(url_for_display(file)).c_str());
        if (!run.http.icy_name.empty()) std::fprintf(stderr, "ICY-NAME: %s\n", for_terminal(run.http.icy_name).c_str());
        if (!run.http.icy_url.empty()) std::fprintf(stderr, "ICY-URL: %s\n", for_terminal(run.http.icy_url).c_str());
    }
    set_terminal_title(printable_text(url_for_display(file)));
}

void report_track_end(const std::string& name)
{
    if (settings.verbose) show_status_line(run.decoder, 0, 0);
    if (!settings.quiet) {
        std::fputc('\n', stderr);
        long frankenstein = 0;
        if (sonivo_query_state(run.decoder, SONIVO_STATE_FRANKENSTEIN, &frankenstein, nullptr) == SONIVO_SUCCESS &&
            frankenstein)
            std::fputs("This was a Frankenstein track.\n", stderr);
        const long seconds = long(played_seconds());
        std::fprintf(stderr, "[%d:%02d] Decoding of %s finished.\n", int(seconds / 60), int(seconds % 60),
                     printable_text(url_for_display(file_name_of(name))).c_str());
    } else if (settings.verbose) {
        std::fputc('\n', stderr);
    }
}

enum class track_end {
    finished,
    exhausted,
    interrupted
};

// Tags and ICY titles that arrived with the frame just played, shown on the
// terminal (unless quiet) and to the control interfaces.
void show_new_metadata()
{
    const int flags = sonivo_meta_flags(run.decoder);
    if (!(flags & (SONIVO_NEW_ID3 | SONIVO_NEW_ICY))) return;
    if (flags & SONIVO_NEW_ID3) {
        if (!settings.quiet) show_tags(run.decoder, settings.long_tag != 0, stderr);
        front_ends_metadata(run.decoder, nullptr);
    }
    // Several ICY titles can come with one frame: each is shown, in order.
    while (sonivo_meta_flags(run.decoder) & SONIVO_NEW_ICY) {
        char* text = nullptr;
        if (sonivo_get_icy(run.decoder, &text) != SONIVO_SUCCESS) break;
        if (!settings.quiet) show_icy_text(text, stderr);
        if (text) front_ends_metadata(run.decoder, text);
    }
    sonivo_meta_release(run.decoder);
}

// The status line for every frame from verbosity 2 on, else for every
// eighth; none before the first frame that is to be played.
void show_progress()
{
    if (run.before_start_frame || !settings.verbose) return;
    if (settings.verbose > 1 || (run.current_frame & 7) == 0) show_status_line(run.decoder, 0, buffer_used());
}

}  // namespace

// Lets the buffer process play out what it holds, even below its preload.
// The buffer process is kicked at least every 170 ms; the wait ends as soon
// as it has played the last byte. One that is gone ends the program (133).
frame_status wait_for_buffer_empty()
{
    while (buffer_used() > 0 && !interrupt_flag) {
        if (ending_signal()) return frame_status::signalled;
        if (settings.verbose) show_status_line(run.decoder, 0, buffer_used());
        if (settings.control) term_control(run.decoder);
        if (interrupt_flag) break;
        if (buffer_wait_played(170) < 0 && !interrupt_flag) {
            // The buffer process gave up or is gone: what it held is lost.
            PLAYER_ERROR("Deep trouble! Cannot flush to my output anymore!\n");
            return frame_status::write_failed;
        }
    }
    return frame_status::go_on;
}

namespace {

// How the frame loop ended, with the status of its last step (one that
// ends the player leaves `how` meaningless).
struct loop_end {
    track_end how = track_end::finished;
    frame_status status = frame_status::go_on;
};

loop_end run_frame_loop()
{
    // A track loaded while paused from a control interface plays nothing
    // until playback is resumed.
    if (front_ends_running() && term_paused()) term_control(run.decoder);
    for (;;) {
        if (ending_signal()) return {track_end::interrupted, frame_status::signalled};
        if (interrupt_flag) return {track_end::interrupted};
        if (settings.frames >= 0 && run.frame_budget == 0) return {track_end::exhausted};
        const frame_status step = play_one_frame();
        if (step != frame_status::go_on) return {interrupt_flag ? track_end::interrupted : track_end::finished, step};
        show_new_metadata();
        show_progress();
        front_ends_service(run.decoder);
        if (settings.control || front_ends_running()) term_control(run.decoder);
    }
}

// A track that ran to its end failed when it gave no frame or ended on an
// error; one cut short by -n, a key or SIGINT did not.
track_outcome outcome_of(track_end end)
{
    if (end != track_end::finished) return track_outcome::played;
    return run.frame_found && !run.track_error ? track_outcome::played : track_outcome::failed;
}

// Why a track ended, as the control interfaces name it.
const char* end_reason(track_end end)
{
    if (run.quit_asked) return "quit";
    if (end == track_end::finished) return run.track_error || !run.frame_found ? "error" : "eof";
    return "stop";
}

}  // namespace

frame_status play_track(const char* name)
{
    run.track_was_list = false;
    front_ends_track_start(name);
    if (!track_open(name)) {
        if (ending_signal()) return frame_status::signalled;
        front_ends_track_end("error", "cannot open " + url_for_display(name));
        // A list given as a track is no track: its entries are tallied.
        if (!run.track_was_list) tally_track(run.tally, track_outcome::failed);
        // The keys stay alive along a list of tracks that cannot be opened.
        if (settings.control) term_control(run.decoder);
        return interrupt_flag ? frame_status::track_ended : frame_status::go_on;
    }
    run.frame_found = false;
    run.track_error = false;
    if (!settings.quiet) std::fputc('\n', stderr);
    if (settings.index) {
        if (settings.verbose) std::fputs("indexing...\r", stderr);
        sonivo_full_scan(run.decoder);
    }

    run.current_frame = 0;
    if (settings.skip > 0) {
        run.current_frame = sonivo_seek_to_frame(run.decoder, settings.skip, SEEK_SET);
        run.frame_found = run.current_frame >= 0;  // the seek read frames
    }
    if (settings.app_flags & APP_CONTINUE) settings.skip = 0;
    if (run.current_frame < 0) {
        report_initial_seek_failure();
        sonivo_close_stream(run.decoder);
        tally_track(run.tally, track_outcome::failed);
        return frame_status::go_on;
    }

    if (settings.control && !settings.quiet) term_hint();
    announce_track(name);
    gettimeofday(&run.track_start_time, nullptr);
    front_ends_track_loaded(run.decoder);
    run.track_playing = true;
    const loop_end loop = run_frame_loop();
    run.track_playing = false;
    if (ends_player(loop.status)) return loop.status;
    const track_end end = loop.how;
    if (!settings.smooth && settings.buffer > 0)
        if (const frame_status waited = wait_for_buffer_empty(); ends_player(waited)) return waited;
    report_track_end(name);
    tally_track(run.tally, outcome_of(end));
    if (end == track_end::finished && !run.frame_found && !run.track_error)
        PLAYER_ERROR("No MPEG audio frame found in %s.\n", printable_text(url_for_display(name)).c_str());

    front_ends_track_end(end_reason(end), run.track_error ? "the stream ended on an error" : "");
    sonivo_close_stream(run.decoder);
    if (run.network_input) network_close(run.input_fd);
    run.input_fd = -1;
    run.network_input = 0;

    if (interrupt_flag) {
        if (!decide_after_interrupt()) return frame_status::track_ended;
        interrupt_flag = 0;
        if (!settings.smooth && settings.buffer > 0) buffer_discard();
    }
    const bool budget_spent = end == track_end::exhausted && (settings.app_flags & APP_CONTINUE);
    return budget_spent ? frame_status::track_ended : frame_status::go_on;
}

int track_open(const char* name)
{
    run.input_fd = -1;
    run.network_input = 0;
    run.damaged_stretch = false;
    run.http = http_info{};
    const bool standard_input = std::strcmp(name, "-") == 0;
    const bool network = !standard_input && is_network_name(name);
    choose_reader(network);
    if (sonivo_set_param(run.decoder, SONIVO_ICY_INTERVAL, 0, 0) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot (re)set ICY interval: %s\n", sonivo_last_error_text(run.decoder));
    const std::string shown_name = printable_text(url_for_display(name));
    if (is_output_file(name)) {
        PLAYER_ERROR("Skipping %s: it is the output file.\n", shown_name.c_str());
        return 0;
    }
    begin_raw_output();
    streamdump_begin();

    if (standard_input) {
        run.input_fd = STDIN_FILENO;
    } else {
        if (network) {
            run.input_fd = open_network_track(name);
            if (run.input_fd < 0) return 0;
            run.network_input = 1;
        }
        if (settings.icy_interval > 0) {
            if (sonivo_set_param(run.decoder, SONIVO_ICY_INTERVAL, settings.icy_interval, 0) != SONIVO_SUCCESS)
                PLAYER_ERROR("Cannot set ICY interval: %s\n", sonivo_last_error_text(run.decoder));
            if (settings.verbose > 1) std::fprintf(stderr, "Info: Forced ICY interval %li\n", settings.icy_interval);
        }
    }
    if (!run.network_input && !standard_input) {
        // A directory opens like a file but cannot be read: say so by name.
        struct stat st {};
        if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
            PLAYER_ERROR("Cannot open %s: %s\n", shown_name.c_str(), std::strerror(EISDIR));
            return 0;
        }
        if (sonivo_open_path(run.decoder, name) != SONIVO_SUCCESS) {
            PLAYER_ERROR("Cannot open %s: %s\n", shown_name.c_str(), sonivo_last_error_text(run.decoder));
            return 0;
        }
    } else if (sonivo_open_descriptor(run.decoder, run.input_fd) != SONIVO_SUCCESS) {
        PLAYER_ERROR("Cannot open fd %i: %s\n", run.input_fd, sonivo_last_error_text(run.decoder));
        // The connection made for it goes with the failed track.
        if (run.network_input) network_close(run.input_fd);
        run.input_fd = -1;
        run.network_input = 0;
        return 0;
    }
    run.before_start_frame = 1;
    return 1;
}

void track_close()
{
    sonivo_close_stream(run.decoder);
    if (run.network_input)
        network_close(run.input_fd);
    else if (run.input_fd > STDIN_FILENO)
        ::close(run.input_fd);
    run.input_fd = -1;
    run.network_input = 0;
}

frame_status play_one_frame()
{
    if (ending_signal()) return frame_status::signalled;
    int64_t number = run.current_frame;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = sonivo_next_decoded_frame(run.decoder, &number, &audio, &bytes);
    // A read cut short by an ending signal is no stream error.
    if (ending_signal()) return frame_status::signalled;
    run.current_frame = number;
    if (r == SONIVO_SUCCESS || r == SONIVO_MSG_NEW_FORMAT) run.frame_found = true;
    if (r == SONIVO_SUCCESS || bytes > 0) network_frame_done();
    if (bytes > 0) {
        run.damaged_stretch = false;
        if (settings.frames >= 0) --run.frame_budget;
        if (run.before_start_frame && run.current_frame >= settings.skip) run.before_start_frame = 0;
        if (run.file_format_fixed) note_conversion();
        if (output_write(run.audio_out, audio, bytes) < ssize_t(bytes) && !interrupt_flag) {
            PLAYER_ERROR("Deep trouble! Cannot flush to my output anymore!\n");
            return frame_status::write_failed;
        }
        if (settings.check) {
            const long clipped = sonivo_clipped_samples(run.decoder);
            if (clipped > 0) std::fprintf(stderr, "%ld samples clipped\n", clipped);
        }
    }
    switch (r) {
    case SONIVO_SUCCESS: return frame_status::go_on;
    case SONIVO_FAILURE:
        if (sonivo_last_error(run.decoder) != SONIVO_ERR_RESYNC_LIMIT)
            PLAYER_ERROR("...in decoding next frame: %s\n", sonivo_last_error_text(run.decoder));
        else if (carry_on_after_damage())
            return frame_status::go_on;
        run.track_error = true;
        return frame_status::track_ended;
    case SONIVO_MSG_DONE:
        // A stream given up on after its reconnect attempts failed.
        if (reconnect_gave_up()) run.track_error = true;
        return frame_status::track_ended;
    case SONIVO_ERR_NO_SPACE:
        PLAYER_ERROR("I have not enough output space? I didn't plan for this.\n");
        run.track_error = true;
        return frame_status::track_ended;
    case SONIVO_MSG_NEW_FORMAT: {
        const frame_status fitted = handle_new_format();
        if (fitted == frame_status::track_ended) run.track_error = true;
        return fitted;
    }
    default: return frame_status::go_on;
    }
}

int exit_status_of(frame_status status)
{
    switch (status) {
    case frame_status::write_failed: return 133;
    case frame_status::reopen_failed: return 1;
    case frame_status::no_output: return 98;
    case frame_status::signalled: return 128 + ending_signal();
    default: return 0;
    }
}

}  // namespace player
