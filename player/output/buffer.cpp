// The buffer process's loop (preload, pause, resync, format change,
// terminate and abort) and the decoding process's operations on it.
#include "buffer.h"

#include "audio.h"
#include "messages.h"
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace player {

namespace {

// ---- the buffer process ----

volatile sig_atomic_t int_pending = 0;
volatile sig_atomic_t usr1_pending = 0;

void on_int(int) { int_pending = 1; }
void on_usr1(int) { usr1_pending = 1; }

// A writer waiting for room is woken once the ring is played out or this
// long after it began to wait, whichever comes first: on a fast output (a
// file, a pipe read at once) one hand-over then moves the whole ring instead
// of one device write (each wake-up costs more than a device write there),
// while on a sound device, whose writes take longer than this, every write
// still wakes it, so that it gets back to its interrupt and its keys as soon
// as before.
constexpr int64_t max_handover_delay_ns = 100'000'000;

struct reader {
    audio_output_t* ao;
    xfermem* xf;
    sigset_t wait_mask;         // the mask from before the fork: SIGINT and SIGUSR1 open
    sigset_t cycle_mask;        // the same with both blocked
    bool signals_open = false;  // the wait mask is set: a signal runs its handler at once
    size_t preload_bytes = 0;
    bool finishing = false;
    bool playing_out = false;    // told to play what it holds, below the preload level too
    bool running = false;        // reached the preload level: plays on until an underrun
    bool handing_over = false;   // the writer waits for room and its wake-up is held back
    int64_t handover_start = 0;  // when the writer's wait began, at the latest
};

int64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void install_flag_handlers()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    action.sa_handler = on_int;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, nullptr);
}

bool signal_pending_now()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT) || sigismember(&pending, SIGUSR1);
}

// SIGINT and SIGUSR1 stay blocked while the buffer process handles them,
// waits or works on the device, and are open while it plays, so that a
// blocking device write ends early and a run of writes costs no mask change
// per write. Open, a signal's handler runs as soon as it comes.
void open_signals(reader& r)
{
    if (r.signals_open) return;
    sigprocmask(SIG_SETMASK, &r.wait_mask, nullptr);
    r.signals_open = true;
}

void close_signals(reader& r)
{
    if (!r.signals_open) return;
    sigprocmask(SIG_SETMASK, &r.cycle_mask, nullptr);
    r.signals_open = false;
}

// Signals that arrived while they were blocked are taken now.
void take_pending_signals(reader& r)
{
    if (r.signals_open || !signal_pending_now()) return;
    sigprocmask(SIG_SETMASK, &r.wait_mask, nullptr);
    sigprocmask(SIG_SETMASK, &r.cycle_mask, nullptr);
}

void drop_buffered(xfermem* xf) { xf->read_pos = xf->write_pos.load(); }

// A signal the writer sent and that the cycle has not taken yet. The writer
// sends it before it marks itself sleeping, so whoever sees the mark also
// sees the signal pending.
bool signal_waiting() { return int_pending || usr1_pending || signal_pending_now(); }

// A sleeping writer that waits for the answer to a signal must get it only
// once the signal has been handled: no wake-up while one is waiting.
void wake_writer_if_sleeping(xfermem* xf)
{
    if (xf->writer_sleeping && !signal_waiting()) send_command(xf->reader_socket, XFER_WAKEUP);
}

// The same for a writer that only waits for the ring to move: one wake-up
// per sleep is enough. The writer's mark goes from 1 to 2 when it is sent
// (the reader's one change to it, as the writer marks a told reader); a
// writer that woke and sleeps again sets 1 and looks at the reader's mark,
// so a wake-up held back for a 2 is never one that its new sleep needs.
void wake_writer_once(xfermem* xf)
{
    int32_t sleeping = 1;
    if (signal_waiting() || !xf->writer_sleeping.compare_exchange_strong(sleeping, 2)) return;
    send_command(xf->reader_socket, XFER_WAKEUP);
}

