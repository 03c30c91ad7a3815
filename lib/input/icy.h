// ICY metadata: the reader of the metadata blocks interleaved with the audio
// of a stream opened with an ICY interval (icy unit).
//
// Return convention: byte counts as the readers' bulk_read (0 end, -1 failure with the handle's error code set);
// the rest return nothing.
#pragma once

#include <cstddef>

#include "handle.h"

namespace sonivo {

// Bulk read that strips the interleaved metadata blocks.
ptrdiff_t icy_bulk_read(Handle* h, unsigned char* buf, ptrdiff_t count);
// Called when a descriptor or I/O-handle stream is opened with an ICY
// interval above 0: sets the metadata countdown to the interval.
void icy_stream_start(Handle* h);
// Frees the caller's ICY text and those waiting (stream reset, handle end).
void icy_release(Handle* h);
// Frees the caller's text only; those waiting stay (meta release).
void icy_hide_text(Handle* h);
// Makes the next waiting text the caller's, with META_NEW_ICY, when the
// caller has fetched the last one and the decoder has read past its offset.
void icy_deliver_due(Handle* h);

}  // namespace sonivo
