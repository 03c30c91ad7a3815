// The reader of the handle: its operations called on the handle's reader
// state, ICY state, messages and error code (the ReaderIo the input floor's
// readers work on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag.h"
#include "handle.h"

namespace sonivo {

inline ReaderIo reader_io(Handle* h) { return {h->rd, h->icy, diag_context(h), h->err}; }

inline ptrdiff_t reader_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->bulk_read(io, buf, count);
}
inline int reader_header_read(Handle* h, uint32_t* word)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->header_read(io, word);
}
inline int reader_header_shift(Handle* h, uint32_t* word)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->header_shift(io, word);
}
inline int64_t reader_skip(Handle* h, int64_t count)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->skip_bytes(io, count);
}
inline int reader_frame_body(Handle* h, unsigned char* buf, int count)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->read_frame_body(io, buf, count);
}
inline int reader_back(Handle* h, int64_t count)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->back_bytes(io, count);
}
inline int64_t reader_tell(Handle* h)
{
    ReaderIo io = reader_io(h);
    return h->rd.ops->tell(io);
}
inline void reader_rewind(Handle* h)
{
    ReaderIo io = reader_io(h);
    h->rd.ops->rewind(io);
}
inline void reader_close(Handle* h)
{
    ReaderIo io = reader_io(h);
    h->rd.ops->close(io);
}
// Drops what a buffered reader holds before the read position.
inline void reader_forget(Handle* h)
{
    if (!h->rd.ops->forget) return;
    ReaderIo io = reader_io(h);
    h->rd.ops->forget(io);
}

}  // namespace sonivo
