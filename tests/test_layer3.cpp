// Layer III decoder steps on a hand-made handle: side information and bit
// reservoir, scale factors, Huffman decoding with requantisation, stereo
// processing, alias reduction and the hybrid filterbank. Whole streams are
// checked against the conformance references (tests/conformance.py); these
// tests pin down the edge cases those streams do not reach.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "getbits.h"
#include "handle.h"
#include "layer3.h"
#include "tables.h"
#include "layer3_huffman.h"
#include "layer3_hybrid.h"
#include "support/synth_calls.h"

namespace sonivo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Most significant bit first, as the stream carries them.
struct BitWriter {
    // The last byte is the one being filled; its unused low bits stay zero.
    std::vector<uint8_t> bytes;
    // Counts bits, not bytes, so a test can use it directly as a part2_3_length or compare it with
    // the reader's position.
    long bits = 0;
    // Bits of value above the lowest n are ignored. Example: put(5, 3) on an empty writer stores
    // 101 at the top of a new byte, giving 0xA0 and bits == 3.
    void put(uint32_t value, int n)  // n <= 32
    {
        for (int i = n - 1; i >= 0; --i) {
            // The new byte must be added before the bit is set, because back() needs a non-empty
            // vector and must refer to the byte this bit belongs to.
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// A granule's side information fields as written to the stream.
struct GranuleFields {
    int part2_3_length = 0;
    int big_values = 0;
    // 210 is the neutral gain: the factor 2^(0.25 * (global_gain - 210)) is then 1.
    int global_gain = 210;
    int scalefac_compress = 0;
    bool window_switching = false;
    int block_type = 0;
    int mixed = 0;
    int table_select[3] = {};
    int subblock_gain[3] = {};
    int region0_count = 0;
    int region1_count = 0;
    int preflag = 0;
    int scalefac_scale = 0;
    int count1table_select = 0;
};

// Field order and widths must match the bitstream exactly, since the parser has no markers to
// resynchronise on. The lower-rate layout differs in two places: scalefac_compress takes 9 bits
// instead of 4, and there is no preflag bit. A granule is therefore 59 bits for MPEG-1 and 63 bits
// otherwise.
void put_granule(BitWriter& w, const GranuleFields& g, bool lsf)
{
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(g.scalefac_compress, lsf ? 9 : 4);
    w.put(g.window_switching, 1);
    // Both branches write 22 bits, so the granule's size does not depend on the flag. With window
    // switching the stream carries two table numbers and no region counts, so table_select[2],
    // region0_count and region1_count are ignored here.
    if (g.window_switching) {
        w.put(g.block_type, 2);
        w.put(g.mixed, 1);
        w.put(g.table_select[0], 5);
        w.put(g.table_select[1], 5);
        for (int s : g.subblock_gain) w.put(s, 3);
    } else {
        for (int t : g.table_select) w.put(t, 5);
        w.put(g.region0_count, 4);
        w.put(g.region1_count, 3);
    }
    if (!lsf) w.put(g.preflag, 1);
    w.put(g.scalefac_scale, 1);
    w.put(g.count1table_select, 1);
}

// The code word of (x, y) in the standard's big-value table `id`.
const tables::HuffPairCode& pair_code(int id, int x, int y)
{
    for (const auto& t : tables::huffman_pair_tables)
        if (t.id == id)
            for (int i = 0; i < t.count; ++i)
                if (t.codes[i].x == x && t.codes[i].y == y) return t.codes[i];
    // Throwing makes a test that asks for a value outside the table fail at once instead of
    // writing wrong bits.
    throw std::runtime_error("no such code");
}

// Writes the code word alone. The caller must add what follows it in the stream: the escape bits,
// if the table has them, then one sign bit per nonzero value, x before y.
void put_pair(BitWriter& w, int id, int x, int y) { w.put(pair_code(id, x, y).code, pair_code(id, x, y).length); }

// Looks up a quadruple in count1 table A. The four values are magnitudes of 0 or 1; the caller
// writes one sign bit for each 1 after the code, in the order v, w, x, y.
const tables::HuffQuadCode& quad_code_a(int v, int w, int x, int y)
{
    for (const auto& c : tables::huffman_quad_a)
        if (c.v == v && c.w == w && c.x == x && c.y == y) return c;
    throw std::runtime_error("no such code");
}

// Requantised value by the standard's formula (long block).
double requantised(int magnitude, int global_gain, int scale_factor, int scalefac_scale, int pretab = 0)
{
    // Example: magnitude 1, gain 190, scale factor 2 and scalefac_scale 1 give 1 * 2^-5 * 2^-2 =
    // 1/128. The pretab amount is added to the scale factor before scaling, so it is weighted by
    // scalefac_scale too.
    return std::pow(magnitude, 4.0 / 3.0) * std::pow(2.0, 0.25 * (global_gain - 210)) *
           std::pow(2.0, -0.5 * (1 + scalefac_scale) * (scale_factor + pretab));
}

// Base fixture that builds a handle by hand, without opening a stream, so that single decoder
// steps can be called on chosen bits. It starts as MPEG-1 mono; tests call set_version() for other
// layouts, then load() to place their bits, then the step under test.
class Layer3Unit : public testing::Test {
protected:
    void SetUp() override
    {
        sonivo_library_init();
        h = std::make_unique<Handle>();
        FrameRecord& f = h->fr;
        // Both bodies start frame_lookback bytes into their buffers, which leaves room in front of
        // them.
        f.current_body = f.frame_buffers[0] + frame_lookback;
        f.previous_body = f.frame_buffers[1] + frame_lookback;
        f.synth_sblimit = 32;
        f.stereo = 1;
        f.mode = 3;
        // load() uses this as the reader's end, so a test may write at most 400 bytes unless it
        // changes the size.
        f.framesize = 400;
        f.side_info_size = 17;
        // The tables depend on the frame fields set above, such as synth_sblimit, so this comes
        // last. A test that changes those fields afterwards has to call it again.
        sonivo::layer3_init_handle_tables(h->l3, h->fr);
    }

    // Places the bits at the start of the current body and the reader on them.
    void load(const BitWriter& w)
    {
        // An empty writer may have a null data pointer, which memcpy must not be given even for a
        // length of zero.
        if (!w.bytes.empty()) std::memcpy(h->fr.current_body, w.bytes.data(), w.bytes.size());
        // The reader's end comes from framesize and not from the bytes written, so a test that
        // cares about what follows its data has to write that padding itself.
        bits_start(h->fr.bits, h->fr.current_body, h->fr.current_body + h->fr.framesize);
    }

    // Bits consumed since load(), for comparison with the number of bits the test wrote.
    long reader_bits() const { return bits_from(h->fr, h->fr.current_body); }

    // Switches the handle to another version, rate and channel count, then rebuilds the tables for
    // it. The side information sizes follow from the field widths: MPEG-1 stereo is 9 + 3 + 8 + 4
    // * 59 = 256 bits, or 32 bytes, and lower-rate mono is 8 + 1 + 63 = 72 bits, or 9 bytes. CRC
    // bytes are not included.
    void set_version(int lsf, int v25, int rate_index, int channels)
    {
        h->fr.version_lsf = lsf;
        h->fr.version_25 = v25;
        h->fr.rate_index = rate_index;
        h->fr.stereo = channels;
        h->fr.side_info_size = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
        sonivo::layer3_init_handle_tables(h->l3, h->fr);
    }

    // MPEG-1 mono side information with the same fields in both granules.
    int read_mono_side_info(const GranuleFields& g, int main_data_begin = 0, int scfsi = 0)
    {
        // The fields add up to 9 + 5 + 4 + 2 * 59 = 136 bits, the 17 bytes that SetUp() gives as
        // side_info_size.
        BitWriter w;
        w.put(main_data_begin, 9);
        w.put(0, 5);
        w.put(scfsi, 4);
        put_granule(w, g, false);
        put_granule(w, g, false);
        load(w);
        // Returns the parser's own result: 0 when the side information is usable, 1 when it is
        // rejected.
        return test_layers::side_info(h.get(), si, 1, 0, h->fr.rate_index, 0);
    }

    std::unique_ptr<Handle> h;
    // Kept between calls within one test, so a loop over cases parses into a structure that still
    // holds the previous case's values.
    SideInfo si;
};

// ---- Side information ------------------------------------------------------

TEST_F(Layer3Unit, BigValuesAbove288AreClampedWithAMessage)
{
    GranuleFields g;
    // The 9-bit field can carry up to 511, but 288 pairs already fill the 576 lines of a granule.
    // The excess is cut and parsing goes on, hence the result 0.
    g.big_values = 300;
    CaptureStderr();
    EXPECT_EQ(read_mono_side_info(g), 0);
    std::string err = GetCapturedStderr();
    // The message is matched in two pieces because the source line number between them changes
    // with edits to the decoder.
    EXPECT_NE(err.find("[layer3.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("] error: big_values too large!\n"), std::string::npos) << err;
    EXPECT_EQ(si.gr[0][0].big_values, 288);
    EXPECT_EQ(si.gr[0][1].big_values, 288);
}

// Block type 0 is the normal window, which the stream signals by leaving window switching off, so
// the combination is contradictory. Unlike an oversized big_values it is not repaired: the parser
// returns 1.
TEST_F(Layer3Unit, WindowSwitchingWithBlockTypeZeroIsInvalid)
{
    GranuleFields g;
    g.window_switching = true;
    g.block_type = 0;
    CaptureStderr();
    EXPECT_EQ(read_mono_side_info(g), 1);
    EXPECT_NE(GetCapturedStderr().find("error: Blocktype == 0 and window-switching == 1 not allowed.\n"),
              std::string::npos);
}

// A gain index counts quarter powers of two downwards, so constant factors can be folded in by
// addition: 2 for mid/side (1/sqrt(2)), 4 for the mono mix (1/2) and 8 per subblock gain step
// (1/4). Here long_gain is 256 - 200 + 4 + 2 = 62 and the windows get 70, 62 and 118.
TEST_F(Layer3Unit, GainIndicesFoldMonoMixAndMsFactors)
{
    BitWriter w;
    // Stereo header: 9 bits main_data_begin, 3 private bits and 8 scfsi bits, four for each
    // channel.
    w.put(0, 9);
    w.put(0, 3);
    w.put(0, 8);
    GranuleFields g;
    g.global_gain = 200;
    g.window_switching = true;
    g.block_type = 2;
    g.subblock_gain[0] = 1;
    g.subblock_gain[2] = 7;
    // Two granules of two channels, with identical fields. Checking the last one below also shows
    // that the parser stayed aligned through the three before it.
    for (int i = 0; i < 4; ++i) put_granule(w, g, false);
    load(w);
    h->fr.stereo = 2;
    ASSERT_EQ(test_layers::side_info(h.get(), si, 2, 1, 0, 3), 0);
    const GranuleInfo& gi = si.gr[1][1];
    EXPECT_EQ(gi.long_gain, 256 - 200 + 4 + 2);
    EXPECT_EQ(gi.window_gain[0], gi.long_gain + 8);
    EXPECT_EQ(gi.window_gain[1], gi.long_gain);
    EXPECT_EQ(gi.window_gain[2], gi.long_gain + 56);
}

TEST_F(Layer3Unit, RegionStartsFollowVersionAndBlockType)
{
    struct Case {
        int lsf, v25, rate_index;
        bool window_switching;
        int block_type, mixed, region0, region1;
        int region1_start, region2_start;
    };
    // Region starts are counted in pairs, so they are band boundaries halved. Without window
    // switching, region 1 starts at band region0 + 1 and region 2 at band region0 + region1 + 2:
    // counts 3 and 2 give bands 4 and 7. Counts 15 and 7 give bands 16 and 24; 24 lies past the
    // last band, so region 2 starts at 288 and is empty.
    const Case cases[] = {
        {0, 0, 0, true, 2, 0, 0, 0, 18, 288},
        {0, 0, 0, true, 1, 0, 0, 0, 18, 288},
        {1, 0, 3, true, 3, 0, 0, 0, 27, 288},
        {1, 0, 3, true, 2, 0, 0, 0, 18, 288},
        // The lowest rates take region 1 from the long boundaries: index 6
        // for pure short blocks, 8 otherwise.
        {1, 1, 8, true, 2, 0, 0, 0, tables::band_long[8][6] / 2, 288},
        {1, 1, 8, true, 2, 1, 0, 0, tables::band_long[8][8] / 2, 288},
        {1, 1, 6, true, 1, 0, 0, 0, tables::band_long[6][8] / 2, 288},
        {0, 0, 1, false, 0, 0, 3, 2, tables::band_long[1][4] / 2, tables::band_long[1][7] / 2},
        {0, 0, 1, false, 0, 0, 15, 7, tables::band_long[1][16] / 2, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lsf " << c.lsf << " v25 " << c.v25 << " block " << c.block_type << " mixed "
                                        << c.mixed << " r0 " << c.region0);
        set_version(c.lsf, c.v25, c.rate_index, 1);
        // Parsing adds the frame's main data to the reservoir, so it is reset to start each case
        // alike.
        h->fr.bit_reservoir = 0;
        GranuleFields g;
        g.window_switching = c.window_switching;
        g.block_type = c.block_type;
        g.mixed = c.mixed;
        g.region0_count = c.region0;
        g.region1_count = c.region1;
        BitWriter w;
        // The lower-rate header has an 8-bit main_data_begin, one private bit in mono, no scfsi,
        // and a single granule instead of two.
        w.put(0, c.lsf ? 8 : 9);
        w.put(0, c.lsf ? 1 : 5);
        if (!c.lsf) w.put(0, 4);
        put_granule(w, g, c.lsf);
        if (!c.lsf) put_granule(w, g, false);
        load(w);
        ASSERT_EQ(test_layers::side_info(h.get(), si, 1, 0, c.rate_index, 0), 0);
        EXPECT_EQ(si.gr[0][0].region1_start, c.region1_start);
        EXPECT_EQ(si.gr[0][0].region2_start, c.region2_start);
    }
}

// ---- Bit reservoir ---------------------------------------------------------

TEST_F(Layer3Unit, ReservoirGrowsByTheMainDataAfterTheSideInformation)
{
    struct Case {
        int lsf, channels, crc, framesize, before, after;
    };
    // The third case gives 200 + 413 - 17 = 596, held to 511; the fourth gives 100 + 200 - 17 =
    // 283, held to 255. The last is 100 - 2 - 9 = 89. The limits are the largest main_data_begin
    // that a later frame could ask for.
    const Case cases[] = {
        // 128 kbit/s at 44.1 kHz with CRC: body 413 bytes, 2 CRC + 32 side
        // information bytes, so 379 bytes of main data.
        {0, 2, 1, 413, 0, 379},   {0, 2, 0, 413, 0, 381}, {0, 1, 0, 413, 200, 511},  // clipped to the 9-bit field
        {1, 2, 0, 200, 100, 255},                                                    // clipped to the 8-bit field
        {1, 1, 1, 100, 0, 89},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lsf " << c.lsf << " channels " << c.channels << " crc " << c.crc);
        set_version(c.lsf, 0, c.lsf ? 3 : 0, c.channels);
        h->fr.crc_present = c.crc;
        // The parser expects side_info_size to include the two CRC bytes. set_version() leaves
        // them out, so they are added after it.
        h->fr.side_info_size += c.crc ? 2 : 0;
        h->fr.framesize = c.framesize;
        h->fr.bit_reservoir = c.before;
        BitWriter w;
        // 32 zero bytes cover the largest side information. All-zero fields are valid and ask for
        // nothing from the reservoir, so the parse succeeds whatever the layout.
        for (int i = 0; i < 8; ++i) w.put(0, 32);
        load(w);
        ASSERT_EQ(test_layers::side_info(h.get(), si, c.channels, 0, h->fr.rate_index, 0), 0);
        EXPECT_EQ(h->fr.bit_reservoir, c.after);
    }
}

// Each pass asks for 100 bytes of earlier main data while 40 are there. This is not an error: the
// parser returns 0 and empties both granules, so the frame decodes to silence.
TEST_F(Layer3Unit, ReservoirShortfallGivesASilentFrameAndANoteAtVerbosityTwo)
{
    struct Case {
        int verbosity;
        int64_t frame_number, first_frame;
        bool note;
    };
    // The note needs verbosity 2 or more and a frame that is not before first_frame: the last case
    // is verbose enough, but frame 5 comes before frame 9.
    const Case cases[] = {{0, 0, 0, false}, {1, 0, 0, false}, {2, 5, 0, true}, {3, 5, 9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "verbosity " << c.verbosity << " frame " << c.frame_number);
        h->p.verbosity = c.verbosity;
        h->frame_number = c.frame_number;
        h->first_frame = c.first_frame;
        // Set again for each case because the previous parse changed it.
        h->fr.bit_reservoir = 40;
        GranuleFields g;
        // The fields are deliberately nonzero, so the zeros checked below must come from the
        // shortfall handling and not from the input.
        g.part2_3_length = 900;
        g.big_values = 100;
        g.global_gain = 180;
        g.window_switching = true;
        g.block_type = 2;
        CaptureStderr();
        ASSERT_EQ(read_mono_side_info(g, 100, 15), 0);
        std::string err = GetCapturedStderr();
        std::string note = "Note: missing 60 bytes in bit reservoir for frame " + std::to_string(c.frame_number) + "\n";
        EXPECT_EQ(err == note, c.note) << err;
        // The offset is cut to the 40 bytes that exist.
        EXPECT_EQ(si.main_data_begin, 40);
        for (int gr = 0; gr < 2; ++gr) {
            const GranuleInfo& gi = si.gr[0][gr];
            EXPECT_EQ(gi.part2_3_length, 0);
            EXPECT_EQ(gi.big_values, 0);
            EXPECT_EQ(gi.block_type, 0);
            // 256 is the index of global_gain 0, the quietest setting, and not of the 180 written
            // to the stream.
            EXPECT_EQ(gi.long_gain, 256);
        }
        // Cleared although the stream said 15, so granule 1 does not ask to reuse scale factors
        // from granule 0.
        EXPECT_EQ(si.gr[0][1].scfsi, 0);
    }
}

// ---- Scale factors ---------------------------------------------------------

TEST_F(Layer3Unit, Mpeg1ScaleFactorSelectionReusesGranuleZeroGroups)
{
    // scalefac_compress 15: slen1 4, slen2 3. Groups of bands 0-5, 6-10
    // (slen1), 11-15, 16-20 (slen2) belong to scfsi bits 3..0.
    const int first[4] = {0, 6, 11, 16}, count[4] = {6, 5, 5, 5}, length[4] = {4, 4, 3, 3};
    // Keep all groups, read all groups, and the two alternating patterns. Reading everything takes
    // 24 + 20 + 15 + 15 = 74 bits; 0b1010 keeps groups 0 and 2 and reads 20 + 15 = 35; 0b0101
    // reads 24 + 15 = 39.
    for (int scfsi : {15, 0, 0b1010, 0b0101}) {
        SCOPED_TRACE(scfsi);
        int sf[39];
        // Values from 100 up cannot come from a 4-bit field, so kept and newly read bands cannot
        // be confused.
        for (int i = 0; i < 39; ++i) sf[i] = 100 + i;  // what granule 0 left
        BitWriter w;
        int bits = 0;
        for (int g = 0; g < 4; ++g) {
            if (scfsi & (8 >> g)) continue;
            // g + i is at most 7 in the last two groups, so it fits their 3-bit fields.
            for (int i = 0; i < count[g]; ++i) w.put(g + i, length[g]);
            bits += count[g] * length[g];
        }
        w.put(0, 8);
        load(w);
        GranuleInfo gi;
        gi.scfsi = scfsi;
        gi.scalefac_compress = 15;
        EXPECT_EQ(sonivo::layer3_read_scale_factors_mpeg1(h->fr, sf, gi), bits);
        EXPECT_EQ(reader_bits(), bits);
        for (int g = 0; g < 4; ++g) {
            bool kept = scfsi & (8 >> g);
            for (int i = 0; i < count[g]; ++i)
                EXPECT_EQ(sf[first[g] + i], kept ? 100 + first[g] + i : g + i) << first[g] + i;
        }
        // Band 21 has no scale factor in the stream. It must be set to 0 even when all groups are
        // kept; here it held 121 before the call.
        EXPECT_EQ(sf[21], 0);
    }
}

// Reuse between granules applies to long blocks. With scfsi 15 a long block would read nothing,
// while a short block still reads its full set.
TEST_F(Layer3Unit, Mpeg1ShortBlocksReadAllScaleFactorsWhateverTheScfsi)
{
    for (int mixed = 0; mixed < 2; ++mixed) {
        SCOPED_TRACE(mixed);
        BitWriter w;
        // Pure short blocks have 6 bands of 3 windows at the first length. Mixed blocks replace
        // the lowest 3 of those bands with 8 long ones: 8 + 3 * 3 = 17. The second length covers 6
        // * 3 = 18 values in both cases.
        int reads1 = mixed ? 17 : 18;
        for (int i = 0; i < reads1; ++i) w.put(i % 16, 4);
        for (int i = 0; i < 18; ++i) w.put(i % 8, 3);
        load(w);
        GranuleInfo gi;
        gi.scfsi = 15;
        gi.scalefac_compress = 15;
        gi.block_type = 2;
        gi.mixed_block_flag = mixed;
        int sf[39];
        // -1 cannot be read from the stream, so a slot the reader skips shows up in the checks
        // below.
        std::fill(sf, sf + 39, -1);
        EXPECT_EQ(sonivo::layer3_read_scale_factors_mpeg1(h->fr, sf, gi), reads1 * 4 + 18 * 3);
        EXPECT_EQ(reader_bits(), reads1 * 4 + 18 * 3);
        for (int i = 0; i < reads1; ++i) EXPECT_EQ(sf[i], i % 16);
        for (int i = 0; i < 18; ++i) EXPECT_EQ(sf[reads1 + i], i % 8);
        // The highest short band has no transmitted scale factor; its three window entries must be
        // zero. For pure short blocks they are entries 36 to 38, the end of the array.
        for (int i = reads1 + 18; i < reads1 + 21; ++i) EXPECT_EQ(sf[i], 0);
    }
}

TEST_F(Layer3Unit, LsfScaleFactorsFollowThePartitionTable)
{
    set_version(1, 0, 3, 2);
    struct Case {
        int compress, intensity, block_type, mixed;
        int lengths[4], counts[4], preflag, zeros;
    };
    // The field packs several lengths into one number. First case: 189 = 80 * 2 + 16 * 1 + 4 * 3 +
    // 1, so the four parts use 2, 1, 3 and 1 bits, or 6 * 2 + 5 + 15 + 5 = 37 bits in total. In
    // the intensity case 141 is halved first, dropping the low bit: 70 = 36 * 1 + 6 * 5 + 4.
    const Case cases[] = {
        // 80i + 16j + 4k + l: row 0.
        {80 * 2 + 16 * 1 + 4 * 3 + 1, 0, 0, 0, {2, 1, 3, 1}, {6, 5, 5, 5}, 0, 1},
        // 500 + 3i + j: row 2 with preflag.
        {500 + 3 * 3 + 2, 0, 0, 0, {3, 2, 0, 0}, {11, 10, 0, 0}, 1, 1},
        // Intensity channel, index 2 * (36i + 6j + k): row 3, short blocks.
        {2 * (36 * 1 + 6 * 5 + 4) + 1, 1, 2, 0, {1, 5, 4, 0}, {12, 12, 12, 0}, 0, 3},
        // Mixed blocks carry 6 long values first.
        {400 + 20 * 1 + 4 * 2 + 3, 0, 2, 1, {1, 2, 3, 0}, {6, 9, 12, 6}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compress);
        BitWriter w;
        int expected_bits = 0;
        std::vector<int> values;
        for (int part = 0; part < 4; ++part)
            for (int i = 0; i < c.counts[part]; ++i) {
                // A part of length 0 takes no bits, yet its bands must still be set to 0. The
                // modulo keeps the other values within their field.
                int v = c.lengths[part] ? (i + part) % (1 << c.lengths[part]) : 0;
                if (c.lengths[part]) w.put(v, c.lengths[part]);
                expected_bits += c.lengths[part];
                values.push_back(v);
            }
        w.put(0, 32);
        load(w);
        GranuleInfo gi;
        gi.scalefac_compress = c.compress;
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        int sf[39];
        std::fill(sf, sf + 39, -1);
        EXPECT_EQ(sonivo::layer3_read_scale_factors_lsf(h->fr, sf, gi, c.intensity), expected_bits);
        EXPECT_EQ(reader_bits(), expected_bits);
        // The lower-rate side information has no preflag bit; the scale factor reader sets it from
        // the range that scalefac_compress falls in.
        EXPECT_EQ(gi.preflag, c.preflag);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(sf[i], values[i]) << i;
        for (int i = 0; i < c.zeros; ++i) EXPECT_EQ(sf[values.size() + i], 0);
    }
}

// ---- Huffman decoding and requantisation ------------------------------------

class SpectrumTest : public Layer3Unit {
protected:
    // Decodes `w` as one granule's Huffman data (no scale factor bits).
    int decode(const BitWriter& w, GranuleInfo& gi, long part2_3_length = -1)
    {
        // Loads the bits, decodes them and returns the decoder's result. By default the granule is
        // exactly as long as the bits written; an explicit part2_3_length lets a test end it
        // earlier, in the middle of a code. The results are in spectrum and in the extent fields
        // of gi.
        load(w);
        gi.part2_3_length = int(part2_3_length < 0 ? w.bits : part2_3_length);
        // Filled with a value the tests never expect, so a line the decoder leaves unwritten is
        // noticed.
        std::fill(spectrum, spectrum + 576, 99.0f);
        const DiagContext diag{sonivo::diag_silent(h.get()), sonivo::diag_verbosity(h.get())};
        return layer3_decode_spectrum(h->fr.bits, h->l3, diag, spectrum, sf, gi, h->fr.rate_index, 0);
    }

    // Describes a granule with a single table: with both region starts at 288, region 0 covers all
    // pairs. The window gains are set too, so a test can turn it into a short block by changing
    // block_type.
    static GranuleInfo long_granule(int big_values, int table, int global_gain = 210)
    {
        GranuleInfo gi;
        gi.big_values = big_values;
        gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = table;
        gi.region1_start = gi.region2_start = 288;
        gi.long_gain = 256 - global_gain;
        for (int& g : gi.window_gain) g = gi.long_gain;
        return gi;
    }

    float spectrum[576];
    // Zero scale factors leave the values unscaled unless a test sets them.
    int sf[39] = {};
};

TEST_F(SpectrumTest, EmptyTablesGiveZeroPairsWithoutConsumingBits)
{
    for (int table : {0, 4, 14}) {
        SCOPED_TRACE(table);
        BitWriter w;
        w.put(0xffffffff, 32);  // would decode as something under any real table
        GranuleInfo gi = long_granule(288, table);
        // 288 pairs decode within a granule of zero bits because these tables have no codes to
        // read. The extent still reports one active subband, which is its minimum.
        EXPECT_EQ(decode(w, gi, 0), 0);
        EXPECT_EQ(reader_bits(), 0);
        for (float v : spectrum) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(gi.last_band_long, 0);
        EXPECT_EQ(gi.active_subbands, 1);
    }
}

TEST_F(SpectrumTest, BigValuesAreRequantisedWithGainScaleFactorAndPreemphasis)
{
    // Band 0 holds pairs 0-1; band 11 (preemphasis 1) starts at line 62.
    ASSERT_EQ(tables::band_long[0][11], 62);
    BitWriter w;
    put_pair(w, 7, 1, 0);
    w.put(1, 1);  // -1
    put_pair(w, 7, 5, 2);
    w.put(0, 1);
    w.put(1, 1);  // +5, -2
    for (int i = 2; i < 31; ++i) put_pair(w, 7, 0, 0);
    put_pair(w, 7, 3, 0);
    w.put(0, 1);  // +3 at line 62
    sf[0] = 2;
    // With preflag set, band 11 gets one more step: its scale factor counts as 3 + 1 = 4.
    sf[11] = 3;
    GranuleInfo gi = long_granule(32, 7, 190);
    gi.preflag = 1;
    gi.scalefac_scale = 1;
    ASSERT_EQ(decode(w, gi), 0);
    EXPECT_EQ(reader_bits(), w.bits);
    const double expected[] = {-requantised(1, 190, 2, 1), 0, requantised(5, 190, 2, 1), -requantised(2, 190, 2, 1)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(spectrum[i], expected[i], 1e-6 * std::fabs(expected[i]) + 1e-12) << i;
    for (int i = 4; i < 62; ++i) ASSERT_EQ(spectrum[i], 0.0f) << i;
    EXPECT_NEAR(spectrum[62], requantised(3, 190, 3, 1, 1), 1e-6 * requantised(3, 190, 3, 1, 1));
    for (int i = 63; i < 576; ++i) ASSERT_EQ(spectrum[i], 0.0f) << i;
    EXPECT_EQ(gi.last_band_long, 12);
    EXPECT_EQ(gi.active_subbands, (tables::band_long[0][12] + 7) / 18 + 1);
}

TEST_F(SpectrumTest, FifteenIsAnEscapeOnlyInTablesWithLinbits)
{
    struct Case {
        int table_select, code_table, linbits, escape, magnitude;
    };
    // A table number can share its code words with another and differ in the count of escape bits:
    // 23 uses the codes of table 16 with 13 of them. The largest magnitude is then 15 + 8191 =
    // 8206.
    const Case cases[] = {
        {15, 15, 0, 0, 15},        // plain value 15
        {16, 16, 1, 1, 16},        // 15 + 1
        {23, 16, 13, 8191, 8206},  // the largest magnitude
        {24, 24, 4, 0, 15},        // escape field present, value 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table_select);
        BitWriter w;
        put_pair(w, c.code_table, 15, 0);
        // The escape bits come between the code word and the sign. Table 15 has none, so there the
        // sign follows directly.
        if (c.linbits) w.put(c.escape, c.linbits);
        w.put(1, 1);
        GranuleInfo gi = long_granule(1, c.table_select);
        ASSERT_EQ(decode(w, gi), 0);
        EXPECT_EQ(reader_bits(), w.bits);
        double expected = -requantised(c.magnitude, 210, 0, 0);
        EXPECT_NEAR(spectrum[0], expected, 1e-6 * std::fabs(expected));
        EXPECT_EQ(spectrum[1], 0.0f);
    }
}

TEST_F(SpectrumTest, Count1CodeEndingPastTheGranuleIsDroppedAtTheGranuleEnd)
{
    // One quadruple +1 0 0 -1, then a second code cut by part2_3_length.
    BitWriter w;
    // The magnitudes are 1, 0, 0, 1, so two sign bits follow: 0 for plus and 1 for minus.
    const auto& q1 = quad_code_a(1, 0, 0, 1);
    w.put(q1.code, q1.length);
    w.put(0, 1);
    w.put(1, 1);
    long full = w.bits;
    const auto& q2 = quad_code_a(1, 1, 1, 1);
    w.put(q2.code, q2.length);
    GranuleInfo gi = long_granule(0, 0);
    // The granule ends one bit before the second code does. That is not an error: the incomplete
    // quadruple is dropped, its lines stay zero, and the reader stops at the granule's end and not
    // behind the code.
    ASSERT_EQ(decode(w, gi, full + q2.length - 1), 0);
    EXPECT_EQ(reader_bits(), full + q2.length - 1);
    EXPECT_FLOAT_EQ(spectrum[0], float(requantised(1, 210, 0, 0)));
    EXPECT_EQ(spectrum[1], 0.0f);
    EXPECT_EQ(spectrum[2], 0.0f);
    EXPECT_FLOAT_EQ(spectrum[3], -float(requantised(1, 210, 0, 0)));
    for (int i = 4; i < 576; ++i) ASSERT_EQ(spectrum[i], 0.0f);
}

TEST_F(SpectrumTest, Count1SignBitPastTheGranuleEndsTheRegion)
{
    // Seven zero quadruples reach line 28; the eighth (1 0 1 0) spans bands
    // 6 (lines 24-29) and 7 (30-35). Its first sign fits, the second does
    // not: line 30 stays unwritten, yet band 7 counts as nonzero.
    BitWriter w;
    for (int i = 0; i < 7; ++i) w.put(quad_code_a(0, 0, 0, 0).code, quad_code_a(0, 0, 0, 0).length);
    const auto& q = quad_code_a(1, 0, 1, 0);
    w.put(q.code, q.length);
    w.put(1, 1);
    long end = w.bits;
    w.put(1, 1);
    GranuleInfo gi = long_granule(0, 0);
    ASSERT_EQ(decode(w, gi, end), 0);
    EXPECT_EQ(reader_bits(), end);
    EXPECT_FLOAT_EQ(spectrum[28], -float(requantised(1, 210, 0, 0)));
    // Clearing the one expected value lets the loop require zero everywhere else.
    spectrum[28] = 0.0f;
    for (float v : spectrum) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(gi.last_band_long, 8);
}

TEST_F(SpectrumTest, BigValues288LeaveNoRoomForQuadruples)
{
    BitWriter w;
    for (int i = 0; i < 288; ++i) put_pair(w, 1, 0, 0);
    long pairs_end = w.bits;
    w.put(0, 20);  // stuffing that count1 table B would read as quadruples
    w.put(0, 20);
    // The pairs fill 576 lines, so no quadruple may be decoded, or it would be written past the
    // end of the spectrum.
    GranuleInfo gi = long_granule(288, 1);
    gi.count1table_select = 1;
    ASSERT_EQ(decode(w, gi), 0);
    // The stuffing lies within part2_3_length, so it is skipped and the reader ends behind it.
    EXPECT_EQ(reader_bits(), pairs_end + 40);
    for (float v : spectrum) ASSERT_EQ(v, 0.0f);
}

TEST_F(SpectrumTest, HuffmanDataPastPart2_3LengthFails)
{
    BitWriter w;
    for (int i = 0; i < 10; ++i) put_pair(w, 1, 0, 0);
    GranuleInfo gi = long_granule(10, 1);
    // Ten pairs of one bit each need 10 bits but the granule has 5. In the big-value region an
    // overrun makes the decoder return 1, while an incomplete quadruple is merely dropped.
    EXPECT_EQ(decode(w, gi, 5), 1);
}

TEST_F(SpectrumTest, ShortBlockValuesLandInterleavedPositions)
{
    // Band 0 of window 0 (lines 0, 3, 6, 9), then window 1 (1, 4, ...).
    BitWriter w;
    // Pairs are stored window by window in the stream but land three lines apart. Band 0 has 4
    // lines per window, so the first two pairs fill window 0 and the third begins window 1.
    put_pair(w, 1, 1, 0);
    w.put(0, 1);
    put_pair(w, 1, 0, 1);
    w.put(1, 1);
    put_pair(w, 1, 1, 1);
    w.put(0, 1);
    w.put(0, 1);
    GranuleInfo gi = long_granule(3, 1);
    gi.block_type = 2;
    gi.region1_start = 18;
    // Eight more quarter-power steps divide by 4, which is why window 1 gives one / 4 below.
    gi.window_gain[1] = gi.long_gain + 8;  // subblock gain 1
    ASSERT_EQ(decode(w, gi), 0);
    const float one = float(requantised(1, 210, 0, 0));
    EXPECT_FLOAT_EQ(spectrum[0], one);
    EXPECT_EQ(spectrum[3], 0.0f);
    EXPECT_EQ(spectrum[6], 0.0f);
    EXPECT_FLOAT_EQ(spectrum[9], -one);
    EXPECT_FLOAT_EQ(spectrum[1], one / 4);
    EXPECT_FLOAT_EQ(spectrum[4], one / 4);
    EXPECT_EQ(spectrum[2], 0.0f);
    EXPECT_EQ(gi.last_band_short[0], 1);
    EXPECT_EQ(gi.last_band_short[1], 1);
    EXPECT_EQ(gi.last_band_short[2], 0);
}

TEST_F(SpectrumTest, EmptyGranulesReportTheirMinimalExtent)
{
    struct Case {
        int rate_index, block_type, mixed;
        int last_short, last_long, active;
    };
    // Mixed blocks report at least short band 3, where their short part begins, and two active
    // subbands, because the two lowest subbands form the long part even when they are silent.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 1}, {0, 2, 0, 0, 0, 1}, {0, 2, 1, 3, 0, 2}, {3, 2, 1, 3, 0, 2}, {2, 2, 1, 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate_index << " block " << c.block_type << " mixed "
                                        << c.mixed);
        h->fr.rate_index = c.rate_index;
        BitWriter w;
        GranuleInfo gi = long_granule(0, 0);
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        ASSERT_EQ(decode(w, gi, 0), 0);
        for (float v : spectrum) ASSERT_EQ(v, 0.0f);
        if (c.block_type == 2) {
            for (int win = 0; win < 3; ++win) EXPECT_EQ(gi.last_band_short[win], c.last_short);
        }
        EXPECT_EQ(gi.last_band_long, c.last_long);
        EXPECT_EQ(gi.active_subbands, c.active);
    }
}

TEST_F(SpectrumTest, HalfRateSynthesisLimitsTheActiveSubbands)
{
    h->fr.synth_sblimit = 16;
    // The subband limits are stored in the handle's tables, so the new synth_sblimit has no effect
    // until they are rebuilt.
    sonivo::layer3_init_handle_tables(h->l3, h->fr);
    BitWriter w;
    for (int i = 0; i < 287; ++i) put_pair(w, 1, 0, 0);
    // A value in the topmost lines makes all 22 bands count as used, which would normally mean 32
    // subbands. The count of active subbands is capped at 16, while last_band_long is not.
    put_pair(w, 1, 1, 1);  // lines 574, 575
    w.put(0, 2);
    GranuleInfo gi = long_granule(288, 1);
    ASSERT_EQ(decode(w, gi), 0);
    EXPECT_EQ(gi.last_band_long, 22);
    EXPECT_EQ(gi.active_subbands, 16);
}

// ---- Stereo processing and alias reduction -----------------------------------

class StereoTest : public Layer3Unit {
protected:
    // The left channel gets 1 to 7 and the right -1 to -5. No line is zero, so both changed and
    // untouched lines can be told apart, and small integers keep sums and differences exact in
    // float.
    void fill()
    {
        for (int i = 0; i < 576; ++i) {
            h->l3.spectrum[0][i] = float(1 + i % 7);
            h->l3.spectrum[1][i] = float(-(1 + i % 5));
        }
        std::memcpy(before, h->l3.spectrum, sizeof before);
    }
    float before[2][576];
};

TEST_F(StereoTest, MidSideCoversTheLargerActiveCountOnly)
{
    fill();
    // Five subbands of 18 lines are 90 lines. The sum and difference carry no 1/sqrt(2), because
    // the side information step has already folded that factor into the gain index.
    layer3_ms_stereo(h->l3.spectrum, 5);
    for (int i = 0; i < 576; ++i) {
        float l = before[0][i], r = before[1][i];
        EXPECT_EQ(h->l3.spectrum[0][i], i < 90 ? l + r : l) << i;
        EXPECT_EQ(h->l3.spectrum[1][i], i < 90 ? l - r : r) << i;
    }
}

TEST_F(StereoTest, IntensityLongBlocksStartAboveTheLastNonzeroBand)
{
    const int16_t* lb = tables::band_long[0];
    struct Case {
        int last_band_long, lsf, position, first_changed;
    };
    // Intensity starts at the right channel's last_band_long. For 21 it covers just band 21; for
    // 22 there is no band left.
    const Case cases[] = {
        {22, 0, 2, 576},     // the right channel is full: nothing changes
        {21, 0, 2, lb[21]},  // only band 21, with band 20's position
        {10, 0, 7, 576},     // position 7 leaves bands alone
        {10, 1, 7, 576},    {10, 0, 3, lb[10]}, {10, 1, 3, lb[10]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.last_band_long << " lsf " << c.lsf << " p " << c.position);
        fill();
        int sf[39];
        std::fill(sf, sf + 39, c.position);
        sf[21] = 7;  // never used: band 21 takes band 20's position
        GranuleInfo gi;
        gi.last_band_long = c.last_band_long;
        gi.scalefac_compress = 0;  // lower-rate ratio base 2^(-1/4)
        layer3_intensity_stereo(h->l3.spectrum, sf, gi, 0, c.lsf, 0);
        // MPEG-1 splits the left signal by tan(position * pi / 12): position 3 gives 1, so both
        // sides get one half. The lower rates attenuate one side: position 3 is odd, so the left
        // gets 2^-0.5 and the right stays at 1.
        double left = 1, right = 1;
        if (c.lsf) {
            right = std::pow(2.0, -0.25 * c.position / 2);  // even position
            if (c.position & 1) left = std::pow(2.0, -0.25 * (c.position + 1) / 2), right = 1;
        } else {
            double t = std::tan(c.position * std::numbers::pi / 12);
            left = t / (1 + t);
            right = 1 / (1 + t);
        }
        for (int i = 0; i < 576; ++i) {
            float l = before[0][i];
            if (i < c.first_changed) {
                ASSERT_EQ(h->l3.spectrum[0][i], l) << i;
                ASSERT_EQ(h->l3.spectrum[1][i], before[1][i]) << i;
            } else {
                // Both outputs come from the left channel; what the right channel held in these
                // lines is replaced.
                ASSERT_NEAR(h->l3.spectrum[0][i], l * left, 1e-5) << i;
                ASSERT_NEAR(h->l3.spectrum[1][i], l * right, 1e-5) << i;
            }
        }
    }
}

TEST_F(StereoTest, IntensityShortBlocksWorkPerWindow)
{
    const int16_t* sb = tables::band_short[0];
    fill();
    int sf[39];
    // With factor 0 on the left and 1 on the right, the left signal moves over to the right
    // channel, which makes processed lines easy to recognise.
    for (int i = 0; i < 39; ++i) sf[i] = 0;  // position 0: left factor 0, right factor 1
    GranuleInfo gi;
    gi.block_type = 2;
    gi.last_band_short[0] = 13;  // right channel carries band 12: untouched
    gi.last_band_short[1] = 12;  // band 12 only, with band 11's position
    gi.last_band_short[2] = 11;
    // Scale factors of short blocks are indexed 3 * band + window.
    sf[3 * 11 + 1] = 7;  // window 1: band 11's position leaves band 12 alone too
    layer3_intensity_stereo(h->l3.spectrum, sf, gi, 0, 0, 0);
    for (int win = 0; win < 3; ++win) {
        for (int band = 0; band < 13; ++band) {
            // Window 0 has no band left and window 1 has an unusable position, so just window 2
            // changes, from its band 11 up. Band 12 takes band 11's position there as well.
            bool changed = (win == 2 && band >= 11);
            for (int k = 0; k < sb[band + 1] - sb[band]; ++k) {
                // The windows are interleaved line by line. Example: band 1 starts at 4, so line k
                // = 2 of window 1 is 3 * 4 + 3 * 2 + 1 = 19.
                int line = 3 * sb[band] + 3 * k + win;
                EXPECT_EQ(h->l3.spectrum[0][line], changed ? 0.0f : before[0][line]) << win << " " << band;
                EXPECT_EQ(h->l3.spectrum[1][line], changed ? before[0][line] : before[1][line]) << win << " " << band;
            }
        }
    }
}

TEST_F(StereoTest, AliasReductionBoundariesFollowTheBlockType)
{
    struct Case {
        int block_type, mixed, active, boundaries;
    };
    // Boundaries exist between neighbouring long-block subbands: none in pure short blocks, one
    // between the two long subbands of a mixed block, and otherwise one less than the active
    // subbands.
    const Case cases[] = {{2, 0, 32, 0}, {2, 1, 32, 1}, {0, 0, 1, 0}, {0, 0, 6, 5}, {3, 0, 32, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block_type << " mixed " << c.mixed << " active " << c.active);
        fill();
        GranuleInfo gi;
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        gi.active_subbands = c.active;
        layer3_alias_reduce(h->l3.spectrum[0], gi);
        for (int b = 1; b < 32; ++b) {
            bool touched = b <= c.boundaries;
            // The lines directly on both sides of a boundary are mixed with each other, so
            // comparing those two tells whether the boundary was processed.
            EXPECT_EQ(h->l3.spectrum[0][18 * b] != before[0][18 * b], touched) << b;
            EXPECT_EQ(h->l3.spectrum[0][18 * b - 1] != before[0][18 * b - 1], touched) << b;
        }
    }
}

// ---- Hybrid filterbank -------------------------------------------------------

// The standard's windows and IMDCT, computed directly in double precision.
double standard_window(int block_type, int i)
{
    // Short blocks use a 12-point sine. A start block (type 1) has the normal rising half, then 1
    // for samples 18 to 23, a short falling slope to 29 and zeros; a stop block (type 3) is its
    // mirror image. The cases not caught by the conditions above it use the 36-point sine of the
    // last line.
    const double pi = std::numbers::pi;
    if (block_type == 2) return std::sin(pi / 12 * (i + 0.5));
    if (block_type == 1 && i >= 18) return i < 24 ? 1 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5)) : 0;
    if (block_type == 3 && i < 18) return i < 6 ? 0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5)) : 1;
    return std::sin(pi / 36 * (i + 0.5));
}

