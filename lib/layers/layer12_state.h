// State of the Layer I and II decoders (layer12 unit) in the handle.
#pragma once

namespace sonivo {

// Rows of the requantisation table: one per quantiser class (see
// layer12_level_factors), 64 scale factor columns each.
inline constexpr int layer12_classes = 27;
inline constexpr int layer12_scale_columns = 64;

// [class][scale factor index]: level factor x scale factor multiplier.
using Layer12ScaleTable = float[layer12_classes][layer12_scale_columns];

struct Layer12State {
    // The requantisation table in use (one table for the process), set
    // whenever the synthesis routines are chosen.
    const Layer12ScaleTable* scale_table = nullptr;
    // Subband samples of the time slots being built: [channel][slot][band].
    // Layer I uses slot 0, Layer II the three slots of one part.
    alignas(16) float slot[2][3][32] = {};
    int layer2_table = 0;    // allocation table of the last Layer II frame
    int layer2_sblimit = 0;  // its subband count
};

}  // namespace sonivo
