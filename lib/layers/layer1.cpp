// Layer I decoder: one frame of 12 time slots x 32 subbands per channel.
//
// A frame carries a 4-bit allocation and a 6-bit scale factor index per
// subband and channel, then twelve time slots of one sample per coded
// subband. In joint stereo the subbands from the bound up share one
// allocation and one sample, but each channel keeps its own scale factor.
#include <algorithm>
#include <cstdint>

#include "getbits.h"
#include "layer12.h"
#include "layer1.h"

namespace sonivo {

namespace {

constexpr int subbands = 32;
constexpr int time_slots = 12;

// One sample field of a time slot: its width and where its raw value goes
// in SubbandCoding::raw (the same place twice below the joint stereo bound,
// each channel's place above it).
struct SampleField {
    uint8_t bits;
    uint8_t to[2];
};

// How each subband's samples are read and scaled for the whole frame.
struct SubbandCoding {
    int bits[2][subbands];      // sample width, 0 when not coded
    int offset[2][subbands];    // subtracted to centre the unsigned sample
    float factor[2][subbands];  // level step x scale factor; 0 when not coded
    // The coded fields in stream order, and the raw values of the slot being
    // read: [channel][subband], 0 where nothing is coded.
    SampleField fields[2 * subbands];
    int field_count;
    alignas(16) int raw[2][subbands];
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

// Lists the coded sample fields of a time slot in stream order (the same in
// every slot of a frame) and clears the raw values; returns the slot's bits.
long slot_bits(SubbandCoding& c, int channels, int bound)
{
    long sum = 0;
    int n = 0;
    auto add = [&](int sb, int ch, int shared_ch) {
        const int bits = c.bits[ch][sb];
        if (bits == 0) return;
        c.fields[n++] = {uint8_t(bits), {uint8_t(ch * subbands + sb), uint8_t(shared_ch * subbands + sb)}};
        sum += bits;
    };
    for (int sb = 0; sb < bound; ++sb)
        for (int ch = 0; ch < channels; ++ch) add(sb, ch, ch);
    for (int sb = bound; sb < subbands; ++sb) add(sb, 0, 1);
    c.field_count = n;
    for (auto& row : c.raw) std::fill(row, row + subbands, 0);
    return sum;
}

inline void read_field(BitWindow64& w, const SampleField& f, int* raw)
{
    const int v = int(window_read(w, f.bits));
    raw[f.to[0]] = v;
    raw[f.to[1]] = v;
}

// One time slot of samples: separate samples below the bound, one shared
// sample above it scaled by each channel's own factor. The slot's bits were
// checked to lie before the reader's end. The fields are read first (up to
// 16 bits each: three per refill), then every subband is scaled at once.
void read_time_slot(BitReader& bits, int channels, int, SubbandCoding& c, float* out[2])
{
    BitWindow64 w = window_open(bits);
    int* raw = c.raw[0];
    const SampleField* f = c.fields;
    const SampleField* const end = f + c.field_count;
    for (; end - f >= 3; f += 3) {
        window_refill(w);
        read_field(w, f[0], raw);
        read_field(w, f[1], raw);
        read_field(w, f[2], raw);
    }
    for (; f < end; ++f) {
        window_refill(w);
        read_field(w, *f, raw);
    }
    window_close(w, bits);
    for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < subbands; ++sb) out[ch][sb] = float(c.raw[ch][sb] - c.offset[ch][sb]) * c.factor[ch][sb];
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
