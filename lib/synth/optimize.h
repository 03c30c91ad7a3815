// Decoder variants: the routine tables, the processor-dependent choice and the
// installation of the routines for an output format.
//
// Return convention: int operations return 0 on success and -1 on failure with the caller's error code set
// (diag_fail); lookups return a value or null.
#pragma once

#include "diag.h"
#include "synth_state.h"

namespace sonivo {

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
int choose_decoder_variant_for(SynthState& st, const char* name, const CpuFlags& flags, const DiagContext* diag);

// The generic routines of every rate mode and class, built on first use
// (so complete even for a decoder started from a static constructor).
const SynthTable& generic_synth_table();

// The generic table with the AVX2 window sums (the same output; the
// generic table where the build has no AVX2 engine), and whether this
// build and processor can run it.
const SynthTable& avx2_synth_table();
bool avx2_synth_usable();

// The output the routines are installed for.
struct SynthFormat {
    int encoding = 0;
    int channels = 0;            // output channels
    int down_sample = 0;         // rate mode: 1:1, 2:1, 4:1, N-to-M
    bool fine_resample = false;  // N-to-M through the band-limited resampler
    double output_scale = 1.0;   // window scale while none was set
};

// Installs the routines for the output format and rate mode and builds the
// window. 0 or -1 (error stored in err).
int set_synth_functions(SynthState& st, const SynthFormat& format, const DiagContext* diag, int& err);

// Chooses the decoder variant by name (NULL or "auto": automatic); 1 or 0.
int choose_decoder_variant(SynthState& st, const char* name, const DiagContext* diag);

// Zeroes the ring buffers (stream reset and seeks).
void synth_clear_rings(SynthState& st);

}  // namespace sonivo
