// The ALSA output module: plays through a PCM of the ALSA library (which
// also reaches PulseAudio and PipeWire).
#pragma once

namespace player {

struct output_module;
extern const output_module alsa_module;

}  // namespace player
