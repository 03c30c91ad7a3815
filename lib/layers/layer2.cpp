// Layer II decoder: one frame of 12 parts x 3 time slots x 32 subbands per
// channel.
//
// The frame's rate and bitrate pick one of five allocation tables, which
// give each subband the width of its allocation field and the quantiser of
// every allocation value. Scale factor selection information tells how many
// of the three scale factors of a coded subband are sent. Samples come
// three at a time: either three separate fields, or for 3, 5 and 9 levels
// one code that packs all three (split by table lookup).
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "diag.h"
#include "getbits.h"
#include "layer12.h"
#include "parse.h"
#include "tables.h"
#include "layer2.h"

namespace sonivo {

namespace {

constexpr int subbands = 32;
constexpr int parts = 12;
constexpr int table_count = 5;
constexpr int max_table_subbands = 30;

// Three requantisation classes for the three samples of one grouped code,
// as offsets of their rows in the scale table (class x columns).
using GroupTriple = uint16_t[3];

// How the samples of one allocation value are coded. Ungrouped: three
// fields of `bits` bits, sample s stands for s + offset, requantised with
// class `bits`. Grouped: one code of `bits` bits, split by `groups`.
struct Quantiser {
    int bits = 0;
    int offset = 0;
    const GroupTriple* groups = nullptr;
};

// One subband of an allocation table: its allocation field width and the
// quantiser of each value. Value 0 is the silent quantiser (no bits, class 0).
struct BandAllocation {
    int nbal = 0;
    Quantiser quantiser[16];
};

struct AllocationTable {
    int sblimit = 0;
    BandAllocation bands[max_table_subbands];
};

// Each group table covers every code its field can hold. Codes past L^3 - 1
// are forbidden; they map to class 0, so they decode as silence.
GroupTriple group3[32];
GroupTriple group5[128];
GroupTriple group9[1024];

AllocationTable allocation_tables[table_count];

// Classes of the level values of the grouped quantisers, lowest level first.
constexpr uint8_t levels3[] = {1, 0, 2};
constexpr uint8_t levels5[] = {17, 18, 0, 19, 20};
constexpr uint8_t levels9[] = {21, 1, 22, 23, 0, 24, 25, 2, 26};

// [rate_index][0 two channels, 1 one channel][bitrate_index]
constexpr uint8_t table_choice[3][2][16] = {
    {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 0}, {0, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 3, 3, 3, 3, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 0}, {0, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
};

// Free format has no bitrate index; its table follows the bitrate per
// channel that the frame size implies, in the classes the standard bitrates
// fall into: up to 48 kbit/s, 56 to 80, and 96 up. The class limits lie
// midway between those bitrates, so that rounded frame sizes stay in class.
// [rate_index][class]
constexpr uint8_t free_format_choice[3][3] = {{2, 0, 1}, {2, 0, 0}, {3, 0, 1}};
constexpr double free_format_class_limits[2] = {52.0, 88.0};

// Code v = i*L^2 + j*L + l holds the samples l, j, i in that order.
template <size_t L, size_t N>
void build_group_table(GroupTriple (&table)[N], const uint8_t (&levels)[L])
{
    static_assert(L * L * L <= N);
    for (auto& triple : table) triple[0] = triple[1] = triple[2] = 0;
    for (size_t code = 0; code < L * L * L; ++code) {
        table[code][0] = uint16_t(levels[code % L] * layer12_scale_columns);
        table[code][1] = uint16_t(levels[code / L % L] * layer12_scale_columns);
        table[code][2] = uint16_t(levels[code / (L * L)] * layer12_scale_columns);
    }
}

// The quantiser for a number of levels: 3, 5 and 9 are grouped into codes
// of 5, 7 and 10 bits; 2^b - 1 levels are b-bit fields centred by
// 2^(b-1) - 1.
Quantiser quantiser_for(int levels)
{
    switch (levels) {
    case 3: return {5, 0, group3};
    case 5: return {7, 0, group5};
    case 9: return {10, 0, group9};
    default: break;
    }
    int bits = 0;
    while ((1 << bits) - 1 < levels) ++bits;
    return {bits, -((1 << (bits - 1)) - 1), nullptr};
}

void build_allocation_table(AllocationTable& out, const tables::Layer2AllocTable& in)
{
    out.sblimit = in.sblimit;
    for (int sb = 0; sb < in.sblimit; ++sb) {
        const tables::Layer2AllocRow& row = in.rows[sb];
        BandAllocation& band = out.bands[sb];
        band.nbal = row.nbal;
        band.quantiser[0] = Quantiser{};
        for (int a = 1; a < (1 << row.nbal); ++a) band.quantiser[a] = quantiser_for(row.levels[a - 1]);
    }
}

// One coded subband's three samples in a part: how they are coded, where
// they go (`at`: slot 0 of their subband in FrameCoding::mult and factor,
// the second channel's 96 on above the joint stereo bound) and, for the
// current third of the frame, the scale table column (&table[0][index]) of
// each channel written, which grouped samples take their factors from.
struct SampleField {
    const GroupTriple* groups;  // nullptr: three fields of `bits` bits
    const float* column[2];
    int offset;
    uint16_t at;
    uint8_t bits;
    uint8_t shift;  // 64 - bits
    uint8_t need;   // the bits of all three samples
};

// Per frame: the quantiser and the three scale factor indices of every
// subband and channel (index 63, silence, where nothing is coded). Then the
// coded fields in stream order (the separate ones first, then the shared
// ones), and the samples of the part being read as multiplier x factor:
// [channel][slot][subband], 0 x 0 where nothing is coded.
struct FrameCoding {
    const Quantiser* quantiser[2][max_table_subbands];
    unsigned scale[2][max_table_subbands][3];
    SampleField fields[2 * max_table_subbands];
    int separate_count;
    int field_count;
    alignas(16) int mult[2 * 3 * subbands];
    alignas(16) float factor[2 * 3 * subbands];
};

// A bound above the limit is said once per stream.
int joint_bound_for(LayerContext& c, const FrameRecord& fr, int sblimit)
{
    int bound = fr.mode == 1 ? 4 * fr.mode_ext + 4 : sblimit;
    if (bound > sblimit) {
        if (diag_first_time(c.said_once, ONCE_STEREO_BOUND))
            SV_PLAIN(&c.diag, SONIVO_LEVEL_WARNING, "Truncating stereo boundary to sideband limit.\n");
        bound = sblimit;
    }
    return bound;
}

// Allocations: separate below the bound, one shared value above it.
void read_allocations(BitReader& bits, const AllocationTable& table, int channels, int bound, FrameCoding& coding)
{
    for (int sb = 0; sb < table.sblimit; ++sb) {
        const BandAllocation& band = table.bands[sb];
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch) coding.quantiser[ch][sb] = &band.quantiser[getbits(bits, band.nbal)];
        } else {
            coding.quantiser[0][sb] = coding.quantiser[1][sb] = &band.quantiser[getbits(bits, band.nbal)];
        }
    }
}

bool coded(const Quantiser* q) { return q->bits != 0; }

// Selection information for every coded subband and channel, then the scale
// factors it announces: 0 three, 1 (a, a, b), 2 (a, a, a), 3 (a, b, b).
void read_scale_factors(BitReader& bits, int sblimit, int channels, FrameCoding& coding)
{
    unsigned selection[2][max_table_subbands];
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (coded(coding.quantiser[ch][sb])) selection[ch][sb] = getbits(bits, 2);

    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            unsigned* s = coding.scale[ch][sb];
            if (!coded(coding.quantiser[ch][sb])) {
                s[0] = s[1] = s[2] = layer12_scale_columns - 1;
                continue;
            }
            switch (selection[ch][sb]) {
            case 0:
                s[0] = getbits(bits, 6);
                s[1] = getbits(bits, 6);
                s[2] = getbits(bits, 6);
                break;
            case 1:
                s[0] = s[1] = getbits(bits, 6);
                s[2] = getbits(bits, 6);
                break;
            case 2: s[0] = s[1] = s[2] = getbits(bits, 6); break;
            default:
                s[0] = getbits(bits, 6);
                s[1] = s[2] = getbits(bits, 6);
                break;
            }
        }
    }
}

