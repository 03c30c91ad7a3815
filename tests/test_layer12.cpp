// Layer I and II decoders, driven directly on hand-built frame bodies with a
// recording synthesis. Expected sample values come from the standard's
// requantisation formula (s''' = s / 2^(nb-1) - 1, s'' = C (s''' + D), times
// the scale factor 2^(1 - i/3)), written out here independently of the
// decoder's precomputed table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "getbits.h"
#include "handle.h"
#include "layer12.h"
#include "tables.h"
#include "layer1.h"
#include "layer2.h"
#include "support/synth_calls.h"

namespace {

using sonivo::FrameRecord;
using Bands = std::array<float, 32>;

// What the decoder handed to the synthesis.
struct SynthLog {
    std::vector<Bands> left, right, single;
};
SynthLog synth_log;

int record_both(float* left, float* right, sonivo::SynthTarget&)
{
    Bands l, r;
    std::memcpy(l.data(), left, sizeof l);
    std::memcpy(r.data(), right, sizeof r);
    synth_log.left.push_back(l);
    synth_log.right.push_back(r);
    return 1;  // one "clipped sample" per call, to check the sum
}

// The block routine of one channel, as the right channel alone uses it
// (both channels go through their filterbanks, the right one is output).
int record_block(float* bands, int channel, sonivo::SynthTarget&, int)
{
    Bands b;
    std::memcpy(b.data(), bands, sizeof b);
    (channel == 0 ? synth_log.left : synth_log.right).push_back(b);
    return 1;
}

int record_single(float* bands, sonivo::SynthTarget&)
{
    Bands b;
    std::memcpy(b.data(), bands, sizeof b);
    synth_log.single.push_back(b);
    return 1;
}

// MSB-first bit writer for frame bodies.
class BitWriter {
public:
    void put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= uint8_t(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    long bits() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    long count_ = 0;
};

double scale_factor(int index) { return index == 63 ? 0.0 : std::pow(2.0, 1.0 - index / 3.0); }

// A sample of nb bits of a quantiser with C and D, by the standard's formula.
double requantised(unsigned s, int nb, double c, double d, int scale_index)
{
    double fraction = double(s) / double(1u << (nb - 1)) - 1.0;
    return c * (fraction + d) * scale_factor(scale_index);
}

// Ungrouped quantiser of 2^nb - 1 levels (Layer I, and Layer II from 7 levels up).
double ungrouped(unsigned s, int nb, int scale_index)
{
    double levels = double((1u << nb) - 1);
    return requantised(s, nb, double(1u << nb) / levels, 1.0 / double(1u << (nb - 1)), scale_index);
}

// One digit of a grouped code of 3, 5 or 9 levels (nb 2, 3, 4, D = 0.5).
double grouped_digit(unsigned digit, int levels, int scale_index)
{
    int nb = levels == 3 ? 2 : levels == 5 ? 3 : 4;
    return requantised(digit, nb, double(1u << nb) / levels, 0.5, scale_index);
}

void expect_close(double expected, float actual, const std::string& what)
{
    EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << what;
}

class Layer12Test : public testing::Test {
protected:
    void SetUp() override
    {
        sonivo::layer2_init_tables();
        h = std::make_unique<Handle>();
        sonivo::layer12_init_handle_table(h->l12);
        h->syn.synth_both = record_both;
        h->syn.synth_single = record_single;
        h->syn.synth_block = record_block;
        synth_log = {};
    }

    // Header facts; rate_index 0..8 as the parser numbers them (3.. are LSF).
    void stream(int stereo, int mode, int mode_ext = 0, int rate_index = 0, int bitrate_index = 10)
    {
        FrameRecord& fr = h->fr;
        fr.stereo = stereo;
        fr.mode = mode;
        fr.mode_ext = mode_ext;
        fr.rate_index = rate_index;
        fr.bitrate_index = bitrate_index;
        fr.version_lsf = rate_index >= 3;
        fr.channel_choice = -1;
        fr.synth_sblimit = 32;
    }

    // Decodes a body; returns the sum of the clip counts.
    int decode(int layer, const BitWriter& w)
    {
        FrameRecord& fr = h->fr;
        body = fr.frame_buffers[0] + sonivo::frame_lookback;
        std::memset(body, 0, sonivo::frame_max_body + sonivo::frame_read_slack);
        if (!w.bytes().empty()) std::memcpy(body, w.bytes().data(), w.bytes().size());
        sonivo::bits_start(fr.bits, body, body + sonivo::frame_max_body);
        synth_log = {};
        return layer == 1 ? test_layers::layer1(h.get()) : test_layers::layer2(h.get());
    }