// The reader's wait for a command (wait_command with the rule above); the
// command, or -1 when nothing came or a signal is waiting (or arrived).
// The writer sends a data notice only when it sees the sleeping mark after
// it moved its position, so the fill level is looked at again once the mark
// is set: data that came just before would otherwise wake no one. Both
// stores and loads are sequentially consistent, so at least one side sees
// the other's. XFER_DATA when the ring now holds play_level bytes.
int reader_wait(reader& r, size_t play_level = SIZE_MAX)
{
    close_signals(r);
    if (int_pending || usr1_pending) return -1;
    xfermem* xf = r.xf;
    xf->reader_sleeping = 1;
    if (ring_used(xf) >= play_level) {
        xf->reader_sleeping = 0;
        return XFER_DATA;
    }
    if (xf->writer_sleeping) {
        if (signal_waiting()) {
            xf->reader_sleeping = 0;
            return -1;
        }
        wake_writer_once(xf);
    }
    const int command = get_command(xf->reader_socket, true);
    xf->reader_sleeping = 0;
    return command <= 0 ? -1 : command;
}

void give_up(reader& r)
{
    drop_buffered(r.xf);
    send_command(r.xf->reader_socket, XFER_TERMINATE);
    r.finishing = true;
}

int answer_format_query(reader& r, long rate, int channels)
{
    r.ao->rate = rate;
    r.ao->channels = channels;
    const int answer = r.ao->ops->query_formats ? r.ao->ops->query_formats(r.ao) : 0;
    r.ao->encoding = answer;
    return answer;
}

void answer_format_table(reader& r)
{
    format_table* table = format_table_of(r.xf);
    const size_t count = std::min(size_t(std::max(table->count, 0)), max_format_entries);
    for (size_t i = 0; i < count; ++i) {
        format_entry& e = table->entries[i];
        e.encodings = answer_format_query(r, e.rate, e.channels);
    }
}

// Answers format queries until the writer ends the phase; false when the
// phase ended with anything but a wake-up.
bool answer_format_queries(reader& r)
{
    for (;;) {
        const int command = reader_wait(r);
        if (command == XFER_FORMATS) {
            answer_format_table(r);
            send_command(r.xf->reader_socket, XFER_FORMATS);
            continue;
        }
        if (command == XFER_WAKEUP) {
            send_command(r.xf->reader_socket, XFER_WAKEUP);
            return true;
        }
        PLAYER_ERROR("unexpected command %i\n", command);
        return false;
    }
}

// SIGINT: flush the device; while paused only swallow waiting commands,
// otherwise drop the buffered audio.
void handle_interrupt(reader& r)
{
    int_pending = 0;
    if (r.ao->ops->flush) r.ao->ops->flush(r.ao);
    if (r.xf->paused) {
        while (get_command(r.xf->reader_socket, false) > 0) {
        }
    } else {
        drop_buffered(r.xf);
    }
    wake_writer_if_sleeping(r.xf);
}

// SIGUSR1: reopen the device with the format in the header. The writer
// played the ring out before it signalled, so nothing is dropped here: what
// lies in the ring now is already of the new format.
void handle_new_format(reader& r)
{
    usr1_pending = 0;
    wake_writer_if_sleeping(r.xf);
    r.ao->rate = r.xf->rate;
    r.ao->channels = r.xf->channels;
    r.ao->encoding = r.xf->encoding;
    if (output_reopen(r.ao) < 0) {
        PLAYER_ERROR("failed to reset audio: %s\n", std::strerror(errno));
        std::exit(1);
    }
}

// After a device write: a sleeping writer is woken when the ring is empty
// or when it has waited for the longest hand-over delay (its wait began
// during this write at the latest). Until then the buffer process plays on
// below its preload level: the writer adds nothing while it sleeps.
void hand_over(reader& r, int64_t write_start)
{
    xfermem* xf = r.xf;
    if (!xf->writer_sleeping) {
        r.handing_over = false;
        return;
    }
    if (!r.handing_over) {
        r.handing_over = true;
        r.handover_start = write_start;
    }
    const bool due = ring_used(xf) == 0 || now_ns() - r.handover_start >= max_handover_delay_ns;
    if (!due) return;
    r.handing_over = false;
    wake_writer_once(xf);
}

