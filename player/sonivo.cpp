// The player: option table and actions, start-up in its fixed order, the
// playlist loop, the life of one track, SIGINT handling and the orderly exit.
#include "player.h"

#include "output/audio.h"
#include "control/control_generic.h"
#include "control/control_seam.h"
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
#include "settings.h"
#include "tag_display.h"
#include "terminal_text.h"
#include "track_tally.h"

#include <sonivo/sonivo.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace player {

namespace {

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

run_state run;

// Set by SIGINT; ends the current track.
volatile sig_atomic_t interrupt_flag = 0;

void on_sigint(int) { interrupt_flag = 1; }

// After SIGTERM or SIGHUP (or SIGINT in remote mode): the orderly exit at
// once, what the buffer holds dropped, with 128 + the signal's number.
void end_if_signalled()
{
    if (const int number = ending_signal()) orderly_exit(128 + number);
}

// Asked during a reconnect pause: SIGINT, a key that quits or changes the
// track, or a remote command that stops or replaces it.
bool user_stopped()
{
    return interrupt_flag || (settings.remote && remote_stop_pending()) || (settings.control && term_stop_pending());
}

// ---- option actions ----

// Flag options change only their own bit, except that the three mono
// choices exclude each other: the last one wins.
template <long bit>
void set_flag(const char*)
{
    if (bit & SONIVO_MONO_MASK) settings.flags &= ~long(SONIVO_MONO_MASK);
    settings.flags |= bit;
}

template <long bit>
void clear_flag(const char*)
{
    settings.flags &= ~bit;
}

template <int bit>
void add_app_flag(const char*)
{
    settings.app_flags |= bit;
}

template <int port>
void add_port(const char*)
{
    settings.output_ports |= port;
}

void set_stdout_output(const char*)
{
    settings.output_mode = OUTPUT_FILE;
    globals.raw_output_fd = STDOUT_FILENO;
    run.raw_output_to_truncate = false;
    settings.remote_err = 1;
    globals.message_stream = stderr;
}

void set_stdout_play_output(const char* arg)
{
    set_stdout_output(arg);
    settings.output_mode = OUTPUT_AUDIO_AND_FILE;
}

// The file is truncated only once it is known not to be one of the inputs.
void open_outfile(const char* name)
{
    settings.output_mode = OUTPUT_FILE;
    int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        PLAYER_ERROR("Can't open %s for writing (%s).\n\n", printable_text(name).c_str(), std::strerror(errno));
        orderly_exit(1);
    }
    if (globals.raw_output_fd > STDERR_FILENO) ::close(globals.raw_output_fd);
    globals.raw_output_fd = fd;
    run.raw_output_to_truncate = true;
}

void raise_verbosity(const char*) { ++settings.verbose; }

void note_timeout_given(const char*) { settings.timeout_given = true; }

// Files and standard input wait for data without limit unless --timeout
// says otherwise; the default bound is for network streams.
long local_input_timeout() { return settings.timeout_given ? settings.timeout : 0; }

void set_quiet(const char*)
{
    settings.verbose = 0;
    settings.quiet = 1;
}

// -o: one letter names a connector, anything longer is a module list with an
// optional ":device".
void select_output(const char* arg)
{
    const std::string s = arg;
    if (s.size() <= 1) {
        if (s == "h")
            settings.output_ports |= 1;
        else if (s == "s")
            settings.output_ports |= 2;
        else if (s == "l")
            settings.output_ports |= 4;
        else {
            PLAYER_ERROR("\"%s\" is no valid output\n", arg);
            orderly_exit(1);
        }
        return;
    }
    const size_t colon = s.find(':');
    if (colon == std::string::npos) {
        settings.output_modules = s;
    } else {
        settings.output_modules = s.substr(0, colon);
        settings.audio_device = s.substr(colon + 1);
    }
}

// --resample: fine is the band-limited resampler, fast sample and hold.
void set_resample_mode(const char* arg)
{
    const std::string m = arg;
    if (m == "fine")
        settings.flags |= SONIVO_FINE_RESAMPLE;
    else if (m == "fast")
        settings.flags &= ~long(SONIVO_FINE_RESAMPLE);
    else {
        PLAYER_ERROR("\"%s\" is no valid resampler (fine or fast)\n", arg);
        orderly_exit(1);
    }
}

