// State of the frame index (index unit) in the handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonivo {

// Input offsets of frames, thinned as the index fills.
struct FrameIndex {
    std::vector<int64_t> data;  // offsets of frames 0, step, 2*step, ...
    size_t fill = 0;
    int64_t step = 1;
    int64_t next = 0;  // next frame number wanted
    long grow = 0;     // > 0: grow by this many entries when full
};

}  // namespace sonivo