int sample_bits(const Quantiser& q) { return q.groups ? q.bits : 3 * q.bits; }

// The bits of one part's samples (the same in every part of a frame).
long part_bits(const FrameCoding& coding, int channels, int bound, int sblimit)
{
    long sum = 0;
    for (int sb = 0; sb < bound; ++sb)
        for (int ch = 0; ch < channels; ++ch) sum += sample_bits(*coding.quantiser[ch][sb]);
    for (int sb = bound; sb < sblimit; ++sb) sum += sample_bits(*coding.quantiser[0][sb]);
    return sum;
}

constexpr int channel_stride = 3 * subbands;

// Lists the coded fields of a part (the same in every part of a frame) and
// clears the samples. A sample is its multiplier times the factor of its
// class and scale factor: an ungrouped one's class is its width, a grouped
// one's comes from its code, and its multiplier is 1.
void list_fields(FrameCoding& c, int channels, int bound, int sblimit)
{
    std::fill(std::begin(c.mult), std::end(c.mult), 0);
    std::fill(std::begin(c.factor), std::end(c.factor), 0.0f);
    int n = 0;
    auto add = [&](int ch, int sb, int writes) {
        const Quantiser& q = *c.quantiser[ch][sb];
        if (!coded(&q)) return;
        const int at = ch * channel_stride + sb;
        c.fields[n++] = {
            q.groups, {}, q.offset, uint16_t(at), uint8_t(q.bits), uint8_t(64 - q.bits), uint8_t(sample_bits(q))};
        if (q.groups)
            for (int k = 0; k < writes; ++k)
                for (int slot = 0; slot < 3; ++slot) c.mult[at + k * channel_stride + slot * subbands] = 1;
    };
    for (int sb = 0; sb < bound; ++sb)
        for (int ch = 0; ch < channels; ++ch) add(ch, sb, 1);
    c.separate_count = n;
    for (int sb = bound; sb < sblimit; ++sb) add(0, sb, 2);
    c.field_count = n;
}

