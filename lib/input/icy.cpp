// ICY metadata: an HTTP audio stream asked for in-stream metadata carries,
// after every `interval` audio bytes, one length byte L and 16 * L bytes of
// text. The bulk read here hands only the audio on to the frame parser and
// queues each text with the audio offset it belongs to; a buffered reader
// reads ahead of the decoder, so a text is handed to the caller only once
// the decoder has read that far (sonivo_meta_flags, sonivo_get_icy).
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "icy.h"
#include "readers.h"

namespace sonivo {

namespace {

// The audio bytes the decoder has taken: a buffered reader holds read-ahead
// in its chain, the plain one hands everything on at once.
int64_t audio_taken(const ReaderState& rd, const IcyState& icy)
{
    if (rd.flags & RD_BUFFERED) return rd.chain.fileoff + int64_t(rd.chain.pos);
    return icy.audio_read;
}

void drop_first_waiting(IcyState& icy)
{
    std::free(icy.queue[icy.queue_first].text);
    icy.queue[icy.queue_first] = {};
    icy.queue_first = (icy.queue_first + 1) % IcyState::queue_size;
    --icy.queue_count;
}

// Queues a text read at the current audio offset; a full queue (a caller
// that does not fetch the texts) loses its oldest one.
void queue_text(ReaderIo& io, char* text)
{
    IcyState& icy = io.icy;
    if (icy.queue_count == IcyState::queue_size) {
        SV_NOTE(io, 2, "Note: ICY text not fetched, dropped\n");
        drop_first_waiting(icy);
    }
    const int slot = (icy.queue_first + icy.queue_count) % IcyState::queue_size;
    icy.queue[slot] = {icy.audio_read, text};
    ++icy.queue_count;
}

// What counted_read gives when the reader switched to a new response: the
// bytes it read are held and the metadata count starts again.
constexpr ptrdiff_t restarted = -2;

void free_held(IcyState& icy)
{
    std::free(icy.held);
    icy.held = nullptr;
    icy.held_size = icy.held_used = 0;
}

// Keeps the first bytes of a new response for the reads after the restart:
// false when there is no memory for them.
bool hold_bytes(ReaderIo& io, const unsigned char* bytes, ptrdiff_t count)
{
    IcyState& icy = io.icy;
    free_held(icy);
    icy.held = static_cast<unsigned char*>(std::malloc(size_t(count)));
    if (!icy.held) {
        SV_ERROR(io, "no memory for the first %li bytes after an ICY restart\n", long(count));
        return false;
    }
    std::memcpy(icy.held, bytes, size_t(count));
    icy.held_size = count;
    return true;
}

void apply_restart(IcyState& icy)
{
    icy.restart_pending = false;
    icy.interval = icy.restart_interval;
    icy.countdown = icy.interval;
}

// One raw read (or the held bytes of a restart first), counted in the input
// position unless the chain keeps positions. `restarted` when the read
// function began a new response during the read: its bytes wait in the
// hold, to be read again under the new count.
ptrdiff_t counted_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    IcyState& icy = io.icy;
    ptrdiff_t r = 0;
    if (icy.held_used < icy.held_size) {
        r = ptrdiff_t(std::min<int64_t>(count, icy.held_size - icy.held_used));
        std::memcpy(buf, icy.held + icy.held_used, size_t(r));
        icy.held_used += r;
        if (icy.held_used == icy.held_size) free_held(icy);
    } else {
        r = io.rd.raw_read(io, buf, size_t(count));
        if (r == read_blocked) return r;
        if (icy.restart_pending) {
            apply_restart(icy);
            if (r > 0) return hold_bytes(io, buf, r) ? restarted : -1;
        }
    }
    if (r > 0 && !(io.rd.flags & RD_BUFFERED)) io.rd.input_position += r;
    return r;
}

// Reads exactly `count` bytes: 1, 0 when the input ends, -1 when it fails
// and `restarted` for a new response.
ptrdiff_t read_exactly(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = counted_read(io, buf + got, count - got);
        if (r == restarted) return r;
        if (r <= 0) return r < 0 ? -1 : 0;
        got += r;
    }
    return 1;
}

// What read_metadata_block gives when the read function would block before
// the length byte: nothing of the block is read yet.
constexpr int metadata_waits = 2;

