// Layer III frame routine: side information, bit reservoir, scale factors,
// and the order in which the granules of a frame are decoded and handed to
// the synthesis. Huffman decoding lives in layer3_huffman.cpp, stereo
// processing and the hybrid filterbank in layer3_hybrid.cpp.
#include "layer3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diag.h"
#include "getbits.h"
#include "tables.h"
#include "synth_right.h"
#include "layer3_huffman.h"
#include "layer3_hybrid.h"

namespace sonivo {

namespace {

// Side information read after a reservoir shortfall comes from here, so
// that every field after main_data_begin reads as zero and the frame decodes
// to silence without touching the frame buffer.
const unsigned char zero_side_info[40] = {};

int reservoir_limit(const FrameRecord& fr) { return fr.version_lsf ? 255 : 511; }

// Points the bit reader at the main data: `backstep` bytes before the end of
// the side information, the reservoir bytes copied there from the end of the
// previous body (the look-back room before every body takes them). The main
// data ends with the frame.
void set_bit_pointer(FrameRecord& fr, int backstep)
{
    unsigned char* main_data = fr.current_body + fr.side_info_size - backstep;
    if (backstep > 0) std::memmove(main_data, fr.previous_body + fr.previous_framesize - backstep, size_t(backstep));
    bits_start(fr.bits, main_data, fr.current_body + fr.framesize);
}

// When main_data_begin asks for more bytes than earlier frames left, the
// frame is decoded as silence: its side information is taken as all zero
// and the main data starts at the oldest byte the reservoir has.
void handle_reservoir_shortfall(LayerContext& c, SideInfo& si)
{
    FrameRecord& fr = c.fr;
    if (c.frame_number >= c.first_frame)
        SV_NOTE(&c.diag, 1, "Note: missing %d bytes in bit reservoir for frame %li\n",
                si.main_data_begin - fr.bit_reservoir, long(c.frame_number));
    si.main_data_begin = fr.bit_reservoir;
    bits_start(fr.bits, zero_side_info, zero_side_info + sizeof zero_side_info);
}

// The main-data bytes this frame adds to the reservoir: everything after
// the side information (side_info_size includes the CRC word).
void add_to_reservoir(FrameRecord& fr)
{
    int added = std::max(fr.framesize - fr.side_info_size, 0);
    fr.bit_reservoir = std::min(fr.bit_reservoir + added, reservoir_limit(fr));
}

void set_regions_window_switching(const FrameRecord& fr, GranuleInfo& gi, int rate_index)
{
    const int16_t* bounds = tables::band_long[rate_index];
    if (!fr.version_25) {
        gi.region1_start = (!fr.version_lsf || gi.block_type == 2) ? 18 : 27;
        gi.region2_start = 288;
    } else {
        int r = (gi.block_type == 2 && !gi.mixed_block_flag) ? 5 : 7;
        gi.region1_start = bounds[r + 1] / 2;
        gi.region2_start = bounds[22] / 2;
    }
}

// One granule of one channel. Returns false on an invalid granule.
bool read_granule(FrameRecord& fr, const DiagContext* diag, GranuleInfo& gi, int gain_offset, int rate_index)
{
    gi.part2_3_length = int(getbits(fr, 12));
    gi.big_values = int(getbits(fr, 9));
    if (gi.big_values > 288) {
        SV_ERROR(diag, "big_values too large!\n");
        gi.big_values = 288;
    }
    gi.long_gain = 256 - int(getbits(fr, 8)) + gain_offset;
    gi.scalefac_compress = int(getbits(fr, fr.version_lsf ? 9 : 4));
    if (get1bit(fr)) {
        gi.block_type = int(getbits(fr, 2));
        gi.mixed_block_flag = int(get1bit(fr));
        gi.table_select[0] = int(getbits(fr, 5));
        gi.table_select[1] = int(getbits(fr, 5));
        gi.table_select[2] = 0;
        for (int w = 0; w < 3; ++w) gi.window_gain[w] = gi.long_gain + 8 * int(getbits(fr, 3));
        if (gi.block_type == 0) {
            SV_ERROR(diag, "Blocktype == 0 and window-switching == 1 not allowed.\n");
            return false;
        }
        set_regions_window_switching(fr, gi, rate_index);
    } else {
        for (int r = 0; r < 3; ++r) gi.table_select[r] = int(getbits(fr, 5));
        int region0_count = int(getbits(fr, 4));
        int region1_count = int(getbits(fr, 3));
        const int16_t* bounds = tables::band_long[rate_index];
        gi.region1_start = bounds[region0_count + 1] / 2;
        int r2 = region0_count + region1_count + 2;
        gi.region2_start = r2 > 22 ? 288 : bounds[r2] / 2;
        gi.block_type = 0;
        gi.mixed_block_flag = 0;
        for (int w = 0; w < 3; ++w) gi.window_gain[w] = gi.long_gain;
    }
    if (!fr.version_lsf) gi.preflag = int(get1bit(fr));
    gi.scalefac_scale = int(get1bit(fr));
    gi.count1table_select = int(get1bit(fr));
    return true;
}

// Reads `count` scale factors of `bits` bits each (0 bits: zeros). The
// reads are checked against the reader's end once for the whole run.
int* read_values(FrameRecord& fr, int* sf, int count, int bits)
{
    if (bits == 0) {
        std::fill(sf, sf + count, 0);
    } else if (bits_left(fr.bits) >= long(count) * bits) {
        for (int i = 0; i < count; ++i) sf[i] = int(getbits_checked_run(fr.bits, bits));
    } else {
        for (int i = 0; i < count; ++i) sf[i] = int(getbits(fr, bits));
    }
    return sf + count;
}

}  // namespace

int layer3_read_side_info(LayerContext& c, SideInfo& si, int channels, int ms_stereo, int rate_index,
                          int channel_choice)
{
    FrameRecord& fr = c.fr;
    const bool lsf = fr.version_lsf != 0;
    si.main_data_begin = int(getbits(fr, lsf ? 8 : 9));
    if (si.main_data_begin > fr.bit_reservoir) handle_reservoir_shortfall(c, si);
    add_to_reservoir(fr);

    si.private_bits = int(getbits(fr, lsf ? channels : (channels == 1 ? 5 : 3)));
    if (!lsf) {
        for (int ch = 0; ch < channels; ++ch) {
            si.gr[ch][0].scfsi = -1;
            si.gr[ch][1].scfsi = int(getbits(fr, 4));
        }
    }
    const int gain_offset = (channel_choice == 3 ? 4 : 0) + (ms_stereo ? 2 : 0);
    const int granules = lsf ? 1 : 2;
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch)
            if (!read_granule(fr, &c.diag, si.gr[ch][gr], gain_offset, rate_index)) return 1;
    return 0;
}

