// The audio output layer: building the output handle for the chosen mode,
// opening, writing, reopening and shutting it, and telling the decoder which
// formats the output takes.
#include "audio.h"

#include "messages.h"
#include "../ending_signals.h"
#include "buffer.h"
#include "legacy_module.h"
#include "settings.h"
#include "wav.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace player {

namespace {

// The order in which -e tries the encodings' names (the library names them)
// and the help lists them.
constexpr int encoding_order[] = {
    SONIVO_ENC_SIGNED_16,   SONIVO_ENC_UNSIGNED_16, SONIVO_ENC_UNSIGNED_8,  SONIVO_ENC_SIGNED_8,
    SONIVO_ENC_ULAW_8,      SONIVO_ENC_ALAW_8,      SONIVO_ENC_FLOAT_32,    SONIVO_ENC_SIGNED_32,
    SONIVO_ENC_UNSIGNED_32, SONIVO_ENC_SIGNED_24,   SONIVO_ENC_UNSIGNED_24,
};

// A device write that takes nothing is tried this many times more.
constexpr int max_empty_writes = 3;

// The lowest pitch: the device must keep running.
constexpr double min_pitch = -0.99;

// Bit 1 of quiet_open_errors: stay quiet while other modules remain to be tried.
constexpr int quiet_open_bit = 1;

bool started = false;

// Set once a write of this process's output failed (the buffer process
// tells the player so through its exit status).
bool write_failed = false;

// The buffer process's exit status when the output could not be written or
// completed.
constexpr int status_output_incomplete = 3;

// The buffer process, and its wait status once the child collector has
// taken it (-1 until then).
volatile sig_atomic_t buffer_child = 0;
volatile sig_atomic_t buffer_child_status = -1;

// Modes whose output is opened, and those whose output is closed again (raw
// output to a descriptor is never closed by this layer).
bool mode_opens(int mode)
{
    return mode == OUTPUT_AUDIO || mode == OUTPUT_FILE || mode == OUTPUT_WAV || mode == OUTPUT_AU || mode == OUTPUT_CDR;
}

bool mode_closes(int mode) { return mode_opens(mode) && mode != OUTPUT_FILE; }

// The file writers: the operations of each file mode (open, query formats,
// write, flush, drain, close; none of them drains or releases). A file
// writer drops nothing on a flush: what it was given is in the file.
struct file_writer {
    int mode;
    output_operations ops;
    int (*set_format)(audio_output_t*);  // a file opened once takes a new format; null: reopen
};

constexpr file_writer file_writers[] = {
    {OUTPUT_WAV,
     {open_wav_file, wav_formats, write_sample_file, flush_nothing, nullptr, close_wav_file},
     set_wav_format},
    {OUTPUT_AU, {open_au_file, au_formats, write_sample_file, flush_nothing, nullptr, close_au_file}, set_au_format},
    {OUTPUT_CDR,
     {open_cdr_file, cdr_formats, write_sample_file, flush_nothing, nullptr, close_cdr_file},
     set_cdr_format},
    {OUTPUT_FILE, {open_raw_output, raw_formats, write_raw_output, flush_nothing}, nullptr},
    {OUTPUT_TEST, {nullptr, raw_formats, nullptr, flush_nothing}, nullptr},
};

audio_output_t* new_output_handle()
{
    auto* ao = new audio_output_t;
    ao->gain = settings.gain;
    ao->ports = settings.output_ports;
    return ao;
}

// The handle of a file mode: the writer's operations, the file name as device.
audio_output_t* make_file_output()
{
    audio_output_t* ao = new_output_handle();
    ao->device = settings.output_file;
    for (const auto& w : file_writers)
        if (w.mode == settings.output_mode) ao->ops = &w.ops;
    if (settings.output_mode == OUTPUT_FILE) ao->fd = globals.raw_output_fd;
    return ao;
}

// The device probe of module choice: open and close again; test mode passes.
bool probe_device(audio_output_t* ao)
{
    if (settings.output_mode == OUTPUT_TEST) return true;
    if (!mode_opens(settings.output_mode) || !ao->ops->open) return false;
    if (ao->ops->open(ao) < 0) {
        if (!(ao->quiet_open_errors & quiet_open_bit)) PLAYER_ERROR("failed to open audio device\n");
        return false;
    }
    if (ao->ops->close) ao->ops->close(ao);
    return true;
}

void release_handle(audio_output_t* ao)
{
    if (ao->ops->release) ao->ops->release(ao);
    delete ao;
}

std::vector<std::string> module_names(const std::string& list)
{
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

// The outcome of trying one module of the list.
struct module_try {
    audio_output_t* output = nullptr;  // set up, with a device that opens
    bool device_failed = false;        // set up, but its device did not open
};

// Sets up the named module and probes its device; `quiet` keeps the
// device's open errors to itself (the module's own setup errors always show).
module_try try_output_module(const std::string& name, bool quiet)
{
    if (settings.verbose > 1) std::fprintf(stderr, "Trying output module %s.\n", name.c_str());
    const output_module* module = find_module("output", name);
    if (!module) return {};
    audio_output_t* ao = new_output_handle();
    ao->device = settings.audio_device;
    if (quiet) ao->quiet_open_errors |= quiet_open_bit;
    ao->module = module;
    ao->ops = module->operations;
    if (!probe_device(ao)) {
        release_handle(ao);
        return {nullptr, true};
    }
    if (settings.verbose > 1) std::fprintf(stderr, "Output module '%s' chosen.\n", name.c_str());
    ao->quiet_open_errors &= ~quiet_open_bit;
    return {ao, false};
}

// The first module of the comma-separated list whose device opens. Of a
// list of several, each device is first tried quietly; when none opens,
// those that did not are tried once more, in order, showing their own errors.
audio_output_t* choose_output_module(const std::string& list)
{
    const std::vector<std::string> names = module_names(list);
    const bool quiet_first = names.size() > 1;
    std::vector<std::string> quiet_failures;
    for (const std::string& name : names) {
        const module_try t = try_output_module(name, quiet_first);
        if (t.output) return t.output;
        if (t.device_failed && quiet_first) quiet_failures.push_back(name);
    }
    if (!quiet_failures.empty() && settings.verbose > 1)
        std::fprintf(stderr, "Note: no output module works... showing you their error messages now.\n");
    for (const std::string& name : quiet_failures)
        if (const module_try t = try_output_module(name, false); t.output) return t.output;
    PLAYER_ERROR("Unable to find a working output module in this list: %s\n", list.c_str());
    return nullptr;
}

// The SIGCHLD handler collects every finished child without waiting.
void collect_children(int)
{
    const int saved = errno;
    int status = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        if (pid == buffer_child) buffer_child_status = status;
    errno = saved;
}

void install_child_collector()
{
    struct sigaction action {};
    action.sa_handler = collect_children;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

// The buffer process: builds and opens its own output, plays from the ring,
// and never returns into the player.
[[noreturn]] void run_buffer_process(xfermem* xf, const sigset_t& old_mask, pid_t parent)
{
    // Never outlive the player, even when it is killed outright; the
    // signals that end the player are the player's to handle (it ends this
    // process and so completes the output).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    if (getppid() != parent) std::_Exit(1);
    settings.buffer = 0;
    write_failed = false;
    audio_output_t* ao = make_output_handle();
    if (!ao) {
        PLAYER_ERROR("Failed to open audio output module.\n");
        std::_Exit(1);
    }
    if (open_output(ao) < 0) {
        PLAYER_ERROR("Unable to open audio output.\n");
        release_handle(ao);
        std::_Exit(2);
    }
    close_writer_end(xf);
    buffer_loop(ao, xf, old_mask);
    close_reader_end(xf);
    xfer_destroy(xf);
    const bool complete = close_output(ao) == 0 && !write_failed;
    release_handle(ao);
    std::_Exit(complete ? 0 : status_output_incomplete);
}

// Forks the buffer process and waits for its first word.
int start_buffer_process()
{
    const size_t size = buffer_ring_size(settings.buffer, long(sonivo_safe_buffer_size()), settings.quiet);
    xfermem* xf = xfer_create(size);
    // SIGCHLD waits too, until the child's id is known to the collector.
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigaddset(&usr1, SIGCHLD);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    install_child_collector();
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        PLAYER_ERROR("cannot fork!\n");
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        xfer_destroy(xf);
        return -1;
    }
    if (pid == 0) run_buffer_process(xf, old_mask, parent);
    buffer_child = pid;
    buffer_child_status = -1;
    close_reader_end(xf);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    buffer_attach(xf, pid);
    if (get_command(xf->writer_socket, true) <= 0) {
        PLAYER_ERROR("Buffer process didn't initialize!\n");
        return -1;
    }
    return 0;
}

bool buffer_on() { return buffer_memory() != nullptr; }

// Ends the buffer process (after it played what it holds, unless rude):
// whether it wrote all its output and completed it.
bool finish_buffer_process(bool rude)
{
    int status = buffer_shutdown(rude);
    if (status == -1) status = buffer_child_status;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The encoding -e names, matched on the length of each short name so that
// S16 and s16le both select s16; -1 when no name matches.
int matching_encoding()
{
    for (const int code : encoding_order) {
        const char* name = sonivo_encoding_name(code);
        if (strncasecmp(settings.encoding.c_str(), name, std::strlen(name)) == 0) return code;
    }
    return -1;
}

// The encoding forced with -e, with its notes: 0 when nothing is forced, -1
// (reported) when no name matches.
int forced_encoding()
{
    if (settings.encoding.empty()) return 0;
    if (!settings.quiet) std::fprintf(stderr, "Note: forcing output encoding %s\n", settings.encoding.c_str());
    const int code = matching_encoding();
    if (code < 0) {
        PLAYER_ERROR("Failed to find an encoding to match requested \"%s\"!\n\n", settings.encoding.c_str());
        return -1;
    }
    if (settings.verbose > 2) std::fprintf(stderr, "Note: forcing encoding code 0x%x\n", code);
    return code;
}

std::vector<long> examined_rates();

const file_writer* file_writer_of(int mode)
{
    for (const auto& w : file_writers)
        if (w.mode == mode) return &w;
    return nullptr;
}

// The encodings the decoder may choose from under --float and --8bit.
int encodings_within_flags(int encodings)
{
    if (settings.flags & SONIVO_ONLY_FLOAT) return encodings & SONIVO_ENC_FLOAT_32;
    if (settings.flags & SONIVO_ONLY_8BIT)
        return encodings & (SONIVO_ENC_UNSIGNED_8 | SONIVO_ENC_SIGNED_8 | SONIVO_ENC_ULAW_8 | SONIVO_ENC_ALAW_8);
    return encodings;
}

// Whether the writer takes any format that the options leave possible: a
// forced encoding, --float or --8bit, forced mono or stereo, a forced rate.
bool writer_fits_options(const file_writer& writer, int forced)
{
    audio_output_t probe;
    const bool mono_only = settings.flags & SONIVO_MONO_MASK;
    const bool stereo_only = settings.flags & SONIVO_ALWAYS_STEREO;
    std::vector<long> rates;
    if (settings.rate > 0)
        rates.push_back(settings.rate);
    else
        rates = examined_rates();
    for (int channels = 1; channels <= 2; ++channels) {
        if ((channels == 1 && stereo_only) || (channels == 2 && mono_only)) continue;
        for (long r : rates) {
            probe.rate = pitched_rate(r);
            probe.channels = channels;
            int answer = encodings_within_flags(writer.ops.query_formats(&probe));
            if (forced) answer = (answer & forced) == forced ? forced : 0;
            if (answer) return true;
        }
    }
    return false;
}

const char* output_name(int mode)
{
    switch (mode) {
    case OUTPUT_WAV: return "WAV file";
    case OUTPUT_AU: return "AU file";
    case OUTPUT_CDR: return "CD audio file";
    case OUTPUT_TEST: return "test mode";
    default: return "raw";
    }
}

// The options that narrow the output format, for the error that names the conflict.
std::string format_constraints(int forced)
{
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (forced) add(std::string("encoding ") + encoding_short_name(forced));
    if (settings.flags & SONIVO_ONLY_FLOAT) add("float samples (--float)");
    if (settings.flags & SONIVO_ONLY_8BIT) add("8-bit samples (--8bit)");
    if (settings.flags & SONIVO_MONO_MASK) add("mono");
    if (settings.flags & SONIVO_ALWAYS_STEREO) add("stereo");
    if (settings.rate > 0) add(std::to_string(settings.rate) + " Hz");
    return text;
}

// The standard rates, plus the forced rate when there is one.
std::vector<long> examined_rates()
{
    const long* list = nullptr;
    size_t count = 0;
    sonivo_standard_rates(&list, &count);
    std::vector<long> rates(list, list + count);
    if (settings.rate > 0) rates.push_back(settings.rate);
    return rates;
}

const char* matrix_cell(int channels)
{
    switch (channels & (SONIVO_CH_MONO | SONIVO_CH_STEREO)) {
    case SONIVO_CH_STEREO: return "   S   |";
    case SONIVO_CH_MONO: return "   M   |";
    case SONIVO_CH_MONO | SONIVO_CH_STEREO: return "  M/S  |";
    default: return "       |";
    }
}

}  // namespace

audio_output_t* make_output_handle()
{
    return settings.output_mode == OUTPUT_AUDIO ? choose_output_module(settings.output_modules) : make_file_output();
}

int open_output(audio_output_t* ao)
{
    if (settings.output_mode == OUTPUT_TEST) return 0;
    if (!mode_opens(settings.output_mode) || !ao->ops->open) return -1;
    ao->opened = ao->ops->open(ao) >= 0;
    if (ao->opened) return 0;
    // A file writer has named the file and the reason itself.
    if (!(ao->quiet_open_errors & quiet_open_bit) && settings.output_mode == OUTPUT_AUDIO)
        PLAYER_ERROR("failed to open audio device\n");
    return -1;
}

// 0, or -1 when the writer could not complete its file (reported as a write error).
int close_output(audio_output_t* ao)
{
    if (!mode_closes(settings.output_mode) || !ao->opened) return 0;
    ao->opened = 0;
    if (!ao->ops->close || ao->ops->close(ao) == 0) return 0;
    PLAYER_ERROR("Error in writing audio (%s?)!\n", std::strerror(errno));
    return -1;
}

const std::span<const int> known_encodings{encoding_order};

const char* encoding_short_name(int code)
{
    const char* name = sonivo_encoding_name(code);
    return name ? name : "???";
}

long pitched_rate(long rate) { return settings.pitch != 0 ? long(double(rate) * (1.0 + settings.pitch)) : rate; }

int output_start(audio_output_t** handle)
{
    if (started) return 1;
    started = true;
    if (settings.buffer > 0) {
        *handle = nullptr;
        return start_buffer_process();
    }
    audio_output_t* ao = make_output_handle();
    *handle = ao;
    if (!ao) {
        PLAYER_ERROR("Failed to open audio output module\n");
        return -1;
    }
    return open_output(ao);
}

void output_shutdown(audio_output_t* ao, int rude)
{
    started = false;
    if (buffer_on()) buffer_shutdown(rude != 0);
    if (!ao) return;
    close_output(ao);
    release_handle(ao);
}

ssize_t output_write(audio_output_t* ao, unsigned char* bytes, size_t count)
{
    if (count == 0) return 0;
    if (buffer_on()) return buffer_write(bytes, count) == 0 ? ssize_t(count) : -1;
    if (settings.output_mode == OUTPUT_TEST) return ssize_t(count);
    if (!ao || !ao->ops->write) return 0;
    size_t done = 0;
    int empty_writes = 0;
    while (done < count) {
        ssize_t r = ao->ops->write(ao, bytes + done, count - done);
        // A device that keeps taking nothing would never finish the block:
        // after a few tries that is a write error too.
        if (r == 0 && ++empty_writes <= max_empty_writes) continue;
        // A signal ended a blocking write: the caller looks at its flags.
        if (r < 0 && errno == EINTR) break;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            PLAYER_ERROR("Error in writing audio (%s?)!\n", std::strerror(errno));
            write_failed = true;
            break;
        }
        empty_writes = 0;
        done += size_t(r);
        // A signal that ends the player cut the write short: no waiting for the rest.
        if (ending_signal()) break;
    }
    return ssize_t(done);
}

int output_reopen(audio_output_t* ao)
{
    if (buffer_on()) return 0;
    if (!ao) return -1;
    // A file is opened once, at start-up: a new format is only what its
    // header is to say (reopening would cut the file, or lose a pipe's reader).
    const file_writer* writer = file_writer_of(settings.output_mode);
    if (writer && writer->set_format && ao->opened) return writer->set_format(ao) < 0 ? -1 : 0;
    if (close_output(ao) != 0) return output_write_failed;
    return open_output(ao);
}

int output_finish(audio_output_t* ao, bool rude)
{
    if (buffer_on()) return finish_buffer_process(rude) ? 0 : -1;
    return ao ? close_output(ao) : 0;
}

int check_output_formats()
{
    if (settings.output_mode == OUTPUT_AUDIO) return 0;
    const int forced = settings.encoding.empty() ? 0 : matching_encoding();
    if (forced < 0) {
        PLAYER_ERROR("Failed to find an encoding to match requested \"%s\"!\n\n", settings.encoding.c_str());
        return -1;
    }
    const file_writer* writer = file_writer_of(settings.output_mode);
    if (!writer || writer_fits_options(*writer, forced)) return 0;
    explain_refused_format(settings.output_mode, (settings.flags & SONIVO_ONLY_FLOAT) || (forced & SONIVO_ENC_FLOAT));
    PLAYER_ERROR("The %s output takes no format that fits %s.\n", output_name(settings.output_mode),
                 format_constraints(forced).c_str());
    return -1;
}

void output_pause(audio_output_t* ao)
{
    if (buffer_on())
        buffer_pause();
    else if (ao && ao->ops->flush)
        ao->ops->flush(ao);
}

void output_unpause(audio_output_t*)
{
    if (buffer_on()) buffer_resume();
}

void output_drain(audio_output_t* ao)
{
    if (!buffer_on() && ao && ao->opened && ao->ops->drain) ao->ops->drain(ao);
}

void register_output_formats(audio_output_t* ao, sonivo_handle* decoder)
{
    sonivo_formats_clear(decoder);
    const int forced = forced_encoding();
    if (forced < 0 || (!buffer_on() && (!ao || !ao->ops->query_formats))) return;
    const std::vector<long> rates = examined_rates();
    // The buffer process answers all queries at once, before the notes.
    std::vector<format_entry> asked;
    for (int channels = 1; channels <= 2; ++channels)
        for (long r : rates) asked.push_back({int32_t(pitched_rate(r)), channels, 0});
    if (buffer_on()) buffer_query_formats(asked);
    const format_entry* entry = asked.data();
    for (int channels = 1; channels <= 2; ++channels) {
        for (long r : rates) {
            const long device_rate = entry->rate;
            if (settings.verbose > 2)
                std::fprintf(stderr, "Note: checking support for %liHz/%ich.\n", device_rate, channels);
            int answer = 0;
            if (buffer_on()) {
                answer = entry->encodings;
            } else {
                ao->rate = device_rate;
                ao->channels = channels;
                answer = ao->ops->query_formats(ao);
            }
            if (settings.verbose > 2) std::fprintf(stderr, "Note: result 0x%x\n", answer);
            if (forced) {
                answer = (answer & forced) == forced ? forced : 0;
                if (settings.verbose > 2) std::fprintf(stderr, "Note: after forcing 0x%x\n", answer);
            }
            if (answer >= 0) sonivo_format_allow(decoder, r, channels, answer);
            ++entry;
        }
    }
    if (buffer_on()) buffer_end_queries();
    if (settings.verbose > 1) print_format_matrix(ao, decoder);
}

bool output_takes_any_format(sonivo_handle* decoder)
{
    const int* encodings = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&encodings, &count);
    for (long r : examined_rates())
        for (size_t i = 0; i < count; ++i)
            if (sonivo_format_check(decoder, r, encodings[i])) return true;
    return false;
}

