// The buffer chain: a list of memory blocks holding input that may still be
// re-read. Feed mode keeps the caller's pushed data here; the buffered
// readers keep what they read from unseekable input, so that the frame
// parser can go back. Spare blocks wait in a small pool to spare allocations.
#include "chain.h"

#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace sonivo {

namespace {

ChainBlock* new_block(size_t size)
{
    auto* block = new (std::nothrow) ChainBlock;
    if (!block) return nullptr;
    block->data = new (std::nothrow) unsigned char[size];
    if (!block->data) {
        delete block;
        return nullptr;
    }
    block->allocated = size;
    return block;
}

void free_block(ChainBlock* block)
{
    delete[] block->data;
    delete block;
}

// A block no longer needed goes to the pool while it has room.
void recycle_block(BufferChain& bc, ChainBlock* block)
{
    if (bc.pool_fill < bc.pool_limit) {
        block->used = 0;
        block->next = bc.pool;
        bc.pool = block;
        ++bc.pool_fill;
    } else {
        free_block(block);
    }
}

// A block for `wanted` more bytes: a pooled one, else a new one.
ChainBlock* take_block(BufferChain& bc, size_t wanted)
{
    if (bc.pool) {
        ChainBlock* block = bc.pool;
        bc.pool = block->next;
        --bc.pool_fill;
        block->next = nullptr;
        block->used = 0;
        return block;
    }
    return new_block(std::max(wanted, bc.block_size));
}

void link_block(BufferChain& bc, ChainBlock* block)
{
    if (bc.last)
        bc.last->next = block;
    else
        bc.first = block;
    bc.last = block;
}

// Moves every held block to the pool (or frees it); keeps the file offset.
void empty_blocks(BufferChain& bc)
{
    ChainBlock* block = bc.first;
    while (block) {
        ChainBlock* next = block->next;
        recycle_block(bc, block);
        block = next;
    }
    bc.first = bc.last = nullptr;
    bc.cursor = nullptr;
    bc.size = bc.pos = bc.firstpos = 0;
}

// Copies as much of `data` as fits into the free end of `block`; returns the count.
size_t fill_block(ChainBlock& block, const unsigned char* data, size_t count)
{
    size_t n = std::min(block.allocated - block.used, count);
    if (n > 0) std::memcpy(block.data + block.used, data, n);
    block.used += n;
    return n;
}

}  // namespace

void chain_init(BufferChain& bc, size_t pool_limit, size_t block_size)
{
    bc = BufferChain{};
    bc.pool_limit = pool_limit;
    bc.block_size = block_size;
}

void chain_destroy(BufferChain& bc)
{
    for (ChainBlock* list : {bc.first, bc.pool}) {
        while (list) {
            ChainBlock* next = list->next;
            free_block(list);
            list = next;
        }
    }
    bc.first = bc.last = bc.pool = bc.cursor = nullptr;
    bc.pool_fill = 0;
    bc.size = bc.pos = bc.firstpos = 0;
    bc.fileoff = 0;
}

void chain_reset(BufferChain& bc)
{
    empty_blocks(bc);
    bc.fileoff = 0;
}

int chain_append(BufferChain& bc, const unsigned char* data, size_t count)
{
    size_t done = bc.last ? fill_block(*bc.last, data, count) : 0;
    while (done < count) {
        ChainBlock* block = take_block(bc, count - done);
        if (!block) {
            bc.size += done;
            return -2;
        }
        link_block(bc, block);
        done += fill_block(*block, data + done, count - done);
    }
    bc.size += done;
    return 0;
}

ptrdiff_t chain_give(BufferChain& bc, unsigned char* out, size_t count)
{
    if (bc.size - bc.pos < count) {
        bc.pos = bc.firstpos;
        return SONIVO_MSG_NEED_MORE;
    }
    if (count == 0) return 0;
    // Find the block holding the read position, from the last read's block
    // when the position has not moved back before it.
    const bool from_cursor = bc.cursor && bc.cursor_start <= bc.pos;
    ChainBlock* block = from_cursor ? bc.cursor : bc.first;
    size_t offset = bc.pos - (from_cursor ? bc.cursor_start : 0);
    while (offset >= block->used) {
        offset -= block->used;
        block = block->next;
    }
    bc.cursor = block;
    bc.cursor_start = bc.pos - offset;
    size_t done = 0;
    while (done < count) {
        size_t n = std::min(block->used - offset, count - done);
        std::memcpy(out + done, block->data + offset, n);
        done += n;
        offset = 0;
        block = block->next;
    }
    bc.pos += count;
    return ptrdiff_t(count);
}

void chain_forget(BufferChain& bc)
{
    while (bc.first && bc.first->used <= bc.pos) {
        ChainBlock* block = bc.first;
        bc.fileoff += int64_t(block->used);
        bc.size -= block->used;
        bc.pos -= block->used;
        bc.first = block->next;
        if (!bc.first) bc.last = nullptr;
        recycle_block(bc, block);
    }
    bc.cursor = nullptr;
    bc.firstpos = bc.pos;
}

int chain_fill_pool(BufferChain& bc)
{
    while (bc.pool_fill > bc.pool_limit) {
        ChainBlock* block = bc.pool;
        bc.pool = block->next;
        --bc.pool_fill;
        free_block(block);
    }
    while (bc.pool_fill < bc.pool_limit) {
        ChainBlock* block = new_block(bc.block_size);
        if (!block) return -1;
        block->next = bc.pool;
        bc.pool = block;
        ++bc.pool_fill;
    }
    return 0;
}

size_t chain_unread(const BufferChain& bc) { return bc.size - bc.pos; }

int64_t chain_set_position(BufferChain& bc, int64_t offset)
{
    if (offset >= bc.fileoff && offset < bc.fileoff + int64_t(bc.size)) {
        bc.pos = size_t(offset - bc.fileoff);
        // A read that runs short must retry from here, not from an older spot.
        bc.firstpos = bc.pos;
        return bc.fileoff + int64_t(bc.size);
    }
    empty_blocks(bc);
    bc.fileoff = offset;
    return offset;
}

void chain_set_limits(BufferChain& bc, size_t pool_limit, size_t block_size)
{
    bc.pool_limit = pool_limit;
    bc.block_size = block_size;
}

}  // namespace sonivo
