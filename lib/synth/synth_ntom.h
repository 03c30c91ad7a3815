// N-to-M synthesis routines.
#pragma once

#include "synth_state.h"

namespace sonivo {

// Installs the rate mode 3 block, pair, dup and single routines of every
// sample class into the routine table.
void ntom_fill_synth_table(SynthTable& table);

// The engine of the decoder's 1:1 window sums (the one behind its 1:1
// block routines), for routines that take a time slot's 32 sums at once.
using FullRateSumsFn = void (*)(const SynthState& st, const float* ring, int s1, double* y);
FullRateSumsFn full_rate_sums(const SynthState& st);

// The ring step and matrixing of the 1:1 block routines of the engine
// whose sums are `sums` (the AVX2 and NEON engines matrix with their own
// vector forms, with the same results).
namespace synth_detail {
struct RingRead;
}
synth_detail::RingRead full_rate_step_rings(FullRateSumsFn sums, float* bands, int channel, SynthTarget& t);

}  // namespace sonivo
