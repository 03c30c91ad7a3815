// State of the N-to-M resampler (ntom unit) in the handle.
#pragma once

#include <cstdint>

namespace sonivo {

struct ResampleState {
    uint32_t step = 32768;               // output rate * 32768 / stream rate
    uint32_t phase[2] = {16384, 16384};  // per channel, in 1/32768 output samples
};

}  // namespace sonivo