    long bits_read() const { return sonivo::bits_from(h->fr, body); }

    // Layer II allocation fields for the current table: `alloc` maps a
    // subband to its value(s) per channel; subbands from `bound` up take one.
    void write_layer2_allocations(BitWriter& w, int table, int channels, int bound,
                                  const std::map<int, std::array<unsigned, 2>>& alloc)
    {
        const auto& t = sonivo::tables::layer2_alloc[table];
        for (int sb = 0; sb < t.sblimit; ++sb) {
            auto it = alloc.find(sb);
            std::array<unsigned, 2> a = it == alloc.end() ? std::array<unsigned, 2>{0, 0} : it->second;
            int n = sb < bound ? channels : 1;
            for (int ch = 0; ch < n; ++ch) w.put(a[ch], t.rows[sb].nbal);
        }
    }

    std::unique_ptr<Handle> h;
    unsigned char* body = nullptr;
};

// ---------------------------------------------------------------- Layer I

// One mono frame with one case per subband: allocation, sample, scale index.
TEST_F(Layer12Test, Layer1RequantisesByTheStandardFormula)
{
    struct Case {
        unsigned alloc, sample, scale;
    };
    const Case cases[] = {
        {1, 0, 0},      {1, 3, 0},   {2, 5, 3},      {3, 15, 10},    {4, 0, 20},
        {5, 17, 62},    {7, 200, 1}, {10, 1023, 2},  {13, 8191, 30}, {14, 1, 5},
        {14, 32767, 6}, {15, 0, 7},  {15, 65535, 8}, {15, 32768, 9},  // allocation 15: a 16-bit sample
        {6, 100, 63},                                                 // scale factor index 63: silence
        {0, 0, 0},
    };
    stream(1, 3);
    BitWriter w;
    for (int sb = 0; sb < 32; ++sb) w.put(sb < int(std::size(cases)) ? cases[sb].alloc : 0, 4);
    for (const Case& c : cases)
        if (c.alloc) w.put(c.scale, 6);
    for (int t = 0; t < 12; ++t)
        for (const Case& c : cases)
            if (c.alloc) w.put(c.sample, c.alloc + 1);

    EXPECT_EQ(decode(1, w), 12);
    EXPECT_EQ(bits_read(), w.bits());
    ASSERT_EQ(synth_log.single.size(), 12u);
    for (int t = 0; t < 12; ++t) {
        for (size_t sb = 0; sb < std::size(cases); ++sb) {
            const Case& c = cases[sb];
            double expected = c.alloc ? ungrouped(c.sample, int(c.alloc) + 1, int(c.scale)) : 0.0;
            expect_close(expected, synth_log.single[t][sb],
                         "slot " + std::to_string(t) + " subband " + std::to_string(sb));
        }
        for (size_t sb = std::size(cases); sb < 32; ++sb) EXPECT_EQ(synth_log.single[t][sb], 0.0f);
    }
}

TEST_F(Layer12Test, Layer1JointBoundFollowsModeExtension)
{
    struct Case {
        int mode, mode_ext, bound;
    };
    for (Case c : {Case{1, 0, 4}, Case{1, 1, 8}, Case{1, 2, 12}, Case{1, 3, 16}, Case{0, 3, 32}, Case{2, 1, 32}}) {
        stream(2, c.mode, c.mode_ext);
        decode(1, BitWriter{});
        EXPECT_EQ(h->fr.joint_bound, c.bound) << "mode " << c.mode << " ext " << c.mode_ext;
    }
}

// Bound 16: subband 20 has one allocation and one sample per slot for both
// channels but two scale factors; subband 0 is coded for the left only.
TEST_F(Layer12Test, Layer1JointStereoSharesSamplesNotScaleFactors)
{
    stream(2, 1, 3);
    BitWriter w;
    for (int sb = 0; sb < 16; ++sb) {
        w.put(sb == 0 ? 3 : 0, 4);
        w.put(0, 4);
    }
    for (int sb = 16; sb < 32; ++sb) w.put(sb == 20 ? 5 : 0, 4);
    w.put(10, 6);              // subband 0, left
    w.put(3, 6), w.put(9, 6);  // subband 20, left then right
    for (int t = 0; t < 12; ++t) {
        w.put(unsigned(t), 4);       // subband 0 left, 4 bits
        w.put(unsigned(40 - t), 6);  // subband 20 shared, 6 bits
    }

    EXPECT_EQ(decode(1, w), 12);
    EXPECT_EQ(bits_read(), w.bits());
    ASSERT_EQ(synth_log.left.size(), 12u);
    for (int t = 0; t < 12; ++t) {
        expect_close(ungrouped(unsigned(t), 4, 10), synth_log.left[t][0], "left 0");
        EXPECT_EQ(synth_log.right[t][0], 0.0f);
        expect_close(ungrouped(unsigned(40 - t), 6, 3), synth_log.left[t][20], "left 20");
        expect_close(ungrouped(unsigned(40 - t), 6, 9), synth_log.right[t][20], "right 20");
    }
}

// ------------------------------------------------- both layers: hand-off

// A stereo frame whose left and right subband 0 differ, in either layer.
BitWriter distinct_channels_frame(int layer)
{
    BitWriter w;
    if (layer == 1) {
        w.put(2, 4), w.put(3, 4);  // subband 0: 3 and 4 bits
        for (int sb = 1; sb < 32; ++sb) w.put(0, 8);
        w.put(4, 6), w.put(4, 6);
        for (int t = 0; t < 12; ++t) w.put(7, 3), w.put(1, 4);
        return w;
    }
    // Layer II, table 0: subband 0 allocations 2 (7 levels) and 3 (15 levels).
    const auto& t = sonivo::tables::layer2_alloc[0];
    w.put(2, 4), w.put(3, 4);
    for (int sb = 1; sb < t.sblimit; ++sb) w.put(0, 2 * t.rows[sb].nbal);
    w.put(2, 2), w.put(2, 2);  // one scale factor each
    w.put(4, 6), w.put(4, 6);
    for (int g = 0; g < 12; ++g) {
        for (int i = 0; i < 3; ++i) w.put(6, 3);
        for (int i = 0; i < 3; ++i) w.put(1, 4);
    }
    return w;
}

TEST_F(Layer12Test, ChannelChoiceRoutesTheRightChannel)
{
    struct Case {
        int stereo, choice;
        const char* expect;  // "both", "left", "right"
    };
    const Case cases[] = {
        {2, -1, "both"}, {2, 0, "left"}, {2, 1, "right"}, {2, 3, "left"},  // 3: no mixing, left plays
        {1, -1, "left"}, {1, 1, "left"},
    };
    for (int layer : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("layer " + std::to_string(layer) + " stereo " + std::to_string(c.stereo) + " choice " +
                         std::to_string(c.choice));
            stream(2, 0, 0, 1, 10);  // 48 kHz, table 0 for Layer II
            BitWriter w = distinct_channels_frame(layer);
            h->fr.stereo = c.stereo;
            h->fr.mode = c.stereo == 1 ? 3 : 0;
            h->fr.channel_choice = c.choice;
            int slots = layer == 1 ? 12 : 36;
            EXPECT_EQ(decode(layer, w), slots);
            std::string expect = c.expect;
            if (expect == "both") {
                ASSERT_EQ(synth_log.left.size(), size_t(slots));
                EXPECT_TRUE(synth_log.single.empty());
                EXPECT_NE(synth_log.left[0][0], synth_log.right[0][0]);
                continue;
            }
            if (expect == "right") {
                // Both channels through their own filterbanks, as in a stereo decode.
                ASSERT_EQ(synth_log.right.size(), size_t(slots));
                ASSERT_EQ(synth_log.left.size(), size_t(slots));
                EXPECT_TRUE(synth_log.single.empty());
                const SynthLog one = synth_log;
                h->fr.channel_choice = -1;
                decode(layer, w);
                EXPECT_EQ(one.right, synth_log.right);
                EXPECT_EQ(one.left, synth_log.left);
                continue;
            }
            ASSERT_EQ(synth_log.single.size(), size_t(slots));
            EXPECT_TRUE(synth_log.left.empty());
            if (c.stereo == 1) continue;  // the mono layout differs; routing is what counts
            // Compare with the values of a decode to both channels.
            std::vector<Bands> single = synth_log.single;
            h->fr.channel_choice = -1;
            decode(layer, w);
            const auto& wanted = expect == "left" ? synth_log.left : synth_log.right;
            EXPECT_EQ(single[0], wanted[0]);
        }
    }
}

TEST_F(Layer12Test, SubbandsAboveTheSynthesisLimitAreZero)
{
    for (int layer : {1, 2}) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        stream(1, 3, 0, 1, 3);  // mono 48 kHz index 3: Layer II table 0
        BitWriter w;
        int coded = layer == 1 ? 32 : 27;
        const auto& t = sonivo::tables::layer2_alloc[0];
        for (int sb = 0; sb < coded; ++sb) w.put(1, layer == 1 ? 4 : t.rows[sb].nbal);
        if (layer == 2)
            for (int sb = 0; sb < coded; ++sb) w.put(2, 2);
        for (int sb = 0; sb < coded; ++sb) w.put(0, 6);
        // All-ones samples: Layer I 2-bit fields; Layer II allocation 1 is
        // 3 levels (5-bit code 26, every digit the top level) in every subband.
        for (int t12 = 0; t12 < 12; ++t12)
            for (int sb = 0; sb < coded; ++sb) w.put(layer == 1 ? 3 : 26, layer == 1 ? 2 : 5);
        h->fr.synth_sblimit = 8;
        decode(layer, w);
        EXPECT_EQ(bits_read(), w.bits());
        ASSERT_FALSE(synth_log.single.empty());
        for (const Bands& b : synth_log.single) {
            for (int sb = 0; sb < 8; ++sb) EXPECT_NE(b[sb], 0.0f) << sb;
            for (int sb = 8; sb < 32; ++sb) EXPECT_EQ(b[sb], 0.0f) << sb;
        }
    }
}

