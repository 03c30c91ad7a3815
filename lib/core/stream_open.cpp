// Opening the handle's input: picks the reader for a path, descriptor,
// caller I/O handle or feed (readers unit), measures seekable input (its
// end, the ID3v1 tag and the APEv2/Lyrics3v2 blocks before it: tags units)
// and starts the ICY count. The push and ICY calls of the public interface
// are here too: they reach the reader and ICY state of the handle.
#include "stream_open.h"

#include <cstdio>
#include <cstring>

#include "diag.h"
#include "icy.h"
#include "readers.h"
#include "reading.h"
#include "tag_blocks.h"
#include "chain.h"
#include "frame_reading.h"

// The messages here are said as the readers unit's, the name callers have
// always seen them under (the message callback's unit, the printed prefix).
#undef SV_FILE
#define SV_FILE "readers.cpp"

namespace sonivo {

namespace {

constexpr int64_t id3v1_size = 128;

// Reads the last 128 bytes into the ID3v1 buffer: 1 when they are a tag,
// 0 when not, -1 when the input failed to seek or read.
int read_trailing_tag(Handle* h, int64_t end)
{
    if (h->rd.effective_seek(h->rd, off_t(end - id3v1_size), SEEK_SET) < 0) return -1;
    const ptrdiff_t got = reader_bulk_read(h, h->id3v1, id3v1_size);
    if (got < 0) return -1;
    if (got == id3v1_size && std::memcmp(h->id3v1, "TAG", 3) == 0) return 1;
    std::memset(h->id3v1, 0, sizeof h->id3v1);
    return 0;
}

// The length of the audio input, or -1 when the input cannot seek (or holds
// nothing but a tag). Leaves the input at its start. The APEv2 and
// Lyrics3v2 blocks before the ID3v1 tag (or at the end) are not audio
// either: their place is kept for the frame parser to pass over.
int64_t find_input_length(Handle* h, bool* tag)
{
    ReaderState& rd = h->rd;
    *tag = false;
    rd.input_end = rd.blocks_start = rd.blocks_end = -1;
    const off_t end = rd.effective_seek(rd, 0, SEEK_END);
    if (end < 0) return -1;
    int64_t length = end;
    // Shorter input cannot hold a tag; it is still seekable.
    const int found = end >= id3v1_size ? read_trailing_tag(h, end) : 0;
    if (found > 0) {
        *tag = true;
        length -= id3v1_size;
    }
    if (found >= 0) {
        const int64_t blocks = find_tag_blocks(reader_tag_input(h), h->rva, diag_context(h), length);
        if (blocks < length) {
            rd.blocks_start = blocks;
            rd.blocks_end = length;
            length = blocks;
        }
    }
    if (rd.effective_seek(rd, 0, SEEK_SET) < 0 || found < 0) return -1;
    rd.input_end = end;
    return length > 0 ? length : -1;
}

// Selects the stream or ICY stream reader for a descriptor or I/O handle,
// sets up its reads and measures the input.
int open_stream(Handle* h, int fd, void* handle, int flags)
{
    ReaderIo& io = reader_io(h);
    const bool icy = h->p.icy_interval > 0;
    reader_start_stream(io, fd, handle, flags, icy);
    if (icy) icy_stream_start(h->icy, h->p.icy_interval);
    if (reader_stream_setup(io, h->p.timeout) != 0) return SONIVO_FAILURE;
    bool tag = false;
    const int64_t length = find_input_length(h, &tag);
    reader_stream_settle(io, length, tag, h->p.flags & SONIVO_BUFFER_UNSEEKABLE);
    if (length > 0 && tag) h->meta_flags |= META_NEW_ID3;
    return SONIVO_SUCCESS;
}

}  // namespace

// Appends pushed input to the chain. Out of line, so that a push of a byte
// that fits into the last block runs without register saves.
[[gnu::noinline]] int push_to_chain(Handle* h, const unsigned char* data, size_t size)
{
    if (chain_append(h->rd.chain, data, size) != 0) {
        SV_ERROR(h, "Failed to add buffer, return: %i\n", -1);
        return SONIVO_FAILURE;
    }
    h->err = SONIVO_SUCCESS;
    return SONIVO_SUCCESS;
}

int reader_open_path(Handle* h, const char* path)
{
    ReaderIo& io = reader_io(h);
    int cause = 0;
    const int fd = reader_open_file(io, path, &cause);
    if (fd < 0) {
        if (cause) diag_keep_detail(h->error_detail, h->err, cause);
        return SONIVO_FAILURE;
    }
    return open_stream(h, fd, nullptr, RD_OWN_DESCRIPTOR);
}

// A negative descriptor is refused unless the caller's read function reads
// for it (it may not use the number at all).
int reader_open_descriptor(Handle* h, int fd)
{
    if (fd < 0 && !h->rd.caller_read) return fail(h->err, SONIVO_ERR_FILE_ACCESS);
    return open_stream(h, fd, nullptr, 0);
}

int reader_open_io_handle(Handle* h, void* io)
{
    if (!h->rd.handle_read) {
        return fail(h->err, SONIVO_ERR_NO_READER);
    }
    return open_stream(h, -1, io, RD_IO_HANDLE);
}

int reader_open_reader64(Handle* h, const Reader64& io)
{
    if (!io.read) return fail(h->err, SONIVO_ERR_NO_READER);
    ReaderState& rd = h->rd;
    rd.read64 = io.read;
    rd.seek64 = io.seek;
    rd.tell64 = io.tell;
    rd.length64 = io.length;
    rd.cleanup64 = io.cleanup;
    return open_stream(h, -1, io.user, RD_IO_HANDLE | RD_IO64);
}

int reader_open_feed(Handle* h)
{
    if (h->p.icy_interval > 0) {
        SV_ERROR(h, "Feed reader cannot do ICY parsing!\n");
        return SONIVO_FAILURE;
    }
    ReaderIo& io = reader_io(h);
    return reader_feed_setup(io) == 0 ? SONIVO_SUCCESS : SONIVO_FAILURE;
}

}  // namespace sonivo