int layer3_read_scale_factors_mpeg1(FrameRecord& fr, int* sf, const GranuleInfo& gi)
{
    const int slen1 = tables::mpeg1_slen[gi.scalefac_compress & 15][0];
    const int slen2 = tables::mpeg1_slen[gi.scalefac_compress & 15][1];
    if (gi.block_type == 2) {
        int bits = 18 * (slen1 + slen2);
        int* p = sf;
        if (gi.mixed_block_flag) {
            p = read_values(fr, p, 17, slen1);  // 8 long bands, short bands 3..5
            bits -= slen1;
        } else {
            p = read_values(fr, p, 18, slen1);
        }
        p = read_values(fr, p, 18, slen2);
        std::fill(p, p + 3, 0);
        return bits;
    }
    if (gi.scfsi < 0) {
        int* p = read_values(fr, sf, 11, slen1);
        read_values(fr, p, 10, slen2);
        sf[21] = 0;
        return 11 * slen1 + 10 * slen2;
    }
    // Granule 1: groups of bands whose scfsi bit is set keep granule 0's values.
    struct Group {
        int first, count, scfsi_bit;
        bool second_length;
    };
    static constexpr Group groups[4] = {{0, 6, 8, false}, {6, 5, 4, false}, {11, 5, 2, true}, {16, 5, 1, true}};
    int bits = 0;
    for (const Group& g : groups) {
        if (gi.scfsi & g.scfsi_bit) continue;
        int len = g.second_length ? slen2 : slen1;
        read_values(fr, sf + g.first, g.count, len);
        bits += g.count * len;
    }
    sf[21] = 0;
    return bits;
}