// Turns n / 2 spectral lines into n windowed samples, with n 36 for long and 12 for short blocks.
// A stride of 3 picks one window's lines out of an interleaved short block. The sum is written out
// directly, so it shares no shortcuts with the filterbank it checks.
std::vector<double> windowed_imdct(const float* x, int n, int stride, int block_type)
{
    std::vector<double> y(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n / 2; ++k)
            y[size_t(i)] += x[k * stride] * std::cos(std::numbers::pi / (2 * n) * (2 * i + 1 + n / 2) * (2 * k + 1));
        y[size_t(i)] *= standard_window(block_type, i);
    }
    return y;
}

// Compares the filterbank's output with the direct formulas. The input spectrum and the overlap
// left by an imaginary previous granule are both random, so a mistake in either contribution
// shows.
class HybridTest : public Layer3Unit {
protected:
    void random_spectrum(unsigned seed)
    {
        // A fixed seed per call keeps the input the same from run to run.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& v : spec) v = d(rng);
        for (float& v : prev) v = d(rng);
    }

    // Runs the filterbank on channel 0 with `prev` as the previous halves.
    void run(const GranuleInfo& gi)
    {
        // Clearing must come first, or it would wipe the overlap copied in next. After it, half 0
        // is the one read as the previous granule's overlap and half 1 receives the new one.
        sonivo::layer3_clear(h->l3);
        std::memcpy(h->l3.hybrid_block[0][0], prev, sizeof prev);
        sonivo::layer3_hybrid(h->l3, h->syn.decoder_type, spec, slots, 0, gi);
    }