void set_wav_output(const char* name)
{
    settings.output_mode = OUTPUT_WAV;
    settings.output_file = name;
}

void set_cdr_output(const char* name)
{
    settings.output_mode = OUTPUT_CDR;
    settings.output_file = name;
}

void set_au_output(const char* name)
{
    settings.output_mode = OUTPUT_AU;
    settings.output_file = name;
}

void list_modules(const char*) { show_module_list(); }
void show_help(const char*) { print_usage(false); }
void show_long_help(const char*) { print_long_help(); }
void show_version(const char*) { print_version(); }
void show_option_list(const char*) { print_option_list(player_options()); }

constexpr int arg_long = OPT_ARG | OPT_LONG;
constexpr int arg_text = OPT_ARG | OPT_TEXT;

// Every option of the player, in the order that decides short-name lookups.
const option_entry option_table[] = {
    {'k', "skip", arg_long, nullptr, &settings.skip, 0},
    {'2', "2to1", OPT_LONG, nullptr, &settings.down_sample, 1},
    {'4', "4to1", OPT_LONG, nullptr, &settings.down_sample, 2},
    {'t', "test", OPT_INT, nullptr, &settings.output_mode, OUTPUT_TEST},
    {'s', "stdout", 0, set_stdout_output, {}, 0},
    {'S', "STDOUT", 0, set_stdout_play_output, {}, 0},
    {'O', "outfile", OPT_ARG, open_outfile, {}, 0},
    {'c', "check", OPT_INT, nullptr, &settings.check, 1},
    {'v', "verbose", 0, raise_verbosity, {}, 0},
    {'q', "quiet", 0, set_quiet, {}, 0},
    {'y', "no-resync", 0, set_flag<SONIVO_STRICT_SYNC>, {}, 0},
    {0, "resync", 0, set_flag<SONIVO_STRICT_SYNC>, {}, 0},
    {'0', "single0", 0, set_flag<SONIVO_DOWNMIX_LEFT>, {}, 0},
    {0, "left", 0, set_flag<SONIVO_DOWNMIX_LEFT>, {}, 0},
    {'1', "single1", 0, set_flag<SONIVO_DOWNMIX_RIGHT>, {}, 0},
    {0, "right", 0, set_flag<SONIVO_DOWNMIX_RIGHT>, {}, 0},
    {'m', "singlemix", 0, set_flag<SONIVO_DOWNMIX_MIX>, {}, 0},
    {0, "mix", 0, set_flag<SONIVO_DOWNMIX_MIX>, {}, 0},
    {0, "mono", 0, set_flag<SONIVO_DOWNMIX_MIX>, {}, 0},
    {0, "stereo", 0, set_flag<SONIVO_ALWAYS_STEREO>, {}, 0},
    {0, "reopen", OPT_INT, nullptr, &settings.reopen, 1},
    {'g', "gain", arg_long, nullptr, &settings.gain, 0},
    {'r', "rate", arg_long, nullptr, &settings.rate, 0},
    {0, "resample", OPT_ARG, set_resample_mode, {}, 0},
    {0, "8bit", 0, set_flag<SONIVO_ONLY_8BIT>, {}, 0},
    {0, "float", 0, set_flag<SONIVO_ONLY_FLOAT>, {}, 0},
    {0, "headphones", 0, add_port<1>, {}, 0},
    {0, "speaker", 0, add_port<2>, {}, 0},
    {0, "lineout", 0, add_port<4>, {}, 0},
    {'o', "output", OPT_ARG, select_output, {}, 0},
    {0, "list-modules", 0, list_modules, {}, 0},
    {'a', "audiodevice", arg_text, nullptr, &settings.audio_device, 0},
    {'f', "scale", arg_long, nullptr, &settings.scale, 0},
    {'n', "frames", arg_long, nullptr, &settings.frames, 0},
    {'C', "control", OPT_INT, nullptr, &settings.control, 1},
    {0, "ctrlusr1", arg_text, nullptr, &settings.ctrlusr1, 0},
    {0, "ctrlusr2", arg_text, nullptr, &settings.ctrlusr2, 0},
    {'b', "buffer", arg_long, nullptr, &settings.buffer, 0},
    {0, "smooth", OPT_INT, nullptr, &settings.smooth, 1},
    {'R', "remote", OPT_INT, nullptr, &settings.remote, 1},
    {0, "remote-err", OPT_INT, nullptr, &settings.remote_err, 1},
    {'d', "doublespeed", arg_long, nullptr, &settings.doublespeed, 0},
    {'h', "halfspeed", arg_long, nullptr, &settings.halfspeed, 0},
    {'p', "proxy", arg_text, nullptr, &settings.proxy, 0},
    {'@', "list", arg_text, nullptr, &settings.list, 0},
    {'z', "shuffle", OPT_INT, nullptr, &settings.shuffle, 1},
    {'Z', "random", OPT_INT, nullptr, &settings.shuffle, 2},
    {'E', "equalizer", arg_text, nullptr, &globals.equalizer_file, 0},
    {0, "aggressive", OPT_INT, nullptr, &settings.aggressive, 2},
    {0, "force-3dnow", OPT_INT, nullptr, &globals.cpu_3dnow, 1},
    {0, "no-3dnow", OPT_INT, nullptr, &globals.cpu_3dnow, 2},
    {0, "test-3dnow", OPT_INT, nullptr, &settings.test_cpu, 1},
    {0, "cpu", arg_text, nullptr, &settings.cpu, 0},
    {0, "test-cpu", OPT_INT, nullptr, &settings.test_cpu, 1},
    {0, "list-cpu", OPT_INT, nullptr, &settings.list_cpu, 1},
    {'u', "auth", arg_text, nullptr, &globals.auth, 0},
    {'T', "realtime", OPT_LONG, nullptr, &settings.realtime, 1},
    {0, "title", OPT_INT, nullptr, &settings.title, 1},
    {'w', "wav", OPT_ARG, set_wav_output, {}, 0},
    {0, "cdr", OPT_ARG, set_cdr_output, {}, 0},
    {0, "au", OPT_ARG, set_au_output, {}, 0},
    {0, "gapless", 0, set_flag<SONIVO_TRIM_GAPS>, {}, 0},
    {0, "no-gapless", 0, clear_flag<SONIVO_TRIM_GAPS>, {}, 0},
    {'?', "help", 0, show_help, {}, 0},
    {0, "longhelp", 0, show_long_help, {}, 0},
    {0, "version", 0, show_version, {}, 0},
    {'l', "listentry", arg_long, nullptr, &settings.listentry, 0},
    {0, "continue", 0, add_app_flag<APP_CONTINUE>, {}, 0},
    {0, "rva-mix", OPT_LONG, nullptr, &settings.rva, 1},
    {0, "rva-radio", OPT_LONG, nullptr, &settings.rva, 1},
    {0, "rva-album", OPT_LONG, nullptr, &settings.rva, 2},
    {0, "rva-audiophile", OPT_LONG, nullptr, &settings.rva, 2},
    {0, "no-icy-meta", OPT_INT, nullptr, &settings.icy_meta, 0},
    {0, "long-tag", OPT_INT, nullptr, &settings.long_tag, 1},
    {0, "fifo", arg_text, nullptr, &settings.fifo, 0},
    {0, "input-ipc-server", arg_text, nullptr, &settings.ipc_server, 0},
    {0, "idle", OPT_INT, nullptr, &settings.idle, 1},
    {0, "mpris", OPT_INT, nullptr, &settings.mpris, 1},
    {0, "no-mpris", OPT_INT, nullptr, &settings.mpris, 0},
    {0, "timeout", arg_long, note_timeout_given, &settings.timeout, 0},
    {0, "reconnect", arg_long, nullptr, &settings.reconnect, 0},
    {0, "icy-charset", arg_text, nullptr, &settings.icy_charset, 0},
    {0, "loop", arg_long, nullptr, &settings.loop, 0},
    {'i', "index", OPT_INT, nullptr, &settings.index, 1},
    {'D', "delay", OPT_ARG | OPT_INT, nullptr, &settings.delay, 0},
    {0, "resync-limit", arg_long, nullptr, &settings.resync_limit, 0},
    {0, "pitch", OPT_ARG | OPT_DOUBLE, nullptr, &settings.pitch, 0},
    {0, "ignore-mime", 0, add_app_flag<APP_IGNORE_MIME>, {}, 0},
    {0, "lyrics", 0, add_app_flag<APP_LYRICS>, {}, 0},
    {0, "keep-open", OPT_INT, nullptr, &settings.keep_open, 1},
    {0, "utf8", OPT_INT, nullptr, &settings.utf8, 1},
    {0, "fuzzy", 0, set_flag<SONIVO_APPROX_SEEK>, {}, 0},
    {0, "index-size", arg_long, nullptr, &settings.index_size, 0},
    {0, "no-seekbuffer", 0, clear_flag<SONIVO_BUFFER_UNSEEKABLE>, {}, 0},
    {'e', "encoding", arg_text, nullptr, &settings.encoding, 0},
    {0, "preload", OPT_ARG | OPT_DOUBLE, nullptr, &settings.preload, 0},
    {0, "preframes", arg_long, nullptr, &settings.preframes, 0},
    {0, "skip-id3v2", 0, set_flag<SONIVO_DROP_ID3V2>, {}, 0},
    {0, "streamdump", arg_text, nullptr, &settings.streamdump, 0},
    {0, "icy-interval", arg_long, nullptr, &settings.icy_interval, 0},
    {0, "ignore-streamlength", 0, set_flag<SONIVO_IGNORE_STREAMLENGTH>, {}, 0},
    // Not in the help texts: the table in a form for generating shell completions.
    {0, "list-options", 0, show_option_list, {}, 0},
};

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

