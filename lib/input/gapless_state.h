// State of the gapless unit in the stream's state: the gapless offsets of
// the stream and the cuts still to make at its first and last frames.
#pragma once

#include <cstdint>

namespace sonivo {

struct GaplessOffsets {
    // The first cut and the last cut (samples kept of the last frame), in
    // output samples (positions unit sets them from the offsets below).
    int64_t begin_cut = 0;
    int64_t end_cut = 0;
    int64_t begin = 0;      // native samples: encoder delay + decoder delay
    int64_t end = 0;        // native samples: end of the real audio
    int64_t begin_out = 0;  // the two above in output samples
    int64_t end_out = 0;
    int64_t fullend_out = 0;   // output samples of all announced frames
    bool offsets_due = false;  // info frame read again: offsets to convert
};

}  // namespace sonivo
