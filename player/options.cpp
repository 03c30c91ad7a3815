// The player's options: the option table in its fixed order, the actions
// of the options that do more than set a value, and the command-line parser.
#include "player.h"

#include "argument_secrets.h"
#include "help.h"
#include "messages.h"
#include "output/legacy_module.h"
#include "run_state.h"
#include "settings.h"
#include "terminal_text.h"

#include <sonivo/sonivo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <variant>

namespace player {

// Files and standard input wait for data without limit unless --timeout
// says otherwise; the default bound is for network streams.
long local_input_timeout() { return settings.timeout_given ? settings.timeout : 0; }

namespace {

// ---- option actions ----

// Flag options change only their own bit, except that the three mono
// choices exclude each other: the last one wins.
template <long bit>
void set_flag(const char*)
{
    // The three mono bits are cleared together before the new one goes in, so --left followed by
    // --mix ends with only the mix bit set. For a bit outside the mask the test is false and the
    // other flags stay as they are. The mask is widened to long before it is inverted, so that the
    // inverted value covers the full width of settings.flags.
    if (bit & SONIVO_MONO_MASK) settings.flags &= ~long(SONIVO_MONO_MASK);
    settings.flags |= bit;
}

// Counterpart of set_flag for the "no-" options. Options act in command-line order, so --gapless
// --no-gapless leaves the bit clear and the reverse order leaves it set.
template <long bit>
void clear_flag(const char*)
{
    settings.flags &= ~bit;
}

// These bits only accumulate: no entry of the option table takes one back.
template <int bit>
void add_app_flag(const char*)
{
    settings.app_flags |= bit;
}

// Uses the same bits as the single letters of -o (1 for h, 2 for s, 4 for l), so both spellings
// can be mixed. --headphones with --lineout gives 1 | 4 = 5.
template <int port>
void add_port(const char*)
{
    settings.output_ports |= port;
}

// Standard output now carries samples, so everything that could print text there has to move to
// stderr in the same step; otherwise messages would land between the samples.
void set_stdout_output(const char*)
{
    settings.output_mode = OUTPUT_FILE;
    globals.raw_output_fd = STDOUT_FILENO;
    // An earlier -O may have asked for truncation. That request belongs to its file and must not
    // be carried over to standard output.
    run.raw_output_to_truncate = false;
    settings.remote_err = 1;
    globals.message_stream = stderr;
}

void set_stdout_play_output(const char* arg)
{
    // The call comes first because it sets the mode to OUTPUT_FILE; the next line then replaces
    // that. In the reverse order the audio half of the mode would be lost.
    set_stdout_output(arg);
    settings.output_mode = OUTPUT_AUDIO_AND_FILE;
}

// The file is truncated only once it is known not to be one of the inputs.
void open_outfile(const char* name)
{
    settings.output_mode = OUTPUT_FILE;
    // There is no O_TRUNC here, so an existing file keeps its contents for now;
    // run.raw_output_to_truncate below carries the request on. The process's umask reduces the
    // 0666 of a newly created file.
    int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        PLAYER_ERROR("Can't open %s for writing (%s).\n\n", printable_text(name).c_str(), std::strerror(errno));
        orderly_exit(1);
    }
    // Only a descriptor above 2 is closed, such as the one from an earlier -O. After -s the
    // descriptor is 1 and must stay open, and a negative value means there is nothing to close.
    // The new file is already open at this point, so a failed open never gets this far.
    if (globals.raw_output_fd > STDERR_FILENO) ::close(globals.raw_output_fd);
    globals.raw_output_fd = fd;
    run.raw_output_to_truncate = true;
}

// Each -v adds one level. The audio layer compares against thresholds: above 1 it reports the
// modules it tries, above 2 also the format checks.
void raise_verbosity(const char*) { ++settings.verbose; }

// Records only that the option was given; the number belongs to settings.timeout, the target in
// the same table entry. Without this mark local_input_timeout() could not tell a chosen value from
// the default, and it returns 0 for unlimited waiting.
void note_timeout_given(const char*) { settings.timeout_given = true; }
// Order matters with -v: "-v -q" ends with verbosity 0, while "-q -v" ends with verbosity 1 and
// quiet still set.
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
    // An empty argument also takes this branch, matches no letter and is refused like an unknown
    // one.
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
    // Only the first colon separates, so device names may contain colons themselves: "alsa:hw:0,0"
    // gives the module list "alsa" and the device "hw:0,0".
    const size_t colon = s.find(':');
    if (colon == std::string::npos) {
        // The device is left alone here, so one set earlier with -a stays in force.
        settings.output_modules = s;
    } else {
        settings.output_modules = s.substr(0, colon);
        // Replaces a device from an earlier -a, even with empty text: "alsa:" clears the device,
        // and the ALSA module then opens its default PCM.
        settings.audio_device = s.substr(colon + 1);
    }
}

// --resample: fine is the band-limited resampler, fast sample and hold.
void set_resample_mode(const char* arg)
{
    // Copied into a std::string so that == compares the text and not the pointers. The match is
    // exact, including case.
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

// Unlike open_outfile, this only notes the mode and the name; the audio layer opens the file
// later, using the name as the handle's device. The WAV, CDR and AU actions share both settings,
// so the last one given decides format and file.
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

// These wrappers give the help and listing functions the signature that the table's action column
// expects; the argument is ignored.
void list_modules(const char*) { show_module_list(); }
void show_help(const char*) { print_usage(false); }
void show_long_help(const char*) { print_long_help(); }
void show_version(const char*) { print_version(); }
// The table is defined further down, so it is reached through player_options().
void show_option_list(const char*) { print_option_list(player_options()); }

// Flag pairs for options that take an argument and store it. The type flag has to agree with the
// type of the variable the entry points to: long here, std::string for arg_text.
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

// The option's argument is copied: what ps would show of its secrets goes.
void hide_argument_credentials(const getlopt_state& state)
{
    // Without an entry or an argument word there is nothing on the command line to blank out.
    if (!state.entry || !state.argument_word) return;
    // get_if yields null when the target is not a string, so numeric options and pure actions fall
    // through to the URL case.
    const auto* text = std::get_if<std::string*>(&state.entry->target);
    // The option is recognised by the variable it fills, not by its name. The argument of --auth
    // is secret as a whole; in others, such as a proxy URL, only the credentials part is hidden.
    if (text && *text == &globals.auth)
        hide_whole_text(state.argument_word);
    else
        hide_url_credentials(state.argument_word);
}

}  // namespace

// The span takes its length from the array, so a new table row needs no count changed. It stays
// valid for the whole run because the table has static storage.
std::span<const option_entry> player_options() { return option_table; }

// Reads options until getlopt reports the end and returns the index it stopped at. Nothing here
// runs actions or stores values: getlopt does that from the table, one option per call, so later
// options override earlier ones.
int parse_command_line(int argc, char* argv[])
{
    // One state serves the whole loop, because it holds the position in argv between calls.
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
        // Done after each accepted option, once getlopt has finished with its argument;
        // overwriting the word earlier would destroy the value before it was stored.
        hide_argument_credentials(state);
    }
    return state.arg_index;
}

}  // namespace player
