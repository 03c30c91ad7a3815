// 8-bit output routines.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

// The 8-bit wrappers around the handle's 1:1 16-bit block routine.
int synth_8bit_wrap_block(float* bands, int channel, sonivo_handle_struct* h, int advance);
int synth_8bit_wrap_pair(float* left, float* right, sonivo_handle_struct* h);
int synth_8bit_wrap_single(float* bands, sonivo_handle_struct* h);
int synth_8bit_wrap_dup(float* bands, sonivo_handle_struct* h);

}  // namespace sonivo
