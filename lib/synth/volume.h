// Volume and the equalizer of the synthesis: the linear scale built into the
// window, and the per-subband gains applied to each time slot.
//
// Return convention: volume_apply_scale returns nothing; equalizer_set
// returns 0 or the error code of a bad band or channel.
#pragma once

#include "synth_state.h"

namespace sonivo {

// Takes the scale into the window: rebuilds it when the scale changed or
// when `rebuild` says the routines were switched.
void volume_apply_scale(SynthState& st, double scale, bool rebuild);

// Sets the gain of a band (0..31) for SONIVO_LEFT, SONIVO_RIGHT or
// SONIVO_LR and turns the equalizer on; 0, SONIVO_ERR_EQ_BAND or
// SONIVO_ERR_CHANNELS.
int equalizer_set(SynthState& st, int channel, int band, float factor);
// The gain of a band (the mean of both for SONIVO_LR); 0 for a bad band or channel.
double equalizer_get(const SynthState& st, int channel, int band);
// All gains 1 and the equalizer off.
void equalizer_reset(SynthState& st);

}  // namespace sonivo