// ---- what the terminal keys and the remote interface ask of the player ----
// (declared in control/control_seam.h)

// Track changes asked for by keys end the track like SIGINT, but decide by
// themselves whether playing goes on.
struct key_requests {
    bool quit = false;
    bool skip = false;
};

key_requests key_request;

// After an interrupt: 0 to quit, 1 for the next track, -1 when no key asked.
int decision_by_key()
{
    const key_requests asked = key_request;
    key_request = key_requests{};
    if (asked.quit) return 0;
    return asked.skip ? 1 : -1;
}

}  // namespace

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

namespace {

// The decoder's messages, printed on standard error as the library would.
void print_library_message(void*, const sonivo_message* message) { std::fputs(message->printed, stderr); }

// ---- one track ----

// The decoder's current playing time in seconds; 0 when it cannot tell.
double played_seconds()
{
    int64_t frame = 0, frames_left = 0;
    double seconds = 0, seconds_left = 0;
    if (sonivo_progress(run.decoder, 0, 0, &frame, &frames_left, &seconds, &seconds_left) != SONIVO_SUCCESS) return 0;
    return seconds > 0 ? seconds : 0;
}

// WAV, AU and CDR files hold one format from start to end.
bool writes_one_format_file()
{
    return settings.output_mode == OUTPUT_WAV || settings.output_mode == OUTPUT_AU ||
           settings.output_mode == OUTPUT_CDR;
}

int channel_bit(int channels) { return channels == 1 ? SONIVO_CH_MONO : SONIVO_CH_STEREO; }

// Keeps the file in the format it was started with: from now on the decoder
// may produce only that format, converting the rate of later streams (a
// forced rate) and their channel count (mixing down or doubling) to it.
void fix_file_format(long rate, int channels, int encoding)
{
    run.file_format_fixed = true;
    run.file_rate = rate;
    run.file_channels = channels;
    run.file_encoding = encoding;
    if (sonivo_set_param(run.decoder, SONIVO_FORCE_RATE, rate, 0) != SONIVO_SUCCESS ||
        sonivo_formats_clear(run.decoder) != SONIVO_SUCCESS ||
        sonivo_format_allow(run.decoder, rate, channel_bit(channels), encoding) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot keep the output file's format for later streams: %s\n",
                     sonivo_last_error_text(run.decoder));
}

// The rate and channel count the decoder would give the current frame of
// `decoder` if the file's format were not fixed.
void natural_format_of(sonivo_handle* decoder, long& rate, int& channels)
{
    sonivo_frame_info fi{};
    sonivo_frame_details(decoder, &fi);
    rate = settings.rate > 0 ? settings.rate : fi.rate >> settings.down_sample;
    channels = fi.mode == 3 ? 1 : 2;
    if (settings.flags & SONIVO_MONO_MASK) channels = 1;
    if (settings.flags & SONIVO_ALWAYS_STEREO) channels = 2;
}

void natural_format(long& rate, int& channels) { natural_format_of(run.decoder, rate, channels); }

// With a fixed file format: one note each time the stream's own format
// changes to one that is converted.
void note_conversion()
{
    long rate = 0;
    int channels = 0;
    natural_format(rate, channels);
    if (rate == run.stream_rate && channels == run.stream_channels) return;
    run.stream_rate = rate;
    run.stream_channels = channels;
    if (settings.quiet || (rate == run.file_rate && channels == run.file_channels)) return;
    std::fprintf(stderr, "\nNote: converting %li Hz %s to the output file's %li Hz %s\n", rate,
                 channels == 1 ? "mono" : "stereo", run.file_rate, run.file_channels == 1 ? "mono" : "stereo");
}

// The encodings the output takes at this rate and channel count.
int allowed_encodings(long rate, int channels)
{
    const int* list = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&list, &count);
    int mask = 0;
    for (size_t i = 0; i < count; ++i)
        if (sonivo_format_check(run.decoder, rate, list[i]) & channel_bit(channels)) mask |= list[i];
    return mask;
}

