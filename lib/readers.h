// Input readers: the operation tables chosen when a stream is opened.
#pragma once

#include "handle.h"

namespace sonivo {

// Fails every operation with "no stream opened" (24); close and rewind do nothing.
extern const ReaderOps closed_reader;

// Buffer chain, used by the buffered and feed readers.
void chain_init(BufferChain& bc, size_t pool_limit, size_t block_size);
void chain_destroy(BufferChain& bc);  // frees every block and the pool
// Empties the chain: blocks go to the pool up to its limit, the rest are freed.
void chain_reset(BufferChain& bc);
// Returns 0, or -2 when memory runs out.
int chain_append(BufferChain& bc, const unsigned char* data, size_t count);
// Unread bytes held (the feed fill).
size_t chain_unread(const BufferChain& bc);
// Positions the feed chain at an input offset; returns the offset from which
// the caller must feed next.
int64_t chain_set_position(BufferChain& bc, int64_t offset);
// Updates the pool limits after a parameter change.
void chain_set_limits(BufferChain& bc, size_t pool_limit, size_t block_size);

}  // namespace sonivo
