// The reader of the handle: its operations called on the handle's reader
// state, ICY state, messages and error code (the ReaderIo the input floor's
// readers work on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag.h"
#include "handle.h"

namespace sonivo {

// The messages of the handle's reader (ReaderIo::diag_of).
inline DiagContext handle_messages(const void* source) { return diag_context(static_cast<const Handle*>(source)); }

inline ReaderIo& reader_io(Handle* h) { return h->io; }

inline ptrdiff_t reader_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    return h->rd.ops->bulk_read(h->io, buf, count);
}
inline int reader_header_read(Handle* h, uint32_t* word) { return h->rd.ops->header_read(h->io, word); }
inline int reader_header_shift(Handle* h, uint32_t* word) { return h->rd.ops->header_shift(h->io, word); }
inline int64_t reader_skip(Handle* h, int64_t count) { return h->rd.ops->skip_bytes(h->io, count); }
inline int reader_frame_body(Handle* h, unsigned char* buf, int count)
{
    return h->rd.ops->read_frame_body(h->io, buf, count);
}
inline int reader_back(Handle* h, int64_t count) { return h->rd.ops->back_bytes(h->io, count); }
inline int64_t reader_tell(Handle* h) { return h->rd.ops->tell(h->io); }
inline void reader_rewind(Handle* h) { h->rd.ops->rewind(h->io); }
inline void reader_close(Handle* h) { h->rd.ops->close(h->io); }
// Drops what a buffered reader holds before the read position.
inline void reader_forget(Handle* h)
{
    if (!h->rd.ops->forget) return;
    h->rd.ops->forget(h->io);
}

}  // namespace sonivo