void print_format_matrix(audio_output_t* ao, sonivo_handle* decoder)
{
    const char* driver = buffer_on() ? "<buffer>" : ao && ao->module ? ao->module->name : "file/raw/test";
    const char* device = !buffer_on() && ao && !ao->device.empty() ? ao->device.c_str() : "<none>";
    std::fprintf(stderr,
                 "\nAudio driver: %s\nAudio device: %s\nAudio capabilities:\n(matrix of [S]tereo or [M]ono support "
                 "for sample format and rate in Hz)\n       |",
                 driver, device);
    const int* encodings = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&encodings, &count);
    for (size_t i = 0; i < count; ++i) std::fprintf(stderr, " %5s |", encoding_short_name(encodings[i]));
    std::fputs("\n ------|", stderr);
    for (size_t i = 0; i < count; ++i) std::fputs("-------|", stderr);
    std::fputc('\n', stderr);
    for (long r : examined_rates()) {
        std::fprintf(stderr, " %5ld |", pitched_rate(r));
        for (size_t i = 0; i < count; ++i)
            std::fputs(matrix_cell(sonivo_format_check(decoder, r, encodings[i])), stderr);
        std::fputc('\n', stderr);
    }
    std::fputc('\n', stderr);
}

int apply_pitch(sonivo_handle* decoder, audio_output_t* ao, double new_pitch)
{
    long rate = 0;
    int channels = 0, encoding = 0;
    if (sonivo_query_format(decoder, &rate, &channels, &encoding) != SONIVO_SUCCESS) {
        PLAYER_ERROR("There is no current audio format, cannot apply pitch. This might get fixed in future.\n");
        return 0;
    }
    if (buffer_on()) {
        PLAYER_ERROR("No runtime pitch change with output buffer, sorry.\n");
        return 0;
    }
    if (!ao) return 0;
    const double old_pitch = settings.pitch;
    settings.pitch = new_pitch < min_pitch ? min_pitch : new_pitch;
    if (ao->ops->flush) ao->ops->flush(ao);
    register_output_formats(ao, decoder);
    const int wanted = channels == 1 ? SONIVO_CH_MONO : channels == 2 ? SONIVO_CH_STEREO : 0;
    int applied = 1;
    if (!wanted || !(sonivo_format_check(decoder, rate, encoding) & wanted)) {
        PLAYER_ERROR("Reached a hardware limit there with pitch!\n");
        settings.pitch = old_pitch;
        register_output_formats(ao, decoder);
        applied = 0;
    }
    ao->encoding = encoding;
    ao->channels = channels;
    ao->rate = pitched_rate(rate);
    output_reopen(ao);
    return applied;
}

}  // namespace player
