// Terminal control keys: key mode, the key table and its actions, the signal
// keys and the per-frame poll.
#include "term.h"

#include "control_hub.h"
#include "control_seam.h"
#include "front_ends.h"

#include "../display.h"
#include "../messages.h"
#include "../settings.h"
#include "../tag_display.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <cstdio>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace player {

namespace {

// This table feeds print_key_listing alone; what a key does is decided by the switch in
// term_handle_key, so a new key needs an entry in both.
struct key_entry {
    char key;
    char second_key;  // 0 when none
    const char* help;
};

// In the order of the help listing.
constexpr key_entry key_table[] = {
    {'s', ' ', "interrupt/restart playback (i.e. '(un)pause')"},
    {'f', 0, "next track"},
    {'d', 0, "previous track"},
    {'b', 0, "back to beginning of track"},
    {'p', 0, "loop around current position (don't combine with output buffer)"},
    {'.', 0, "forward"},
    {',', 0, "rewind"},
    {':', 0, "fast forward"},
    {';', 0, "fast rewind"},
    {'>', 0, "fine forward"},
    {'<', 0, "fine rewind"},
    {'+', 0, "volume up"},
    {'-', 0, "volume down"},
    {'r', 0, "RVA switch"},
    {'v', 0, "verbose switch"},
    {'l', 0, "list current playlist, indicating current track there"},
    {'t', 0, "display tag info (again)"},
    {'m', 0, "print MPEG header info (again)"},
    {'h', 0, "this help"},
    {'q', 0, "quit"},
    {'c', 'C', "pitch up (small step, big step)"},
    {'x', 'X', "pitch down (small step, big step)"},
    {'w', 0, "reset pitch to zero"},
    {'k', 0,
     "print out current position in playlist and track, for the benefit of some external tool to store "
     "bookmarks"},
};

// The seek steps count frames. At 1152 samples a frame and 44.1 kHz, 10 frames are about 0.26 s
// and 50 about 1.3 s.
constexpr int64_t fine_step = 1;
constexpr int64_t normal_step = 10;
constexpr int64_t fast_step = 50;
constexpr double volume_step = 0.02;
constexpr double small_pitch_step = 0.001;
constexpr double big_pitch_step = 0.01;
constexpr double loop_seconds = 0.5;
constexpr long stopped_wait_us = 10000;

// Each text is eight characters followed by eight backspaces, which leaves the cursor where it
// began. The next text then covers the last one exactly, so a new text must be padded to the same
// width.
const char stopped_text[] = "Stopped.\b\b\b\b\b\b\b\b";
const char paused_text[] = "Paused. \b\b\b\b\b\b\b\b";
const char cleared_text[] = "        \b\b\b\b\b\b\b\b";

// `stopped` and `looping` are never both set: toggle_stop clears looping and toggle_loop clears
// stopped. `loop_frames` counts down the frames left before the jump back. `seek_offset` gathers
// the relative moves of one term_control call, in frames, and is turned into a single seek at its
// end.
struct term_state {
    int enabled = 0;
    termios saved{};
    int stopped = 0;
    int looping = 0;
    int64_t loop_frames = 0;
    int64_t seek_offset = 0;
    bool seek_key = false;  // a seek key since the last drop of the buffered audio
    std::string held_keys;  // typed during a reconnect pause, for the next poll
};

term_state term;
// Written by the signal handlers and emptied by next_key, with 0 for no key. It holds one key, so
// a second signal before the next poll replaces the first.
volatile sig_atomic_t pending_key = 0;
// Copies of the signal keys, so that the handlers read no std::string.
char usr1_key = 's';
char usr2_key = 'f';

void on_sigusr1(int) { pending_key = usr1_key; }
void on_sigusr2(int) { pending_key = usr2_key; }

// Starts from the saved attributes, so everything but line editing and echo stays as the user had
// it, including Ctrl-C. VMIN 1 with VTIME 0 lets a read return as soon as one byte is there.
// term.saved must have been filled first.
bool apply_key_mode()
{
    termios keys = term.saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

// A shell may change the terminal modes while the player is suspended, so key mode is set again on
// continuing. The message goes out with write because stdio must not be used in a signal handler.
// On failure the keyboard is no longer polled.
void on_sigcont(int)
{
    if (!apply_key_mode()) {
        const char text[] = "Can't set terminal attributes\n";
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
        term.enabled = 0;
    }
}

void install_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted reads and writes, but not select, which still returns early
    // with an error.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

bool enter_key_mode()
{
    // An empty setting gives key 0, which next_key takes as no key, so that signal then does
    // nothing. The keys are copied before the handlers that read them are installed.
    usr1_key = settings.ctrlusr1.empty() ? 0 : settings.ctrlusr1[0];
    usr2_key = settings.ctrlusr2.empty() ? 0 : settings.ctrlusr2[0];
    install_handler(SIGCONT, on_sigcont);
    install_handler(SIGUSR1, on_sigusr1);
    install_handler(SIGUSR2, on_sigusr2);
    return apply_key_mode();
}

int64_t half_second_frames(sonivo_handle* decoder)
{
    const double per_frame = sonivo_seconds_per_frame(decoder);
    return per_frame > 0 ? int64_t(loop_seconds / per_frame) : 0;
}

// The next key: a signal's key first, else one byte from standard input,
// waiting up to 10 ms when asked to. 0 when there is none.
char next_key(bool wait)
{
    if (const char k = char(pending_key)) {
        pending_key = 0;
        return k;
    }
    // Held keys were typed before anything still waiting on standard input, so they go first to
    // keep the typing order.
    if (!term.held_keys.empty()) {
        const char k = term.held_keys.front();
        term.held_keys.erase(0, 1);
        return k;
    }
    // Without key mode (playback driven by the JSON socket or MPRIS alone)
    // standard input is not read; a wait then ends early for their requests.
    fd_set readable;
    FD_ZERO(&readable);
    if (term.enabled) FD_SET(STDIN_FILENO, &readable);
    // The wake descriptor is watched only when waiting. It is not read here: it merely ends the
    // wait with 0, and term_control then calls front_ends_service.
    const int requests = hub_wake_fd();
    if (requests >= 0 && wait) FD_SET(requests, &readable);
    timeval timeout{0, wait ? stopped_wait_us : 0};
    // Both a timeout and an interrupting signal end up here as no key. A key left by that signal
    // is picked up on the next call.
    if (select(std::max(STDIN_FILENO, requests) + 1, &readable, nullptr, nullptr, &timeout) <= 0) return 0;
    if (!term.enabled || !FD_ISSET(STDIN_FILENO, &readable)) return 0;
    // A NUL byte typed by the user is indistinguishable from no key and ends the current round of
    // polling.
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return 0;
    return key;
}

// The state lines are for the terminal: without key mode (the JSON socket
// or MPRIS alone) nothing is written.
void write_state_text(const char* text)
{
    if (term.enabled) std::fputs(text, stderr);
}

// A relative seek key: the move is made after the keys of this call.
void seek_by_key(int64_t frames)
{
    term.seek_offset += frames;
    term.seek_key = true;
}

// After a seek key, what the buffer process holds is audio from before the
// jump: it is dropped so that the jump is heard at once, and playback goes on.
void drop_audio_before_seek()
{
    if (term.seek_key && control_buffer_on()) control_buffer_discard();
    term.seek_key = false;
}

// Shared by the 's' key and term_set_paused. Stopping also leaves loop mode, moving back by what
// remains of the loop count.
void toggle_stop()
{
    if (!control_buffer_on()) control_drop_output();
    term.stopped = !term.stopped;
    if (term.looping) {
        term.looping = 0;
        term.seek_offset -= term.loop_frames;
    }
    if (control_buffer_on()) {
        if (term.stopped) {
            control_buffer_pause();
        } else {
            // Audio buffered before a seek made during the pause must go before the buffer
            // resumes, or it would be heard first. Clearing seek_key keeps drop_audio_before_seek
            // from discarding a second time.
            if (term.seek_offset != 0 || term.seek_key) control_buffer_discard();
            term.seek_key = false;
            control_buffer_resume();
        }
    }
    write_state_text(term.stopped ? stopped_text : cleared_text);
}

// Entering loop mode jumps back half a second at once, and run_loop_mode repeats the jump each
// time the count runs out. Used while stopped, it also resumes playback.
void toggle_loop(sonivo_handle* decoder)
{
    term.looping = !term.looping;
    if (term.looping) {
        if (control_buffer_on()) control_buffer_discard();
        term.loop_frames = half_second_frames(decoder);
        term.seek_offset -= term.loop_frames;
    }
    if (term.stopped) {
        term.stopped = 0;
        if (control_buffer_on()) control_buffer_resume();
    }
    write_state_text(term.looping ? paused_text : cleared_text);
}

// Seeks at once instead of going through seek_offset, and restarts the loop count so that a
// running loop gets its full length from the start.
void back_to_start(sonivo_handle* decoder)
{
    control_drop_output();
    if (term.looping) term.loop_frames = half_second_frames(decoder);
    if (sonivo_seek_to_frame(decoder, 0, SEEK_SET) < 0)
        PLAYER_ERROR("Seek to begin failed: %s\n", sonivo_last_error_text(decoder));
    // term_control limits backward moves by the current frame, so the position has to be up to
    // date before the remaining keys of the poll are summed up.
    control_set_current_frame(0);
}

// Clearing stopped lets the paused loop in term_control end, and a zero offset keeps it from
// seeking afterwards. The buffer is emptied before it is resumed, so that the held audio is not
// played on the way out.
void quit_playing()
{
    if (term.stopped) {
        term.stopped = 0;
        if (control_buffer_on()) {
            control_buffer_discard();
            control_buffer_resume();
        }
    }
    control_quit();
    term.seek_offset = 0;
}

// "1" to "9" jump to 0 % to 80 %, "0" to 90 % of a track of known length.
void jump_into_track(sonivo_handle* decoder, char digit)
{
    const int point = digit == '0' ? 9 : digit - '1';
    const int64_t length = sonivo_total_samples(decoder);
    if (length <= 0) return;
    // '5' gives point 4, so a track of 10,000,000 samples is entered at sample 4,000,000. The seek
    // is absolute and made here; seek_key alone tells drop_audio_before_seek to discard the old
    // audio.
    sonivo_seek_to_sample(decoder, int64_t(double(point) * 0.1 * double(length)), SEEK_SET);
    term.seek_key = true;
}

void switch_rva(sonivo_handle* decoder)
{
    // Steps through 0, 1, 2 and back to 0; any value above 2 also returns to 0.
    settings.rva = settings.rva >= 2 ? 0 : settings.rva + 1;
    sonivo_set_param(decoder, SONIVO_RVA, settings.rva, 0);
    sonivo_adjust_volume(decoder, 0);
}

void switch_verbosity(sonivo_handle* decoder)
{
    settings.verbose = settings.verbose >= 3 ? 0 : settings.verbose + 1;
    // At verbosity 0 term_control draws no status line any more, so the last one has to be removed
    // here.
    if (settings.verbose == 0) erase_status_line();
    sonivo_set_param(decoder, SONIVO_VERBOSE, settings.verbose, 0);
}

// With verbose output the cursor may be on the status line; the extra newline keeps a listing from
// running into it.
const char* verbose_break() { return settings.verbose ? "\n" : ""; }

void print_playlist()
{
    std::fprintf(stderr, "%s\nPlaylist (\">\" indicates current track):\n", verbose_break());
    control_print_playlist(stderr);
    std::fputc('\n', stderr);
}

void print_tags(sonivo_handle* decoder)
{
    std::fprintf(stderr, "%s\n", verbose_break());
    show_tags(decoder, settings.long_tag != 0, stderr);
    std::fputc('\n', stderr);
}

void print_header(sonivo_handle* decoder)
{
    if (settings.verbose) show_status_line(decoder, 0, control_buffer_used());
    std::fputc('\n', stderr);
    show_header_long(decoder);
    std::fputc('\n', stderr);
}

void print_key_listing()
{
    std::fputs("\n\n -= terminal control keys =-\n", stderr);
    for (const auto& entry : key_table) {
        if (entry.second_key)
            std::fprintf(stderr, "[%c] or [%c]", entry.key, entry.second_key);
        else
            std::fprintf(stderr, "[%c]", entry.key);
        std::fprintf(stderr, "\t%s\n", entry.help);
    }
    std::fprintf(stderr,
                 "\nAlso, the number row (starting at 1, ending at 0) gives you jump points into the current "
                 "track at 10%% intervals.\n");
    std::fputc('\n', stderr);
}

void print_bookmark()
{
    std::fprintf(globals.message_stream, "\n[%s] track %lu frame %lli\n", "BOOKMARK", control_playlist_position(),
                 static_cast<long long>(control_current_frame()));
    // Flushed at once so that a tool reading through a pipe gets the bookmark without waiting for
    // the stream's buffer to fill.
    std::fflush(globals.message_stream);
}

void change_pitch(sonivo_handle* decoder, char key)
{
    double pitch = settings.pitch;
    switch (key) {
    case 'c': pitch += small_pitch_step; break;
    case 'C': pitch += big_pitch_step; break;
    case 'x': pitch -= small_pitch_step; break;
    case 'X': pitch -= big_pitch_step; break;
    // Reached with 'w', which resets the pitch.
    default: pitch = 0; break;
    }
    control_apply_pitch(decoder, pitch);
    // Prints what settings hold after control_apply_pitch, not the value asked for.
    std::fprintf(stderr, "New pitch: %f\n", settings.pitch);
}

void print_decoder_name(sonivo_handle* decoder)
{
    if (settings.verbose) std::fputc('\n', stderr);
    if (const char* name = control_decoder_name(decoder))
        std::fprintf(stderr, "Active decoder: %s\n", name);
    else
        std::fputs("Cannot get decoder info!\n", stderr);
}

void print_frame_index(sonivo_handle* decoder)
{
    if (settings.verbose) std::fputc('\n', stderr);
    int64_t* entries = nullptr;
    int64_t step = 0;
    size_t fill = 0;
    if (sonivo_get_frame_index(decoder, &entries, &step, &fill) != SONIVO_SUCCESS) {
        std::fprintf(stderr, "Error accessing frame index: %s\n", sonivo_last_error_text(decoder));
        return;
    }
    // Each line shows entry number, entry number times step, the entry and its distance from the
    // one before. With a step of 100, entry 3 is listed at 300; entry 0 has no predecessor and
    // shows +0.
    for (size_t i = 0; i < fill; ++i)
        std::fprintf(stderr, "[%lu] %lu: %li (+%li)\n", static_cast<unsigned long>(i),
                     static_cast<unsigned long>(int64_t(i) * step), static_cast<long>(entries[i]),
                     static_cast<long>(i ? entries[i] - entries[i - 1] : 0));
    long accurate = 0;
    if (sonivo_query_state(decoder, SONIVO_STATE_ACCURATE, &accurate, nullptr) == SONIVO_SUCCESS)
        std::fprintf(stderr, "Accurate position: %s\n", accurate ? "yes" : "no");
    else
        PLAYER_ERROR("Unable to get state: %s\n", sonivo_last_error_text(decoder));
}

// Handles keys until next_key has none. With `wait`, each round may last 10 ms, so the call
// returns only after a quiet interval or a wake-up.
void handle_keys(sonivo_handle* decoder, bool wait)
{
    while (const char key = next_key(wait)) term_handle_key(decoder, key);
}

// With the buffer process, loop mode lets it play out first; leaving loop
// mode meanwhile cancels the jump back.
void run_loop_mode(sonivo_handle* decoder)
{
    // Called once per term_control. A count of 19 lets 19 calls pass; the twentieth takes it to
    // -1, reloads it and asks for a jump 19 frames back.
    if (!term.looping || --term.loop_frames >= 0) return;
    term.loop_frames = half_second_frames(decoder);
    term.seek_offset -= term.loop_frames;
    if (!control_buffer_on()) return;
    // Keys are still served while the buffer plays out, so 'p' can end the loop here. The offset
    // of -19 added above is then taken back to 0.
    while (control_buffer_used() > 0 && term.looping) {
        control_buffer_kick();
        handle_keys(decoder, true);
    }
    if (!term.looping) term.seek_offset += term.loop_frames;
}

}  // namespace

void term_init()
{
    // `enabled` stays 0 until key mode is in place, so a failure, such as standard input not being
    // a terminal, leaves the keyboard unread. The attributes saved here serve both as the base of
    // key mode and for term_restore.
    term.enabled = 0;
    if (tcgetattr(STDIN_FILENO, &term.saved) != 0) {
        std::fputs("Can't get terminal attributes\n", stderr);
        return;
    }
    if (enter_key_mode())
        term.enabled = 1;
    else
        std::fputs("Can't set terminal attributes\n", stderr);
}

void term_restore()
{
    // TCSAFLUSH also throws away unread input, so keys typed at the end do not reach the shell.
    if (term.enabled) tcsetattr(STDIN_FILENO, TCSAFLUSH, &term.saved);
}

void term_hint()
{
    if (term.enabled)
        std::fputs("\nTerminal control enabled, press 'h' for listing of keys and functions.\n\n", stderr);
}

bool term_paused() { return term.stopped != 0; }

void term_set_paused(bool paused)
{
    // Toggles only on a real change, so repeating the same request has no effect.
    if (paused != (term.stopped != 0)) toggle_stop();
}

void term_handle_key(sonivo_handle* decoder, char key)
{
    // Capitals act like their small letters except for C, X and I, whose cases look at the
    // original key.
    const char lower = key >= 'A' && key <= 'Z' ? char(key - 'A' + 'a') : key;
    switch (lower) {
    case 's':
    case ' ': toggle_stop(); break;
    case 'p': toggle_loop(decoder); break;
    case 'f':
        control_drop_output();
        control_next_track();
        break;
    case 'd':
        control_drop_output();
        control_previous_track();
        break;
    case 'b': back_to_start(decoder); break;
    case 'q': quit_playing(); break;
    case '>': seek_by_key(fine_step); break;
    case '<': seek_by_key(-fine_step); break;
    case '.': seek_by_key(normal_step); break;
    case ',': seek_by_key(-normal_step); break;
    case ':': seek_by_key(fast_step); break;
    case ';': seek_by_key(-fast_step); break;
    case '+': sonivo_adjust_volume(decoder, volume_step); break;
    case '-': sonivo_adjust_volume(decoder, -volume_step); break;
    case 'r': switch_rva(decoder); break;
    case 'v': switch_verbosity(decoder); break;
    case 'l': print_playlist(); break;
    case 't': print_tags(decoder); break;
    case 'm': print_header(decoder); break;
    case 'h': print_key_listing(); break;
    case 'k': print_bookmark(); break;
    case 'c':
    case 'x':
    case 'w': change_pitch(decoder, key == 'W' ? 'w' : key); break;
    case 'i':
        if (key == 'I')
            print_decoder_name(decoder);
        else
            print_frame_index(decoder);
        break;
    default:
        if (lower >= '0' && lower <= '9') jump_into_track(decoder, lower);
        break;
    }
}

// Polls without blocking and returns true once quit, next or previous was typed, so that the
// caller can give up its wait. Reading stops at 256 held keys; further input stays with the
// terminal.
bool term_stop_pending()
{
    if (!term.enabled) return false;
    bool stop = false;
    constexpr size_t max_held = 256;
    while (term.held_keys.size() < max_held) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timeval none{0, 0};
        char key = 0;
        if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &none) <= 0 || read(STDIN_FILENO, &key, 1) != 1)
            break;
        // Quit, next and previous touch neither the decoder nor the stream:
        // they act now; every other key waits for the next poll.
        switch (key) {
        case 'q':
        case 'Q':
            quit_playing();
            stop = true;
            break;
        case 'f':
        case 'F':
            control_drop_output();
            control_next_track();
            stop = true;
            break;
        case 'd':
        case 'D':
            control_drop_output();
            control_previous_track();
            stop = true;
            break;
        default: term.held_keys += key; break;
        }
    }
    return stop;
}