    // The overlap saved for the next granule; meaningful after run().
    const float* next_half() const { return h->l3.hybrid_block[0][1]; }

    float spec[576];
    float prev[576];
    // Indexed by time slot, then subband, the order in which the synthesis takes them.
    float slots[18][32];
};

TEST_F(HybridTest, LongBlocksEqualTheWindowedImdctWithFrequencyInversion)
{
    for (int block_type : {0, 1, 3}) {
        SCOPED_TRACE(block_type);
        random_spectrum(unsigned(block_type + 1));
        GranuleInfo gi;
        gi.block_type = block_type;
        gi.active_subbands = 32;
        run(gi);
        for (int sb = 0; sb < 32; ++sb) {
            std::vector<double> y = windowed_imdct(spec + 18 * sb, 36, 1, block_type);
            for (int s = 0; s < 18; ++s) {
                // Every second slot of the odd subbands is negated. The saved half already has
                // this sign, since slot 18 + s is odd exactly when s is, so prev is added as it
                // stands.
                double sign = (sb & 1) && (s & 1) ? -1 : 1;
                ASSERT_NEAR(slots[s][sb], sign * y[size_t(s)] + prev[layer3_overlap_index(sb, s)], 2e-5)
                    << sb << " " << s;
                ASSERT_NEAR(next_half()[layer3_overlap_index(sb, s)], sign * y[size_t(18 + s)], 2e-5) << sb << " " << s;
            }
        }
    }
}

