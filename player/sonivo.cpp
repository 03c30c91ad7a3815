// The player's spine: start-up in its fixed order, the playlist loop and
// the one orderly way out. Options are in options.cpp, a track's life in
// track.cpp, the control seam's bodies in seam.cpp.
#include "player.h"

#include "control/control_generic.h"
#include "control/front_ends.h"
#include "control/term.h"
#include "display.h"
#include "ending_signals.h"
#include "equalizer.h"
#include "argument_secrets.h"
#include "help.h"
#include "icy_charset.h"
#include "messages.h"
#include "output/buffer.h"
#include "output/legacy_module.h"
#include "output/output_guard.h"
#include "net/httpget.h"
#include "net/playlist.h"
#include "net/reconnect.h"
#include "net/streamdump.h"
#include "net/tls.h"
#include "run_state.h"
#include "settings.h"
#include "terminal_text.h"
#include "track_tally.h"

#include <sonivo/sonivo.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace player {

run_state run;

// Set by SIGINT; ends the current track.
volatile sig_atomic_t interrupt_flag = 0;

namespace {

// The decoder's messages, printed on standard error as the library would.
void print_library_message(void*, const sonivo_message* message) { std::fputs(message->printed, stderr); }

// After SIGTERM or SIGHUP (or SIGINT in remote mode): the orderly exit at
// once, what the buffer holds dropped, with 128 + the signal's number.
void end_if_signalled()
{
    if (const int number = ending_signal()) orderly_exit(128 + number);
}

// The orderly exit a status of the frame loop asks for, if it asks for one.
void end_if_player_ends(frame_status status)
{
    if (ends_player(status)) orderly_exit(exit_status_of(status));
}

void on_sigint(int) { interrupt_flag = 1; }

// Asked during a reconnect pause: SIGINT, a key that quits or changes the
// track, or a remote command that stops or replaces it.
bool user_stopped()
{
    return interrupt_flag || (settings.remote && remote_stop_pending()) || (settings.control && term_stop_pending());
}

// ---- start-up ----

// Writes the settings into the decoder's parameter set; the first failure
// is reported with its step number and ends the program.
void write_decoder_parameters()
{
    struct step {
        int key;
        long value;
    };
    const step steps[] = {
        {SONIVO_VERBOSE, settings.verbose},
        {SONIVO_FLAGS, settings.flags},
        {SONIVO_DOWN_SAMPLE, settings.down_sample},
        {SONIVO_RVA, settings.rva},
        {SONIVO_FORCE_RATE, settings.rate},
        {SONIVO_HALF_SPEED, settings.halfspeed},
        {SONIVO_DOUBLE_SPEED, settings.doublespeed},
        {SONIVO_ICY_INTERVAL, 0},
        {SONIVO_RESYNC_LIMIT, settings.resync_limit},
        {SONIVO_TIMEOUT, local_input_timeout()},
        {SONIVO_OUTSCALE, settings.scale},
        {SONIVO_PREFRAMES, settings.preframes},
    };
    int number = 0;
    for (const auto& s : steps) {
        int code = sonivo_params_set(run.params, s.key, s.value, 0.0);
        if (code != SONIVO_SUCCESS) {
            PLAYER_ERROR("Cannot set library parameter %i: %s\n", number, sonivo_error_text(code));
            orderly_exit(45);
        }
        ++number;
    }
}

void set_index_size()
{
    long current = 0;
    double real = 0;
    sonivo_params_get(run.params, SONIVO_INDEX_SIZE, &current, &real);
    if (settings.index_size == current) return;
    int code = sonivo_params_set(run.params, SONIVO_INDEX_SIZE, settings.index_size, 0.0);
    if (code != SONIVO_SUCCESS) PLAYER_ERROR("Setting of frame index size failed: %s\n", sonivo_error_text(code));
}

// The index takes 8 bytes an entry; this bound keeps it within 8 MiB, for a
// fixed size and for the growth step of a growing index (negative sizes).
constexpr long max_index_size = 1L << 20;

void check_index_size()
{
    if (settings.index_size >= -max_index_size && settings.index_size <= max_index_size) return;
    PLAYER_ERROR("Frame index size %li is out of range: it may be at most %li entries either way.\n",
                 settings.index_size, max_index_size);
    orderly_exit(1);
}

// Before any output is opened for writing: an output file (file writer, raw
// output or stream dump) that is also one of the inputs (the tracks, the list
// file or the list's entries) would be destroyed by writing; refuse it.
void refuse_output_over_inputs(const std::vector<std::string>& tracks)
{
    note_output_file();
    std::vector<std::string> inputs = tracks;
    if (!settings.list.empty()) inputs.push_back(settings.list);
    for (auto& entry : playlist_names()) inputs.push_back(std::move(entry));
    if (const std::string* same = input_that_is_output(inputs)) {
        PLAYER_ERROR("The output file is the input %s: refusing to write over it.\n", printable_text(*same).c_str());
        orderly_exit(1);
    }
}

void print_decoder_list(const char* heading, const char** names)
{
    std::fputs(heading, stdout);
    for (; names && *names; ++names) std::printf(" %s", *names);
    std::putchar('\n');
}

// The decoder variant to ask for, or null for the library's own choice.
const char* chosen_decoder()
{
    if (globals.cpu_3dnow == 1) settings.cpu = "3dnow";
    if (globals.cpu_3dnow == 2) settings.cpu = "i586";
    if (settings.cpu.empty() || settings.cpu == "auto") return nullptr;
    return settings.cpu.c_str();
}

void raise_priority()
{
    if (settings.aggressive) setpriority(PRIO_PROCESS, 0, -20);
    if (settings.realtime) {
        std::fputs("Getting real-time priority\n", stderr);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (sched_setscheduler(0, SCHED_RR, &param) != 0) std::fputs("Can't get real-time priority\n", stderr);
    }
}

void install_sigint_handler()
{
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: blocking calls return early and the loops see the flag
    sigaction(SIGINT, &action, nullptr);
    buffer_set_interrupt_flag(&interrupt_flag);
}

// --delay: silence before the next track. Everything of the previous track
// is heard first: the device plays out what it holds (a flush would drop
// it); with a buffer process the ring plays out (with --smooth it still
// holds the track's end) and the device is left alone, so it plays its rest.
frame_status pause_between_tracks()
{
    if (settings.verbose > 2) std::fprintf(stderr, "Note: pausing %i seconds before next track.\n", settings.delay);
    if (settings.buffer > 0) {
        if (const frame_status waited = wait_for_buffer_empty(); ends_player(waited)) return waited;
    } else {
        output_drain(run.audio_out);
    }
    sleep(unsigned(settings.delay));
    return frame_status::go_on;
}

// Plays the list to its end or until a quit: go_on, or a status that ends
// the player.
frame_status run_playlist()
{
    while (const char* entry = playlist_next()) {
        // A copy: the list may change while the track plays (a list given as
        // a track expands in its place, a control interface edits the list).
        const std::string track = entry;
        const char* name = track.c_str();
        if (ending_signal()) return frame_status::signalled;
        if (run.tracks_to_advance && --run.tracks_to_advance) continue;
        if (settings.delay > 0)
            if (const frame_status paused = pause_between_tracks(); ends_player(paused)) return paused;
        if (!(settings.app_flags & APP_CONTINUE)) run.frame_budget = settings.frames;
        if (interrupt_flag) break;
        const frame_status played = play_track(name);
        if (ends_player(played)) return played;
        if (played == frame_status::track_ended) break;
    }
    if (settings.smooth && settings.buffer > 0) {
        if (const frame_status waited = wait_for_buffer_empty(); ends_player(waited)) return waited;
        // Only an interrupt leaves audio to drop; a discard of the empty ring
        // would still flush the device and lose the end of the last track.
        if (buffer_used() > 0) buffer_discard();
    }
    if (settings.app_flags & APP_CONTINUE)
        std::fprintf(globals.message_stream, "\n[%s] track %lu frame %lli\n", "CONTINUE", playlist_position(),
                     static_cast<long long>(run.current_frame));
    playlist_free();
    return frame_status::go_on;
}
}  // namespace