// Playing on while the wake-up of a writer that waits for room is held back.
bool holding_writer(const reader& r) { return r.handing_over && r.xf->writer_sleeping; }

// Bytes of one sample frame in the device's format (1 before a format is set).
size_t frame_bytes(const audio_output_t* ao)
{
    const int e = ao->encoding;
    if (e <= 0 || ao->channels <= 0) return 1;
    const size_t sample = (e & SONIVO_ENC_FLOAT_64)                     ? 8
                          : (e & (SONIVO_ENC_32 | SONIVO_ENC_FLOAT_32)) ? 4
                          : (e & SONIVO_ENC_24)                         ? 3
                          : (e & SONIVO_ENC_16)                         ? 2
                                                                        : 1;
    return sample * size_t(ao->channels);
}

// One device write of what lies at the read position. Devices take whole
// sample frames only, so the largest write is cut to whole frames (the ring
// and every decoded block are whole frames already).
void play(reader& r, size_t used)
{
    xfermem* xf = r.xf;
    const size_t at = size_t(xf->read_pos.load());
    const size_t largest = max_device_write - max_device_write % frame_bytes(r.ao);
    const size_t count = std::min({size_t(xf->size) - at, used, largest});
    // A signal may cut a blocking device write short; one that is already
    // there goes first (it may drop what was about to be played).
    open_signals(r);
    if (int_pending || usr1_pending) return;
    const int64_t write_start = now_ns();
    ssize_t taken = output_write(r.ao, ring_data(xf) + at, count);
    if (taken < 0) taken = 0;
    if (size_t(taken) < count && !int_pending && !usr1_pending) {
        PLAYER_ERROR("Ouch ... error while writing audio data: %s\n", std::strerror(errno));
        give_up(r);
    } else {
        xf->read_pos = int32_t((at + size_t(taken)) % size_t(xf->size));
    }
    hand_over(r, write_start);
}

enum class after_wait {
    restart,
    play,
    leave
};

after_wait wait_for_command(reader& r)
{
    errno = 0;
    const int command = reader_wait(r, r.xf->paused ? SIZE_MAX : r.preload_bytes);
    switch (command) {
    case -1:
        take_pending_signals(r);
        if (int_pending || usr1_pending) return after_wait::restart;
        if (errno)
            PLAYER_ERROR("Yuck! Error in buffer handling... or somewhere unexpected: %s\n", std::strerror(errno));
        give_up(r);
        return after_wait::restart;
    case XFER_WAKEUP:
        // One device write at least, below the preload level too. A writer
        // that waits (for room, or for the end of a track) gets the rest
        // played while it sleeps; a kick from one that does not (a resume,
        // the loop mode's kicks) plays one write per kick.
        break;
    case XFER_TERMINATE: r.finishing = true; break;
    case XFER_PLAY_OUT: r.playing_out = true; break;
    case XFER_DATA: return after_wait::restart;
    case XFER_RESYNC:
        if (settings.output_mode == OUTPUT_AUDIO && r.ao->ops->flush) r.ao->ops->flush(r.ao);
        drop_buffered(r.xf);
        wake_writer_if_sleeping(r.xf);
        return after_wait::restart;
    case XFER_ABORT: return after_wait::leave;
    default: std::fprintf(stderr, "\nEh!? Received unknown command 0x%x in buffer process.\n", unsigned(command));
    }
    // A signal that came with the command is handled before anything plays.
    take_pending_signals(r);
    if (int_pending || usr1_pending) return after_wait::restart;
    return r.xf->paused ? after_wait::restart : after_wait::play;
}

// One pass of the main cycle; false when the loop ends.
bool cycle(reader& r)
{
    take_pending_signals(r);
    if (int_pending || usr1_pending) close_signals(r);
    if (int_pending) handle_interrupt(r);
    if (usr1_pending) handle_new_format(r);
    size_t used = ring_used(r.xf);
    if (used < max_device_write) {
        r.preload_bytes = std::max({r.preload_bytes, size_t(r.xf->size) / 8, max_device_write});
        r.running = false;
    }
    const bool paused = r.xf->paused;
    if (used == 0 || used >= r.preload_bytes) r.playing_out = false;
    if (used >= r.preload_bytes) r.running = true;
    if (!r.running || paused) {
        if (used == 0 && r.finishing) return false;
        const bool play_on = r.finishing || r.playing_out || holding_writer(r);
        if (!(play_on && !paused && used > 0)) {
            switch (wait_for_command(r)) {
            case after_wait::restart: return true;
            case after_wait::leave: return false;
            case after_wait::play: break;
            }
            // What came during the wait plays too: a writer that woke the
            // buffer process because it waits for room has filled the ring.
            used = ring_used(r.xf);
        }
    }
    if (used > 0) play(r, used);
    return true;
}

