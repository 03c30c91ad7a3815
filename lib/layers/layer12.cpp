// Requantisation table shared by the Layer I and II decoders, and the hand-off
// of their time slots to the synthesis.
#include "layer12.h"

#include <cmath>

#include "synth_right.h"

namespace sonivo {

// Class k: 0 silence; 1, 2 the outer values of three levels; 3..16 the step
// 2/(2^k - 1) of an ungrouped k-bit quantiser; 17..20 five levels; 21..26
// nine levels. The grouped quantisers of Layer II name these rows directly.
const double layer12_level_factors[layer12_classes] = {
    0.0,           -2.0 / 3.0,    2.0 / 3.0,     2.0 / 7.0,    2.0 / 15.0,   2.0 / 31.0,   2.0 / 63.0,
    2.0 / 127.0,   2.0 / 255.0,   2.0 / 511.0,   2.0 / 1023.0, 2.0 / 2047.0, 2.0 / 4095.0, 2.0 / 8191.0,
    2.0 / 16383.0, 2.0 / 32767.0, 2.0 / 65535.0, -4.0 / 5.0,   -2.0 / 5.0,   2.0 / 5.0,    4.0 / 5.0,
    -8.0 / 9.0,    -4.0 / 9.0,    -2.0 / 9.0,    2.0 / 9.0,    4.0 / 9.0,    8.0 / 9.0,
};

namespace {

// Scale factor index i stands for 2^((3 - i) / 3): index 0 is 2.0, and every
// third index halves it.
void fill_row(float* row, double level)
{
    for (int i = 0; i < layer12_scale_columns - 1; ++i) row[i] = float(level * std::exp2((3.0 - i) / 3.0));
}

}  // namespace

void layer12_table_plain(int, float* row, int k) { fill_row(row, layer12_level_factors[k]); }

void layer12_table_scaled(int down_sample, float* row, int k)
{
    double level = layer12_level_factors[k];
    if (down_sample == 0) level *= 16384.0;
    fill_row(row, level);
}

void layer12_fill_scale_table(Layer12ScaleTable& table, int down_sample, Layer12RowGenerator generator)
{
    for (int k = 0; k < layer12_classes; ++k) {
        float* row = table[k];
        generator(down_sample, row, k);
        // Index 63 is not a valid scale factor; it decodes as silence.
        row[layer12_scale_columns - 1] = 0.0f;
    }
}

namespace {

// The plain table does not depend on the handle: one table for the process,
// built on first use (thread-safe).
struct PlainScaleTable {
    Layer12ScaleTable table;
    PlainScaleTable() { layer12_fill_scale_table(table, 0, layer12_table_plain); }
};

}  // namespace

void layer12_init_handle_table(Layer12State& st)
{
    static const PlainScaleTable plain;
    st.scale_table = &plain.table;
}

int layer12_synth_slot(LayerContext& c, float* left, float* right)
{
    const FrameRecord& fr = c.fr;
    SynthTarget& t = c.synth;
    if (fr.stereo == 2 && fr.channel_choice == -1) return t.syn.synth_both(left, right, t);
    // Right only plays channel 1, computed as in a stereo decode so that it
    // is that decode's right channel, also after mono frames.
    if (fr.stereo == 2 && fr.channel_choice == 1) return synth_right_of_pair(left, right, t);
    // One channel in the stream, or the left one wanted; mixing is not done
    // in Layers I and II, so a mono mix plays the left.
    return t.syn.synth_single(left, t);
}

}  // namespace sonivo
