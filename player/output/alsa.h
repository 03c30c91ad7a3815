// The ALSA output module: plays through a PCM of the ALSA library (which
// also reaches PulseAudio and PipeWire).
#pragma once

namespace player {

// Its operations, for its row in the module registry.
struct output_operations;
extern const output_operations alsa_operations;

}  // namespace player
