// The NEON forms of the Layer III IMDCTs (aarch64), four consecutive
// subbands at once (the first a multiple of 4), used by the "NEON" decoder.
// They compute what the portable transforms of layer3_hybrid compute, with
// fused multiply-adds, so their results are within float rounding of those.
//
// Layout, as in the hybrid filterbank: `in` holds the four subbands' 18
// spectral values one after the other; `prev` and `next` are the overlap
// memory of the group, time slot s of the four at prev + 4 s; `window`
// gives 4 lanes per window position (the subbands' windows, odd subbands'
// with the odd entries negated); output time slot s of the four subbands
// goes to out + 32 s.
#pragma once

#if defined(__aarch64__) && !defined(SONIVO_PORTABLE)
#define SONIVO_HAVE_NEON_IMDCT 1

namespace sonivo {

// The twiddle factors (called by layer3_init_hybrid_tables).
void layer3_init_imdct_neon_tables();

// The 36-point transform of long blocks, windowed and overlap-added.
void layer3_imdct36_neon_x4(const float* in, const float* prev, float* next, const float* window, float* out);

// The three 12-point transforms of short blocks, windowed, placed at
// offsets 6, 12 and 18 of the 36-value block and overlap-added (`window`
// has the 12 short window positions).
void layer3_imdct12_neon_x4(const float* in, const float* prev, float* next, const float* window, float* out);

}  // namespace sonivo

#endif
