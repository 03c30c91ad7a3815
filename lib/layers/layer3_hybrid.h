// Layer III stereo processing, alias reduction and hybrid filterbank
// (layer3_hybrid unit).
//
// Return convention: the routines transform arrays in place and return nothing.
#pragma once

#include "layer3.h"
#include "layer3_state.h"

namespace sonivo {

// The overlap memory holds four subbands interleaved: time slot s of
// subband sb is at layer3_overlap_index(sb, s), so the values of one
// subband are overlap_step floats apart and one time slot of four
// neighbouring subbands (the first a multiple of 4) is contiguous.
inline constexpr int overlap_step = 4;
constexpr int layer3_overlap_index(int sb, int s) { return (sb & ~3) * 18 + s * overlap_step + (sb & 3); }

// The portable 36-point transform.
void layer3_imdct36(const float* in, const float* prev, float* next, const float* window, float* out);

// Stereo processing of one granule (spectra of both channels in
// `spectrum[2][576]`); `gi1`/`sf1` are the second channel's.
void layer3_ms_stereo(float (*spectrum)[576], int active_subbands);
void layer3_intensity_stereo(float (*spectrum)[576], const int* sf1, const GranuleInfo& gi1, int ms_stereo, int lsf,
                             int rate_index);
void layer3_alias_reduce(float* spectrum, const GranuleInfo& gi);
// The same butterflies one at a time (the reference the vector form is checked against).
void layer3_alias_reduce_reference(float* spectrum, const GranuleInfo& gi);
// IMDCT, windowing and overlap-add of one channel into `slots[18][32]`, with
// the transforms of the decoder variant `decoder_type`.
void layer3_hybrid(Layer3State& l3, int decoder_type, float* spectrum, float (*slots)[32], int channel,
                   const GranuleInfo& gi);

// Static tables of the filterbank (called by layer3_init_tables).
void layer3_init_hybrid_tables();

}  // namespace sonivo
