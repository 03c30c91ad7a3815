// Layer I decoder: one frame of 12 time slots x 32 subbands per channel.
//
// A frame carries a 4-bit allocation and a 6-bit scale factor index per
// subband and channel, then twelve time slots of one sample per coded
// subband. In joint stereo the subbands from the bound up share one
// allocation and one sample, but each channel keeps its own scale factor.
#include <algorithm>

#include "getbits.h"
#include "layer12.h"
#include "layer1.h"

namespace sonivo {

namespace {

constexpr int subbands = 32;
constexpr int time_slots = 12;

// How each subband's samples are read and scaled for the whole frame.
struct SubbandCoding {
    int bits[2][subbands];      // sample width, 0 when not coded
    int offset[2][subbands];    // subtracted to centre the unsigned sample
    float factor[2][subbands];  // level step x scale factor; 0 when not coded
};

int layer1_joint_bound(const FrameRecord& fr) { return fr.mode == 1 ? 4 * fr.mode_ext + 4 : subbands; }

// Allocations in stream order; subbands from the bound up share one value.
void read_allocations(BitReader& bits, int channels, int bound, unsigned alloc[2][subbands])
{
    if (channels == 1) {
        for (int sb = 0; sb < subbands; ++sb) alloc[0][sb] = getbits(bits, 4);
        return;
    }
    for (int sb = 0; sb < bound; ++sb) {
        alloc[0][sb] = getbits(bits, 4);
        alloc[1][sb] = getbits(bits, 4);
    }
    for (int sb = bound; sb < subbands; ++sb) alloc[0][sb] = alloc[1][sb] = getbits(bits, 4);
}

// Scale factors, one per coded subband and channel, in subband order. An
// allocation a codes samples of a + 1 bits, requantised with class a + 1;
// the 4-bit field caps that at 16, the last class of the table.
void read_scale_factors(BitReader& bits, const Layer12State& st, int channels, const unsigned alloc[2][subbands],
                        SubbandCoding& coding)
{
    const Layer12ScaleTable& table = *st.scale_table;
    for (int sb = 0; sb < subbands; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            unsigned a = alloc[ch][sb];
            if (a == 0) {
                coding.bits[ch][sb] = 0;
                coding.offset[ch][sb] = 0;
                coding.factor[ch][sb] = 0.0f;
                continue;
            }
            unsigned index = getbits(bits, 6);
            coding.bits[ch][sb] = int(a) + 1;
            coding.offset[ch][sb] = (1 << a) - 1;
            coding.factor[ch][sb] = table[a + 1][index];
        }
    }
}

// The bits of one time slot's samples (the same in every slot of a frame).
long slot_bits(const SubbandCoding& c, int channels, int bound)
{
    long sum = 0;
    for (int sb = 0; sb < bound; ++sb)
        for (int ch = 0; ch < channels; ++ch) sum += c.bits[ch][sb];
    for (int sb = bound; sb < subbands; ++sb) sum += c.bits[0][sb];
    return sum;
}

// One time slot of samples: separate samples below the bound, one shared
// sample above it scaled by each channel's own factor. The slot's bits were
// checked to lie before the reader's end.
void read_time_slot(BitReader& bits, int channels, int bound, const SubbandCoding& c, float* out[2])
{
    for (int sb = 0; sb < bound; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            int s = int(getbits_checked_run(bits, c.bits[ch][sb])) - c.offset[ch][sb];
            out[ch][sb] = float(s) * c.factor[ch][sb];
        }
    }
    for (int sb = bound; sb < subbands; ++sb) {
        int s = int(getbits_checked_run(bits, c.bits[0][sb])) - c.offset[0][sb];
        out[0][sb] = float(s) * c.factor[0][sb];
        out[1][sb] = float(s) * c.factor[1][sb];
    }
}

}  // namespace

int layer1_decode_frame(LayerContext& c, Layer12State& st)
{
    FrameRecord& fr = c.fr;
    const int channels = fr.stereo == 2 ? 2 : 1;
    fr.joint_bound = layer1_joint_bound(fr);
    const int bound = channels == 2 ? fr.joint_bound : subbands;
    const int keep = std::clamp(fr.synth_sblimit, 0, subbands);

    // The reader in a local while the frame is read, so that it stays in
    // registers; handed back to the frame record at the end.
    BitReader bits = fr.bits;
    unsigned alloc[2][subbands];
    SubbandCoding coding;
    read_allocations(bits, channels, bound, alloc);
    read_scale_factors(bits, st, channels, alloc, coding);

    float* out[2] = {st.slot[0][0], st.slot[1][0]};
    int clipped = 0;
    // Each slot's reads are checked against the end at once: a slot that
    // would read past it is not read, and the frame is damaged from there.
    const long bits_per_slot = slot_bits(coding, channels, bound);
    for (int t = 0; t < time_slots; ++t) {
        if (bits.overrun || bits_left(bits) < bits_per_slot) {
            bits.overrun = true;
            break;
        }
        read_time_slot(bits, channels, bound, coding, out);
        for (int ch = 0; ch < channels; ++ch) std::fill(out[ch] + keep, out[ch] + subbands, 0.0f);
        clipped += layer12_synth_slot(c, out[0], out[1]);
    }
    fr.bits = bits;
    return clipped;
}

}  // namespace sonivo
