// State of the synthesis (synth unit) in the handle: the routine types and
// table, the filterbank rings and window, the equalizer, the 8-bit
// conversion table, and the output buffer the routines write into.
#pragma once

#include <cstddef>
#include <memory>

#include "ntom_state.h"

namespace sonivo {

// What a synthesis routine is handed (defined below).
struct SynthTarget;

using SynthBlockFn = int (*)(float* bands, int channel, SynthTarget& t, int advance);
using SynthPairFn = int (*)(float* left, float* right, SynthTarget& t);
using SynthMonoFn = int (*)(float* bands, SynthTarget& t);

// The decoded output: the routines write at data + fill (room: size).
struct OutputBuffer {
    unsigned char* raw = nullptr;       // owned allocation, block size + 15
    unsigned char* data = nullptr;      // 16-byte aligned start
    unsigned char* read_pos = nullptr;  // next byte for the caller
    size_t fill = 0;
    size_t size = 0;
    int own = 1;
    size_t block_size = 0;
};

inline constexpr int synth_rate_modes = 4;      // 1:1, 2:1, 4:1, N-to-M
inline constexpr int synth_sample_classes = 4;  // s16, 8-bit, float, 32-bit

// Sample classes (second index of the routine table).
enum SampleClass {
    CLASS_S16 = 0,
    CLASS_8BIT = 1,
    CLASS_FLOAT = 2,
    CLASS_S32 = 3
};

// The routine table: [rate mode][sample class] in four groups.
struct SynthTable {
    SynthBlockFn block[synth_rate_modes][synth_sample_classes];
    SynthPairFn pair[synth_rate_modes][synth_sample_classes];
    SynthMonoFn dup[synth_rate_modes][synth_sample_classes];
    SynthMonoFn single[synth_rate_modes][synth_sample_classes];
};

// 8-bit conversion table: indexed -4096..4095 by a 16-bit sample >> 3.
inline constexpr int conv16to8_size = 8192;
inline constexpr int conv16to8_offset = 4096;

struct SynthState {
    // rings[channel][0] is array A, rings[channel][1] array B; 17 rows x 16 slots.
    alignas(16) float rings[2][2][272] = {};
    int ring_slot = 1;
    // The window as doubles, one 32-entry row per output sample with the
    // tap signs folded in, as the window sums read it (built from the float
    // window of 544 taps, which is not kept).
    alignas(64) double dot_window[32 * 32] = {};
    alignas(64) float float_window[32 * 32] = {};  // the same in single precision
    double current_scale = -1.0;                   // scale built into the window; < 0 none yet
    SynthBlockFn synth_block = nullptr;
    SynthPairFn synth_both = nullptr;
    SynthMonoFn synth_single = nullptr;
    // The 1:1 16-bit stereo routine of the decoder, for the 8-bit wrappers
    // (null when it has none).
    SynthPairFn s16_pair = nullptr;
    // Builds the window from current_scale (fallback_scale while it is < 0).
    void (*build_window)(SynthState& st, double fallback_scale) = nullptr;
    int sample_class = 0;
    // The decoder variant of the routines in use (DecoderType, DecoderClass).
    int decoder_type = 1;   // DECODER_GENERIC
    int decoder_class = 1;  // DECODER_CLASS_NORMAL
    // The variant whose 1:1 engine runs: rate conversion reports a type of
    // its own but wraps that engine, and the IMDCT follows it.
    int engine_type = 1;

    // The equalizer (volume unit): per channel the gain of each subband,
    // applied to a time slot's bands when active.
    int eq_active = 0;
    float eq_gain[2][32] = {};

    // The handle's routine table (the generic one, unless a decoder variant
    // replaced entries); empty until a variant is chosen or routines installed.
    SynthTable table = {};
    // conv16to8 storage (allocated the first time 8-bit output is set up) and
    // the pointer to its entry 0.
    std::unique_ptr<unsigned char[]> conv16to8_storage;
    const unsigned char* conv16to8 = nullptr;

    // Dither noise (dither_noise_size values, made when a dithered decoder
    // is first chosen) and the position of the next time slot's noise.
    std::unique_ptr<float[]> dither_noise;
    int dither_pos = 0;
};

// What a synthesis routine is handed: its own state (routines, rings,
// window, equalizer), the resampler's (N-to-M routines) and the output
// buffer it appends to (at data + fill; the caller makes the room). The
// handle holds it as one of its parts, so a routine reaches each member at
// a fixed offset.
struct SynthTarget {
    SynthState syn;
    ResampleState ntom;
    OutputBuffer out;
};

// Values of dither noise a dithered decoder draws from.
inline constexpr int dither_noise_size = 65536;

// Decoder types (the index of the decoder's name).
enum DecoderType {
    DECODER_AUTO = 0,
    DECODER_GENERIC = 1,
    DECODER_GENERIC_DITHER = 2,
    DECODER_I386 = 3,
    DECODER_I486 = 4,
    DECODER_I586 = 5,
    DECODER_I586_DITHER = 6,
    DECODER_MMX = 7,
    DECODER_3DNOW = 8,
    DECODER_3DNOWEXT = 9,
    DECODER_ALTIVEC = 10,
    DECODER_SSE = 11,
    DECODER_X86_64 = 12,
    DECODER_ARM = 13,
    DECODER_NEON = 14,
    DECODER_AVX = 15,
    DECODER_3DNOW_VINTAGE = 16,
    DECODER_3DNOWEXT_VINTAGE = 17,
    DECODER_SSE_VINTAGE = 18,
    DECODER_NODEC = 19
};
// 1 normal, 2 vector.
enum DecoderClass {
    DECODER_CLASS_NORMAL = 1,
    DECODER_CLASS_VECTOR = 2
};

}  // namespace sonivo
