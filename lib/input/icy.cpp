// ICY metadata: an HTTP audio stream asked for in-stream metadata carries,
// after every `interval` audio bytes, one length byte L and 16 * L bytes of
// text. The bulk read here hands only the audio on to the frame parser and
// queues each text with the audio offset it belongs to; a buffered reader
// reads ahead of the decoder, so a text is handed to the caller only once
// the decoder has read that far (sonivo_meta_flags, sonivo_get_icy).
#include <sonivo/sonivo.h>

#include <cstdlib>

#include "diag.h"
#include "handle.h"
#include "icy.h"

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

// One raw read, counted in the input position unless the chain keeps positions.
ptrdiff_t counted_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    const ptrdiff_t r = h->rd.raw_read(h, buf, size_t(count));
    if (r > 0 && !(h->rd.flags & RD_BUFFERED)) h->rd.input_position += r;
    return r;
}

// Reads exactly `count` bytes: true, or false when the input ends or fails.
bool read_exactly(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = counted_read(h, buf + got, count - got);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// The audio before the next block boundary, when the whole rest of the
// request lies before it: the bytes read, or -1.
ptrdiff_t read_audio_run(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = counted_read(h, buf + got, count - got);
        if (r < 0) {
            SV_ERROR(h, "reading the rest of %li\n", long(count));
            return -1;
        }
        if (r == 0) break;
        got += r;
    }
    h->icy.countdown -= got;
    h->icy.audio_read += got;
    return got;
}

// Reads one metadata block after its length byte: 1 when done, 0 at the end
// of input before the length byte, -1 on error.
int read_metadata_block(Handle* h)
{
    unsigned char length = 0;
    const ptrdiff_t r = counted_read(h, &length, 1);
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
            for (int i = 0; i < length; ++i)
                if (!read_exactly(h, discard, 16)) {
                    SV_ERROR(h, "reading icy-meta\n");
                    return -1;
                }
        } else {
            if (!read_exactly(h, reinterpret_cast<unsigned char*>(text), size)) {
                std::free(text);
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
    ptrdiff_t n = 0;
    while (n < count) {
        if (h->icy.countdown >= count - n) {
            const ptrdiff_t got = read_audio_run(h, buf + n, count - n);
            if (got < 0) return -1;
            n += got;
            return n;  // all asked for, or the input ended
        }
        if (h->icy.countdown > 0) {
            const ptrdiff_t r = counted_read(h, buf + n, ptrdiff_t(h->icy.countdown));
            if (r == 0) return n;
            if (r < 0) {
                SV_ERROR(h, "icy boundary read\n");
                return -1;
            }
            n += r;
            h->icy.countdown -= r;
            h->icy.audio_read += r;
            if (h->icy.countdown > 0) continue;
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