void orderly_exit(int status)
{
    front_ends_stop();
    streamdump_close();
    if (settings.control) term_restore();
    if (run.output_ready) output_shutdown(run.audio_out, interrupt_flag);
    run.audio_out = nullptr;
    if (run.decoder) sonivo_destroy(run.decoder);
    run.decoder = nullptr;
    if (run.params) sonivo_params_destroy(run.params);
    run.params = nullptr;
    if (run.library_ready) sonivo_library_exit();
    run.last_directory.clear();
    std::exit(status);
}

int sonivo_main(int argc, char* argv[])
{
    globals.message_stream = stdout;
    globals.program_name = derive_program_name(argc > 0 ? argv[0] : nullptr);

    if (int code = sonivo_library_init(); code != SONIVO_SUCCESS) {
        PLAYER_ERROR("Cannot initialize sonivo library: %s\n", sonivo_error_text(code));
        orderly_exit(77);
    }
    run.library_ready = true;
    int code = 0;
    run.params = sonivo_params_create(&code);
    if (!run.params) {
        PLAYER_ERROR("Crap! Cannot get sonivo parameters: %s\n", sonivo_error_text(code));
        orderly_exit(78);
    }
    copy_decoder_defaults(run.params);

    const int first_track = parse_command_line(argc, argv);
    detect_utf8();
    if (!icy_charset_open()) {
        PLAYER_ERROR("Unknown character set \"%s\" for --icy-charset.\n", printable_text(settings.icy_charset).c_str());
        orderly_exit(1);
    }

    if (settings.list_cpu || settings.test_cpu) {
        if (settings.list_cpu)
            print_decoder_list("Builtin decoders:", sonivo_builtin_decoders());
        else
            print_decoder_list("Supported decoders:", sonivo_usable_decoders());
        orderly_exit(0);
    }
    if (settings.gain != -1) PLAYER_WARNING("The parameter -g is deprecated and may be removed in the future.\n");
    if (first_track >= argc && settings.list.empty() && !settings.remote && !settings.idle) print_usage(true);
    check_index_size();
    if (check_output_formats() != 0) orderly_exit(1);
    const std::vector<std::string> tracks(argv + first_track, argv + argc);
    for (int i = first_track; i < argc; ++i) hide_url_credentials(argv[i]);
    // The list is read before any output opens, so that the guard sees its entries.
    if (!settings.remote) playlist_prepare(tracks);
    refuse_output_over_inputs(tracks);

    // Listing a playlist (-l below 0) with no tracks to play opens no output.
    if (settings.listentry < 0 && tracks.empty() && !settings.remote) {
        playlist_free();
        orderly_exit(0);
    }
    run.block_size = long(sonivo_safe_buffer_size());
    if (settings.output_mode == OUTPUT_AUDIO_AND_FILE) {
        PLAYER_ERROR("The option -S (--STDOUT) is not supported in this build.\n");
        orderly_exit(99);
    }
    if (output_start(&run.audio_out) != 0) {
        // A file that cannot be created is a start-up error its writer has
        // named; a sound device that does not open ends with status 99.
        const bool to_file = settings.output_mode != OUTPUT_AUDIO;
        if (!to_file) PLAYER_ERROR("Failed to initialize output, goodbye.\n");
        output_shutdown(run.audio_out, 0);
        sonivo_params_destroy(run.params);
        sonivo_library_exit();
        return to_file ? 1 : 99;
    }
    run.output_ready = true;
    note_output_file();

    if (settings.remote) {
        settings.flags |= SONIVO_SILENT;
        settings.verbose = 0;
        settings.quiet = 1;
    }
    if (settings.quiet) settings.flags |= SONIVO_SILENT;
    const char* decoder_name = chosen_decoder();
    write_decoder_parameters();
    if (settings.listentry >= 0 && !settings.quiet) print_banner(stderr);
    set_index_size();
    if (settings.down_sample && settings.rate) {
        PLAYER_ERROR("Down sampling and fixed rate options not allowed together!\n");
        orderly_exit(1);
    }
    run.decoder = sonivo_create_with_params(run.params, decoder_name, &code);
    if (!run.decoder) {
        PLAYER_ERROR("Crap! Cannot get a sonivo handle: %s\n", sonivo_error_text(code));
        orderly_exit(77);
    }
    sonivo_set_message_callback(run.decoder, print_library_message, nullptr);
    sonivo_params_destroy(run.params);
    run.params = nullptr;
    if (streamdump_open(run.decoder) != 0) orderly_exit(78);
    note_output_file();
    register_output_formats(run.audio_out, run.decoder);
    if (settings.output_mode == OUTPUT_AUDIO && !output_takes_any_format(run.decoder)) {
        PLAYER_ERROR("The audio device takes none of the formats the decoder can produce.\n");
        orderly_exit(1);
    }
    if (read_equalizer_file(run.decoder) != 0) orderly_exit(1);
    raise_priority();
    if (!front_ends_start(settings.output_mode == OUTPUT_AUDIO)) orderly_exit(1);
    reconnect_set_stop_check(user_stopped);
    reconnect_set_notice(front_ends_connection_lost);
    if (settings.remote) {
        install_ending_signal_handlers(&interrupt_flag);
        const int status = remote_control(run.decoder);
        end_if_signalled();
        // An output file that could not be completed is a failure here too.
        orderly_exit(status == 0 && output_finish(run.audio_out, false) != 0 ? 133 : status);
    }

    install_sigint_handler();
    install_ending_signal_handlers(&interrupt_flag);
    choose_file_format_from_inputs(playlist_names());
    if (settings.control) term_init();
    if (settings.app_flags & APP_CONTINUE) run.frame_budget = settings.frames;
    end_if_player_ends(run_playlist());
    // --idle: what a control interface loads next plays, until it asks to quit.
    while (settings.idle && front_ends_running() && front_ends_wait_idle(run.decoder)) {
        end_if_signalled();
        interrupt_flag = 0;
        end_if_player_ends(run_playlist());
    }
    end_if_signalled();
    if (output_finish(run.audio_out, interrupt_flag != 0) != 0) orderly_exit(133);
    orderly_exit(playlist_exit_status(run.tally));
}

}  // namespace player