// ---- the decoding process's side ----

struct writer_state {
    xfermem* xf = nullptr;
    pid_t pid = -1;
    bool terminated = false;  // the buffer process said it gave up
    size_t wake_level = 0;    // below it, new data would not make the buffer process play
};

writer_state writer;
const volatile sig_atomic_t* writer_interrupt = nullptr;  // ends a wait for room

// Wake-ups the buffer process sent while the writer was busy are still in
// the socket; one of them must not pass for the reply to the next signal.
// A terminate found there is remembered.
void drain_stale_replies()
{
    for (;;) {
        const int command = get_command(writer.xf->writer_socket, false);
        if (command == 0) return;
        if (command < 0 || command == XFER_TERMINATE) {
            writer.terminated = true;
            if (command < 0) return;
        }
    }
}

int signal_buffer_and_wait(int signal)
{
    drain_stale_replies();
    return signal_and_wait(XF_WRITER, writer.xf, writer.pid, signal);
}

// A reply to a signal must be a wake-up.
void check_reply(int reply)
{
    if (reply != XFER_WAKEUP) std::perror("Could not resync/reset buffers");
}

}  // namespace

size_t start_level(size_t ring_size, double fraction)
{
    return std::min(preload_level(ring_size, fraction), ring_size - std::max(ring_size / 8, max_device_write));
}

size_t playing_level(size_t ring_size, double fraction)
{
    return std::max({start_level(ring_size, fraction), ring_size / 8, max_device_write});
}

size_t buffer_ring_size(long kib, long block_size, bool quiet)
{
    const size_t block = size_t(block_size);
    size_t size = size_t(kib) * 1024;
    if (size < block) {
        size = 2 * block;
        if (!quiet) std::fprintf(stderr, "Note: raising buffer to minimal size %liKiB\n", long(size / 1024));
    }
    return size - size % block;
}

size_t preload_level(size_t ring_size, double fraction)
{
    const double level = double(ring_size) * fraction;
    if (level <= 0) return 0;
    return std::min(size_t(level), ring_size);
}

void buffer_loop(audio_output_t* ao, xfermem* xf, const sigset_t& old_mask)
{
    reader r{ao, xf, old_mask, old_mask};
    install_flag_handlers();
    sigdelset(&r.wait_mask, SIGINT);
    sigdelset(&r.wait_mask, SIGUSR1);
    sigaddset(&r.cycle_mask, SIGINT);
    sigaddset(&r.cycle_mask, SIGUSR1);
    sigprocmask(SIG_SETMASK, &r.cycle_mask, nullptr);
    xfer_set_wait_mask(&r.wait_mask);
    send_command(xf->reader_socket, XFER_WAKEUP);
    if (answer_format_queries(r)) {
        r.preload_bytes = start_level(size_t(xf->size), settings.preload);
        while (cycle(r)) {
        }
    }
    close_signals(r);
}

void buffer_set_interrupt_flag(const volatile sig_atomic_t* flag) { writer_interrupt = flag; }

void buffer_attach(xfermem* xf, pid_t pid)
{
    writer.xf = xf;
    writer.pid = pid;
    writer.terminated = false;
    writer.wake_level = playing_level(size_t(xf->size), settings.preload);
}

xfermem* buffer_memory() { return writer.xf; }

size_t buffer_used() { return ring_used(writer.xf); }

int buffer_write(const unsigned char* bytes, size_t count)
{
    if (writer.terminated) {
        PLAYER_ERROR("the buffer process stopped playing\n");
        return 1;
    }
    return ring_write(writer.xf, bytes, count, writer.wake_level, writer_interrupt);
}