// Sets the scale factors of third x of the frame (see list_fields).
void set_scale_factors(FrameCoding& c, const float (&table)[layer12_classes][layer12_scale_columns], int x)
{
    for (int i = 0; i < c.field_count; ++i) {
        SampleField& f = c.fields[i];
        const int writes = i >= c.separate_count ? 2 : 1;
        for (int k = 0; k < writes; ++k) {
            const int at = f.at + k * channel_stride;
            const unsigned index = c.scale[at / channel_stride][at % channel_stride][x];
            f.column[k] = &table[0][index];
            if (!f.groups)
                for (int slot = 0; slot < 3; ++slot) c.factor[at + slot * subbands] = table[f.bits][index];
        }
    }
}

// The three samples of one field. The part's bits were checked to lie
// before the reader's end; a field takes at most 48 bits, so one refill
// when the window holds fewer. A grouped code indexes a table that covers
// its whole field.
template <bool Shared>
inline void read_field(BitWindow64& w, FrameCoding& c, const SampleField& f)
{
    if (w.count < f.need) window_refill(w);
    if (f.groups) {
        const GroupTriple& g = f.groups[w.bits >> f.shift];
        window_skip(w, f.bits);
        for (int slot = 0; slot < 3; ++slot) {
            c.factor[f.at + slot * subbands] = f.column[0][g[slot]];
            if (Shared) c.factor[f.at + channel_stride + slot * subbands] = f.column[1][g[slot]];
        }
        return;
    }
    for (int slot = 0; slot < 3; ++slot) {
        const int m = int(w.bits >> f.shift) + f.offset;
        window_skip(w, f.bits);
        c.mult[f.at + slot * subbands] = m;
        if (Shared) c.mult[f.at + channel_stride + slot * subbands] = m;
    }
}