// The per-frame poll: it collects moves from loop mode, keys and front ends, then makes one seek.
// Without key mode and front ends there is nothing to collect.
void term_control(sonivo_handle* decoder)
{
    term.seek_offset = 0;
    if (!term.enabled && !front_ends_running()) return;
    run_loop_mode(decoder);
    // Runs once during playback. While paused it repeats, each pass waiting up to 10 ms for a key
    // or request, so the decoding loop is held here until playback resumes or the track or program
    // is ending.
    do {
        handle_keys(decoder, term.stopped != 0);
        if (term.stopped) front_ends_service(decoder);
        const int64_t frame = control_current_frame();
        // Limiting on each pass keeps rewinds during a pause from piling up below the start: at
        // frame 30, -50 becomes -30, and a later '.' gives -20 rather than -40.
        if (term.seek_offset < 0 && -term.seek_offset > frame) term.seek_offset = -frame;
        if (settings.verbose && term.seek_offset != 0)
            show_status_line(decoder, term.seek_offset, control_buffer_used());
    } while (term.stopped && !control_ending_signal() && !control_track_ending());
    if (term.seek_offset != 0) {
        // The result, a position or a negative error, overwrites the offset; the next call begins
        // by zeroing it.
        term.seek_offset = sonivo_seek_to_frame(decoder, term.seek_offset, SEEK_CUR);
        if (term.seek_offset < 0) PLAYER_ERROR("seek failed: %s!\n", sonivo_last_error_text(decoder));
    }
    // Outside the condition above because a digit key sets seek_key without leaving an offset.
    drop_audio_before_seek();
}

}  // namespace player