using namespace sonivo;

namespace {

// A waiting ICY text that is due is made the caller's first.
void deliver_due_icy(Handle* h)
{
    if (icy_deliver_due(h->icy, h->rd, h->meta_flags & META_NEW_ICY)) h->meta_flags |= META_NEW_ICY;
}

}  // namespace

extern "C" {

int sonivo_push_input(sonivo_handle* h, const void* data, size_t size)
{
    if (!h) return SONIVO_FAILURE;
    if (size == 0) return SONIVO_SUCCESS;
    if (!data) {
        return fail(h->err, SONIVO_ERR_NULL_BUFFER);
    }
    // The chain also backs the buffered stream readers: only feed it in feed mode.
    if (!reader_is_feed(h->rd)) {
        return fail(h->err, SONIVO_ERR_NO_STREAM);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A byte pushed on its own goes straight into the room of the chain's last block.
    if (size == 1 && chain_append_byte(h->rd.chain, *bytes)) {
        h->err = SONIVO_SUCCESS;
        return SONIVO_SUCCESS;
    }
    return push_to_chain(h, bytes, size);
}

int sonivo_meta_flags(sonivo_handle* h)
{
    if (!h) return 0;
    deliver_due_icy(h);
    return h->meta_flags;
}

int sonivo_icy_restart(sonivo_handle* h, long interval)
{
    if (!h) return SONIVO_FAILURE;
    return icy_request_restart(h->icy, h->rd, interval, h->err);
}

int sonivo_get_icy(sonivo_handle* h, char** text)
{
    if (!h) return SONIVO_FAILURE;
    if (!text) {
        return fail(h->err, SONIVO_ERR_NULL_POINTER);
    }
    deliver_due_icy(h);
    *text = nullptr;
    if (h->meta_flags & (META_NEW_ICY | META_ICY)) {
        *text = h->icy.text;
        h->meta_flags = (h->meta_flags & ~(META_NEW_ICY | META_ICY)) | META_ICY;
    }
    return SONIVO_SUCCESS;
}

}  // extern "C"
