// N-to-M resampling: the output rate is reached by a fixed-point phase
// accumulator deciding how many output samples (0, 1 or more) take each
// full-rate synthesis sample's value; with SONIVO_FINE_RESAMPLE by the
// band-limited resampler (sinc_resampler unit), whose sample counts these
// functions then give.
//
// Return convention: sample counts and phases are values; resample_setup returns 0 or -1 with the handle's error
// code set (fail, SV_FAIL).
#pragma once

#include <cstdint>

struct sonivo_handle_struct;

namespace sonivo {

// Validates the rates and sets the step and phases for the current frame: 0 or -1 (code 3).
int resample_setup(sonivo_handle_struct* h);
uint32_t resample_phase_at(const sonivo_handle_struct* h, int64_t frame);
void resample_seek_phase(sonivo_handle_struct* h, int64_t frame);
// Before a frame is synthesised: places the band-limited resampler at the frame.
void resample_prepare_frame(sonivo_handle_struct* h);
// Output samples of the next frame.
int64_t resample_next_outsamples(const sonivo_handle_struct* h);
// Most output samples one frame (or the band-limited resampler's tail) gives.
int64_t resample_block_outsamples(const sonivo_handle_struct* h);
int64_t resample_frames_to_outsamples(const sonivo_handle_struct* h, int64_t frame);
int64_t resample_ins_to_outs(const sonivo_handle_struct* h, int64_t ins);
int64_t resample_outs_to_frame(const sonivo_handle_struct* h, int64_t outs);

}  // namespace sonivo
