// Polyphase synthesis: the contract between the layer decoders and the
// routines that turn 32 subband samples of one time slot into PCM.
#pragma once

#include "synth_state.h"

struct sonivo_handle_struct;

namespace sonivo {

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
