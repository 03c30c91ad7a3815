// Input readers: the operation tables chosen when a stream is opened.
#pragma once

#include "handle.h"

namespace sonivo {

// Fails every operation with "no stream opened" (24); close and rewind do nothing.
extern const ReaderOps closed_reader;

// The reader variants. Open operations pick one; the stream init may switch
// a stream variant to its buffered twin for unseekable input.
extern const ReaderOps stream_reader;
extern const ReaderOps icy_stream_reader;
extern const ReaderOps feed_reader;
extern const ReaderOps buffered_stream_reader;
extern const ReaderOps buffered_icy_stream_reader;

// The opening half of the public open calls, run after the handle's reset
// (libsonivo unit): picks the reader and runs its init. SONIVO_SUCCESS, or
// SONIVO_FAILURE with the error stored.
int reader_open_path(Handle* h, const char* path);
int reader_open_descriptor(Handle* h, int fd);
int reader_open_io_handle(Handle* h, void* io);
int reader_open_feed(Handle* h);

// Reads up to `count` bytes through the raw read, repeating until all have
// come or the input ends: the count read, or -1 on a read error.
ptrdiff_t plain_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count);

// ICY hooks (icy unit).
// Bulk read that strips the interleaved metadata blocks.
ptrdiff_t icy_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count);
// Called when a descriptor or I/O-handle stream is opened with an ICY
// interval above 0: sets the metadata countdown to the interval.
void icy_stream_start(Handle* h);
// Frees the stored ICY text (stream reset, meta release, handle end).
void icy_release(Handle* h);

// Buffer chain, used by the buffered and feed readers.
void chain_init(BufferChain& bc, size_t pool_limit, size_t block_size);
void chain_destroy(BufferChain& bc);  // frees every block and the pool
// Empties the chain: blocks go to the pool up to its limit, the rest are freed.
// Positions and the file offset start again at 0.
void chain_reset(BufferChain& bc);
// Returns 0, or -2 when memory runs out.
int chain_append(BufferChain& bc, const unsigned char* data, size_t count);
// Copies `count` bytes from the read position: `count`, or -10 (read
// position back at the first kept position) when fewer are held.
ptrdiff_t chain_give(BufferChain& bc, unsigned char* out, size_t count);
// Drops the leading blocks that lie wholly before the read position.
void chain_forget(BufferChain& bc);
// Brings the pool to its limit: 0, or -1 when memory runs out.
int chain_fill_pool(BufferChain& bc);
// Unread bytes held (the feed fill).
size_t chain_unread(const BufferChain& bc);
// Positions the feed chain at an input offset; returns the offset from which
// the caller must feed next.
int64_t chain_set_position(BufferChain& bc, int64_t offset);
// Updates the pool limits after a parameter change.
void chain_set_limits(BufferChain& bc, size_t pool_limit, size_t block_size);

}  // namespace sonivo