// One part: its fields are read, then every sample is scaled at once.
void read_part(BitReader& bits, FrameCoding& c, int channels, float (&slot)[2][3][32])
{
    BitWindow64 w = window_open(bits);
    int i = 0;
    for (; i < c.separate_count; ++i) read_field<false>(w, c, c.fields[i]);
    for (; i < c.field_count; ++i) read_field<true>(w, c, c.fields[i]);
    window_close(w, bits);
    float* out = slot[0][0];
    for (int i = 0; i < channels * channel_stride; ++i) out[i] = float(c.mult[i]) * c.factor[i];
}

}  // namespace

void layer2_init_tables()
{
    build_group_table(group3, levels3);
    build_group_table(group5, levels5);
    build_group_table(group9, levels9);
    for (int t = 0; t < table_count; ++t) build_allocation_table(allocation_tables[t], tables::layer2_alloc[t]);
}

int layer2_table_for(int rate_index, int stereo, int bitrate_index)
{
    if (rate_index >= 3) return 4;
    return table_choice[rate_index][stereo == 1 ? 1 : 0][bitrate_index & 15];
}

int layer2_free_format_table(int rate_index, int stereo, double kbps)
{
    if (rate_index >= 3) return 4;
    double per_channel = kbps / (stereo == 2 ? 2 : 1);
    int cls = per_channel < free_format_class_limits[0] ? 0 : per_channel < free_format_class_limits[1] ? 1 : 2;
    return free_format_choice[rate_index][cls];
}

namespace {

int table_for_frame(const FrameRecord& fr)
{
    if (fr.bitrate_index != 0 || fr.rate_index >= 3)
        return layer2_table_for(fr.rate_index, fr.stereo, fr.bitrate_index);
    // A Layer II frame is bitrate x 144 / rate bytes long, plus padding.
    double bytes = fr.framesize + 4 - fr.padding;
    double kbps = bytes * double(frame_rate(fr.rate_index)) / 144000.0;
    return layer2_free_format_table(fr.rate_index, fr.stereo, kbps);
}

}  // namespace

int layer2_decode_frame(LayerContext& c, Layer12State& st)
{
    FrameRecord& fr = c.fr;
    const int channels = fr.stereo == 2 ? 2 : 1;

    st.layer2_table = table_for_frame(fr);
    const AllocationTable& table = allocation_tables[st.layer2_table];
    const int sblimit = table.sblimit;
    st.layer2_sblimit = sblimit;
    fr.joint_bound = joint_bound_for(c, fr, sblimit);
    const int bound = channels == 2 ? fr.joint_bound : sblimit;
    const int keep = std::min(sblimit, std::clamp(fr.synth_sblimit, 0, subbands));

    // The reader in a local while the frame is read, so that it stays in
    // registers; handed back to the frame record at the end.
    BitReader bits = fr.bits;
    FrameCoding coding;
    read_allocations(bits, table, channels, bound, coding);
    read_scale_factors(bits, sblimit, channels, coding);

    // Each part's reads are checked against the end at once: a part that
    // would read past it is not read, and the frame is damaged from there.
    const long bits_per_part = part_bits(coding, channels, bound, sblimit);
    list_fields(coding, channels, bound, sblimit);
    int clipped = 0;
    for (int g = 0; g < parts; ++g) {
        if (bits.overrun || bits_left(bits) < bits_per_part) {
            bits.overrun = true;
            break;
        }
        if (g % 4 == 0) set_scale_factors(coding, *st.scale_table, g / 4);
        read_part(bits, coding, channels, st.slot);
        for (int ch = 0; ch < channels; ++ch)
            for (auto& row : st.slot[ch]) std::fill(row + keep, row + subbands, 0.0f);
        for (int row = 0; row < 3; ++row) clipped += layer12_synth_slot(c, st.slot[0][row], st.slot[1][row]);
    }
    fr.bits = bits;
    return clipped;
}

}  // namespace sonivo