// --------------------------------------------------------------- Layer II

TEST_F(Layer12Test, Layer2TableChoice)
{
    struct Case {
        int rate_index, stereo, bitrate_index, table, sblimit;
        int free_kbps = 0;  // free format: the bitrate the frame size stands for
    };
    const Case cases[] = {
        {1, 1, 3, 0, 27},   // 48 kHz mono, 56 kbit/s
        {2, 2, 2, 3, 12},   // 32 kHz stereo, 48 kbit/s
        {2, 1, 1, 3, 12},   // 32 kHz mono, 32 kbit/s
        {1, 2, 1, 2, 8},    // 48 kHz stereo, 32 kbit/s
        {0, 1, 2, 2, 8},    // 44.1 kHz mono, 48 kbit/s
        {0, 2, 10, 1, 30},  // 44.1 kHz stereo, 192 kbit/s
        {0, 2, 9, 0, 27},   // 44.1 kHz stereo, 160 kbit/s
        {0, 1, 6, 1, 30},   // 44.1 kHz mono, 96 kbit/s
        {1, 2, 14, 0, 27},  // 48 kHz stereo, 384 kbit/s
        // Free format: by the bitrate per channel, as the standard bitrates.
        {0, 2, 0, 1, 30, 200},
        {0, 2, 0, 0, 27, 112},
        {0, 2, 0, 2, 8, 96},
        {1, 1, 0, 0, 27, 64},
        {1, 2, 0, 0, 27, 640},
        {2, 1, 0, 3, 12, 40},
        {2, 1, 0, 1, 30, 100},
        // Lower sampling frequencies: table 4 whatever the bitrate.
        {3, 2, 0, 4, 30, 64},
        {3, 1, 1, 4, 30},
        {4, 2, 14, 4, 30},
        {5, 1, 8, 4, 30},
        {6, 2, 2, 4, 30},
        {7, 1, 10, 4, 30},
        {8, 2, 5, 4, 30},
    };
    const long rates[3] = {44100, 48000, 32000};
    for (const Case& c : cases) {
        stream(c.stereo, c.stereo == 1 ? 3 : 0, 0, c.rate_index, c.bitrate_index);
        if (c.free_kbps && c.rate_index < 3) h->fr.framesize = int(144000L * c.free_kbps / rates[c.rate_index]) - 4;
        decode(2, BitWriter{});
        EXPECT_EQ(h->l12.layer2_table, c.table)
            << "rate " << c.rate_index << " ch " << c.stereo << " br " << c.bitrate_index << " free " << c.free_kbps;
        EXPECT_EQ(h->l12.layer2_sblimit, c.sblimit);
    }
}

