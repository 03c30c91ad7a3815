// Input readers: every byte the decoder consumes comes through one of the
// operation tables here. Variants exist for descriptors and caller I/O
// handles (seekable or not), for such input carrying ICY metadata, for
// unseekable input read through a look-back buffer chain, and for data the
// caller pushes into memory (feed mode). The closed reader stands in while no
// stream is open. The public open and push calls live here too.
#include "readers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "diag.h"
#include "index.h"
#include "tag_blocks.h"
#include "chain.h"
#include "icy.h"

namespace sonivo {

namespace {

constexpr int64_t id3v1_size = 128;
// Forward skips on unseekable input read and discard pieces of this size.
constexpr ptrdiff_t skip_piece = 1024;
// The buffered readers pull input into the chain in pieces of this size.
constexpr ptrdiff_t buffer_piece = 4096;
// Internal reads of a descriptor fetch blocks of this size.
constexpr size_t read_ahead_size = 64 * 1024;

bool has_flag(const Handle* h, int flag) { return (h->rd.flags & flag) != 0; }

// ---------------------------------------------------------------------------
// Raw reads: one read call of at most `count` bytes.

ptrdiff_t plain_read(Handle* h, void* buf, size_t count)
{
    if (has_flag(h, RD_IO64)) return ptrdiff_t(h->rd.read64(h->rd.io_handle, buf, int64_t(count)));
    if (has_flag(h, RD_IO_HANDLE)) return h->rd.handle_read ? h->rd.handle_read(h->rd.io_handle, buf, count) : -1;
    return h->rd.effective_read(h->rd.fd, buf, count);
}

// Waits for the descriptor to become readable, at most the timeout.
// poll instead of select: it has no limit on the descriptor's number.
ptrdiff_t timeout_read(Handle* h, void* buf, size_t count)
{
    pollfd watch{h->rd.fd, POLLIN, 0};
    const long seconds = std::min<long>(h->rd.timeout, INT_MAX / 1000);
    if (poll(&watch, 1, int(seconds * 1000)) > 0) return ::read(h->rd.fd, buf, count);
    SV_ERROR(h, "stream timed out\n");
    return -1;
}

// Serves raw reads from the read-ahead block, refilling it with one large
// read of the underlying source when it is used up. A read of a block or
// more goes straight into the caller's buffer.
ptrdiff_t read_ahead(Handle* h, void* buf, size_t count)
{
    ReadAhead& ra = h->rd.ahead;
    if (ra.pos == ra.fill) {
        const bool direct = count >= read_ahead_size;
        unsigned char* into = direct ? static_cast<unsigned char*>(buf) : ra.data.get();
        const ptrdiff_t got = ra.source(h, into, direct ? count : read_ahead_size);
        if (got <= 0) return got;
        if (ra.start >= 0) ra.start += int64_t(ra.fill) + (direct ? got : 0);
        ra.pos = ra.fill = 0;
        if (direct) return got;
        ra.fill = size_t(got);
    }
    const size_t n = std::min(count, ra.fill - ra.pos);
    std::memcpy(buf, ra.data.get() + ra.pos, n);
    ra.pos += n;
    return ptrdiff_t(n);
}

// The read-ahead state after the descriptor moved to `now`.
void restart_read_ahead(ReadAhead& ra, int64_t now)
{
    ra.pos = ra.fill = 0;
    ra.start = now;
}

// Seeks of a descriptor that is read ahead, in the input's own offsets: a
// target inside the block only moves the read position; otherwise the
// descriptor goes to the target and the block is dropped (and kept when
// the descriptor cannot seek).
off_t read_ahead_seek(Handle* h, off_t offset, int whence)
{
    ReadAhead& ra = h->rd.ahead;
    if (whence != SEEK_END && ra.start >= 0) {
        int64_t target = offset;
        if (whence == SEEK_CUR && __builtin_add_overflow(ra.start + int64_t(ra.pos), int64_t(offset), &target))
            return -1;
        if (target >= ra.start && target - ra.start <= int64_t(ra.fill)) {
            ra.pos = size_t(target - ra.start);
            return off_t(target);
        }
        offset = off_t(target);
        whence = SEEK_SET;
    } else if (whence == SEEK_CUR) {
        offset -= off_t(ra.fill - ra.pos);
    }
    const off_t now = ::lseek(h->rd.fd, offset, whence);
    if (now >= 0) restart_read_ahead(ra, now);
    return now;
}

// ---------------------------------------------------------------------------
// Effective seeks.

off_t descriptor_seek(Handle* h, off_t offset, int whence)
{
    if (h->rd.caller_seek) return h->rd.caller_seek(h->rd.fd, offset, whence);
    return ::lseek(h->rd.fd, offset, whence);
}

// The 64-bit callbacks: no seek function, no seeking; the position and the
// end come from the tell and length functions when given.
int64_t io64_seek(const ReaderState& rd, int64_t offset, int whence)
{
    if (!rd.seek64) return -1;
    const bool from_here = whence == SEEK_CUR && rd.tell64;
    const bool from_end = whence == SEEK_END && rd.length64;
    if (!from_here && !from_end) return rd.seek64(rd.io_handle, offset, whence);
    const int64_t base = from_here ? rd.tell64(rd.io_handle) : rd.length64(rd.io_handle);
    if (from_here && offset == 0) return base;
    int64_t target = 0;
    if (base < 0 || __builtin_add_overflow(base, offset, &target)) return -1;
    return rd.seek64(rd.io_handle, target, SEEK_SET);
}

off_t io_handle_seek(Handle* h, off_t offset, int whence)
{
    if (has_flag(h, RD_IO64)) return off_t(io64_seek(h->rd, int64_t(offset), whence));
    return h->rd.handle_seek ? h->rd.handle_seek(h->rd.io_handle, offset, whence) : -1;
}

// ICY streams interleave metadata with the audio: byte offsets of the audio
// do not match offsets in the input, so they are never sought in.
off_t refused_seek(Handle*, off_t, int) { return -1; }

// ---------------------------------------------------------------------------
// Operations shared by all variants.

int header_read(Handle* h, uint32_t* word)
{
    unsigned char b[4];
    const ptrdiff_t got = h->reader->bulk_read(h, b, 4);
    if (got < 0) return int(got);
    if (got < 4) return 0;
    *word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return 1;
}

int header_shift(Handle* h, uint32_t* word)
{
    unsigned char b = 0;
    const ptrdiff_t got = h->reader->bulk_read(h, &b, 1);
    if (got < 0) return int(got);
    if (got == 0) return 0;
    *word = (*word << 8) | b;
    return 1;
}

// A short body means the frame is incomplete: more input may complete it
// in feed mode, and at the end of a file the caller drops the frame.
int read_frame_body(Handle* h, unsigned char* buf, int count)
{
    const ptrdiff_t got = h->reader->bulk_read(h, buf, count);
    if (got == count) return count;
    return got < 0 && got != SONIVO_MSG_NEED_MORE ? int(got) : SONIVO_MSG_NEED_MORE;
}

int64_t stream_tell(Handle* h)
{
    ReaderState& rd = h->rd;
    if (rd.flags & RD_BUFFERED) rd.input_position = rd.chain.fileoff + int64_t(rd.chain.pos);
    return rd.input_position;
}

void stream_rewind(Handle* h)
{
    ReaderState& rd = h->rd;
    if (rd.flags & RD_CAN_SEEK) {
        off_t start = rd.effective_seek(h, 0, SEEK_SET);
        if (start < 0) {
            h->err = SONIVO_ERR_LSEEK;
            start = -1;
        }
        rd.input_position = start;
        rd.chain.fileoff = start;
    }
    if (rd.flags & RD_BUFFERED) {
        rd.chain.pos = 0;
        rd.chain.firstpos = 0;
        rd.input_position = rd.chain.fileoff;
    }
}

void stream_close(Handle* h)
{
    ReaderState& rd = h->rd;
    // A caller's descriptor is left just after the bytes the decoder took.
    ReadAhead& ra = rd.ahead;
    if (rd.raw_read == read_ahead && !(rd.flags & RD_OWN_DESCRIPTOR) && (rd.flags & RD_CAN_SEEK) && ra.fill > ra.pos)
        ::lseek(rd.fd, -off_t(ra.fill - ra.pos), SEEK_CUR);
    restart_read_ahead(ra, -1);
    if ((rd.flags & RD_OWN_DESCRIPTOR) && rd.fd >= 0) ::close(rd.fd);
    if (rd.flags & RD_BUFFERED) {
        chain_reset(rd.chain);
        chain_fill_pool(rd.chain);
    }
    if ((rd.flags & RD_IO64) && rd.cleanup64)
        rd.cleanup64(rd.io_handle);
    else if ((rd.flags & RD_IO_HANDLE) && !(rd.flags & RD_IO64) && rd.handle_cleanup)
        rd.handle_cleanup(rd.io_handle);
    rd.io_handle = nullptr;
    rd.fd = -1;
    rd.flags = 0;
}

// ---------------------------------------------------------------------------
// Stream skip, back and frame seek (all stream variants).

int64_t skip_back_in_chain(Handle* h, uint64_t count)
{
    BufferChain& bc = h->rd.chain;
    if (has_flag(h, RD_BUFFERED) && bc.pos >= count) {
        bc.pos -= size_t(count);
        return h->reader->tell(h);
    }
    return fail(h->err, SONIVO_ERR_NO_SEEK);
}

int64_t skip_by_reading(Handle* h, int64_t count)
{
    unsigned char discard[skip_piece];
    while (count > 0) {
        const ptrdiff_t got = h->reader->bulk_read(h, discard, ptrdiff_t(std::min<int64_t>(count, skip_piece)));
        if (got < 0) return got;
        if (got == 0) break;
        count -= got;
    }
    return h->reader->tell(h);
}

int64_t stream_skip(Handle* h, int64_t count)
{
    ReaderState& rd = h->rd;
    if (rd.flags & RD_CAN_SEEK) {
        const off_t now = rd.effective_seek(h, off_t(count), SEEK_CUR);
        if (now < 0) {
            return fail(h->err, SONIVO_ERR_LSEEK);
        }
        return rd.input_position = now;
    }
    if (count < 0) return skip_back_in_chain(h, uint64_t(0) - uint64_t(count));
    return skip_by_reading(h, count);
}

int stream_back(Handle* h, int64_t count)
{
    int64_t target = 0;
    if (count == INT64_MIN || __builtin_sub_overflow(h->reader->tell(h), count, &target) || target < 0) return -1;
    return h->reader->skip_bytes(h, -count) == target ? 0 : -1;
}

// Goes back or ahead to the indexed frame at or before `frame` when the
// stream is not already between it and `frame`; the frames up to `frame`
// are then read by the caller (positions unit), which owns the frame walk.
int stream_seek_frame(Handle* h, int64_t frame)
{
    if (!has_flag(h, RD_CAN_SEEK) && frame < h->frame_number) {
        return fail(h->err, SONIVO_ERR_NO_SEEK);
    }
    int64_t indexed_frame = 0;
    const int64_t offset = look_up_frame(h, frame, &indexed_frame);
    if (h->frame_number >= frame || h->frame_number < indexed_frame) {
        if (h->reader->skip_bytes(h, offset - h->reader->tell(h)) != offset) return -1;
        h->frame_number = indexed_frame - 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Buffered reading over the underlying bulk read (unseekable input that the
// parser must be able to go back in).

// Reads at least `wanted` more bytes into the chain, fewer at end of input.
int fill_chain(Handle* h, size_t wanted)
{
    unsigned char piece[buffer_piece];
    size_t added = 0;
    while (added < wanted) {
        const ptrdiff_t got = h->rd.underlying_read(h, piece, buffer_piece);
        if (got < 0) {
            SV_ERROR(h, "buffer reading\n");
            return -1;
        }
        if (got > 0) {
            const int r = chain_append(h->rd.chain, piece, size_t(got));
            if (r != 0) {
                SV_ERROR(h, "unable to add to chain, return: %i\n", r);
                return -1;
            }
        }
        added += size_t(got);
        if (got < buffer_piece) {
            SV_NOTE(h, 2, "Note: Input data end.\n");
            break;
        }
    }
    return 0;
}

ptrdiff_t buffered_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    BufferChain& bc = h->rd.chain;
    if (count < 0) return -1;
    if (chain_unread(bc) < size_t(count)) {
        if (fill_chain(h, size_t(count) - chain_unread(bc)) != 0) return -1;
        count = std::min(count, ptrdiff_t(chain_unread(bc)));
    }
    const ptrdiff_t got = chain_give(bc, buf, size_t(count));
    if (got != count) {
        SV_ERROR(h, "gotcount != count\n");
        return -1;
    }
    return got;
}

void chain_forget_op(Handle* h)
{
    BufferChain& bc = h->rd.chain;
    chain_forget(bc);
    h->rd.input_position = bc.fileoff + int64_t(bc.pos);
}

// ---------------------------------------------------------------------------
// Feed reader: the chain holds what the caller pushed.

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

ptrdiff_t feed_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    if (count < 0) return -1;
    const ptrdiff_t got = chain_give(h->rd.chain, buf, size_t(count));
    if (got >= 0 && got != count) return -1;
    return got;
}

int64_t feed_skip(Handle* h, int64_t count)
{
    BufferChain& bc = h->rd.chain;
    if (count < 0) return -1;
    if (uint64_t(count) > chain_unread(bc)) {
        bc.pos = bc.firstpos;
        return SONIVO_MSG_NEED_MORE;
    }
    bc.pos += size_t(count);
    return bc.fileoff + int64_t(bc.pos);
}

int feed_back(Handle* h, int64_t count)
{
    BufferChain& bc = h->rd.chain;
    if (count >= 0) {
        if (uint64_t(count) > bc.pos) return -1;
        bc.pos -= size_t(count);
        return 0;
    }
    if (count == INT64_MIN) return -1;
    return feed_skip(h, -count) >= 0 ? 0 : -1;
}

// Feed input is positioned by the caller (the feed seek), never here.
int feed_seek_frame(Handle* h, int64_t) { return fail(h->err, SONIVO_ERR_NO_SEEK); }

// ---------------------------------------------------------------------------
// Init: stream init (all stream variants) and feed init.

void use_plain_io(Handle* h)
{
    ReaderState& rd = h->rd;
    rd.raw_read = plain_read;
    rd.timeout = 0;
    rd.effective_read = rd.caller_read ? rd.caller_read : ::read;
    if (h->p.icy_interval > 0)
        rd.effective_seek = refused_seek;
    else if (rd.flags & RD_IO_HANDLE)
        rd.effective_seek = io_handle_seek;
    else
        rd.effective_seek = descriptor_seek;
}

// Timeouts need the descriptor itself: a caller's read function (on a
// descriptor or an I/O handle) would bypass the wait.
int enable_timeout(Handle* h)
{
    ReaderState& rd = h->rd;
    if (rd.caller_read || (rd.flags & RD_IO_HANDLE)) {
        SV_ERROR(h, "Timeout reading does not work with user-provided read function. Implement it yourself!\n");
        return fail(h->err, SONIVO_ERR_NO_TIMEOUT);
    }
    const int status = fcntl(rd.fd, F_GETFL);
    if (status < 0 || fcntl(rd.fd, F_SETFL, status | O_NONBLOCK) < 0) {
        return fail(h->err, SONIVO_ERR_FILE_ACCESS);
    }
    rd.raw_read = timeout_read;
    rd.timeout = h->p.timeout;
    rd.flags |= RD_NONBLOCKING;
    return 0;
}

// Internal reads of a descriptor (with neither a read nor a seek function
// of the caller's) go through the read-ahead block; without memory for
// the block they stay direct.
void use_read_ahead(Handle* h)
{
    ReaderState& rd = h->rd;
    if (rd.caller_read || rd.caller_seek || (rd.flags & RD_IO_HANDLE)) return;
    ReadAhead& ra = rd.ahead;
    if (!ra.data) ra.data.reset(new (std::nothrow) unsigned char[read_ahead_size]);
    if (!ra.data) return;
    restart_read_ahead(ra, -1);
    ra.source = rd.raw_read;
    rd.raw_read = read_ahead;
    if (rd.effective_seek == descriptor_seek) rd.effective_seek = read_ahead_seek;
}

// Reads the last 128 bytes into the ID3v1 buffer: 1 when they are a tag,
// 0 when not, -1 when the input failed to seek or read.
int read_trailing_tag(Handle* h, int64_t end)
{
    if (h->rd.effective_seek(h, off_t(end - id3v1_size), SEEK_SET) < 0) return -1;
    const ptrdiff_t got = h->reader->bulk_read(h, h->id3v1, id3v1_size);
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
    const off_t end = rd.effective_seek(h, 0, SEEK_END);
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
    if (rd.effective_seek(h, 0, SEEK_SET) < 0 || found < 0) return -1;
    rd.input_end = end;
    return length > 0 ? length : -1;
}

void switch_to_buffered(Handle* h)
{
    ReaderState& rd = h->rd;
    const bool icy = h->reader == &icy_stream_reader || h->reader == &buffered_icy_stream_reader;
    h->reader = icy ? &buffered_icy_stream_reader : &buffered_stream_reader;
    rd.underlying_read = icy ? icy_bulk_read : plain_bulk_read;
    chain_reset(rd.chain);
    rd.input_length = 0;
    rd.flags |= RD_BUFFERED;
}

int stream_init(Handle* h)
{
    ReaderState& rd = h->rd;
    use_plain_io(h);
    if (h->p.timeout > 0 && enable_timeout(h) != 0) return -1;
    use_read_ahead(h);

    bool tag = false;
    const int64_t length = find_input_length(h, &tag);
    rd.input_position = 0;
    if (length > 0) {
        rd.input_length = length;
        rd.flags |= RD_CAN_SEEK;
        if (tag) {
            rd.flags |= RD_TRAILING_TAG;
            h->meta_flags |= META_NEW_ID3;
        }
        return 0;
    }
    rd.input_length = -1;
    if (h->p.flags & SONIVO_BUFFER_UNSEEKABLE) switch_to_buffered(h);
    return 0;
}

int feed_init(Handle* h)
{
    ReaderState& rd = h->rd;
    chain_reset(rd.chain);
    if (chain_fill_pool(rd.chain) != 0) {
        return fail(h->err, SONIVO_ERR_MEMORY);
    }
    rd.input_length = 0;
    rd.input_position = 0;
    rd.input_end = rd.blocks_start = rd.blocks_end = -1;
    rd.flags |= RD_BUFFERED;
    return 0;
}

// ---------------------------------------------------------------------------
// Closed reader.

int closed_init(Handle* h) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
void closed_close(Handle*) {}
ptrdiff_t closed_bulk_read(Handle* h, unsigned char*, ptrdiff_t) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int closed_header(Handle* h, uint32_t*) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int64_t closed_skip(Handle* h, int64_t) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int closed_body(Handle* h, unsigned char*, int) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int closed_back(Handle* h, int64_t) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int closed_seek_frame(Handle* h, int64_t) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
int64_t closed_tell(Handle* h) { return fail(h->err, SONIVO_ERR_NO_STREAM); }
void closed_rewind(Handle*) {}

// ---------------------------------------------------------------------------
// Opening.

// Selects the stream or ICY stream reader for a descriptor or I/O handle
// and runs its init.
int open_stream(Handle* h, int fd, void* io, int flags)
{
    ReaderState& rd = h->rd;
    rd.fd = fd;
    rd.io_handle = io;
    rd.flags = flags;
    rd.input_length = -1;
    rd.input_position = 0;
    if (h->p.icy_interval > 0) {
        h->reader = &icy_stream_reader;
        icy_stream_start(h);
    } else {
        h->reader = &stream_reader;
    }
    return h->reader->init(h) == 0 ? SONIVO_SUCCESS : SONIVO_FAILURE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operation tables.

const ReaderOps closed_reader = {
    .init = closed_init,
    .close = closed_close,
    .bulk_read = closed_bulk_read,
    .header_read = closed_header,
    .header_shift = closed_header,
    .skip_bytes = closed_skip,
    .read_frame_body = closed_body,
    .back_bytes = closed_back,
    .seek_frame = closed_seek_frame,
    .tell = closed_tell,
    .rewind = closed_rewind,
    .forget = nullptr,
};

namespace {

using BulkReadFn = ptrdiff_t (*)(Handle*, unsigned char* buf, ptrdiff_t count);

// The operations of a stream reader on a descriptor or I/O handle: the
// variants differ only in their bulk read and in whether a buffer chain
// forgets what the parser has passed.
constexpr ReaderOps stream_operations(BulkReadFn bulk_read, void (*forget)(Handle*))
{
    return {
        .init = stream_init,
        .close = stream_close,
        .bulk_read = bulk_read,
        .header_read = header_read,
        .header_shift = header_shift,
        .skip_bytes = stream_skip,
        .read_frame_body = read_frame_body,
        .back_bytes = stream_back,
        .seek_frame = stream_seek_frame,
        .tell = stream_tell,
        .rewind = stream_rewind,
        .forget = forget,
    };
}

// Fed input: the stream operations over the chain the caller fills, which
// cannot seek and whose skips and steps back stay inside what was pushed.
constexpr ReaderOps feed_operations()
{
    ReaderOps ops = stream_operations(feed_read, chain_forget_op);
    ops.init = feed_init;
    ops.skip_bytes = feed_skip;
    ops.back_bytes = feed_back;
    ops.seek_frame = feed_seek_frame;
    return ops;
}

}  // namespace

constinit const ReaderOps stream_reader = stream_operations(plain_bulk_read, nullptr);
constinit const ReaderOps icy_stream_reader = stream_operations(icy_bulk_read, nullptr);
constinit const ReaderOps feed_reader = feed_operations();
// Two tables with the same operations: which one a stream has says whether
// its underlying read strips ICY metadata when the stream is set up again.
constinit const ReaderOps buffered_stream_reader = stream_operations(buffered_read, chain_forget_op);
constinit const ReaderOps buffered_icy_stream_reader = stream_operations(buffered_read, chain_forget_op);

ptrdiff_t plain_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    ReaderState& rd = h->rd;
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = rd.raw_read(h, buf + got, size_t(count - got));
        if (r < 0) return -1;
        if (r == 0) break;
        if (!(rd.flags & RD_BUFFERED)) rd.input_position += r;
        got += r;
    }
    return got;
}

int reader_open_path(Handle* h, const char* path)
{
    if (!path) {
        return fail(h->err, SONIVO_ERR_NULL_POINTER);
    }
    const int fd = ::open(path, O_RDONLY, 0666);
    if (fd < 0) {
        const int cause = errno;
        SV_FAIL(h, SONIVO_ERR_FILE_ACCESS, "Cannot open file %s: %s\n", path, std::strerror(cause));
        diag_keep_detail(h->error_detail, h->err, cause);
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
    h->reader = &feed_reader;
    h->rd.fd = -1;
    h->rd.io_handle = nullptr;
    h->rd.flags = 0;
    return feed_reader.init(h) == 0 ? SONIVO_SUCCESS : SONIVO_FAILURE;
}

int64_t look_up_frame(Handle* h, int64_t frame, int64_t* found_frame)
{
    const SeekGuessFacts facts{h->track_frames, h->rd.input_length, h->info_extras.xing_toc,
                               &h->info_extras, h->mean_framesize,  h->audio_start};
    const FrameSpot spot = index_lookup(h->index, frame, (h->p.flags & SONIVO_APPROX_SEEK) != 0, facts);
    switch (spot.kind) {
    case SpotKind::indexed: h->state_flags |= STATE_ACCURATE; break;
    case SpotKind::guessed:
        h->state_flags &= ~STATE_ACCURATE;
        h->silent_resync = 1;
        break;
    case SpotKind::stream_start:
        h->fr.first_header = 0;
        h->fr.previous_header = 0;
        break;
    case SpotKind::audio_start: break;
    }
    *found_frame = spot.frame;
    return spot.offset;
}

namespace {

Handle* tag_input_handle(void* context) { return static_cast<Handle*>(context); }

ptrdiff_t tag_input_read(void* context, unsigned char* to, ptrdiff_t count)
{
    Handle* h = tag_input_handle(context);
    return h->reader->bulk_read(h, to, count);
}

int64_t tag_input_skip(void* context, int64_t count)
{
    Handle* h = tag_input_handle(context);
    return h->reader->skip_bytes(h, count);
}

int tag_input_back(void* context, int64_t count)
{
    Handle* h = tag_input_handle(context);
    return h->reader->back_bytes(h, count);
}

int64_t tag_input_seek(void* context, int64_t offset)
{
    Handle* h = tag_input_handle(context);
    return h->rd.effective_seek(h, off_t(offset), SEEK_SET);
}

int64_t tag_input_tell(void* context)
{
    Handle* h = tag_input_handle(context);
    return h->reader->tell(h);
}

}  // namespace

TagInput reader_tag_input(Handle* h)
{
    const bool seekable = h->rd.flags & RD_CAN_SEEK;
    return {h,
            tag_input_read,
            tag_input_skip,
            tag_input_back,
            tag_input_seek,
            tag_input_tell,
            seekable ? h->rd.input_end : -1,
            (h->rd.flags & (RD_CAN_SEEK | RD_BUFFERED)) != 0};
}

}  // namespace sonivo

using namespace sonivo;

extern "C" {

int sonivo_push_input(sonivo_handle* h, const void* data, size_t size)
{
    if (!h) return SONIVO_FAILURE;
    if (size == 0) return SONIVO_SUCCESS;
    if (!data) {
        return fail(h->err, SONIVO_ERR_NULL_BUFFER);
    }
    // The chain also backs the buffered stream readers: only feed it in feed mode.
    if (h->reader != &feed_reader) {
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

}  // extern "C"
