// ICY metadata: the reader of the metadata blocks interleaved with the audio
// of a stream opened with an ICY interval (icy unit).
//
// Return convention: byte counts as the readers' bulk_read (0 end, -1
// failure with the code stored in the ReaderIo's error slot); the restart
// request 0 or -1 with the code stored; the rest return nothing or a flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icy_state.h"
#include "readers_state.h"

namespace sonivo {

// Bulk read that strips the interleaved metadata blocks.
ptrdiff_t icy_bulk_read(ReaderIo& io, unsigned char* buf, ptrdiff_t count);
// Called when a descriptor or I/O-handle stream is opened with an ICY
// interval above 0: sets the metadata countdown to the interval.
void icy_stream_start(IcyState& icy, int64_t interval);
// Frees the caller's ICY text and those waiting (stream reset, handle end).
void icy_release(IcyState& icy);
// Frees the caller's text only; those waiting stay (meta release).
void icy_hide_text(IcyState& icy);
// Makes the next waiting text the caller's when the caller has fetched the
// last one (`caller_has_new` false) and the decoder has read past its
// offset: true when it did (the caller's flag META_NEW_ICY is then due).
bool icy_deliver_due(IcyState& icy, const ReaderState& rd, bool caller_has_new);
// Asks the reads of an ICY stream to start a new metadata count of
// `interval` with the bytes of the next read (SONIVO_ERR_BAD_VALUE for a
// stream without ICY metadata or an interval below 1).
int icy_request_restart(IcyState& icy, const ReaderState& rd, int64_t interval, int& error);

}  // namespace sonivo
