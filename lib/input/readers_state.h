// State of the input readers (readers unit): the reader operations, flags and
// the open input.
#pragma once

#include <sonivo/sonivo.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chain_state.h"
#include "diag.h"
#include "icy_state.h"

namespace sonivo {

struct ReaderState;
struct ReaderOps;

// A raw read whose read function reported EAGAIN or EWOULDBLOCK: no byte
// now, more later.
inline constexpr ptrdiff_t read_blocked = -2;

// What a reader operation works on: the reader's state, the ICY state that
// an ICY stream's reads strip the metadata into, the error slot a failure
// stores its code in, and where messages go: a DiagContext made from
// `diag_source` when there is something to say (none: standard error), so
// that the reads, called for every header and byte, need not make one.
struct ReaderIo {
    ReaderState& rd;
    IcyState& icy;
    int& error;
    DiagContext (*diag_of)(const void* source) = nullptr;
    const void* diag_source = nullptr;
};

inline DiagContext diag_context(const ReaderIo& io) { return io.diag_of ? io.diag_of(io.diag_source) : DiagContext{}; }

enum ReaderFlags {
    RD_OWN_DESCRIPTOR = 0x1,
    RD_TRAILING_TAG = 0x2,
    RD_CAN_SEEK = 0x4,
    RD_BUFFERED = 0x8,
    RD_NONBLOCKING = 0x20,
    RD_IO_HANDLE = 0x40,
    RD_IO64 = 0x80,  // with RD_IO_HANDLE: through the 64-bit callbacks
};

// The reader operations. `seek_allowed` says whether the stream may go to
// `frame` from `frame_number` (0, or -1 with the code stored); the frame
// index lookup and the move are the caller's.
struct ReaderOps {
    void (*close)(ReaderIo&);
    ptrdiff_t (*bulk_read)(ReaderIo&, unsigned char* buf, ptrdiff_t count);
    int (*header_read)(ReaderIo&, uint32_t* word);
    int (*header_shift)(ReaderIo&, uint32_t* word);
    int64_t (*skip_bytes)(ReaderIo&, int64_t count);
    int (*read_frame_body)(ReaderIo&, unsigned char* buf, int count);
    int (*back_bytes)(ReaderIo&, int64_t count);
    int (*seek_allowed)(ReaderIo&, int64_t frame, int64_t frame_number);
    int64_t (*tell)(ReaderIo&);
    void (*rewind)(ReaderIo&);
    void (*forget)(ReaderIo&);
};

// Input read ahead in large blocks (internal descriptor reads only): the
// block, what of it is still unread, and the input offset of its first
// byte (-1 while unknown).
struct ReadAhead {
    std::unique_ptr<unsigned char[]> data;
    size_t pos = 0;
    size_t fill = 0;
    int64_t start = -1;
    ptrdiff_t (*source)(ReaderIo&, void* buf, size_t count) = nullptr;
};

struct ReaderState {
    // The operations of the open stream (closed_reader while none is).
    const ReaderOps* ops = nullptr;
    int64_t input_length = -1;
    int64_t input_position = 0;
    int fd = -1;
    void* io_handle = nullptr;
    int flags = 0;
    long timeout = 0;
    ptrdiff_t (*raw_read)(ReaderIo&, void* buf, size_t count) = nullptr;
    sonivo_read_fn caller_read = nullptr;
    sonivo_seek_fn caller_seek = nullptr;
    sonivo_handle_read_fn handle_read = nullptr;
    sonivo_handle_seek_fn handle_seek = nullptr;
    sonivo_cleanup_fn handle_cleanup = nullptr;
    // The 64-bit callbacks of sonivo_open_reader64 (user data: io_handle).
    sonivo_read64_fn read64 = nullptr;
    sonivo_seek64_fn seek64 = nullptr;
    sonivo_tell64_fn tell64 = nullptr;
    sonivo_length64_fn length64 = nullptr;
    sonivo_cleanup_fn cleanup64 = nullptr;
    // Seekable input: its size, and the APEv2/Lyrics3v2 blocks found before
    // the ID3v1 tag or at the end (start and end offsets; -1 none).
    int64_t input_end = -1;
    int64_t blocks_start = -1;
    int64_t blocks_end = -1;
    sonivo_read_fn effective_read = nullptr;
    off_t (*effective_seek)(ReaderState&, off_t offset, int whence) = nullptr;
    ptrdiff_t (*underlying_read)(ReaderIo&, unsigned char* buf, ptrdiff_t count) = nullptr;
    BufferChain chain;
    ReadAhead ahead;
    // A read function that would block (EAGAIN) leaves the stream at the
    // place the frame read started (the last forget: `mark`), so that the
    // caller's next call reads it again whole. Input read through the caller
    // or unseekable, without the chain, keeps the bytes read since then for
    // that (`kept`, while `kept_whole`: no seek since the mark): those
    // before `replay` were handed on, the rest are handed on again first.
    // Other input seeks back to the mark.
    bool blocked = false;
    int64_t mark = 0;
    std::vector<unsigned char> kept;
    size_t replay = 0;
    bool kept_whole = true;
};

}  // namespace sonivo
