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
#include "handle.h"
#include "icy.h"
#include "readers.h"

namespace sonivo {

namespace {

// The audio bytes the decoder has taken: a buffered reader holds read-ahead
// in its chain, the plain one hands everything on at once.
int64_t audio_taken(const Handle* h)
{
    if (h->rd.flags & RD_BUFFERED) return h->rd.chain.fileoff + int64_t(h->rd.chain.pos);
    return h->icy.audio_read;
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
void queue_text(Handle* h, char* text)
{
    IcyState& icy = h->icy;
    if (icy.queue_count == IcyState::queue_size) {
        SV_NOTE(h, 2, "Note: ICY text not fetched, dropped\n");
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
bool hold_bytes(Handle* h, const unsigned char* bytes, ptrdiff_t count)
{
    IcyState& icy = h->icy;
    free_held(icy);
    icy.held = static_cast<unsigned char*>(std::malloc(size_t(count)));
    if (!icy.held) {
        SV_ERROR(h, "no memory for the first %li bytes after an ICY restart\n", long(count));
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
ptrdiff_t counted_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    IcyState& icy = h->icy;
    ptrdiff_t r = 0;
    if (icy.held_used < icy.held_size) {
        r = ptrdiff_t(std::min<int64_t>(count, icy.held_size - icy.held_used));
        std::memcpy(buf, icy.held + icy.held_used, size_t(r));
        icy.held_used += r;
        if (icy.held_used == icy.held_size) free_held(icy);
    } else {
        r = h->rd.raw_read(h, buf, size_t(count));
        if (icy.restart_pending) {
            apply_restart(icy);
            if (r > 0) return hold_bytes(h, buf, r) ? restarted : -1;
        }
    }
    if (r > 0 && !(h->rd.flags & RD_BUFFERED)) h->rd.input_position += r;
    return r;
}

// Reads exactly `count` bytes: 1, 0 when the input ends, -1 when it fails
// and `restarted` for a new response.
ptrdiff_t read_exactly(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = counted_read(h, buf + got, count - got);
        if (r == restarted) return r;
        if (r <= 0) return r < 0 ? -1 : 0;
        got += r;
    }
    return 1;
}

// Reads one metadata block after its length byte: 1 when done (or left for
// a new response, whose count then runs), 0 at the end of input before the
// length byte, -1 on error.
int read_metadata_block(Handle* h)
{
    unsigned char length = 0;
    const ptrdiff_t r = counted_read(h, &length, 1);
    if (r == restarted) return 1;
    if (r < 0) {
        SV_ERROR(h, "reading icy size\n");
        return -1;
    }
    if (r == 0) return 0;
    if (length > 0) {
        const ptrdiff_t size = 16 * ptrdiff_t(length);
        char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
        if (!text) {
            SV_ERROR(h, "cannot allocate memory for meta_buff (%lu bytes) ... trying to skip the metadata!\n",
                     static_cast<unsigned long>(size));
            unsigned char discard[16];
            for (int i = 0; i < length; ++i) {
                const ptrdiff_t got = read_exactly(h, discard, 16);
                if (got == restarted) return 1;
                if (got <= 0) {
                    SV_ERROR(h, "reading icy-meta\n");
                    return -1;
                }
            }
        } else {
            const ptrdiff_t got = read_exactly(h, reinterpret_cast<unsigned char*>(text), size);
            if (got <= 0) std::free(text);
            if (got == restarted) return 1;  // the cut block is dropped
            if (got <= 0) {
                SV_ERROR(h, "reading icy-meta\n");
                return -1;
            }
            text[size] = 0;
            queue_text(h, text);
        }
    }
    h->icy.countdown = h->icy.interval;
    return 1;
}

}  // namespace

void icy_stream_start(Handle* h)
{
    h->icy.interval = h->p.icy_interval;
    h->icy.countdown = h->icy.interval;
    h->icy.audio_read = 0;
    h->icy.restart_pending = false;
    free_held(h->icy);
}

void icy_hide_text(Handle* h)
{
    std::free(h->icy.text);
    h->icy.text = nullptr;
}

void icy_release(Handle* h)
{
    icy_hide_text(h);
    while (h->icy.queue_count > 0) drop_first_waiting(h->icy);
    h->icy.queue_first = 0;
    h->icy.restart_pending = false;
    free_held(h->icy);
}

void icy_deliver_due(Handle* h)
{
    IcyState& icy = h->icy;
    if ((h->meta_flags & META_NEW_ICY) || icy.queue_count == 0) return;
    IcyPending& next = icy.queue[icy.queue_first];
    if (next.offset >= audio_taken(h)) return;
    std::free(icy.text);
    icy.text = next.text;
    next.text = nullptr;
    drop_first_waiting(icy);
    h->meta_flags |= META_NEW_ICY;
}

ptrdiff_t icy_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    if (h->rd.flags & RD_CAN_SEEK) {
        SV_ERROR(h, "sonivo programmer error: I don't do ICY on seekable streams.\n");
        return -1;
    }
    IcyState& icy = h->icy;
    ptrdiff_t n = 0;
    while (n < count) {
        if (icy.countdown > 0) {
            // Audio up to the next block boundary at most.
            const ptrdiff_t want = ptrdiff_t(std::min<int64_t>(count - n, icy.countdown));
            const ptrdiff_t r = counted_read(h, buf + n, want);
            if (r == restarted) continue;
            if (r < 0) {
                SV_ERROR(h, "icy boundary read\n");
                return -1;
            }
            if (r == 0) return n;  // the input ended
            n += r;
            icy.countdown -= r;
            icy.audio_read += r;
            continue;
        }
        const int block = read_metadata_block(h);
        if (block < 0) return -1;
        if (block == 0) return n;
    }
    return n;
}

}  // namespace sonivo

using namespace sonivo;

extern "C" {

// Here rather than with the ID3 calls: a waiting ICY text that is due is
// made the caller's first.
int sonivo_meta_flags(sonivo_handle* h)
{
    if (!h) return 0;
    icy_deliver_due(h);
    return h->meta_flags;
}

int sonivo_icy_restart(sonivo_handle* h, long interval)
{
    if (!h) return SONIVO_FAILURE;
    if (interval <= 0 || h->icy.interval <= 0 ||
        (h->reader != &icy_stream_reader && h->reader != &buffered_icy_stream_reader)) {
        h->err = SONIVO_ERR_BAD_VALUE;
        return SONIVO_FAILURE;
    }
    h->icy.restart_pending = true;
    h->icy.restart_interval = interval;
    return SONIVO_SUCCESS;
}

int sonivo_get_icy(sonivo_handle* h, char** text)
{
    if (!h) return SONIVO_FAILURE;
    if (!text) {
        return fail(h->err, SONIVO_ERR_NULL_POINTER);
    }
    icy_deliver_due(h);
    *text = nullptr;
    if (h->meta_flags & (META_NEW_ICY | META_ICY)) {
        *text = h->icy.text;
        h->meta_flags = (h->meta_flags & ~(META_NEW_ICY | META_ICY)) | META_ICY;
    }
    return SONIVO_SUCCESS;
}

}  // extern "C"
