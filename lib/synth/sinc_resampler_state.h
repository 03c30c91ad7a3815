// State of the band-limited resampler (sinc_resampler unit): the filter
// designed for one rate pair and the input history of up to two channels.
#pragma once

#include <cstdint>
#include <vector>

namespace sonivo {

struct SincResampler {
    // The ratio out / in as per / unit in lowest terms; output k lies at
    // input time k x unit / per.
    uint32_t unit = 0;
    uint32_t per = 0;
    int taps = 0;               // coefficients per phase, a multiple of 8
    int rows = 0;               // phases in the table
    bool exact = true;          // one row per phase of the ratio, else rows are interpolated
                                // (exact rows are in output order: row k serves outputs k mod per,
                                // and rows 0 to 2 follow the last once more)
    bool fused = false;         // exact rows served by the two-channel AVX2 loop
    int lead = 0;               // input samples an output waits for beyond its own time
    int row_stride = 0;         // floats from one row to the next
    std::vector<float> coeffs;  // (rows + 3 when exact, + 1 when interpolated) x row_stride

    // Position: inputs taken and the next output, both counted from the
    // stream start; the input time of the next output as q + rem / per.
    int64_t in_count = 0;
    int64_t out_next = 0;
    int64_t q = 0;
    uint32_t rem = 0;

    // Input history of both channels: sample i of channel c at
    // history[c x capacity + i - base].
    int64_t base = 0;
    int length = 0;
    int capacity = 0;
    int channels = 1;  // channels of the last slot taken
    std::vector<float> history;
};

}  // namespace sonivo