// When every input is a local file, the file output takes the highest rate
// and, separately, the highest channel count of the inputs' first frames (a
// rate given with -r wins), so that a short mono intro does not make a whole
// album mono. Other inputs leave the choice to the first track.
void choose_file_format_from_inputs(const std::vector<std::string>& names)
{
    if (!writes_one_format_file() || names.empty()) return;
    // Only regular files can be read ahead: a FIFO or a device would lose
    // what was read.
    for (const auto& name : names) {
        struct stat st {};
        if (name == "-" || is_network_name(name.c_str())) return;
        if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    }
    // A handle of its own reads the first frames, so that the player's
    // decoder announces the first track's format as new.
    int code = 0;
    sonivo_handle* probe = sonivo_create(nullptr, &code);
    if (!probe) return;
    sonivo_set_param(probe, SONIVO_FLAGS, settings.flags | SONIVO_SILENT, 0);
    long best_rate = 0;
    int best_channels = 0;
    for (const auto& name : names) {
        long rate = 0;
        int channels = 0, encoding = 0;
        if (sonivo_open_path(probe, name.c_str()) != SONIVO_SUCCESS) continue;
        if (sonivo_query_format(probe, &rate, &channels, &encoding) == SONIVO_SUCCESS) {
            natural_format_of(probe, rate, channels);
            best_rate = std::max(best_rate, rate);
            best_channels = std::max(best_channels, channels);
        }
        sonivo_close_stream(probe);
    }
    sonivo_destroy(probe);
    if (best_rate <= 0) return;
    const int encodings = allowed_encodings(best_rate, best_channels);
    if (!encodings) return;
    if (sonivo_set_param(run.decoder, SONIVO_FORCE_RATE, best_rate, 0) != SONIVO_SUCCESS ||
        sonivo_formats_clear(run.decoder) != SONIVO_SUCCESS ||
        sonivo_format_allow(run.decoder, best_rate, channel_bit(best_channels), encodings) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot set the output file's format: %s\n", sonivo_last_error_text(run.decoder));
}

// A new output format: reopen the output with it. A file whose format is
// fixed is never reopened (that would truncate it). False ends the track.
bool handle_new_format()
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
        if (rate == run.file_rate && channels == run.file_channels && encoding == run.file_encoding) return true;
        PLAYER_ERROR("This stream cannot be converted to the output file's %li Hz, %i channel(s), %s.\n", run.file_rate,
                     run.file_channels, encoding_short_name(run.file_encoding));
        return false;
    }
    if (settings.buffer > 0) {
        // The old format plays out first; the buffer process then reopens.
        if (buffer_play_out() < 0) interrupt_flag = 1;
        if (interrupt_flag) return true;
        buffer_new_format(pitched_rate(rate), channels, encoding);
    } else {
        if (!run.audio_out) {
            PLAYER_ERROR("Audio handle should not be NULL here!\n");
            orderly_exit(98);
        }
        run.audio_out->rate = pitched_rate(rate);
        run.audio_out->channels = channels;
        run.audio_out->encoding = encoding;
        const int reopened = output_reopen(run.audio_out);
        if (reopened == output_write_failed) orderly_exit(133);
        if (reopened < 0) {
            PLAYER_ERROR("failed to reset audio device: %s\n", std::strerror(errno));
            orderly_exit(1);
        }
    }
    if (writes_one_format_file()) {
        fix_file_format(rate, channels, encoding);
        run.stream_rate = rate;
        run.stream_channels = channels;
    }
    return true;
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

