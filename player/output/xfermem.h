// The transfer memory between the decoding process (the writer) and the
// buffer process (the reader): one shared anonymous block holding a header of
// fourteen 32-bit fields and the ring, plus a socket pair for one-byte
// commands. Each position has a single writer; a 32-bit store is atomic.
// The reader's sleeping mark is 1 while it sleeps and 2 once the writer has
// sent it a data notice for this sleep (the writer's one change to it); the
// writer's mark is 2 once the reader has woken it for this sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <sys/types.h>

namespace player {

enum xfer_command : int {
    XFER_WAKEUP = 2,
    XFER_TERMINATE = 3,
    XFER_DATA = 4,
    XFER_FORMATS = 5,
    XFER_RESYNC = 6,
    XFER_ABORT = 7,
    // Writer: play what is buffered, below the preload level too, while no
    // more comes (a track ended and the writer does not wait for it).
    XFER_PLAY_OUT = 8
};

enum xfer_side : int {
    XF_WRITER = 0,
    XF_READER = 1
};

struct xfermem {
    std::atomic<int32_t> write_pos;
    std::atomic<int32_t> read_pos;
    std::atomic<int32_t> writer_socket;
    std::atomic<int32_t> reader_socket;
    std::atomic<int32_t> writer_sleeping;
    std::atomic<int32_t> reader_sleeping;
    std::atomic<int32_t> data;  // offset of the ring from the start of the block
    std::atomic<int32_t> meta;  // offset of the extra area (empty)
    std::atomic<int32_t> size;
    std::atomic<int32_t> meta_size;
    std::atomic<int32_t> rate;
    std::atomic<int32_t> channels;
    std::atomic<int32_t> encoding;
    std::atomic<int32_t> paused;
};

static_assert(sizeof(xfermem) == 56, "the header is fourteen 32-bit fields");
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The extra area between header and ring holds the format queries of the
// start-up: the writer lists every rate and channel count there, and one
// XFER_FORMATS has the reader answer them all, instead of one exchange
// between the processes per query.
struct format_entry {
    int32_t rate;
    int32_t channels;
    int32_t encodings;  // the answer
};

constexpr size_t max_format_entries = 64;

struct format_table {
    int32_t count;
    format_entry entries[max_format_entries];
};

format_table* format_table_of(xfermem* xf);

// In the buffer process its signals stay blocked except while it waits for
// a command: a blocking wait then ends early (nothing read) when one arrives.
// Null (the default): interrupted waits are retried.
void xfer_set_wait_mask(const sigset_t* mask);

// Maps header and ring and creates the socket pair; exits with status 1 when
// either fails.
xfermem* xfer_create(size_t size);
void xfer_destroy(xfermem* xf);
void close_writer_end(xfermem* xf);
void close_reader_end(xfermem* xf);

// The ring's first byte.
unsigned char* ring_data(xfermem* xf);

size_t ring_used(const xfermem* xf);
size_t ring_free(const xfermem* xf);

// One command byte; 1 or -1.
int send_command(int socket, int command);
// The next command byte; 0 for nothing (non-blocking), -1 at end of file,
// -2 to -6 for other failures.
int get_command(int socket, bool blocking);
// Marks this side sleeping, wakes the other side if it sleeps, blocks for one
// command; the command, or -1.
int wait_command(xfer_side side, xfermem* xf);
// The same, waiting at most timeout_ms and never past a signal: the
// command, 0 when none came, or -1 at end of file or on failure.
int wait_command_for(xfer_side side, xfermem* xf, int timeout_ms);
// wait_command after sending a signal to a process.
int signal_and_wait(xfer_side side, xfermem* xf, pid_t pid, int signal);

// Puts a whole block into the ring, waiting for room; 0, 1 on failure, or 2
// when the interrupt flag (if given) was set while it waited: nothing was
// written then. A sleeping reader is told about new data once the ring
// holds at least wake_level bytes (below its preload level it would only
// sleep again).
int ring_write(xfermem* xf, const unsigned char* bytes, size_t count, size_t wake_level = 0,
               const volatile sig_atomic_t* interrupt = nullptr);

}  // namespace player
