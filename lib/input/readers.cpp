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
#include "chain.h"
#include "icy.h"

namespace sonivo {

namespace {

// Forward skips on unseekable input read and discard pieces of this size.
constexpr ptrdiff_t skip_piece = 1024;
// The buffered readers pull input into the chain in pieces of this size.
constexpr ptrdiff_t buffer_piece = 4096;
// Input that keeps its bytes since the mark reads on, instead of seeking,
// over skips of up to this many bytes past them.
constexpr int64_t kept_skip_limit = 64 * 1024;
// Internal reads of a descriptor fetch blocks of this size.
constexpr size_t read_ahead_size = 64 * 1024;

bool has_flag(const ReaderIo& io, int flag) { return (io.rd.flags & flag) != 0; }

// The bytes kept since the mark no longer follow it once the input seeks.
void drop_kept(ReaderState& rd)
{
    rd.kept.clear();
    rd.replay = 0;
    rd.kept_whole = false;
}

// The input offset the next read of the read function gives: ahead of the
// position by the kept bytes not yet handed on again.
int64_t ahead_of_position(const ReaderState& rd) { return int64_t(rd.kept.size() - rd.replay); }

// Input without the chain keeps what it hands on since the mark, when it
// cannot seek or comes through the caller's read functions (which may
// block; a descriptor read here seeks back instead).
bool keeps_bytes(const ReaderState& rd)
{
    if (rd.flags & RD_BUFFERED) return false;
    return !(rd.flags & RD_CAN_SEEK) || (rd.flags & RD_IO_HANDLE) || rd.caller_read;
}

// ---------------------------------------------------------------------------
// Raw reads: one read call of at most `count` bytes.

// A read function that would block (EAGAIN, EWOULDBLOCK) gives read_blocked.
ptrdiff_t plain_read(ReaderIo& io, void* buf, size_t count)
{
    ptrdiff_t r = -1;
    errno = 0;  // a read function that fails without saying why is no wait
    if (has_flag(io, RD_IO64))
        r = ptrdiff_t(io.rd.read64(io.rd.io_handle, buf, int64_t(count)));
    else if (has_flag(io, RD_IO_HANDLE))
        r = io.rd.handle_read ? io.rd.handle_read(io.rd.io_handle, buf, count) : -1;
    else
        r = io.rd.effective_read(io.rd.fd, buf, count);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return read_blocked;
    return r;
}

// Waits for the descriptor to become readable, at most the timeout.
// poll instead of select: it has no limit on the descriptor's number.
ptrdiff_t timeout_read(ReaderIo& io, void* buf, size_t count)
{
    pollfd watch{io.rd.fd, POLLIN, 0};
    const long seconds = std::min<long>(io.rd.timeout, INT_MAX / 1000);
    if (poll(&watch, 1, int(seconds * 1000)) > 0) return ::read(io.rd.fd, buf, count);
    SV_ERROR(io, "stream timed out\n");
    return -1;
}

// Serves raw reads from the read-ahead block, refilling it with one large
// read of the underlying source when it is used up. A read of a block or
// more goes straight into the caller's buffer.
ptrdiff_t read_ahead(ReaderIo& io, void* buf, size_t count)
{
    ReadAhead& ra = io.rd.ahead;
    if (ra.pos == ra.fill) {
        const bool direct = count >= read_ahead_size;
        unsigned char* into = direct ? static_cast<unsigned char*>(buf) : ra.data.get();
        const ptrdiff_t got = ra.source(io, into, direct ? count : read_ahead_size);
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
off_t read_ahead_seek(ReaderState& rd, off_t offset, int whence)
{
    ReadAhead& ra = rd.ahead;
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
    const off_t now = ::lseek(rd.fd, offset, whence);
    if (now >= 0) restart_read_ahead(ra, now);
    return now;
}

// ---------------------------------------------------------------------------
// Effective seeks.

off_t descriptor_seek(ReaderState& rd, off_t offset, int whence)
{
    if (rd.caller_seek) return rd.caller_seek(rd.fd, offset, whence);
    return ::lseek(rd.fd, offset, whence);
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

off_t io_handle_seek(ReaderState& rd, off_t offset, int whence)
{
    if (rd.flags & RD_IO64) return off_t(io64_seek(rd, int64_t(offset), whence));
    return rd.handle_seek ? rd.handle_seek(rd.io_handle, offset, whence) : -1;
}

// ICY streams interleave metadata with the audio: byte offsets of the audio
// do not match offsets in the input, so they are never sought in.
off_t refused_seek(ReaderState&, off_t, int) { return -1; }

// ---------------------------------------------------------------------------
// Operations shared by all variants.

int header_read(ReaderIo& io, uint32_t* word)
{
    unsigned char b[4];
    const ptrdiff_t got = io.rd.ops->bulk_read(io, b, 4);
    if (got < 0) return int(got);
    if (got < 4) return 0;
    *word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return 1;
}

int header_shift(ReaderIo& io, uint32_t* word)
{
    unsigned char b = 0;
    const ptrdiff_t got = io.rd.ops->bulk_read(io, &b, 1);
    if (got < 0) return int(got);
    if (got == 0) return 0;
    *word = (*word << 8) | b;
    return 1;
}

// A short body means the frame is incomplete: more input may complete it
// in feed mode, and at the end of a file the caller drops the frame.
int read_frame_body(ReaderIo& io, unsigned char* buf, int count)
{
    const ptrdiff_t got = io.rd.ops->bulk_read(io, buf, count);
    if (got == count) return count;
    return got < 0 && got != SONIVO_MSG_NEED_MORE ? int(got) : SONIVO_MSG_NEED_MORE;
}

int64_t stream_tell(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    if (rd.flags & RD_BUFFERED) rd.input_position = rd.chain.fileoff + int64_t(rd.chain.pos);
    return rd.input_position;
}

void stream_rewind(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    if (rd.flags & RD_CAN_SEEK) {
        drop_kept(rd);
        off_t start = rd.effective_seek(rd, 0, SEEK_SET);
        if (start < 0) {
            io.error = SONIVO_ERR_LSEEK;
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

// A read that would block: the stream goes back to the mark, where the
// frame read that met it started, and the caller is told to call again.
ptrdiff_t back_to_mark(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    if ((rd.kept_whole && keeps_bytes(rd)) || !(rd.flags & RD_CAN_SEEK)) {
        rd.replay = 0;
        rd.input_position = rd.mark;
        return SONIVO_MSG_NEED_MORE;
    }
    drop_kept(rd);
    const off_t at = rd.effective_seek(rd, off_t(rd.mark), SEEK_SET);
    if (at < 0) {
        rd.blocked = false;
        return fail(io.error, SONIVO_ERR_LSEEK);
    }
    rd.input_position = at;
    rd.kept_whole = true;
    return SONIVO_MSG_NEED_MORE;
}

// The bulk read of stream readers that keep their bytes: those kept for
// reading again first, then the underlying read (plain or ICY).
// SONIVO_MSG_NEED_MORE when the read function would block. Out of line, so
// that the plain path of stream_bulk_read stays a few instructions.
[[gnu::noinline]] ptrdiff_t kept_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    ReaderState& rd = io.rd;
    ptrdiff_t got = 0;
    if (rd.replay < rd.kept.size()) {
        got = std::min<ptrdiff_t>(count, ptrdiff_t(rd.kept.size() - rd.replay));
        std::memcpy(buf, rd.kept.data() + rd.replay, size_t(got));
        rd.replay += size_t(got);
        rd.input_position += got;
        if (got == count) return got;
    }
    rd.blocked = false;
    const ptrdiff_t r = rd.underlying_read(io, buf + got, count - got);
    if (r < 0) return r;
    if (r > 0 && rd.kept_whole && keeps_bytes(rd)) {
        rd.kept.insert(rd.kept.end(), buf + got, buf + got + r);
        rd.replay = rd.kept.size();
    }
    if (rd.blocked) return back_to_mark(io);
    return got + r;
}

// Input that keeps nothing (a seekable descriptor) reads straight through.
ptrdiff_t stream_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    ReaderState& rd = io.rd;
    if (!rd.kept.empty() || keeps_bytes(rd)) return kept_bulk_read(io, buf, count);
    rd.blocked = false;
    const ptrdiff_t r = rd.underlying_read(io, buf, count);
    if (r < 0 || !rd.blocked) return r;
    return back_to_mark(io);
}

// The frame read passed the bytes before the read position: a read that
// would block comes back here, and what was kept before it is dropped.
void stream_forget(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    rd.mark = rd.input_position;
    if (rd.replay > 0) {
        rd.kept.erase(rd.kept.begin(), rd.kept.begin() + ptrdiff_t(rd.replay));
        rd.replay = 0;
    }
    rd.kept_whole = true;
}

void stream_close(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    rd.kept.clear();
    rd.replay = 0;
    rd.kept_whole = true;
    rd.blocked = false;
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

int64_t skip_back_in_chain(ReaderIo& io, uint64_t count)
{
    BufferChain& bc = io.rd.chain;
    if (has_flag(io, RD_BUFFERED) && bc.pos >= count) {
        bc.pos -= size_t(count);
        return io.rd.ops->tell(io);
    }
    return fail(io.error, SONIVO_ERR_NO_SEEK);
}

int64_t skip_by_reading(ReaderIo& io, int64_t count)
{
    unsigned char discard[skip_piece];
    while (count > 0) {
        const ptrdiff_t got = io.rd.ops->bulk_read(io, discard, ptrdiff_t(std::min<int64_t>(count, skip_piece)));
        if (got < 0) return got;
        if (got == 0) break;
        count -= got;
    }
    return io.rd.ops->tell(io);
}

// Moves inside the bytes kept since the mark, or reads on to a target a
// little past them, so that they stay whole: the new offset, a negative
// read result, or not_in_kept when the target lies elsewhere (the caller
// seeks).
constexpr int64_t not_in_kept = INT64_MIN;

int64_t skip_in_kept(ReaderIo& io, int64_t count)
{
    ReaderState& rd = io.rd;
    int64_t target = 0;
    if (!rd.kept_whole || !keeps_bytes(rd) || __builtin_add_overflow(rd.input_position, count, &target))
        return not_in_kept;
    const int64_t kept_end = rd.mark + int64_t(rd.kept.size());
    if (target >= rd.mark && target <= kept_end) {
        rd.replay = size_t(target - rd.mark);
        return rd.input_position = target;
    }
    if (target > kept_end && target - kept_end <= kept_skip_limit) return skip_by_reading(io, count);
    return not_in_kept;
}

int64_t stream_skip(ReaderIo& io, int64_t count)
{
    ReaderState& rd = io.rd;
    if (rd.flags & RD_CAN_SEEK) {
        if (const int64_t now = skip_in_kept(io, count); now != not_in_kept) return now;
        const int64_t ahead = ahead_of_position(rd);
        drop_kept(rd);
        const off_t now = rd.effective_seek(rd, off_t(count - ahead), SEEK_CUR);
        if (now < 0) {
            return fail(io.error, SONIVO_ERR_LSEEK);
        }
        return rd.input_position = now;
    }
    if (count < 0) return skip_back_in_chain(io, uint64_t(0) - uint64_t(count));
    return skip_by_reading(io, count);
}

int stream_back(ReaderIo& io, int64_t count)
{
    int64_t target = 0;
    if (count == INT64_MIN || __builtin_sub_overflow(io.rd.ops->tell(io), count, &target) || target < 0) return -1;
    return io.rd.ops->skip_bytes(io, -count) == target ? 0 : -1;
}

// A stream that cannot seek goes only ahead; the frame index lookup and the
// move are the caller's (positions unit), which owns the frame walk.
int stream_seek_allowed(ReaderIo& io, int64_t frame, int64_t frame_number)
{
    if (!has_flag(io, RD_CAN_SEEK) && frame < frame_number) return fail(io.error, SONIVO_ERR_NO_SEEK);
    return 0;
}

// ---------------------------------------------------------------------------
// Buffered reading over the underlying bulk read (unseekable input that the
// parser must be able to go back in).

// Reads at least `wanted` more bytes into the chain, fewer at end of input.
int fill_chain(ReaderIo& io, size_t wanted)
{
    unsigned char piece[buffer_piece];
    size_t added = 0;
    while (added < wanted) {
        io.rd.blocked = false;
        const ptrdiff_t got = io.rd.underlying_read(io, piece, buffer_piece);
        if (got < 0) {
            SV_ERROR(io, "buffer reading\n");
            return -1;
        }
        if (got > 0) {
            const int r = chain_append(io.rd.chain, piece, size_t(got));
            if (r != 0) {
                SV_ERROR(io, "unable to add to chain, return: %i\n", r);
                return -1;
            }
        }
        added += size_t(got);
        if (io.rd.blocked) break;
        if (got < buffer_piece) {
            SV_NOTE(io, 2, "Note: Input data end.\n");
            break;
        }
    }
    return 0;
}

ptrdiff_t buffered_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    BufferChain& bc = io.rd.chain;
    if (count < 0) return -1;
    if (chain_unread(bc) < size_t(count)) {
        if (fill_chain(io, size_t(count) - chain_unread(bc)) != 0) return -1;
        // A read function that would block: the frame read starts again
        // from the chain's first kept byte when the caller calls again.
        if (io.rd.blocked) {
            bc.pos = bc.firstpos;
            return SONIVO_MSG_NEED_MORE;
        }
        count = std::min(count, ptrdiff_t(chain_unread(bc)));
    }
    const ptrdiff_t got = chain_give(bc, buf, size_t(count));
    if (got != count) {
        SV_ERROR(io, "gotcount != count\n");
        return -1;
    }
    return got;
}

void chain_forget_op(ReaderIo& io)
{
    BufferChain& bc = io.rd.chain;
    chain_forget(bc);
    io.rd.input_position = bc.fileoff + int64_t(bc.pos);
}

// ---------------------------------------------------------------------------
// Feed reader: the chain holds what the caller pushed.

ptrdiff_t feed_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    if (count < 0) return -1;
    const ptrdiff_t got = chain_give(io.rd.chain, buf, size_t(count));
    if (got >= 0 && got != count) return -1;
    return got;
}

int64_t feed_skip(ReaderIo& io, int64_t count)
{
    BufferChain& bc = io.rd.chain;
    if (count < 0) return -1;
    if (uint64_t(count) > chain_unread(bc)) {
        bc.pos = bc.firstpos;
        return SONIVO_MSG_NEED_MORE;
    }
    bc.pos += size_t(count);
    return bc.fileoff + int64_t(bc.pos);
}

int feed_back(ReaderIo& io, int64_t count)
{
    BufferChain& bc = io.rd.chain;
    if (count >= 0) {
        if (uint64_t(count) > bc.pos) return -1;
        bc.pos -= size_t(count);
        return 0;
    }
    if (count == INT64_MIN) return -1;
    return feed_skip(io, -count) >= 0 ? 0 : -1;
}

// Feed input is positioned by the caller (the feed seek), never here.
int feed_seek_allowed(ReaderIo& io, int64_t, int64_t) { return fail(io.error, SONIVO_ERR_NO_SEEK); }

// ---------------------------------------------------------------------------
// Init: stream init (all stream variants) and feed init.

void use_plain_io(ReaderIo& io, bool icy)
{
    ReaderState& rd = io.rd;
    rd.raw_read = plain_read;
    rd.timeout = 0;
    rd.effective_read = rd.caller_read ? rd.caller_read : ::read;
    if (icy)
        rd.effective_seek = refused_seek;
    else if (rd.flags & RD_IO_HANDLE)
        rd.effective_seek = io_handle_seek;
    else
        rd.effective_seek = descriptor_seek;
}

// Timeouts need the descriptor itself: a caller's read function (on a
// descriptor or an I/O handle) would bypass the wait.
int enable_timeout(ReaderIo& io, long timeout)
{
    ReaderState& rd = io.rd;
    if (rd.caller_read || (rd.flags & RD_IO_HANDLE)) {
        SV_ERROR(io, "Timeout reading does not work with user-provided read function. Implement it yourself!\n");
        return fail(io.error, SONIVO_ERR_NO_TIMEOUT);
    }
    const int status = fcntl(rd.fd, F_GETFL);
    if (status < 0 || fcntl(rd.fd, F_SETFL, status | O_NONBLOCK) < 0) {
        return fail(io.error, SONIVO_ERR_FILE_ACCESS);
    }
    rd.raw_read = timeout_read;
    rd.timeout = timeout;
    rd.flags |= RD_NONBLOCKING;
    return 0;
}

// Internal reads of a descriptor (with neither a read nor a seek function
// of the caller's) go through the read-ahead block; without memory for
// the block they stay direct.
void use_read_ahead(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    if (rd.caller_read || rd.caller_seek || (rd.flags & RD_IO_HANDLE)) return;
    ReadAhead& ra = rd.ahead;
    if (!ra.data) ra.data.reset(new (std::nothrow) unsigned char[read_ahead_size]);
    if (!ra.data) return;
    restart_read_ahead(ra, -1);
    ra.source = rd.raw_read;
    rd.raw_read = read_ahead;
    if (rd.effective_seek == descriptor_seek) rd.effective_seek = read_ahead_seek;
}

void switch_to_buffered(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    const bool icy = rd.ops == &icy_stream_reader || rd.ops == &buffered_icy_stream_reader;
    rd.ops = icy ? &buffered_icy_stream_reader : &buffered_stream_reader;
    rd.underlying_read = icy ? icy_bulk_read : plain_bulk_read;
    chain_reset(rd.chain);
    rd.input_length = 0;
    rd.flags |= RD_BUFFERED;
}

// ---------------------------------------------------------------------------
// Closed reader.

void closed_close(ReaderIo&) {}
ptrdiff_t closed_bulk_read(ReaderIo& io, unsigned char*, ptrdiff_t) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int closed_header(ReaderIo& io, uint32_t*) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int64_t closed_skip(ReaderIo& io, int64_t) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int closed_body(ReaderIo& io, unsigned char*, int) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int closed_back(ReaderIo& io, int64_t) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int closed_seek_allowed(ReaderIo& io, int64_t, int64_t) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
int64_t closed_tell(ReaderIo& io) { return fail(io.error, SONIVO_ERR_NO_STREAM); }
void closed_rewind(ReaderIo&) {}

}  // namespace

// ---------------------------------------------------------------------------
// Operation tables.

const ReaderOps closed_reader = {
    .close = closed_close,
    .bulk_read = closed_bulk_read,
    .header_read = closed_header,
    .header_shift = closed_header,
    .skip_bytes = closed_skip,
    .read_frame_body = closed_body,
    .back_bytes = closed_back,
    .seek_allowed = closed_seek_allowed,
    .tell = closed_tell,
    .rewind = closed_rewind,
    .forget = nullptr,
};

namespace {

using BulkReadFn = ptrdiff_t (*)(ReaderIo&, unsigned char* buf, ptrdiff_t count);

// The operations of a stream reader on a descriptor or I/O handle: the
// variants differ only in their bulk read and in whether a buffer chain
// forgets what the parser has passed.
constexpr ReaderOps stream_operations(BulkReadFn bulk_read, void (*forget)(ReaderIo&))
{
    return {
        .close = stream_close,
        .bulk_read = bulk_read,
        .header_read = header_read,
        .header_shift = header_shift,
        .skip_bytes = stream_skip,
        .read_frame_body = read_frame_body,
        .back_bytes = stream_back,
        .seek_allowed = stream_seek_allowed,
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
    ops.skip_bytes = feed_skip;
    ops.back_bytes = feed_back;
    ops.seek_allowed = feed_seek_allowed;
    return ops;
}

}  // namespace

constinit const ReaderOps stream_reader = stream_operations(stream_bulk_read, stream_forget);
constinit const ReaderOps icy_stream_reader = stream_operations(stream_bulk_read, stream_forget);
constinit const ReaderOps feed_reader = feed_operations();
// Two tables with the same operations: which one a stream has says whether
// its underlying read strips ICY metadata when the stream is set up again.
constinit const ReaderOps buffered_stream_reader = stream_operations(buffered_read, chain_forget_op);
constinit const ReaderOps buffered_icy_stream_reader = stream_operations(buffered_read, chain_forget_op);

ptrdiff_t plain_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count)
{
    ReaderState& rd = io.rd;
    ptrdiff_t got = 0;
    while (got < count) {
        const ptrdiff_t r = rd.raw_read(io, buf + got, size_t(count - got));
        if (r == read_blocked) {
            rd.blocked = true;
            break;
        }
        if (r < 0) return -1;
        if (r == 0) break;
        if (!(rd.flags & RD_BUFFERED)) rd.input_position += r;
        got += r;
    }
    return got;
}

int reader_open_file(ReaderIo& io, const char* path, int* cause)
{
    *cause = 0;
    if (!path) return fail(io.error, SONIVO_ERR_NULL_POINTER);
    const int fd = ::open(path, O_RDONLY, 0666);
    if (fd < 0) {
        *cause = errno;
        return diag_fail(diag_context(io), io.error, SONIVO_ERR_FILE_ACCESS, SV_FILE, __LINE__,
                         "Cannot open file %s: %s\n", path, std::strerror(*cause));
    }
    return fd;
}

void reader_start_stream(ReaderIo& io, int fd, void* handle, int flags, bool icy)
{
    ReaderState& rd = io.rd;
    rd.fd = fd;
    rd.io_handle = handle;
    rd.flags = flags;
    rd.input_length = -1;
    rd.input_position = 0;
    rd.ops = icy ? &icy_stream_reader : &stream_reader;
    rd.underlying_read = icy ? icy_bulk_read : plain_bulk_read;
}

int reader_stream_setup(ReaderIo& io, long timeout)
{
    const bool icy = io.rd.ops == &icy_stream_reader || io.rd.ops == &buffered_icy_stream_reader;
    use_plain_io(io, icy);
    if (timeout > 0 && enable_timeout(io, timeout) != 0) return -1;
    use_read_ahead(io);
    return 0;
}

void reader_stream_settle(ReaderIo& io, int64_t length, bool trailing_tag, bool buffer_unseekable)
{
    ReaderState& rd = io.rd;
    rd.input_position = 0;
    // What the measure read is not kept: the input is back at its start.
    rd.kept.clear();
    rd.replay = 0;
    rd.kept_whole = true;
    rd.mark = 0;
    rd.blocked = false;
    if (length > 0) {
        rd.input_length = length;
        rd.flags |= RD_CAN_SEEK;
        if (trailing_tag) rd.flags |= RD_TRAILING_TAG;
        return;
    }
    rd.input_length = -1;
    if (buffer_unseekable) switch_to_buffered(io);
}

int reader_feed_setup(ReaderIo& io)
{
    ReaderState& rd = io.rd;
    rd.ops = &feed_reader;
    rd.fd = -1;
    rd.io_handle = nullptr;
    rd.flags = 0;
    chain_reset(rd.chain);
    if (chain_fill_pool(rd.chain) != 0) return fail(io.error, SONIVO_ERR_MEMORY);
    rd.input_length = 0;
    rd.input_position = 0;
    rd.input_end = rd.blocks_start = rd.blocks_end = -1;
    rd.flags |= RD_BUFFERED;
    return 0;
}

}  // namespace sonivo