// A mixed flag on a start or stop block: the two lowest subbands take the
// normal window, the others the block's own, whatever grouping the
// filterbank uses for the rest.
TEST_F(HybridTest, MixedLongBlocksUseTheNormalWindowBelowSubbandTwo)
{
    for (int block_type : {1, 3}) {
        for (int active : {32, 9, 3}) {
            SCOPED_TRACE(std::to_string(block_type) + " active " + std::to_string(active));
            random_spectrum(unsigned(20 + block_type + active));
            GranuleInfo gi;
            gi.block_type = block_type;
            gi.mixed_block_flag = 1;
            gi.active_subbands = active;
            run(gi);
            // Subbands are processed in pairs, so an odd count is rounded up: 9 becomes 10 and 3
            // becomes 4.
            const int processed = (active + 1) & ~1;
            for (int sb = 0; sb < processed; ++sb) {
                std::vector<double> y = windowed_imdct(spec + 18 * sb, 36, 1, sb < 2 ? 0 : block_type);
                for (int s = 0; s < 18; ++s) {
                    double sign = (sb & 1) && (s & 1) ? -1 : 1;
                    ASSERT_NEAR(slots[s][sb], sign * y[size_t(s)] + prev[layer3_overlap_index(sb, s)], 2e-5)
                        << sb << " " << s;
                    ASSERT_NEAR(next_half()[layer3_overlap_index(sb, s)], sign * y[size_t(18 + s)], 2e-5)
                        << sb << " " << s;
                }
            }
        }
    }
}

