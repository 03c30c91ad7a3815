// The frame index: input offsets of frames, thinned as it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonivo {

struct FrameIndex {
    std::vector<int64_t> data;  // offsets of frames 0, step, 2*step, ...
    size_t fill = 0;
    int64_t step = 1;
    int64_t next = 0;  // next frame number wanted
    long grow = 0;     // > 0: grow by this many entries when full
};

// Sizes the index from the index_size parameter (positive fixed, negative
// growing, 0 none). Returns 0 or -1.
int index_resize(FrameIndex& fi, long index_size);
void index_clear(FrameIndex& fi);
// Adds the offset of frame `next`.
void index_add(FrameIndex& fi, int64_t offset);
// The indexed frame at or before `frame`: its offset and number.
int64_t index_find(const FrameIndex& fi, int64_t frame, int64_t* found_frame);

}  // namespace sonivo
