// Layer III decoder: the frame routine, side information, bit reservoir,
// scale factors and handle tables (layer3 unit).
//
// The decoder is split in three units: layer3 and the two it calls,
// layer3_huffman (Huffman decoding with folded requantisation, its header
// layer3_huffman.h) and layer3_hybrid (stereo processing, alias reduction,
// hybrid filterbank, layer3_hybrid.h). The granule structures below are
// what they hand to each other.
//
// Return convention: the frame routine returns the count of clipped samples (damage ends the frame early, the
// decoding loop pads it); the readers return 0 on success and 1 on an invalid granule, or a bit count where they
// say so.
#pragma once

#include "layer3_state.h"
#include "layer_context.h"

namespace sonivo {

// Library initialisation of the static Layer III tables.
void layer3_init_tables();
// The gain table (the plain one, shared by every handle) and the subband
// limits for the frame's subband limit, chosen with the synthesis variant.
void layer3_init_handle_tables(Layer3State& l3, const FrameRecord& fr);
// Clears the overlap-add memory (stream reset and seeks).
void layer3_clear(Layer3State& l3);
// Decodes the frame the frame record's bit reader points at into the
// context's synthesis; returns the clip count.
int layer3_decode_frame(LayerContext& c, Layer3State& l3);
// Passes over a frame without decoding it, keeping its main data in the
// bit reservoir for the frames that follow.
void layer3_skip_frame(FrameRecord& fr);

// ---- The steps of the frame routine, shared between the units and used by
// the unit tests.

// Side information of one granule of one channel.
struct GranuleInfo {
    int scfsi = -1;  // MPEG-1 granule 1: scale factor reuse bits; -1 granule 0
    int part2_3_length = 0;
    int big_values = 0;
    int scalefac_compress = 0;
    int block_type = 0;  // 0 normal, 1 start, 2 short, 3 stop
    int mixed_block_flag = 0;
    int table_select[3] = {};
    int region1_start = 0;  // in value pairs
    int region2_start = 0;
    int preflag = 0;
    int scalefac_scale = 0;
    int count1table_select = 0;
    int long_gain = 0;  // gain table index of the long bands
    int window_gain[3] = {};
    // Set by the spectrum decoder: one past the last band with a nonzero
    // value per short window and for the long part, and the subbands that
    // need processing.
    int last_band_short[3] = {};
    int last_band_long = 0;
    int active_subbands = 0;
};

struct SideInfo {
    int main_data_begin = 0;
    int private_bits = 0;
    GranuleInfo gr[2][2];  // [channel][granule]
};

// Scale factors of one channel: long bands 0..21, or short bands band-major
// with three windows, or the long part of a mixed block followed by short
// bands 3..12.
inline constexpr int layer3_scale_factor_count = 39;

// Long scale factor bands before short band 3 in a mixed block: 8 at the
// MPEG-1 rates, 6 at the lower rates (their long band 6 ends where short
// band 3 begins, and their scale factor partitions carry 6 long values).
inline constexpr int layer3_mixed_long_bands(int rate_index) { return rate_index < 3 ? 8 : 6; }

// Reads the side information and settles the bit reservoir. 0 success,
// 1 invalid granule.
int layer3_read_side_info(LayerContext& c, SideInfo& si, int channels, int ms_stereo, int rate_index,
                          int channel_choice);
// Scale factor readers; return the number of bits read.
int layer3_read_scale_factors_mpeg1(FrameRecord& fr, int* scale_factors, const GranuleInfo& gi);
int layer3_read_scale_factors_lsf(FrameRecord& fr, int* scale_factors, GranuleInfo& gi, int intensity_channel);

// Gain generators at the rate mode down_sample: the plain one and the one
// scaled for integer synthesis.
float layer3_gain_plain(int down_sample, int exponent);
float layer3_gain_scaled(int down_sample, int exponent);
using GainFn = float (*)(int down_sample, int exponent);
// Fills a gain table (layer3_gain_table_size entries) with the given generator.
void layer3_fill_gain_table(float* table, int down_sample, GainFn generator);

}  // namespace sonivo
