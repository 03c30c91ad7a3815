// Layer III decoder: per-handle state and entry points.
#pragma once

struct sonivo_handle_struct;

namespace sonivo {

struct Layer3State {
    // Overlap-add memory of the hybrid filterbank: [channel][2 halves][576]
    // and the slot of the half in use.
    float hybrid_block[2][2][576] = {};
    int hybrid_slot[2] = {};
};

// Library initialisation of the static Layer III tables.
void layer3_init_tables();
// Per-handle gain tables, chosen with the synthesis variant.
void layer3_init_handle_tables(sonivo_handle_struct* h);
// Clears the overlap-add memory (stream reset and seeks).
void layer3_clear(sonivo_handle_struct* h);
// Decodes the frame the bit reader points at; returns the clip count.
int layer3_decode_frame(sonivo_handle_struct* h);

}  // namespace sonivo