TEST_F(Layer12Test, Layer2StereoBoundIsTruncatedToTheTable)
{
    struct Case {
        int rate_index, bitrate_index, mode, mode_ext, bound;
        bool message;
    };
    const Case cases[] = {
        {1, 1, 1, 3, 8, true},     // table 2 (8 subbands), bound 16
        {1, 2, 1, 2, 8, true},     // table 2, bound 12
        {1, 2, 1, 1, 8, false},    // table 2, bound 8 fits exactly
        {2, 2, 1, 3, 12, true},    // table 3 (12 subbands)
        {1, 10, 1, 3, 16, false},  // table 0
        {1, 10, 0, 3, 27, false},  // not joint: bound is the table's limit
    };
    for (const Case& c : cases) {
        h->said_once = 0;  // a new stream
        stream(2, c.mode, c.mode_ext, c.rate_index, c.bitrate_index);
        testing::internal::CaptureStderr();
        decode(2, BitWriter{});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h->fr.joint_bound, c.bound);
        EXPECT_EQ(err, c.message ? "Truncating stereo boundary to sideband limit.\n" : "");
        // The next frames of the stream are truncated alike without a word.
        testing::internal::CaptureStderr();
        decode(2, BitWriter{});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(h->fr.joint_bound, c.bound);
    }
}

