// Input readers: the operation tables chosen when a stream is opened.
//
// Return convention: the open calls return 0 or -1 (SONIVO_FAILURE) with the handle's error code set (fail,
// SV_FAIL); byte counts are values, -1 on failure with the code set.
#pragma once

#include "handle.h"
#include "tag_input.h"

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
// The caller's 64-bit callbacks and their user data (sonivo_open_reader64).
struct Reader64 {
    sonivo_read64_fn read;
    sonivo_seek64_fn seek;
    sonivo_tell64_fn tell;
    sonivo_length64_fn length;
    sonivo_cleanup_fn cleanup;
    void* user;
};
int reader_open_reader64(Handle* h, const Reader64& io);
int reader_open_feed(Handle* h);

// Reads up to `count` bytes through the raw read, repeating until all have
// come or the input ends: the count read, or -1 on a read error.
ptrdiff_t plain_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count);

// Where to start reading for frame `frame`: the frame index's lookup over
// the stream's facts, noted in the stream's state as the lookup says (see
// SpotKind). Returns the byte offset, the frame found there in `found_frame`.
int64_t look_up_frame(Handle* h, int64_t frame, int64_t* found_frame);

// The handle's reader as the byte source of the tag parsers, as it is now
// (its seekable end and whether it can go back are taken at this call).
TagInput reader_tag_input(Handle* h);

}  // namespace sonivo
