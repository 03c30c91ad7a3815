// Input readers: the operation tables chosen when a stream is opened.
//
// Return convention: every call works on the reader's own state through a
// ReaderIo (the reader state, the ICY state, where messages go and the error
// slot): int results are 0 or -1 (SONIVO_FAILURE) with the code stored in
// the slot (fail); byte counts and offsets are values, -1 on failure with
// the code stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readers_state.h"

namespace sonivo {

// Fails every operation with "no stream opened" (24); close and rewind do nothing.
extern const ReaderOps closed_reader;

// The reader variants. The stream set-up picks one; it may switch a stream
// variant to its buffered twin for unseekable input.
extern const ReaderOps stream_reader;
extern const ReaderOps icy_stream_reader;
extern const ReaderOps feed_reader;
extern const ReaderOps buffered_stream_reader;
extern const ReaderOps buffered_icy_stream_reader;

// Opens `path` for reading: the descriptor, or -1 with the code stored
// (SONIVO_ERR_NULL_POINTER, SONIVO_ERR_FILE_ACCESS said with the reason)
// and the system's error number in *cause (0 when the system was not asked).
int reader_open_file(ReaderIo& io, const char* path, int* cause);

// The stages of opening a descriptor or I/O handle (the open calls of the
// core run them): the reader of the stream (an ICY one when `icy`), its raw
// reads and seeks (with a wait of `timeout` seconds on the descriptor when
// above 0: 0 or -1 with the code stored), then what the input's measure
// found: the audio length (-1 or 0: unseekable) and whether an ID3v1 tag
// ends it. Unseekable input goes through the buffer chain when
// `buffer_unseekable`.
void reader_start_stream(ReaderIo& io, int fd, void* handle, int flags, bool icy);
int reader_stream_setup(ReaderIo& io, long timeout);
void reader_stream_settle(ReaderIo& io, int64_t length, bool trailing_tag, bool buffer_unseekable);
// Sets up the feed reader over the empty chain: 0, or -1 (SONIVO_ERR_MEMORY).
int reader_feed_setup(ReaderIo& io);

// Whether the open stream is fed by the caller, and whether its reads strip
// ICY metadata.
inline bool reader_is_feed(const ReaderState& rd) { return rd.ops == &feed_reader; }
inline bool reader_strips_icy(const ReaderState& rd)
{
    return rd.ops == &icy_stream_reader || rd.ops == &buffered_icy_stream_reader;
}

// Reads up to `count` bytes through the raw read, repeating until all have
// come or the input ends: the count read, or -1 on a read error. A read
// function that would block ends it early with `blocked` set.
ptrdiff_t plain_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count);

}  // namespace sonivo
