// Polyphase synthesis: the contract between the layer decoders and the
// routines that turn 32 subband samples of one time slot into PCM.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

using SynthBlockFn = int (*)(float* bands, int channel, sonivo_handle_struct* h, int advance);
using SynthPairFn = int (*)(float* left, float* right, sonivo_handle_struct* h);
using SynthMonoFn = int (*)(float* bands, sonivo_handle_struct* h);

inline constexpr int synth_rate_modes = 4;    // 1:1, 2:1, 4:1, N-to-M
inline constexpr int synth_sample_classes = 4;  // s16, 8-bit, float, 32-bit

// The routine table: [rate mode][sample class] in four groups.
struct SynthTable {
    SynthBlockFn block[synth_rate_modes][synth_sample_classes];
    SynthPairFn pair[synth_rate_modes][synth_sample_classes];
    SynthMonoFn dup[synth_rate_modes][synth_sample_classes];
    SynthMonoFn single[synth_rate_modes][synth_sample_classes];
};

struct SynthState {
    // rings[channel][0] is array A, rings[channel][1] array B; 17 rows x 16 slots.
    alignas(16) float rings[2][2][272] = {};
    int ring_slot = 1;
    alignas(64) float window[544 + 512] = {};
    double current_scale = -1.0;  // scale built into the window; < 0 none yet
    SynthBlockFn synth_block = nullptr;
    SynthPairFn synth_both = nullptr;
    SynthMonoFn synth_single = nullptr;
    void (*build_window)(sonivo_handle_struct* h) = nullptr;
    int sample_class = 0;
};

// Library initialisation: the matrixing cosine tables.
void synth_init_tables();

// Installs the routines for the handle's output format and rate mode,
// zeroes the rings and builds the window. 0 or -1 (error stored).
int set_synth_functions(sonivo_handle_struct* h);

// The byte that stands for sample 0 in the current 8-bit encoding.
unsigned char synth_zero_byte(const sonivo_handle_struct* h);

// Chooses the decoder variant by name (NULL, "auto", "generic"); 0 or -1.
int choose_decoder_variant(sonivo_handle_struct* h, const char* name);

// Zeroes the ring buffers (stream reset and seeks).
void synth_clear_rings(sonivo_handle_struct* h);

}  // namespace sonivo