// Lets the buffer process play out what it holds, even below its preload.
// The buffer process is kicked at least every 170 ms; the wait ends as soon
// as it has played the last byte. One that is gone ends the program (133).
void wait_for_buffer_empty()
{
    while (buffer_used() > 0 && !interrupt_flag) {
        end_if_signalled();
        if (settings.verbose) show_status_line(run.decoder, 0, buffer_used());
        if (settings.control) term_control(run.decoder);
        if (interrupt_flag) break;
        if (buffer_wait_played(170) < 0 && !interrupt_flag) {
            // The buffer process gave up or is gone: what it held is lost.
            PLAYER_ERROR("Deep trouble! Cannot flush to my output anymore!\n");
            orderly_exit(133);
        }
    }
}

track_end run_frame_loop()
{
    // A track loaded while paused from a control interface plays nothing
    // until playback is resumed.
    if (front_ends_running() && term_paused()) term_control(run.decoder);
    for (;;) {
        end_if_signalled();
        if (interrupt_flag) return track_end::interrupted;
        if (settings.frames >= 0 && run.frame_budget == 0) return track_end::exhausted;
        if (!play_one_frame()) return interrupt_flag ? track_end::interrupted : track_end::finished;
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

// Plays one track from the list. Returns false when the playlist loop must end.
// Why a track ended, as the control interfaces name it.
const char* end_reason(track_end end)
{
    if (run.quit_asked) return "quit";
    if (end == track_end::finished) return run.track_error || !run.frame_found ? "error" : "eof";
    return "stop";
}

bool play_track(const char* name)
{
    run.track_was_list = false;
    front_ends_track_start(name);
    if (!track_open(name)) {
        end_if_signalled();
        front_ends_track_end("error", "cannot open " + url_for_display(name));
        // A list given as a track is no track: its entries are tallied.
        if (!run.track_was_list) tally_track(run.tally, track_outcome::failed);
        // The keys stay alive along a list of tracks that cannot be opened.
        if (settings.control) term_control(run.decoder);
        return !interrupt_flag;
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
        return true;
    }

    if (settings.control && !settings.quiet) term_hint();
    announce_track(name);
    gettimeofday(&run.track_start_time, nullptr);
    front_ends_track_loaded(run.decoder);
    run.track_playing = true;
    const track_end end = run_frame_loop();
    run.track_playing = false;
    if (!settings.smooth && settings.buffer > 0) wait_for_buffer_empty();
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
        if (!decide_after_interrupt()) return false;
        interrupt_flag = 0;
        if (!settings.smooth && settings.buffer > 0) buffer_discard();
    }
    return !(end == track_end::exhausted && (settings.app_flags & APP_CONTINUE));
}

// --delay: silence before the next track. Everything of the previous track
// is heard first: the device plays out what it holds (a flush would drop
// it); with a buffer process the ring plays out (with --smooth it still
// holds the track's end) and the device is left alone, so it plays its rest.
void pause_between_tracks()
{
    if (settings.verbose > 2) std::fprintf(stderr, "Note: pausing %i seconds before next track.\n", settings.delay);
    if (settings.buffer > 0)
        wait_for_buffer_empty();
    else
        output_drain(run.audio_out);
    sleep(unsigned(settings.delay));
}

void run_playlist()
{
    while (const char* entry = playlist_next()) {
        // A copy: the list may change while the track plays (a list given as
        // a track expands in its place, a control interface edits the list).
        const std::string track = entry;
        const char* name = track.c_str();
        end_if_signalled();
        if (run.tracks_to_advance && --run.tracks_to_advance) continue;
        if (settings.delay > 0) pause_between_tracks();
        if (!(settings.app_flags & APP_CONTINUE)) run.frame_budget = settings.frames;
        if (interrupt_flag) break;
        if (!play_track(name)) break;
    }
    if (settings.smooth && settings.buffer > 0) {
        wait_for_buffer_empty();
        // Only an interrupt leaves audio to drop; a discard of the empty ring
        // would still flush the device and lose the end of the last track.
        if (buffer_used() > 0) buffer_discard();
    }
    if (settings.app_flags & APP_CONTINUE)
        std::fprintf(globals.message_stream, "\n[%s] track %lu frame %lli\n", "CONTINUE", playlist_position(),
                     static_cast<long long>(run.current_frame));
    playlist_free();
}

// The decoder reads network input (and everything while a dump is written)
// through the player's transport, which waits at most the network timeout
// itself; other input uses the decoder's own reads and timeout.
void choose_reader(bool network)
{
    const bool own_reads = network || streamdump_active();
    if (!streamdump_active()) sonivo_install_reader(run.decoder, network ? network_read : nullptr, nullptr);
    sonivo_set_param(run.decoder, SONIVO_TIMEOUT, own_reads ? 0 : local_input_timeout(), 0);
}

// The option's argument is copied: what ps would show of its secrets goes.
void hide_argument_credentials(const getlopt_state& state)
{
    if (!state.entry || !state.argument_word) return;
    const auto* text = std::get_if<std::string*>(&state.entry->target);
    if (text && *text == &globals.auth)
        hide_whole_text(state.argument_word);
    else
        hide_url_credentials(state.argument_word);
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

}  // namespace

std::span<const option_entry> player_options() { return option_table; }

int parse_command_line(int argc, char* argv[])
{
    getlopt_state state;
    for (;;) {
        int r = getlopt(argc, argv, option_table, state);
        if (r == GETLOPT_END) break;
        if (r == GETLOPT_BAD_NUMBER) {
            std::fprintf(stderr, "%s: Invalid number \"%s\" for option \"%s\".\n", globals.program_name.c_str(),
                         printable_text(state.current_arg).c_str(), state.option_name.c_str());
            print_usage(true);
        }
        if (r == GETLOPT_MISSING || r == GETLOPT_UNKNOWN) {
            std::fprintf(
                stderr,
                r == GETLOPT_MISSING ? "%s: Missing argument for option \"%s\".\n" : "%s: Unknown option \"%s\".\n",
                globals.program_name.c_str(), state.current_arg.c_str());
            print_usage(true);
        }
        hide_argument_credentials(state);
    }
    return state.arg_index;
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

int play_one_frame()
{
    end_if_signalled();
    int64_t number = run.current_frame;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = sonivo_next_decoded_frame(run.decoder, &number, &audio, &bytes);
    // A read cut short by an ending signal is no stream error.
    end_if_signalled();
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
            orderly_exit(133);
        }
        if (settings.check) {
            const long clipped = sonivo_clipped_samples(run.decoder);
            if (clipped > 0) std::fprintf(stderr, "%ld samples clipped\n", clipped);
        }
    }
    switch (r) {
    case SONIVO_SUCCESS: return 1;
    case SONIVO_FAILURE:
        if (sonivo_last_error(run.decoder) != SONIVO_ERR_RESYNC_LIMIT)
            PLAYER_ERROR("...in decoding next frame: %s\n", sonivo_last_error_text(run.decoder));
        else if (carry_on_after_damage())
            return 1;
        run.track_error = true;
        return 0;
    case SONIVO_MSG_DONE:
        // A stream given up on after its reconnect attempts failed.
        if (reconnect_gave_up()) run.track_error = true;
        return 0;
    case SONIVO_ERR_NO_SPACE:
        PLAYER_ERROR("I have not enough output space? I didn't plan for this.\n");
        run.track_error = true;
        return 0;
    case SONIVO_MSG_NEW_FORMAT:
        if (handle_new_format()) return 1;
        run.track_error = true;
        return 0;
    default: return 1;
    }
}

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
    run_playlist();
    // --idle: what a control interface loads next plays, until it asks to quit.
    while (settings.idle && front_ends_running() && front_ends_wait_idle(run.decoder)) {
        end_if_signalled();
        interrupt_flag = 0;
        run_playlist();
    }
    end_if_signalled();
    if (output_finish(run.audio_out, interrupt_flag != 0) != 0) orderly_exit(133);
    orderly_exit(playlist_exit_status(run.tally));
}

}  // namespace player
