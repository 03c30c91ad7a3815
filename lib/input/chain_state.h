// State of the buffer chain (chain unit) of the buffered and feed readers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonivo {

// One block of the buffer chain used in buffered and feed modes.
struct ChainBlock {
    unsigned char* data = nullptr;
    size_t used = 0;
    size_t allocated = 0;
    ChainBlock* next = nullptr;
};

struct BufferChain {
    ChainBlock* first = nullptr;
    ChainBlock* last = nullptr;
    size_t size = 0;      // bytes held
    size_t pos = 0;       // read position from the start of the first block
    size_t firstpos = 0;  // where a failed read rewinds to
    int64_t fileoff = 0;  // input offset of the first block's first byte
    size_t block_size = 4096;
    size_t pool_limit = 5;
    size_t pool_fill = 0;
    ChainBlock* pool = nullptr;
    // The block a read last started in and its offset from the start of the
    // first block, so that reads need not walk the chain from its start.
    ChainBlock* cursor = nullptr;
    size_t cursor_start = 0;
};

}  // namespace sonivo
