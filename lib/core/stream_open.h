// Opening the handle's input (stream_open unit): the opening half of the
// public open calls, run after the handle's reset (libsonivo unit).
//
// Return convention: SONIVO_SUCCESS, or SONIVO_FAILURE with the handle's
// error code set.
#pragma once

#include <sonivo/sonivo.h>

#include "handle.h"

namespace sonivo {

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

}  // namespace sonivo
