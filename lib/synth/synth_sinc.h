// Synthesis through the band-limited resampler: the filterbank runs at the
// stream's rate into a float block, and the resampler turns each time slot
// into output samples of the handle's encoding.
#pragma once

#include "synth.h"

namespace sonivo {

// The block routine of a sample class.
SynthBlockFn sinc_block_for(int sample_class);

// The routine of both channels of a time slot of a sample class for the
// 1:1 engine of st's routine table (through the block routine where the
// engine has no two-channel form).
SynthPairFn sinc_pair_for(const SynthState& st, int sample_class);

// Writes the outputs the resampler still holds at the end of the stream
// into the handle's output (from its start): the clipped samples.
int sinc_write_tail(SynthTarget& t, int out_channels);

}  // namespace sonivo