// Reads one metadata block after its length byte: 1 when done (or left for
// a new response, whose count then runs), 0 at the end of input before the
// length byte, metadata_waits, -1 on error (a read that would block inside
// the text included).
int read_metadata_block(ReaderIo& io)
{
    unsigned char length = 0;
    const ptrdiff_t r = counted_read(io, &length, 1);
    if (r == restarted) return 1;
    if (r == read_blocked) return metadata_waits;
    if (r < 0) {
        SV_ERROR(io, "reading icy size\n");
        return -1;
    }
    if (r == 0) return 0;
    if (length > 0) {
        const ptrdiff_t size = 16 * ptrdiff_t(length);
        char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
        if (!text) {
            SV_ERROR(io, "cannot allocate memory for meta_buff (%lu bytes) ... trying to skip the metadata!\n",
                     static_cast<unsigned long>(size));
            unsigned char discard[16];
            for (int i = 0; i < length; ++i) {
                const ptrdiff_t got = read_exactly(io, discard, 16);
                if (got == restarted) return 1;
                if (got <= 0) {
                    SV_ERROR(io, "reading icy-meta\n");
                    return -1;
                }
            }
        } else {
            const ptrdiff_t got = read_exactly(io, reinterpret_cast<unsigned char*>(text), size);
            if (got <= 0) std::free(text);
            if (got == restarted) return 1;  // the cut block is dropped
            if (got <= 0) {
                SV_ERROR(io, "reading icy-meta\n");
                return -1;
            }
            text[size] = 0;
            queue_text(io, text);
        }
    }
    io.icy.countdown = io.icy.interval;
    return 1;
}

}  // namespace

void icy_stream_start(IcyState& icy, int64_t interval)
{
    icy.interval = interval;
    icy.countdown = icy.interval;
    icy.audio_read = 0;
    icy.restart_pending = false;
    free_held(icy);
}

void icy_hide_text(IcyState& icy)
{
    std::free(icy.text);
    icy.text = nullptr;
}

void icy_release(IcyState& icy)
{
    icy_hide_text(icy);
    while (icy.queue_count > 0) drop_first_waiting(icy);
    icy.queue_first = 0;
    icy.restart_pending = false;
    free_held(icy);
}

bool icy_deliver_due(IcyState& icy, const ReaderState& rd, bool caller_has_new)
{
    if (caller_has_new || icy.queue_count == 0) return false;
    IcyPending& next = icy.queue[icy.queue_first];
    if (next.offset >= audio_taken(rd, icy)) return false;
    std::free(icy.text);
    icy.text = next.text;
    next.text = nullptr;
    drop_first_waiting(icy);
    return true;
}

int icy_request_restart(IcyState& icy, const ReaderState& rd, int64_t interval, int& error)
{
    if (interval <= 0 || icy.interval <= 0 || !reader_strips_icy(rd)) return fail(error, SONIVO_ERR_BAD_VALUE);
    icy.restart_pending = true;
    icy.restart_interval = interval;
    return SONIVO_SUCCESS;
}

ptrdiff_t icy_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    if (io.rd.flags & RD_CAN_SEEK) {
        SV_ERROR(io, "sonivo programmer error: I don't do ICY on seekable streams.\n");
        return -1;
    }
    IcyState& icy = io.icy;
    ptrdiff_t n = 0;
    while (n < count) {
        if (icy.countdown > 0) {
            // Audio up to the next block boundary at most.
            const ptrdiff_t want = ptrdiff_t(std::min<int64_t>(count - n, icy.countdown));
            const ptrdiff_t r = counted_read(io, buf + n, want);
            if (r == restarted) continue;
            if (r == read_blocked) {
                io.rd.blocked = true;
                return n;
            }
            if (r < 0) {
                SV_ERROR(io, "icy boundary read\n");
                return -1;
            }
            if (r == 0) return n;  // the input ended
            n += r;
            icy.countdown -= r;
            icy.audio_read += r;
            continue;
        }
        const int block = read_metadata_block(io);
        if (block == metadata_waits) {
            io.rd.blocked = true;
            return n;
        }
        if (block < 0) return -1;
        if (block == 0) return n;
    }
    return n;
}

}  // namespace sonivo