int buffer_query_formats(std::span<format_entry> entries)
{
    xfermem* xf = writer.xf;
    format_table* table = format_table_of(xf);
    int result = 0;
    for (size_t done = 0; done < entries.size();) {
        const size_t count = std::min(entries.size() - done, max_format_entries);
        std::copy_n(entries.begin() + ptrdiff_t(done), count, table->entries);
        table->count = int32_t(count);
        const bool answered =
            send_command(xf->writer_socket, XFER_FORMATS) > 0 && get_command(xf->writer_socket, true) == XFER_FORMATS;
        for (size_t i = 0; i < count; ++i) entries[done + i].encodings = answered ? table->entries[i].encodings : -1;
        if (!answered) result = -1;
        done += count;
    }
    return result;
}

void buffer_end_queries()
{
    xfermem* xf = writer.xf;
    send_command(xf->writer_socket, XFER_WAKEUP);
    get_command(xf->writer_socket, true);
}

void buffer_pause()
{
    if (!writer.xf) return;
    writer.xf->paused = 1;
    check_reply(signal_buffer_and_wait(SIGINT));
}

void buffer_resume()
{
    if (!writer.xf || !writer.xf->paused) return;
    writer.xf->paused = 0;
    send_command(writer.xf->writer_socket, XFER_WAKEUP);
}

void buffer_discard()
{
    xfermem* xf = writer.xf;
    if (!xf) return;
    drain_stale_replies();
    if (xf->paused) {
        xf->writer_sleeping = 1;
        send_command(xf->writer_socket, XFER_RESYNC);
        get_command(xf->writer_socket, true);
        xf->writer_sleeping = 0;
    } else {
        check_reply(signal_buffer_and_wait(SIGINT));
        // A wake-up sent just before the signal can pass for the reply; the
        // drop is done once the ring is empty (the buffer process takes the
        // signal before it plays anything more).
        while (ring_used(xf) > 0 && wait_command(XF_WRITER, xf) > 0) {
        }
    }
}

void buffer_kick()
{
    if (writer.xf && writer.xf->reader_sleeping) send_command(writer.xf->writer_socket, XFER_WAKEUP);
}

void buffer_let_play_out()
{
    if (writer.xf) send_command(writer.xf->writer_socket, XFER_PLAY_OUT);
}

int buffer_wait_played(int timeout_ms)
{
    xfermem* xf = writer.xf;
    if (!xf) return -1;
    if (writer.terminated) return -1;
    const int command = wait_command_for(XF_WRITER, xf, timeout_ms);
    if (command < 0 || command == XFER_TERMINATE) {
        writer.terminated = true;
        return -1;
    }
    return 0;
}

int buffer_play_out()
{
    xfermem* xf = writer.xf;
    int result = writer.terminated ? -1 : 0;
    while (result == 0 && ring_used(xf) > 0) {
        // A buffer process that ended (end of file on the socket) plays no more either.
        const int command = wait_command(XF_WRITER, xf);
        if (command == XFER_TERMINATE || command <= 0) {
            result = -1;
            break;
        }
    }
    // The positions stay where they are: the ring is empty either way, and
    // moving both would not be one store (the buffer process may look between).
    return result;
}

void buffer_new_format(long rate, int channels, int encoding)
{
    xfermem* xf = writer.xf;
    xf->rate = int32_t(rate);
    xf->channels = channels;
    xf->encoding = encoding;
    check_reply(signal_buffer_and_wait(SIGUSR1));
}

void buffer_finish(bool rude)
{
    if (writer.xf) send_command(writer.xf->writer_socket, rude ? XFER_ABORT : XFER_TERMINATE);
}

int buffer_shutdown(bool rude)
{
    xfermem* xf = writer.xf;
    if (!xf) return -1;
    // Pausing flushes the device: only an abort may lose what it still plays.
    if (rude) buffer_pause();
    buffer_finish(rude);
    close_writer_end(xf);
    int status = -1;
    while (waitpid(writer.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    xfer_destroy(xf);
    writer = {};
    return status;
}

}  // namespace player
