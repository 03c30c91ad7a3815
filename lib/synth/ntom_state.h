// State of the N-to-M resampler (ntom unit) in the handle.
#pragma once

#include <cstdint>

#include "sinc_resampler_state.h"

namespace sonivo {

struct ResampleState {
    uint32_t step = 32768;               // output rate * 32768 / stream rate
    uint32_t phase[2] = {16384, 16384};  // per channel, in 1/32768 output samples
    // The full-rate position (0..31) each output of the current time slot
    // holds, worked out by channel 0 and reused by channel 1 (at most 256,
    // and 8 entries of room for the planning's stores).
    uint8_t hold_source[256 + 8] = {};
    int hold_count = 0;
    // The band-limited resampler instead of sample and hold (SONIVO_FINE_RESAMPLE),
    // and whether the output buffer holds its tail at the end of the stream.
    bool fine = false;
    bool tail_in_output = false;
    SincResampler sinc;
    int64_t origin_frame = 0;  // the frame its input count starts at
};

}  // namespace sonivo