int layer3_read_scale_factors_lsf(FrameRecord& fr, int* sf, GranuleInfo& gi, int intensity_channel)
{
    const tables::LsfSlen& word = intensity_channel ? tables::lsf_slen_intensity[(gi.scalefac_compress >> 1) & 255]
                                                    : tables::lsf_slen_normal[gi.scalefac_compress & 511];
    gi.preflag = word.preflag;
    const int kind = gi.block_type == 2 ? (gi.mixed_block_flag ? 2 : 1) : 0;
    const uint8_t* counts = tables::lsf_partitions[kind][word.row];
    int bits = 0;
    int* p = sf;
    for (int part = 0; part < 4; ++part) {
        p = read_values(fr, p, counts[part], word.slen[part]);
        bits += counts[part] * word.slen[part];
    }
    std::fill(p, p + 2 * kind + 1, 0);
    return bits;
}

float layer3_gain_plain(int, int exponent) { return float(std::exp2(-0.25 * (exponent + 210))); }

float layer3_gain_scaled(int down_sample, int exponent)
{
    float plain = layer3_gain_plain(down_sample, exponent);
    return down_sample == 0 ? plain * 16384.0f : plain;
}

void layer3_fill_gain_table(float* table, int down_sample, GainFn generator)
{
    for (int k = 0; k < layer3_gain_table_size; ++k) table[k] = generator(down_sample, k - layer3_gain_offset);
}

namespace {

// The plain gains do not depend on the handle: one table for the process,
// built on first use (thread-safe).
struct PlainGains {
    float table[layer3_gain_table_size];
    PlainGains() { layer3_fill_gain_table(table, 0, layer3_gain_plain); }
};

const float* plain_gain_table()
{
    static const PlainGains gains;
    return gains.table;
}

}  // namespace

void layer3_init_handle_tables(Layer3State& l3, const FrameRecord& fr)
{
    l3.gain_table = plain_gain_table();
    const int sblimit = fr.synth_sblimit;
    for (int r = 0; r < 9; ++r) {
        for (int i = 0; i < 23; ++i)
            l3.long_subband_limit[r][i] = std::min(sblimit, (tables::band_long[r][i] + 7) / 18 + 1);
        for (int i = 0; i < 14; ++i)
            l3.short_subband_limit[r][i] = std::min(sblimit, (3 * tables::band_short[r][i] - 1) / 18 + 1);
    }
    if (!l3.imdct36) l3.imdct36 = layer3_imdct36;
}

void layer3_init_tables()
{
    layer3_init_huffman_tables();
    layer3_init_hybrid_tables();
}

void layer3_skip_frame(FrameRecord& fr)
{
    set_bit_pointer(fr, 512);
    add_to_reservoir(fr);
}

void layer3_clear(Layer3State& l3)
{
    std::memset(l3.hybrid_block, 0, sizeof l3.hybrid_block);
    l3.hybrid_slot[0] = l3.hybrid_slot[1] = 0;
}