// Every valid code of the three grouped quantisers, against the standard's
// degrouping (digits least significant first) and requantisation; the
// forbidden codes above L^3 - 1 decode as silence. Table 0, subband 3, mono:
// allocation 1 is 3 levels, 2 is 5 levels, 4 is 9 levels.
TEST_F(Layer12Test, Layer2GroupedCodes)
{
    struct Quant {
        unsigned alloc;
        int levels, code_bits;
    };
    const int scale = 5;
    for (Quant q : {Quant{1, 3, 5}, Quant{2, 5, 7}, Quant{4, 9, 10}}) {
        SCOPED_TRACE(std::to_string(q.levels) + " levels");
        const unsigned codes = 1u << q.code_bits;
        for (unsigned first = 0; first < codes; first += 12) {
            stream(1, 3, 0, 1, 3);
            BitWriter w;
            write_layer2_allocations(w, 0, 1, 27, {{3, {q.alloc, 0}}});
            w.put(2, 2);
            w.put(scale, 6);
            for (unsigned g = 0; g < 12; ++g) w.put(std::min(first + g, codes - 1), q.code_bits);
            decode(2, w);
            ASSERT_EQ(bits_read(), w.bits());
            ASSERT_EQ(synth_log.single.size(), 36u);
            for (unsigned g = 0; g < 12; ++g) {
                unsigned code = std::min(first + g, codes - 1);
                unsigned L = unsigned(q.levels);
                unsigned digits[3] = {code % L, code / L % L, code / (L * L)};
                for (int i = 0; i < 3; ++i) {
                    double expected = code < L * L * L ? grouped_digit(digits[i], q.levels, scale) : 0.0;
                    expect_close(expected, synth_log.single[g * 3 + i][3], "code " + std::to_string(code));
                }
            }
        }
    }
}

// Ungrouped samples, including the all-ones values the standard forbids,
// which requantise like any other.
TEST_F(Layer12Test, Layer2UngroupedSamples)
{
    struct Case {
        int sb;
        unsigned alloc;
        int bits;
        unsigned sample;
    };
    // Table 0: subband 0 allocations 2.. are 7, 15, ... 65535 levels;
    // subbands 3..10 allocation 14 is 8191 levels, 15 is 65535; subband 11
    // allocation 7 is 65535 levels (16 bits).
    const Case cases[] = {
        {0, 2, 3, 0},      {1, 2, 3, 7},       {2, 3, 4, 9},       {4, 3, 3, 6},       {5, 5, 4, 15},
        {6, 14, 13, 8191}, {7, 15, 16, 65535}, {8, 15, 16, 32767}, {11, 7, 16, 12345},
    };
    const unsigned scale = 2;
    stream(1, 3, 0, 1, 3);
    BitWriter w;
    std::map<int, std::array<unsigned, 2>> alloc;
    for (const Case& c : cases) alloc[c.sb] = {c.alloc, 0};
    write_layer2_allocations(w, 0, 1, 27, alloc);
    for (size_t i = 0; i < std::size(cases); ++i) w.put(2, 2);
    for (size_t i = 0; i < std::size(cases); ++i) w.put(scale, 6);
    for (int g = 0; g < 12; ++g)
        for (const Case& c : cases)
            for (int i = 0; i < 3; ++i) w.put(c.sample, c.bits);
    decode(2, w);
    EXPECT_EQ(bits_read(), w.bits());
    ASSERT_EQ(synth_log.single.size(), 36u);
    for (const Case& c : cases)
        for (const Bands& b : synth_log.single)
            expect_close(ungrouped(c.sample, c.bits, int(scale)), b[c.sb], "subband " + std::to_string(c.sb));
}

