// Seek targets and positions.
#include <algorithm>

#include "handle.h"
#include "internal.h"

namespace sonivo {

// The first frame to output and the frames decoded silently before it so
// that the decoder state (Layer III reservoir, overlap, synthesis) is warm.
void seek_frame_targets(Handle* h)
{
    h->first_frame = h->frame_number;
    long pre = h->p.preframes;
    if (h->fr.layer == 3) pre = std::max(pre, 1L);
    else pre = std::min(pre, 2L);
    h->ignore_frame = h->first_frame - pre;
    h->begin_cut = 0;
}

}  // namespace sonivo
