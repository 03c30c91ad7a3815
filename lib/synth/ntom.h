// N-to-M resampling: the output rate is reached by a fixed-point phase
// accumulator deciding how many output samples (0, 1 or more) take each
// full-rate synthesis sample's value; with SONIVO_FINE_RESAMPLE by the
// band-limited resampler (sinc_resampler unit), whose sample counts these
// functions then give.
//
// Return convention: sample counts and phases are values; resample_setup returns 0 or -1 with the caller's error
// code set (diag_fail).
#pragma once

#include <cstdint>

#include "diag.h"
#include "ntom_state.h"

namespace sonivo {

// What the set-up needs: the rates, the kind of conversion, the frame it
// starts at and the stream's samples per frame.
struct ResampleSetup {
    long stream_rate = 0;
    long output_rate = 0;
    bool fine = false;  // the band-limited resampler
    int64_t frame = 0;
    int64_t samples_per_frame = 0;
};

// Validates the rates and sets the step and phases for the frame: 0 or -1 (code 3 in err).
int resample_setup(ResampleState& state, const ResampleSetup& setup, const DiagContext* diag, int& err);
// The functions below take the stream's samples per frame (spf).
uint32_t resample_phase_at(const ResampleState& state, int64_t spf, int64_t frame);
void resample_seek_phase(ResampleState& state, int64_t spf, int64_t frame);
// Before a frame is synthesised: places the band-limited resampler at the frame.
void resample_prepare_frame(ResampleState& state, int64_t spf, int64_t frame);
// Output samples of the next frame.
int64_t resample_next_outsamples(const ResampleState& state, int64_t spf);
// Most output samples one frame (or the band-limited resampler's tail) gives.
int64_t resample_block_outsamples(const ResampleState& state, int64_t spf);
int64_t resample_frames_to_outsamples(const ResampleState& state, int64_t spf, int64_t frame);
int64_t resample_ins_to_outs(const ResampleState& state, int64_t ins);
int64_t resample_outs_to_frame(const ResampleState& state, int64_t spf, int64_t outs);

}  // namespace sonivo