// Scale factor selection: which index each group of four parts uses. Index
// 63 silences its parts.
TEST_F(Layer12Test, Layer2ScaleFactorSelection)
{
    struct Case {
        unsigned selection;
        std::vector<unsigned> sent;
        std::array<unsigned, 3> used;
    };
    const Case cases[] = {
        {0, {3, 7, 11}, {3, 7, 11}}, {1, {4, 9}, {4, 4, 9}},   {2, {6}, {6, 6, 6}},
        {3, {2, 8}, {2, 8, 8}},      {1, {5, 63}, {5, 5, 63}}, {0, {63, 1, 63}, {63, 1, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("selection " + std::to_string(c.selection));
        stream(1, 3, 0, 1, 3);
        BitWriter w;
        write_layer2_allocations(w, 0, 1, 27, {{0, {2, 0}}});  // 7 levels
        w.put(c.selection, 2);
        for (unsigned s : c.sent) w.put(s, 6);
        for (int g = 0; g < 36; ++g) w.put(6, 3);
        decode(2, w);
        EXPECT_EQ(bits_read(), w.bits());
        ASSERT_EQ(synth_log.single.size(), 36u);
        for (int slot = 0; slot < 36; ++slot)
            expect_close(ungrouped(6, 3, int(c.used[slot / 12])), synth_log.single[slot][0],
                         "slot " + std::to_string(slot));
    }
}

// Joint stereo, bound 4 on table 0: subband 0 is coded for the left only;
// subband 5 shares its allocation and samples, while selection information
// and scale factors stay per channel.
TEST_F(Layer12Test, Layer2JointStereo)
{
    stream(2, 1, 0, 1, 10);
    BitWriter w;
    write_layer2_allocations(w, 0, 2, 4, {{0, {2, 0}}, {5, {1, 1}}});  // 7 levels; 3 levels
    w.put(0, 2);                                                       // subband 0 left: three indices
    w.put(2, 2), w.put(3, 2);                                          // subband 5 left, right
    w.put(1, 6), w.put(2, 6), w.put(3, 6);                             // subband 0 left
    w.put(4, 6);                                                       // subband 5 left: (4, 4, 4)
    w.put(9, 6), w.put(12, 6);                                         // subband 5 right: (9, 12, 12)
    for (int g = 0; g < 12; ++g) {
        for (int i = 0; i < 3; ++i) w.put(unsigned(i + 2), 3);  // subband 0 left
        w.put(unsigned(g), 5);                                  // subband 5, shared code
    }
    EXPECT_EQ(decode(2, w), 36);
    EXPECT_EQ(h->fr.joint_bound, 4);
    EXPECT_EQ(bits_read(), w.bits());
    ASSERT_EQ(synth_log.left.size(), 36u);
    const unsigned left0[3] = {1, 2, 3}, left5[3] = {4, 4, 4}, right5[3] = {9, 12, 12};
    for (int g = 0; g < 12; ++g) {
        unsigned digits[3] = {unsigned(g) % 3, unsigned(g) / 3 % 3, unsigned(g) / 9};
        for (int i = 0; i < 3; ++i) {
            int slot = g * 3 + i;
            expect_close(ungrouped(unsigned(i + 2), 3, int(left0[g / 4])), synth_log.left[slot][0], "left 0");
            EXPECT_EQ(synth_log.right[slot][0], 0.0f);
            expect_close(grouped_digit(digits[i], 3, int(left5[g / 4])), synth_log.left[slot][5], "left 5");
            expect_close(grouped_digit(digits[i], 3, int(right5[g / 4])), synth_log.right[slot][5], "right 5");
        }
    }
}

// The requantisation table is one for the process, with silence in column 63.
TEST(Layer12Tables, HandlesShareOnePlainScaleTable)
{
    sonivo::Layer12State a, b;
    sonivo::layer12_init_handle_table(a);
    sonivo::layer12_init_handle_table(b);
    ASSERT_NE(a.scale_table, nullptr);
    EXPECT_EQ(a.scale_table, b.scale_table);
    const sonivo::Layer12ScaleTable& table = *a.scale_table;
    // Class 3 (step 2/7) at scale factor index 0 (2.0) and 3 (1.0).
    EXPECT_EQ(table[3][0], float(2.0 / 7.0 * 2.0));
    EXPECT_EQ(table[3][3], float(2.0 / 7.0 * std::exp2(0.0)));
    for (int k = 0; k < sonivo::layer12_classes; ++k) EXPECT_EQ(table[k][sonivo::layer12_scale_columns - 1], 0.0f) << k;
}

}  // namespace
