// Layer I and II decoders: per-handle state and entry points.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

struct Layer12State {
    float scale_table[27][64] = {};
    float slot[2][2][3][32] = {};  // subband samples of the time slots being built
};

// Library initialisation of the Layer II group tables.
void layer2_init_tables();
// Per-handle requantisation table, chosen with the synthesis variant.
void layer12_init_handle_table(sonivo_handle_struct* h);
int layer1_decode_frame(sonivo_handle_struct* h);
int layer2_decode_frame(sonivo_handle_struct* h);

}  // namespace sonivo