TEST_F(HybridTest, ShortBlocksOverlapThreeWindowsAtOffsetsSixTwelveEighteen)
{
    for (int mixed = 0; mixed < 2; ++mixed) {
        SCOPED_TRACE(mixed);
        random_spectrum(7u + unsigned(mixed));
        GranuleInfo gi;
        gi.block_type = 2;
        gi.mixed_block_flag = mixed;
        gi.active_subbands = 32;
        run(gi);
        for (int sb = 0; sb < 32; ++sb) {
            std::vector<double> block(36, 0.0);
            // The two lowest subbands of a mixed block are transformed as one long block with the
            // normal window.
            if (mixed && sb < 2) {
                block = windowed_imdct(spec + 18 * sb, 36, 1, 0);
            } else {
                for (int w = 0; w < 3; ++w) {
                    std::vector<double> z = windowed_imdct(spec + 18 * sb + w, 12, 3, 2);
                    // The 12-sample windows start at 6, 12 and 18, so neighbours overlap by 6
                    // samples. Samples 0 to 5 and 30 to 35 stay zero.
                    for (int i = 0; i < 12; ++i) block[size_t(6 + 6 * w + i)] += z[size_t(i)];
                }
            }
            for (int s = 0; s < 18; ++s) {
                double sign = (sb & 1) && (s & 1) ? -1 : 1;
                ASSERT_NEAR(slots[s][sb], sign * block[size_t(s)] + prev[layer3_overlap_index(sb, s)], 2e-5)
                    << sb << " " << s;
                ASSERT_NEAR(next_half()[layer3_overlap_index(sb, s)], sign * block[size_t(18 + s)], 2e-5)
                    << sb << " " << s;
            }
        }
    }
}

