// What a layer decoder is handed for one frame, besides its own state: the
// frame record with its bit reader, where the time slots go (the synthesis
// and its output), where messages go, and the frame's place in the stream.
#pragma once

#include <cstdint>

#include "diag.h"
#include "parse_state.h"
#include "synth.h"

namespace sonivo {

struct LayerContext {
    FrameRecord& fr;
    SynthTarget& synth;
    DiagContext diag;
    // Messages said once per stream (OnceMessage bits).
    unsigned& said_once;
    int64_t frame_number = 0;
    // The first frame that is played (notes about earlier frames are not said).
    int64_t first_frame = 0;
};

}  // namespace sonivo
