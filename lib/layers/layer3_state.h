// State of the Layer III decoder (layer3 unit) in the handle.
#pragma once

namespace sonivo {

// Gain table: entry k holds 2^(-(k - 256 + 210) / 4). Indices reach 454 with
// the largest gains, scale factors and subblock gains a stream can signal,
// so the table is sized for every index the decoder can form.
inline constexpr int layer3_gain_offset = 256;
inline constexpr int layer3_gain_table_size = 512;

// The 36-point transform of one subband: 18 spectral values in, the first
// half added to `prev` and written to `out` (stride 32 floats, one value per
// time slot), the second half stored in `next` (`prev` and `next` with the
// overlap stride). `window` is one of the
// long windows (odd subbands get the copy with odd entries negated).
using Imdct36Fn = void (*)(const float* in, const float* prev, float* next, const float* window, float* out);
struct Layer3State {
    // Overlap-add memory of the hybrid filterbank: [channel][2 halves][576]
    // and the slot of the half in use.
    float hybrid_block[2][2][576] = {};
    int hybrid_slot[2] = {};

    // Spectral work area (two channels) and the time slots handed to synthesis.
    alignas(16) float spectrum[2][576] = {};
    alignas(16) float time_slots[2][18][32] = {};

    // The gain table (layer3_gain_table_size entries, one table for the
    // process) and the subband limits of the handle's subband limit, set
    // whenever the synthesis routines are chosen.
    const float* gain_table = nullptr;
    int long_subband_limit[9][23] = {};
    int short_subband_limit[9][14] = {};

    // The 36-point transform in use (a processor-specific one may replace it;
    // null until the handle tables are built: the portable one).
    Imdct36Fn imdct36 = nullptr;
};

}  // namespace sonivo