namespace {

// What the frame's header says about channels and stereo coding.
struct FrameLayout {
    int stereo;          // channels in the stream
    int channel_choice;  // forced to 0 for mono streams
    int ms_stereo;
    int intensity_stereo;
    int granules;
};

FrameLayout frame_layout(const FrameRecord& fr)
{
    FrameLayout f{};
    f.stereo = fr.stereo;
    f.channel_choice = fr.stereo == 1 ? 0 : fr.channel_choice;
    const bool joint = fr.mode == 1;
    f.ms_stereo = joint && (fr.mode_ext & 2);
    f.intensity_stereo = joint && (fr.mode_ext & 1);
    f.granules = fr.version_lsf ? 1 : 2;
    return f;
}

// A granule may not claim more bits than the frame's main data still holds.
void clamp_to_main_data(const FrameRecord& fr, GranuleInfo& gi)
{
    const long available = bits_left(fr.bits);
    if (gi.part2_3_length > available) gi.part2_3_length = int(std::max(available, 0L));
}

// Scale factors and spectrum of one channel; false when decoding failed.
bool decode_channel(LayerContext& c, Layer3State& l3, GranuleInfo& gi, int* sf, float* spectrum, int intensity_channel)
{
    FrameRecord& fr = c.fr;
    clamp_to_main_data(fr, gi);
    int part2_bits = fr.version_lsf ? layer3_read_scale_factors_lsf(fr, sf, gi, intensity_channel)
                                    : layer3_read_scale_factors_mpeg1(fr, sf, gi);
    if (layer3_decode_spectrum(fr.bits, l3, c.diag, spectrum, sf, gi, fr.rate_index, part2_bits) == 0) return true;
    if (c.diag.verbosity >= 2) SV_ERROR(&c.diag, "dequantization failed!\n");
    return false;
}

// Joint stereo, then the mono mix: afterwards area 0 (and area 1 when both
// channels go through the filterbank) holds what goes to the filterbank.
void combine_channels(Layer3State& l3, const FrameRecord& fr, const FrameLayout& f, GranuleInfo& g0, GranuleInfo& g1,
                      const int* sf1)
{
    float(*spec)[576] = l3.spectrum;
    if (f.ms_stereo) layer3_ms_stereo(spec, std::max(g0.active_subbands, g1.active_subbands));
    if (f.intensity_stereo) layer3_intensity_stereo(spec, sf1, g1, f.ms_stereo, fr.version_lsf, fr.rate_index);
    if (f.ms_stereo || f.intensity_stereo || f.channel_choice == 3) {
        int active = std::max(g0.active_subbands, g1.active_subbands);
        g0.active_subbands = g1.active_subbands = active;
    }
    if (f.channel_choice == 3) {
        const int lines = 18 * g1.active_subbands;
        for (int i = 0; i < lines; ++i) spec[0][i] += spec[1][i];
    }
}

// What one granule gives the synthesis: both channels, the right one of
// two, or area 0 alone (a mono frame, the left channel or the mix).
enum class GranuleOutput {
    both,
    right_of_two,
    first
};

GranuleOutput granule_output(const FrameLayout& f)
{
    if (f.stereo != 2) return GranuleOutput::first;
    if (f.channel_choice == -1) return GranuleOutput::both;
    return f.channel_choice == 1 ? GranuleOutput::right_of_two : GranuleOutput::first;
}

int synthesize_granule(SynthTarget& t, Layer3State& l3, GranuleOutput output)
{
    float(*slots)[18][32] = l3.time_slots;
    int clip = 0;
    switch (output) {
    case GranuleOutput::both:
        for (int s = 0; s < 18; ++s) clip += t.syn.synth_both(slots[0][s], slots[1][s], t);
        break;
    case GranuleOutput::right_of_two:
        for (int s = 0; s < 18; ++s) clip += synth_right_of_pair(slots[0][s], slots[1][s], t);
        break;
    case GranuleOutput::first:
        for (int s = 0; s < 18; ++s) clip += t.syn.synth_single(slots[0][s], t);
        break;
    }
    return clip;
}

}  // namespace

int layer3_decode_frame(LayerContext& c, Layer3State& l3)
{
    FrameRecord& fr = c.fr;
    const FrameLayout f = frame_layout(fr);
    SideInfo si;
    if (fr.framesize < fr.side_info_size ||
        layer3_read_side_info(c, si, f.stereo, f.ms_stereo, fr.rate_index, f.channel_choice) != 0) {
        SV_ERROR(&c.diag, "bad frame - unable to get valid sideinfo\n");
        return 0;
    }
    set_bit_pointer(fr, si.main_data_begin);

    // The right channel alone is decoded as in a stereo decode (each channel
    // with its own overlap and filterbank history), so that it is exactly
    // the right channel of the stereo output, also across mono frames.
    const GranuleOutput output = granule_output(f);
    const bool both = output != GranuleOutput::first;
    int scale_factors[2][layer3_scale_factor_count] = {};
    int clip = 0;
    for (int gr = 0; gr < f.granules; ++gr) {
        GranuleInfo& g0 = si.gr[0][gr];
        GranuleInfo& g1 = si.gr[1][gr];
        if (!decode_channel(c, l3, g0, scale_factors[0], l3.spectrum[0], 0)) return clip;
        if (f.stereo == 2 && !decode_channel(c, l3, g1, scale_factors[1], l3.spectrum[1], f.intensity_stereo))
            return clip;
        // A granule whose bits ran past the main data is damaged: the frame
        // ends here, as after a failed granule.
        if (fr.bits.overrun) return clip;
        if (f.stereo == 2) combine_channels(l3, fr, f, g0, g1, scale_factors[1]);
        // The IMDCT of the variant whose 1:1 engine runs (also under rate conversion).
        const int decoder_type = c.synth.syn.engine_type;
        layer3_alias_reduce(l3.spectrum[0], g0);
        layer3_hybrid(l3, decoder_type, l3.spectrum[0], l3.time_slots[0], 0, g0);
        if (both) {
            layer3_alias_reduce(l3.spectrum[1], g1);
            layer3_hybrid(l3, decoder_type, l3.spectrum[1], l3.time_slots[1], 1, g1);
        }
        clip += synthesize_granule(c.synth, l3, output);
    }
    return clip;
}

}  // namespace sonivo
