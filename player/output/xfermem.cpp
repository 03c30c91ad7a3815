// Transfer memory: the shared ring, its fill level, and the command bytes.
#include "xfermem.h"

#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace player {

namespace {

const sigset_t* wait_mask = nullptr;

// The longest wait for room before the writer looks at the ring again.
constexpr int room_recheck_ms = 100;

int socket_of(xfer_side side, const xfermem* xf) { return side == XF_WRITER ? xf->writer_socket : xf->reader_socket; }

std::atomic<int32_t>& sleeping_mark(xfer_side side, xfermem* xf)
{
    return side == XF_WRITER ? xf->writer_sleeping : xf->reader_sleeping;
}

const std::atomic<int32_t>& other_sleeping_mark(xfer_side side, const xfermem* xf)
{
    return side == XF_WRITER ? xf->reader_sleeping : xf->writer_sleeping;
}

size_t mapped_size(const xfermem* xf) { return sizeof(xfermem) + size_t(xf->meta_size) + size_t(xf->size); }

// The ring starts on a cache line after the header and the format table.
constexpr size_t ring_offset = (sizeof(xfermem) + sizeof(format_table) + 63) / 64 * 64;

// Waits until the socket is readable; 1 when it is, 0 for nothing (only
// without blocking), -2 on failure.
int wait_readable(int socket, bool blocking)
{
    pollfd p{socket, POLLIN, 0};
    const timespec zero{0, 0};
    for (;;) {
        int r = ppoll(&p, 1, blocking ? nullptr : &zero, wait_mask);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -2;
        if (wait_mask && blocking) return -4;
    }
}

// Marks this side sleeping and wakes the other side if it sleeps too, so
// that both never wait for each other.
void start_sleep(xfer_side side, xfermem* xf)
{
    sleeping_mark(side, xf) = 1;
    if (other_sleeping_mark(side, xf)) send_command(socket_of(side, xf), XFER_WAKEUP);
}

// A sleeping reader gets one data notice per sleep: the mark goes from 1
// (sleeping) to 2 (sleeping, told); it stays set, so wake-ups still reach
// it, and the reader clears it when it wakes.
bool notice_once(xfermem* xf)
{
    int32_t sleeping = 1;
    return xf->reader_sleeping.compare_exchange_strong(sleeping, 2);
}

}  // namespace

void xfer_set_wait_mask(const sigset_t* mask) { wait_mask = mask; }

xfermem* xfer_create(size_t size)
{
    void* block = mmap(nullptr, ring_offset + size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        std::perror("mmap()");
        std::exit(1);
    }
    auto* xf = new (block) xfermem;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) < 0) {
        std::perror("socketpair()");
        munmap(block, ring_offset + size);
        std::exit(1);
    }
    xf->write_pos = 0;
    xf->read_pos = 0;
    xf->writer_socket = sockets[0];
    xf->reader_socket = sockets[1];
    xf->writer_sleeping = 0;
    xf->reader_sleeping = 0;
    xf->data = int32_t(ring_offset);
    xf->meta = int32_t(sizeof(xfermem));
    xf->size = int32_t(size);
    xf->meta_size = int32_t(ring_offset - sizeof(xfermem));
    new (format_table_of(xf)) format_table{};
    xf->rate = -1;
    xf->channels = -1;
    xf->encoding = -1;
    xf->paused = 0;
    return xf;
}

void xfer_destroy(xfermem* xf)
{
    if (xf) munmap(xf, mapped_size(xf));
}

void close_writer_end(xfermem* xf) { ::close(xf->writer_socket); }
void close_reader_end(xfermem* xf) { ::close(xf->reader_socket); }

unsigned char* ring_data(xfermem* xf) { return reinterpret_cast<unsigned char*>(xf) + xf->data; }

format_table* format_table_of(xfermem* xf)
{
    return reinterpret_cast<format_table*>(reinterpret_cast<unsigned char*>(xf) + xf->meta);
}

size_t ring_used(const xfermem* xf)
{
    if (!xf) return 0;
    const int32_t w = xf->write_pos, r = xf->read_pos;
    return size_t(w >= r ? w - r : w + xf->size - r);
}

size_t ring_free(const xfermem* xf)
{
    if (!xf) return 0;
    return size_t(xf->size) - ring_used(xf) - 1;
}

int send_command(int socket, int command)
{
    const unsigned char byte = static_cast<unsigned char>(command);
    // Wake-ups and data notices are hints: when the socket is full, the other
    // side has unread bytes and wakes anyway. Waiting there instead could
    // block both sides on each other's full socket.
    const bool hint = command == XFER_WAKEUP || command == XFER_DATA;
    for (;;) {
        // No SIGPIPE when the other process is gone: the failure is the answer.
        ssize_t r = send(socket, &byte, 1, MSG_NOSIGNAL | (hint ? MSG_DONTWAIT : 0));
        if (r == 1) return 1;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && hint && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        return -1;
    }
}

int get_command(int socket, bool blocking)
{
    const int ready = wait_readable(socket, blocking);
    if (ready <= 0) return ready;
    unsigned char byte = 0;
    for (;;) {
        ssize_t r = ::read(socket, &byte, 1);
        if (r == 1) return byte;
        if (r == 0) return -1;
        if (errno != EINTR) return -3;
    }
}

int wait_command(xfer_side side, xfermem* xf)
{
    start_sleep(side, xf);
    const int command = get_command(socket_of(side, xf), true);
    sleeping_mark(side, xf) = 0;
    return command <= 0 ? -1 : command;
}

int wait_command_for(xfer_side side, xfermem* xf, int timeout_ms)
{
    start_sleep(side, xf);
    pollfd p{socket_of(side, xf), POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    int command = 0;
    if (ready > 0)
        command = get_command(socket_of(side, xf), false);
    else if (ready < 0 && errno != EINTR)
        command = -1;
    sleeping_mark(side, xf) = 0;
    return command < 0 ? -1 : command;
}

int signal_and_wait(xfer_side side, xfermem* xf, pid_t pid, int signal)
{
    kill(pid, signal);
    return wait_command(side, xf);
}

int ring_write(xfermem* xf, const unsigned char* bytes, size_t count, size_t wake_level,
               const volatile sig_atomic_t* interrupt)
{
    if (count == 0 || !bytes) return 0;
    for (;;) {
        if (ring_free(xf) >= count) {
            const size_t size = size_t(xf->size);
            const size_t at = size_t(xf->write_pos.load());
            const size_t first = std::min(count, size - at);
            unsigned char* ring = ring_data(xf);
            std::memcpy(ring + at, bytes, first);
            if (first < count) std::memcpy(ring, bytes + first, count - first);
            xf->write_pos = int32_t((at + count) % size);
            if (ring_used(xf) >= wake_level && notice_once(xf) && send_command(xf->writer_socket, XFER_DATA) < 0)
                return 1;
            return 0;
        }
        if (interrupt && *interrupt) return 2;
        // The reader wakes the writer when it has played the ring out or
        // after a while; looking again now and then also finds the room that
        // a device write left while the next one blocks, and ends the wait
        // on an interrupt at once.
        const int command = wait_command_for(XF_WRITER, xf, room_recheck_ms);
        if (command < 0 || command == XFER_TERMINATE) {
            PLAYER_ERROR("failed to wait for free space\n");
            return 1;
        }
    }
}

}  // namespace player
