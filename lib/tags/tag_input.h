// Where the tag parsers read their bytes from: the input floor's reader,
// handed down as a context and its calls (the tag floor knows no reader).
// Results are the reader's: counts and positions, negative for a reader
// error or, on fed input, more input needed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonivo {

struct TagInput {
    void* context = nullptr;
    // Reads up to `count` bytes: the count read.
    ptrdiff_t (*read)(void* context, unsigned char* to, ptrdiff_t count) = nullptr;
    // Skips `count` bytes (negative: back): the new position.
    int64_t (*skip)(void* context, int64_t count) = nullptr;
    // Gives back `count` bytes just read: 0 or negative.
    int (*back)(void* context, int64_t count) = nullptr;
    // Seekable input: goes to byte `offset`: it, or negative.
    int64_t (*seek)(void* context, int64_t offset) = nullptr;
    // The input position.
    int64_t (*tell)(void* context) = nullptr;
    // Seekable input: the byte where it ends (-1: not seekable, or unknown).
    int64_t seekable_end = -1;
    // Whether bytes read can be given back (seekable or buffered input).
    bool can_go_back = false;
};

}  // namespace sonivo
