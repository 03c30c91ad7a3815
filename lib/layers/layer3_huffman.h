// Layer III Huffman decoding with folded requantisation (layer3_huffman unit).
//
// Return convention: 0 on success and a positive code for a damaged granule (see layer3_decode_spectrum); never a
// handle error.
#pragma once

#include "diag.h"
#include "layer3.h"
#include "layer3_state.h"
#include "parse_state.h"

namespace sonivo {

// Huffman decoding and requantisation of one granule of one channel, read
// from `bits` (left at the granule's end) with the gains and subband limits
// of `l3`. 0 success, 1 data ran past part2_3_length, 2 write cursor overflow.
int layer3_decode_spectrum(BitReader& bits, const Layer3State& l3, const DiagContext& diag, float* spectrum,
                           const int* scale_factors, GranuleInfo& gi, int rate_index, int part2_bits);

// Static Huffman and power tables (called by layer3_init_tables).
void layer3_init_huffman_tables();

}  // namespace sonivo
