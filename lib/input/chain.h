// The buffer chain of the buffered and feed readers (chain unit).
//
// Return convention: the chain knows no handle: int results are 0 on success and negative on failure (the code each
// function names); byte counts and offsets are values, negative on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chain_state.h"

namespace sonivo {

void chain_init(BufferChain& bc, size_t pool_limit, size_t block_size);
void chain_destroy(BufferChain& bc);  // frees every block and the pool
// Empties the chain: blocks go to the pool up to its limit, the rest are freed.
// Positions and the file offset start again at 0.
void chain_reset(BufferChain& bc);
// Returns 0, or -2 when memory runs out.
int chain_append(BufferChain& bc, const unsigned char* data, size_t count);
// Appends one byte when the last block has room for it: false when not (then
// chain_append takes it). Inline, for input pushed byte by byte.
inline bool chain_append_byte(BufferChain& bc, unsigned char byte)
{
    ChainBlock* last = bc.last;
    if (!last || last->used == last->allocated) return false;
    last->data[last->used++] = byte;
    ++bc.size;
    return true;
}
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