TEST_F(HybridTest, SubbandsAboveTheActiveOnesOnlyReleaseTheOverlap)
{
    random_spectrum(11);
    GranuleInfo gi;
    gi.active_subbands = 5;  // processed in pairs: subbands 0..5
    run(gi);
    for (int sb = 6; sb < 32; ++sb)
        for (int s = 0; s < 18; ++s) {
            // No transform runs here, so the output is the old overlap alone, with no sign change
            // because the stored half already includes it. The new overlap must become zero, or
            // the next granule would add stale samples.
            ASSERT_EQ(slots[s][sb], prev[layer3_overlap_index(sb, s)]);
            ASSERT_EQ(next_half()[layer3_overlap_index(sb, s)], 0.0f);
        }
    // Subband 5 is beyond the five active ones but shares a pair with subband 4, so it is
    // transformed too.
    EXPECT_NE(next_half()[layer3_overlap_index(5, 0)], 0.0f);
    // The two halves swap roles after a granule: the half just written is the next one to be read.
    EXPECT_EQ(h->l3.hybrid_slot[0], 1);
}

// The gain table is one for the process: two handles at different subband
// limits point at the same plain gains and keep their own limits.
TEST(Layer3Tables, HandlesShareOnePlainGainTableAndKeepTheirSubbandLimits)
{
    auto full = std::make_unique<Handle>();
    auto half = std::make_unique<Handle>();
    full->fr.synth_sblimit = 32;
    half->fr.synth_sblimit = 16;
    layer3_init_handle_tables(full->l3, full->fr);
    layer3_init_handle_tables(half->l3, half->fr);
    ASSERT_NE(full->l3.gain_table, nullptr);
    EXPECT_EQ(full->l3.gain_table, half->l3.gain_table);
    // One index step is a factor of 2^(-1/4), so four steps halve the gain. The samples include
    // both ends of the table, and the comparison is exact.
    for (int k : {0, 46, layer3_gain_offset, 300, layer3_gain_table_size - 1})
        EXPECT_EQ(full->l3.gain_table[k], float(std::exp2(-0.25 * (k - layer3_gain_offset + 210)))) << k;
    // Entry 22 belongs to a spectrum filled to the last band, where the handle's own limit takes
    // effect.
    EXPECT_EQ(full->l3.long_subband_limit[0][22], 32);
    EXPECT_EQ(half->l3.long_subband_limit[0][22], 16);
}

}  // namespace
}  // namespace sonivo
