// Polyphase synthesis: the contract between the layer decoders and the
// routines that turn 32 subband samples of one time slot into PCM.
#pragma once

#include <memory>

struct sonivo_handle_struct;

namespace sonivo {

using SynthBlockFn = int (*)(float* bands, int channel, sonivo_handle_struct* h, int advance);
using SynthPairFn = int (*)(float* left, float* right, sonivo_handle_struct* h);
using SynthMonoFn = int (*)(float* bands, sonivo_handle_struct* h);

inline constexpr int synth_rate_modes = 4;    // 1:1, 2:1, 4:1, N-to-M
inline constexpr int synth_sample_classes = 4;  // s16, 8-bit, float, 32-bit

// Sample classes (second index of the routine table).
enum SampleClass { CLASS_S16 = 0, CLASS_8BIT = 1, CLASS_FLOAT = 2, CLASS_S32 = 3 };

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
    alignas(64) float window[544 + 512] = {};
    // The same window as doubles, one 32-entry row per output sample with
    // the tap signs folded in, as the window sums read it (built with it).
    alignas(64) double dot_window[32 * 32] = {};
    alignas(64) float float_window[32 * 32] = {};  // the same in single precision
    double current_scale = -1.0;  // scale built into the window; < 0 none yet
    SynthBlockFn synth_block = nullptr;
    SynthPairFn synth_both = nullptr;
    SynthMonoFn synth_single = nullptr;
    void (*build_window)(sonivo_handle_struct* h) = nullptr;
    int sample_class = 0;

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

inline constexpr int dither_noise_size = 65536;

enum DitherShape { DITHER_WHITE, DITHER_TPDF, DITHER_HIGHPASS_TPDF };

// Fills table[0 .. count - 1] with noise of the shape (the same values on
// every call).
void dither_noise_generate(float* table, int count, DitherShape shape);

// The dithered 16-bit block routines: generic 1:1, 2:1, 4:1, and the i586
// dithered 1:1 form.
extern const SynthBlockFn synth_dither_blocks[3];
extern const SynthBlockFn synth_i586_dither_block;

// The 8-bit wrappers around the handle's 1:1 16-bit block routine.
int synth_8bit_wrap_block(float* bands, int channel, sonivo_handle_struct* h, int advance);
int synth_8bit_wrap_single(float* bands, sonivo_handle_struct* h);
int synth_8bit_wrap_dup(float* bands, sonivo_handle_struct* h);

// Decoder types (the index of the decoder's name).
enum DecoderType {
    DECODER_AUTO = 0, DECODER_GENERIC = 1, DECODER_GENERIC_DITHER = 2, DECODER_I386 = 3, DECODER_I486 = 4,
    DECODER_I586 = 5, DECODER_I586_DITHER = 6, DECODER_MMX = 7, DECODER_3DNOW = 8, DECODER_3DNOWEXT = 9,
    DECODER_ALTIVEC = 10, DECODER_SSE = 11, DECODER_X86_64 = 12, DECODER_ARM = 13, DECODER_NEON = 14,
    DECODER_AVX = 15, DECODER_3DNOW_VINTAGE = 16, DECODER_3DNOWEXT_VINTAGE = 17, DECODER_SSE_VINTAGE = 18,
    DECODER_NODEC = 19
};
// 1 normal, 2 vector.
enum DecoderClass { DECODER_CLASS_NORMAL = 1, DECODER_CLASS_VECTOR = 2 };

// 0 for no name, "" or "auto"; the type of the name (ignoring case); else 19.
int decoder_type_of(const char* name);
const char* decoder_name_of(int type);

struct CpuFlags;
// The decoder names this build offers, and those usable with the flags
// (null-terminated lists).
const char* const* builtin_decoder_list();
const char* const* usable_decoder_list();
// The usable list for given processor flags (for tests of other processors).
void build_usable_list(const CpuFlags& flags, const char** list, int capacity);
// Library start-up: probes the processor and builds the usable list.
void decoder_lists_init();

// Chooses the decoder for the processor flags given; 1 or 0.
int choose_decoder_variant_for(sonivo_handle_struct* h, const char* name, const CpuFlags& flags);

// The generic routines of every rate mode and class, built on first use
// (so complete even for a decoder started from a static constructor).
const SynthTable& generic_synth_table();

// The generic table with the AVX2 window sums (the same output; the
// generic table where the build has no AVX2 engine), and whether this
// build and processor can run it.
const SynthTable& avx2_synth_table();
bool avx2_synth_usable();

// Library initialisation: the matrixing cosine tables.
void synth_init_tables();

// Matrixing of one time slot: out_a rows 0..16 and out_b rows 0..15 of a
// ring column (rows 16 floats apart) from the 32 subband values.
void synthesis_matrix(float* out_a, float* out_b, const float* bands);

// The normal-class window builder: the handle's window from its scale.
void build_synth_window(sonivo_handle_struct* h);

// (Re)builds conv16to8 for the handle's 8-bit encoding; 0 or -1 (error 4).
int build_conv16to8(sonivo_handle_struct* h);

// Installs the routines for the handle's output format and rate mode,
// zeroes the rings and builds the window. 0 or -1 (error stored).
int set_synth_functions(sonivo_handle_struct* h);

// The byte that stands for sample 0 in the current 8-bit encoding.
unsigned char synth_zero_byte(const sonivo_handle_struct* h);

// Chooses the decoder variant by name (NULL or "auto": automatic); 1 or 0.
int choose_decoder_variant(sonivo_handle_struct* h, const char* name);

// Zeroes the ring buffers (stream reset and seeks).
void synth_clear_rings(sonivo_handle_struct* h);

// The right channel alone of a two-channel time slot, exactly as a stereo
// decode computes it (both channels through their filterbanks); returns the
// right channel's clipped samples.
int synth_right_of_pair(float* left, float* right, sonivo_handle_struct* h);

}  // namespace sonivo
