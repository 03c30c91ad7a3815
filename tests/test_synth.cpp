// Polyphase synthesis and the output sample classes, driven at the routine
// level. The reference is a direct double-precision implementation of the
// standard's synthesis (shifting 1024-value V vector, window D rebuilt from
// the stored coefficients with the standard's sign rules), independent of
// the ring and window layout of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "handle.h"
#include "synth.h"
#include "synth_kernel.h"
#include "tables.h"
#include "optimize.h"
#include "tabinit.h"
#include "support/synth_calls.h"

namespace {

using Bands = std::array<float, 32>;
constexpr double pi = std::numbers::pi;

// ---- Reference synthesis, one channel.
class IsoSynthesis {
public:
    IsoSynthesis()
    {
        for (int i = 0; i <= 256; ++i) {
            // The stored coefficients carry the smooth prototype's sign:
            // D[i] = coefficient[i] x (-1)^floor(i / 64).
            const double sign = (i / 64) % 2 ? -1.0 : 1.0;
            // The table holds the first 257 values as integers, and dividing by 65536 scales them
            // so that an output of 1.0 is full scale. The sign flips every 64 entries: i = 63
            // keeps its sign, i = 64 is negated, i = 128 is positive again.
            d_[i] = sign * sonivo::tables::window_coefficients[i] / 65536.0;
        }
        // The upper half mirrors the lower one. The prototype is symmetric, so only the sign
        // factors differ: for i = 257 the blocks are 4 and 3 (from 255), giving opposite signs,
        // while for i = 320 they are 5 and 3 (from 192), giving equal signs. That is why multiples
        // of 64 are the exception.
        for (int i = 257; i < 512; ++i) {
            const bool same_sign = i == 320 || i == 384 || i == 448;
            d_[i] = same_sign ? d_[512 - i] : -d_[512 - i];
        }
    }

    // 32 output samples (full scale 1.0) for one time slot.
    std::array<double, 32> step(const Bands& s)
    {
        // The copy runs from the top down because source and target overlap; going upward would
        // smear the newest 64 values over the whole vector. Entries 0 to 63 are left stale here
        // and are replaced by the next loop.
        for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            // This is the plain 64 x 32 cosine sum, with no fast transform, so the reference
            // shares no shortcuts with the routine it checks.
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * pi / 64) * s[k];
            v_[i] = sum;
        }
        std::array<double, 32> out{};
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            // Each output sample is the sum of 16 products, two from each 128-value stretch of V.
            // The last indices reached, at i = 7 and j = 31, are 1023 in V and 511 in D, so both
            // arrays are used up to their ends.
            for (int i = 0; i < 8; ++i) {
                sum += v_[128 * i + j] * d_[64 * i + j];
                sum += v_[128 * i + 96 + j] * d_[64 * i + 32 + j];
            }
            out[j] = sum;
        }
        return out;
    }

private:
    // History of the last 16 slots, 64 values apiece, newest first. It starts at zero, so a fresh
    // object matches a decoder that has just been set up.
    double v_[1024] = {};
    double d_[512] = {};
};

// Bytes of one sample as the synthesis writes it (24-bit as 32-bit).
int stored_size(int encoding)
{
    // Whatever carries neither the 8-bit nor the 16-bit flag counts as four bytes, which covers
    // float, 32-bit and 24-bit output.
    if (encoding & SONIVO_ENC_8) return 1;
    if (encoding & SONIVO_ENC_16) return 2;
    return 4;
}

// Only the first `limit` bands draw from the generator; the rest stay zero. Since the draws
// advance rng, the order of calls determines the input, and two streams match only if they are
// seeded and called alike.
Bands random_bands(std::mt19937& rng, double amplitude, int limit = 32)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Bands b{};
    for (int k = 0; k < limit; ++k) b[k] = float(amplitude * dist(rng));
    return b;
}

// A handle set up for one output format, writing into a local buffer.
class SynthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sonivo_library_init(); }

    // Builds a new handle on every call, so ring history, slot and fill start afresh and results
    // of earlier calls do not leak into the next run. The output buffer is shared and not cleared:
    // a test that wants to keep samples must copy them before calling this again.
    void configure(int encoding, int channels, int mode)
    {
        h = std::make_unique<sonivo_handle_struct>();
        h->p.flags |= SONIVO_SILENT;
        h->format.encoding = encoding;
        h->format.channels = channels;
        h->fr.down_sample = mode;
        // Down-sampling halves the band limit per step: 32, 16 or 8 bands for modes 0, 1 and 2.
        h->fr.synth_sblimit = 32 >> mode;
        h->out.data = buffer.data();
        h->out.fill = 0;
        // Thrown rather than asserted, so that the calling test stops too.
        if (sonivo::set_up_synthesis(h.get()) != 0) throw std::runtime_error("set_synth_functions failed");
    }

    template <class T>
    const T* samples() const
    {
        return reinterpret_cast<const T*>(buffer.data());
    }

    std::unique_ptr<sonivo_handle_struct> h;
    // A byte array has no alignment of its own to rely on, and samples() reads it as 16-bit or
    // float values, hence the alignas. The longest run in these tests, 40 slots of stereo float,
    // takes 40 x 256 = 10240 bytes.
    alignas(16) std::array<unsigned char, 64 * 1024> buffer{};
};

// ---- Exactness against the standard's synthesis.

TEST_F(SynthTest, FloatOutputEqualsIsoSynthesisFromFirstSlot)
{
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        configure(SONIVO_ENC_FLOAT_32, 2, 0);
        h->p.output_scale = scale;
        // configure() has already built a window for the default scale, so the window must be
        // rebuilt after output_scale changes.
        h->syn.build_window(h->syn, h->p.output_scale);
        IsoSynthesis ref[2];
        std::mt19937 rng(7);
        double worst = 0;
        // The history spans 16 slots, so 40 slots cover the start from silence and more than two
        // full turns of the ring.
        for (int slot = 0; slot < 40; ++slot) {
            Bands left = random_bands(rng, 0.5), right = random_bands(rng, 0.3);
            const auto want_l = ref[0].step(left), want_r = ref[1].step(right);
            // Must be read before the synthesis call, which moves fill forward; it is the index of
            // this slot's first sample. Left samples then sit at even offsets and right ones at
            // odd offsets.
            const size_t start = h->out.fill / sizeof(float);
            test_synth::both(h.get(), left.data(), right.data());
            for (int j = 0; j < 32; ++j) {
                worst = std::max(worst, std::abs(samples<float>()[start + 2 * j] - scale * want_l[j]));
                worst = std::max(worst, std::abs(samples<float>()[start + 2 * j + 1] - scale * want_r[j]));
            }
        }
        // Single-precision matrixing and window on values of order 1.
        EXPECT_LT(worst, 2e-6);
    }
}

TEST_F(SynthTest, SixteenBitOutputIsRoundedIsoSynthesisAndCountsClips)
{
    configure(SONIVO_ENC_SIGNED_16, 2, 0);
    IsoSynthesis ref[2];
    std::mt19937 rng(11);
    int clips = 0, expected_clips = 0;
    for (int slot = 0; slot < 60; ++slot) {
        // Loud enough to clip now and then.
        Bands left = random_bands(rng, 1.5), right = random_bands(rng, 0.2);
        const auto want_l = ref[0].step(left), want_r = ref[1].step(right);
        const size_t start = h->out.fill / 2;
        // The routine reports how many samples it clipped in this slot; the sum is compared with
        // the reference count at the end.
        clips += test_synth::both(h.get(), left.data(), right.data());
        for (int j = 0; j < 32; ++j) {
            for (int c = 0; c < 2; ++c) {
                const double y = 32768.0 * (c ? want_r[j] : want_l[j]);
                // Rounding comes before limiting, so a sum of 32767.4 becomes 32767 without a
                // clip, while 32767.6 rounds to 32768, is limited to 32767 and counts as one.
                const double limited = std::clamp(std::nearbyint(y), -32768.0, 32767.0);
                expected_clips += limited != std::nearbyint(y);
                // One unit of slack, because a sum close to a half can round to either neighbour
                // in single and in double precision.
                EXPECT_NEAR(samples<int16_t>()[start + 2 * j + c], limited, 1.0) << "slot " << slot << " j " << j;
            }
        }
    }
    // Guards the test itself: if the input produced no clips, the count comparison below would
    // prove nothing.
    EXPECT_GT(expected_clips, 0);
    EXPECT_NEAR(clips, expected_clips, 2);  // a sum within rounding of the limit may go either way
}

TEST_F(SynthTest, MatrixingWritesTheStandardsVColumns)
{
    std::mt19937 rng(3);
    const Bands s = random_bands(rng, 1.0);
    // 272 values are 17 rows of 16 columns, one column per ring slot. The call is given the
    // address of column 5, so it must step by 16 from there.
    float a[272] = {}, b[272] = {};
    sonivo::synthesis_matrix(a + 5, b + 5, s.data());
    // The standard's V(i) for this one slot. Entries 0 to 15 and 32 to 48 are enough to know all
    // 64, since V(16 + m) = -V(16 - m), V(48 + m) = V(48 - m) and V(16) = 0.
    auto v = [&](int i) {
        double sum = 0;
        for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * pi / 64) * s[k];
        return sum;
    };
    // The first array holds V(32) to V(48) negated. In row 16 the cosine is cos((2k + 1) pi) = -1
    // for each band, so the stored value is simply the sum of the bands.
    for (int r = 0; r <= 16; ++r) EXPECT_NEAR(a[16 * r + 5], -v(32 + r), 1e-5) << "a row " << r;
    for (int r = 0; r < 16; ++r) EXPECT_NEAR(b[16 * r + 5], v(r), 1e-5) << "b row " << r;
    EXPECT_EQ(b[16 * 16 + 5], 0.0f);  // row 16 of the second array is never written
    // The other 15 columns hold the history of other slots in real use, so a stray write there
    // would corrupt later output.
    for (int i = 0; i < 272; ++i) {
        if (i % 16 != 5) {
            EXPECT_TRUE(a[i] == 0.0f && b[i] == 0.0f) << "other column touched at " << i;
        }
    }
}

// The AVX2 engines' matrixing does the operations of the scalar one, so
// its columns are the same floats, on input of every size from tiny to
// loud (and on zero bands, which must stay zero).
TEST_F(SynthTest, AvxMatrixingGivesTheScalarMatrixingsColumns)
{
#if SONIVO_HAVE_AVX2_SYNTH
    // The check has to come before the first AVX2 call, since running those instructions on a
    // processor without them raises an illegal-instruction fault.
    if (!sonivo::avx2_synth_usable()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> exponent(-30.0f, 6.0f), sign(-1.0f, 1.0f);
    for (int run = 0; run < 200; ++run) {
        Bands s{};
        // Run 0 leaves the bands at zero. Later runs draw the exponent evenly, giving magnitudes
        // from 2^-30 to 2^6, so small values turn up as often as large ones; the second draw
        // supplies only the sign.
        if (run > 0)
            for (float& v : s) v = std::copysign(std::exp2(exponent(rng)), sign(rng));
        float a[2][272] = {}, b[2][272] = {};
        sonivo::synthesis_matrix(a[0] + 3, b[0] + 3, s.data());
        sonivo::synth_detail::synthesis_matrix_avx2(a[1] + 3, b[1] + 3, s.data());
        // Comparing bytes is stricter than comparing floats: +0 and -0 differ here. It also covers
        // the columns that should have stayed at zero.
        ASSERT_EQ(std::memcmp(a[0], a[1], sizeof a[0]), 0) << "first array, run " << run;
        ASSERT_EQ(std::memcmp(b[0], b[1], sizeof b[0]), 0) << "second array, run " << run;
    }
#else
    GTEST_SKIP() << "built without the AVX2 engines";
#endif
}

// The NEON engine's matrixing does the operations of the scalar one, so
// its columns are the same floats, on input of every size from tiny to
// loud (and on zero bands, which must stay zero); only the matrix's own
// column of each array is written.
TEST_F(SynthTest, NeonMatrixingGivesTheScalarMatrixingsColumns)
{
#if SONIVO_HAVE_NEON_SYNTH
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> exponent(-30.0f, 6.0f), sign(-1.0f, 1.0f);
    for (int run = 0; run < 200; ++run) {
        Bands s{};
        if (run > 0)
            for (float& v : s) v = std::copysign(std::exp2(exponent(rng)), sign(rng));
        float a[2][272], b[2][272];
        for (int i = 0; i < 2; ++i) {
            // A nonzero fill makes a stray write of zero visible, which an array cleared
            // beforehand would hide.
            std::fill(std::begin(a[i]), std::end(a[i]), 7.0f);
            std::fill(std::begin(b[i]), std::end(b[i]), 7.0f);
        }
        sonivo::synthesis_matrix(a[0] + 11, b[0] + 11, s.data());
        sonivo::synth_detail::synthesis_matrix_neon(a[1] + 11, b[1] + 11, s.data());
        ASSERT_EQ(std::memcmp(a[0], a[1], sizeof a[0]), 0) << "first array, run " << run;
        ASSERT_EQ(std::memcmp(b[0], b[1], sizeof b[0]), 0) << "second array, run " << run;
    }
#else
    GTEST_SKIP() << "built without the NEON engine";
#endif
}

// ---- Ring slot, advance and byte counts.

TEST_F(SynthTest, ChannelZeroStepsTheSlotAndAdvanceMovesFill)
{
    configure(SONIVO_ENC_SIGNED_16, 2, 0);
    Bands bands{};
    // The slot counts downwards modulo 16, starting from 1: 0 after the first block of channel 0,
    // then 15, then 14.
    EXPECT_EQ(h->syn.ring_slot, 1);
    test_synth::block(h.get(), bands.data(), 0, 0);
    EXPECT_EQ(h->syn.ring_slot, 0);
    EXPECT_EQ(h->out.fill, 0u);
    // Channel 1 has to use the slot that channel 0 has just stepped to. If it stepped as well, the
    // two channels' rings would run out of phase.
    test_synth::block(h.get(), bands.data(), 1, 0);
    EXPECT_EQ(h->syn.ring_slot, 0);
    test_synth::block(h.get(), bands.data(), 0, 1);
    EXPECT_EQ(h->syn.ring_slot, 15);
    // One stereo 16-bit slot is 32 x 2 x 2 = 128 bytes. The two earlier blocks passed 0 as the
    // last argument and left fill where it was.
    EXPECT_EQ(h->out.fill, 128u);
    test_synth::both(h.get(), bands.data(), bands.data());
    EXPECT_EQ(h->syn.ring_slot, 14);
    EXPECT_EQ(h->out.fill, 256u);
}

TEST_F(SynthTest, BytesPerTimeSlot)
{
    struct Case {
        int encoding, channels, mode;
        size_t bytes;
    };
    // The expected count is (32 >> mode) x channels x stored size. Mono 16-bit in mode 2 gives 8 x
    // 1 x 2 = 16; mono 24-bit gives 32 x 1 x 4 = 128, because it is stored in four bytes.
    const Case cases[] = {
        {SONIVO_ENC_SIGNED_16, 2, 0, 128}, {SONIVO_ENC_SIGNED_16, 1, 0, 64},  {SONIVO_ENC_SIGNED_16, 2, 1, 64},
        {SONIVO_ENC_SIGNED_16, 1, 2, 16},  {SONIVO_ENC_UNSIGNED_8, 2, 0, 64}, {SONIVO_ENC_UNSIGNED_8, 1, 2, 8},
        {SONIVO_ENC_ALAW_8, 1, 1, 16},     {SONIVO_ENC_FLOAT_32, 2, 0, 256},  {SONIVO_ENC_FLOAT_32, 1, 1, 64},
        {SONIVO_ENC_SIGNED_32, 2, 0, 256}, {SONIVO_ENC_SIGNED_24, 1, 0, 128}, {SONIVO_ENC_UNSIGNED_32, 2, 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("encoding 0x" + std::to_string(c.encoding) + " channels " + std::to_string(c.channels) + " mode " +
                     std::to_string(c.mode));
        configure(c.encoding, c.channels, c.mode);
        Bands left{}, right{};
        // Stereo output of a stereo stream, and of a mono stream (dup).
        if (c.channels == 2) {
            test_synth::both(h.get(), left.data(), right.data());
            EXPECT_EQ(h->out.fill, c.bytes);
            // Resetting fill lets the next check see the byte count of the single call alone.
            h->out.fill = 0;
        }
        test_synth::single(h.get(), left.data());
        EXPECT_EQ(h->out.fill, c.bytes);
    }
}

TEST_F(SynthTest, MonoAndDupCarryChannelZero)
{
    std::mt19937 rng(5);
    std::vector<Bands> input;
    for (int i = 0; i < 6; ++i) input.push_back(random_bands(rng, 0.4));

    for (const int encoding : {SONIVO_ENC_SIGNED_16, SONIVO_ENC_SIGNED_8, SONIVO_ENC_FLOAT_32, SONIVO_ENC_SIGNED_32}) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        const int size = stored_size(encoding);
        // Runs the same input through one of three paths: a pair with a silent right channel, one
        // channel duplicated to two, or one channel to mono. configure() gives each path an empty
        // history, so the outputs can be compared byte for byte.
        auto run = [&](int channels, bool pair) {
            configure(encoding, channels, 0);
            // Taken by value on purpose: the routines may scale the bands in place, and the same
            // input has to serve the later runs unchanged.
            for (Bands b : input) {
                Bands silent{};
                if (pair) {
                    test_synth::both(h.get(), b.data(), silent.data());
                } else {
                    test_synth::single(h.get(), b.data());
                }
            }
            return std::vector<unsigned char>(buffer.begin(), buffer.begin() + h->out.fill);
        };
        const auto stereo = run(2, true), dup = run(2, false), mono = run(1, false);
        ASSERT_EQ(dup.size(), stereo.size());
        ASSERT_EQ(mono.size() * 2, stereo.size());
        for (size_t i = 0; i < mono.size() / size; ++i) {
            // Frame i starts at byte 2 * i * size in the two-channel outputs and at i * size in
            // mono. With 16-bit samples, frame 3 is at byte 12 and byte 6.
            const unsigned char* left = &stereo[2 * i * size];
            EXPECT_EQ(std::memcmp(&mono[i * size], left, size), 0) << "mono sample " << i;
            EXPECT_EQ(std::memcmp(&dup[2 * i * size], left, size), 0) << "dup left " << i;
            EXPECT_EQ(std::memcmp(&dup[(2 * i + 1) * size], left, size), 0) << "dup right " << i;
        }
    }
}

TEST_F(SynthTest, SilenceGivesTheZeroSampleOfEveryClass)
{
    for (const int encoding :
         {SONIVO_ENC_SIGNED_16, SONIVO_ENC_UNSIGNED_8, SONIVO_ENC_ULAW_8, SONIVO_ENC_FLOAT_32, SONIVO_ENC_SIGNED_32}) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        configure(encoding, 2, 0);
        // The pattern shows up any byte the synthesis counts in fill but does not write.
        buffer.fill(0x5a);
        Bands left{}, right{};
        EXPECT_EQ(test_synth::both(h.get(), left.data(), right.data()), 0);
        // The 8-bit encodings have their own byte for silence. In the wider formats the sample is
        // made of zero bytes, which for float demands +0, as -0 would set the sign bit in one
        // byte.
        const unsigned char zero = (encoding & SONIVO_ENC_8) ? sonivo::synth_zero_byte(h->format.encoding) : 0;
        for (size_t i = 0; i < h->out.fill; ++i) ASSERT_EQ(buffer[i], zero) << "byte " << i;
    }
}

// ---- Conversion and clipping rules of each class.

TEST(SynthConvert, RoundingAndClippingBoundaries)
{
    using namespace sonivo::synth_detail;
    // y is the unrounded window sum in 16-bit units, whatever the output class. The value is held
    // in 64 bits so that the same struct serves the 16-bit and 32-bit tables.
    struct Case {
        const char* what;
        double y;
        int64_t value;
        int clipped;
    };
    // The clip decision follows the rounded value: 32767.5 ties to 32768 and clips, whereas
    // -32768.5 ties to -32768 and does not. Not-a-number needs a fixed result because converting
    // it to an integer is undefined in C++; it gives the lower limit and counts as one clip.
    const Case s16[] = {
        {"32767.4", 32767.4, 32767, 0},
        {"32767.5", 32767.5, 32767, 1},
        {"-32768.4", -32768.4, -32768, 0},
        {"-32768.5 ties to even", -32768.5, -32768, 0},
        {"-32768.6", -32768.6, -32768, 1},
        {"2.5 ties to even", 2.5, 2, 0},
        {"3.5 ties to even", 3.5, 4, 0},
        {"-2.5", -2.5, -2, 0},
        {"huge", 1e30, 32767, 1},
        {"huge negative", -1e30, -32768, 1},
        {"not a number is a defined clip", std::nan(""), -32768, 1},
    };
    const S16 to16{};
    for (const Case& c : s16) {
        int16_t out = 0;
        EXPECT_EQ(to16(c.y, out), c.clipped) << c.what;
        EXPECT_EQ(out, c.value) << c.what;
    }

    // 8-bit: truncation of the unrounded sum, clipped when beyond the limits.
    const Case eight[] = {
        {"32767.0", 32767.0, 32767, 0},
        {"32767.2", 32767.2, 32767, 1},
        {"-32768.0", -32768.0, -32768, 0},
        {"-32768.2", -32768.2, -32768, 1},
        {"-7.9 truncates", -7.9, -7, 0},
        {"8.9 truncates", 8.9, 8, 0},
        {"not a number is a defined clip", std::nan(""), -32768, 1},
    };
    // Here the limit test looks at the sum before truncation, so 32767.2 counts as clipped
    // although truncation alone would give the same 32767.
    for (const Case& c : eight) {
        int v = 0;
        EXPECT_EQ(truncate_to_16(c.y, v), c.clipped) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
    }

    // Sums are scaled by 65536 and truncated. 32767.99998 becomes about 2147483646.7 and is stored
    // as 2147483646; 32767.99999 becomes about 2147483647.3, which is past the limit and counts as
    // a clip even though the stored value equals its truncation.
    const Case s32[] = {
        {"32767.99998", 32767.99998, 2147483646, 0},
        {"32767.99999", 32767.99999, 2147483647, 1},
        {"-32768", -32768.0, -2147483648LL, 0},
        {"-32768.00001", -32768.00001, -2147483648LL, 1},
        {"1.99999 truncates", 1.99999 / 65536.0, 1, 0},
        {"-1.5 truncates", -1.5 / 65536.0, -1, 0},
        {"not a number is a defined clip", std::nan(""), -2147483648LL, 1},
    };
    const S32 to32{};
    for (const Case& c : s32) {
        int32_t out = 0;
        EXPECT_EQ(to32(c.y, out), c.clipped) << c.what;
        EXPECT_EQ(out, c.value) << c.what;
    }

    // Float output divides by 32768 and has no limit: 49152 comes out as 1.5 with no clip
    // reported.
    float f = 0;
    EXPECT_EQ(F32{}(32768.0 * 1.5, f), 0);
    EXPECT_EQ(f, 1.5f);
}

TEST_F(SynthTest, ClassesAgreeWithSixteenBitWithinRounding)
{
    // Each class's samples scaled back to 16-bit units, and how far they may
    // stray from the rounded 16-bit sample.
    struct Case {
        int encoding;
        double tolerance;
        double (*to16)(const unsigned char* p);
    };
    // The tolerance is the rounding error of the 16-bit reference, half a unit, plus a little
    // slack. Truncating to 32 bits cannot exceed it, as one half is itself a multiple of 1/65536.
    // Signed 8-bit is placed at the middle of its 256-value bin, up to 127.5 away, and truncation
    // against rounding adds at most 1, so 129 suffices.
    const Case cases[] = {
        {SONIVO_ENC_SIGNED_32, 0.5 + 1e-6,
         [](const unsigned char* p) {
             int32_t v;
             std::memcpy(&v, p, 4);
             return v / 65536.0;
         }},
        {SONIVO_ENC_SIGNED_24, 0.5 + 1e-6,
         [](const unsigned char* p) {
             int32_t v;
             std::memcpy(&v, p, 4);
             return v / 65536.0;
         }},
        {SONIVO_ENC_FLOAT_32, 0.5 + 1e-3,
         [](const unsigned char* p) {
             float v;
             std::memcpy(&v, p, 4);
             return v * 32768.0;
         }},
        // Signed 8-bit keeps the top 8 bits of the truncated sample.
        {SONIVO_ENC_SIGNED_8, 129.0, [](const unsigned char* p) { return int8_t(*p) * 256.0 + 127.5; }},
    };
    std::mt19937 rng(13);
    std::vector<std::pair<Bands, Bands>> input;
    for (int i = 0; i < 30; ++i) input.emplace_back(random_bands(rng, 0.6), random_bands(rng, 0.6));

    auto decode = [&](int encoding) {
        configure(encoding, 2, 0);
        // The binding copies each pair, so every encoding decodes the same untouched bands.
        for (auto [l, r] : input) test_synth::both(h.get(), l.data(), r.data());
        return std::vector<unsigned char>(buffer.begin(), buffer.begin() + h->out.fill);
    };
    const auto s16 = decode(SONIVO_ENC_SIGNED_16);
    for (const Case& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding));
        const auto other = decode(c.encoding);
        const int size = stored_size(c.encoding);
        // Both sides are numbers of samples: bytes over the stored size here, bytes over two for
        // the 16-bit run.
        ASSERT_EQ(other.size() / size, s16.size() / 2);
        for (size_t i = 0; i < s16.size() / 2; ++i) {
            int16_t ref;
            std::memcpy(&ref, &s16[2 * i], 2);
            // Float samples can pass full scale and 32-bit ones reach almost 32768, while the
            // 16-bit reference stops at 32767. Limiting the value first keeps clipped samples
            // comparable.
            const double value = std::clamp(c.to16(&other[i * size]), -32768.0, 32767.0);
            ASSERT_NEAR(value, ref, c.tolerance) << "sample " << i;
        }
    }
}

// ---- Processor-specific engine.

// Output bytes and clip counts of a run of time slots through the routines
// of `table`, for one output format.
struct EngineRun {
    std::vector<unsigned char> bytes;
    int clips = 0;
};

EngineRun run_engine(const sonivo::SynthTable& table, int encoding, int channels, int mode,
                     const std::vector<std::pair<Bands, Bands>>& input)
{
    auto h = std::make_unique<sonivo_handle_struct>();
    h->p.flags |= SONIVO_SILENT;
    h->format.encoding = encoding;
    h->format.channels = channels;
    h->fr.down_sample = mode;
    h->fr.synth_sblimit = 32 >> mode;
    // The table goes into the handle before set-up runs; apart from it, two runs with the same
    // arguments are prepared identically, so a difference in output comes from the table.
    h->syn.table = table;
    // Sized for the largest format, 32 samples x 2 channels x 4 bytes = 256 bytes per slot, plus
    // 64 spare. Smaller formats leave the tail unused, and only the first fill bytes are returned.
    std::vector<unsigned char> buffer(input.size() * 32 * 2 * 4 + 64);
    h->out.data = buffer.data();
    h->out.fill = 0;
    if (sonivo::set_up_synthesis(h.get()) != 0) throw std::runtime_error("set_synth_functions failed");
    EngineRun run;
    for (auto [left, right] : input)
        run.clips += channels == 2 ? test_synth::both(h.get(), left.data(), right.data())
                                   : test_synth::single(h.get(), left.data());
    run.bytes.assign(buffer.begin(), buffer.begin() + h->out.fill);
    return run;
}

TEST_F(SynthTest, Avx2EngineGivesTheBaselineBitsInEveryClassAndMode)
{
    if (!sonivo::avx2_synth_usable()) GTEST_SKIP() << "no AVX2 engine on this processor or build";
    // Loud slots clip now and then; quiet ones end in silence, where zero
    // signs matter for float output.
    std::mt19937 rng(23);
    std::vector<std::pair<Bands, Bands>> input;
    for (int i = 0; i < 48; ++i) input.emplace_back(random_bands(rng, 1.6), random_bands(rng, 0.4));
    // A slot's output depends on itself and the 15 before it, so the last 5 of these 20 silent
    // slots are computed from zeros alone.
    for (int i = 0; i < 20; ++i) input.emplace_back(Bands{}, Bands{});
    for (const int encoding :
         {SONIVO_ENC_SIGNED_16, SONIVO_ENC_UNSIGNED_8, SONIVO_ENC_FLOAT_32, SONIVO_ENC_SIGNED_32}) {
        for (const int mode : {0, 1, 2}) {
            for (const int channels : {1, 2}) {
                SCOPED_TRACE("encoding " + std::to_string(encoding) + " mode " + std::to_string(mode) + " channels " +
                             std::to_string(channels));
                const EngineRun base = run_engine(sonivo::generic_synth_table(), encoding, channels, mode, input);
                const EngineRun avx2 = run_engine(sonivo::avx2_synth_table(), encoding, channels, mode, input);
                EXPECT_EQ(avx2.clips, base.clips);
                EXPECT_TRUE(avx2.bytes == base.bytes);
                // Full-rate 16-bit output of this input must clip, otherwise the equal clip counts
                // above could merely be zero on both sides.
                if (encoding == SONIVO_ENC_SIGNED_16 && mode == 0) {
                    EXPECT_GT(base.clips, 0);
                }
            }
        }
    }
}

// ---- Down-sampling.

TEST_F(SynthTest, DownSamplingKeepsEveryRthSampleOfFullRate)
{
    for (const int mode : {1, 2}) {
        const int step = 1 << mode;
        SCOPED_TRACE("rate mode " + std::to_string(mode));
        std::mt19937 rng(17);
        std::vector<Bands> input;
        // Bands above the reduced limit stay zero, so the full-rate run is given the same signal
        // as the reduced one. In mode 2 only bands 0 to 7 carry values.
        for (int i = 0; i < 20; ++i) input.push_back(random_bands(rng, 0.8, 32 >> mode));

        auto decode = [&](int m) {
            configure(SONIVO_ENC_SIGNED_16, 1, m);
            for (Bands b : input) test_synth::single(h.get(), b.data());
            return std::vector<int16_t>(samples<int16_t>(), samples<int16_t>() + h->out.fill / 2);
        };
        const auto full = decode(0), reduced = decode(mode);
        ASSERT_EQ(reduced.size() * step, full.size());
        // Equality is exact, not within a tolerance: reduced sample j is the full-rate sample at j
        // x 2 or j x 4. In mode 2 a slot gives 8 samples, taken from positions 0, 4, ... 28.
        for (size_t j = 0; j < reduced.size(); ++j) ASSERT_EQ(reduced[j], full[j * step]) << "sample " << j;
    }
}

// ---- Equalizer.

TEST_F(SynthTest, EqualizerScalesBandsInPlaceBeforeMatrixing)
{
    std::mt19937 rng(19);
    const Bands input = random_bands(rng, 0.5);
    auto decode = [&](bool eq, float gain) {
        configure(SONIVO_ENC_FLOAT_32, 1, 0);
        // Must follow configure(), which replaces the handle and with it the equalizer settings.
        h->syn.eq_active = eq;
        for (auto& ch : h->syn.eq_gain) std::fill(std::begin(ch), std::end(ch), gain);
        Bands b = input;
        test_synth::single(h.get(), b.data());
        // Shows that the caller's array is modified by the call. With the equalizer off the gain
        // passed is 1, so the same check then says the bands are untouched.
        EXPECT_EQ(b[3], input[3] * gain);
        return std::vector<float>(samples<float>(), samples<float>() + 32);
    };
    const auto plain = decode(false, 1.0f), unity = decode(true, 1.0f), half = decode(true, 0.5f);
    for (int j = 0; j < 32; ++j) {
        // Multiplying by 1 is exact in floating point, so switching the equalizer on at unity gain
        // may not change a single sample.
        EXPECT_EQ(unity[j], plain[j]);
        EXPECT_NEAR(half[j], plain[j] * 0.5, 1e-7);
    }
}

// ---- 8-bit encodings.

TEST_F(SynthTest, Conv16to8Values)
{
    struct Case {
        int encoding;
        int sample;  // 16-bit value
        unsigned char byte;
    };
    const Case cases[] = {
        {SONIVO_ENC_UNSIGNED_8, 0, 128}, {SONIVO_ENC_UNSIGNED_8, 32767, 255}, {SONIVO_ENC_UNSIGNED_8, -32768, 0},
        {SONIVO_ENC_SIGNED_8, 0, 0},     {SONIVO_ENC_SIGNED_8, 32767, 127},   {SONIVO_ENC_SIGNED_8, -32768, 0x80},
        {SONIVO_ENC_SIGNED_8, -1, 0xff}, {SONIVO_ENC_ULAW_8, 0, 255},         {SONIVO_ENC_ULAW_8, -8, 126},
        {SONIVO_ENC_ULAW_8, 32767, 129}, {SONIVO_ENC_ULAW_8, -32768, 2},      {SONIVO_ENC_ALAW_8, 0, 0xd5},
        {SONIVO_ENC_ALAW_8, -8, 0x55},   {SONIVO_ENC_ALAW_8, 32767, 0xaa},    {SONIVO_ENC_ALAW_8, -32768, 0x2a},
    };
    for (const Case& c : cases) {
        configure(c.encoding, 1, 0);
        // The table is indexed by the 16-bit sample shifted right by 3, from -4096 to 4095, so
        // negative indices are valid and entry 0 lies in the middle. The shift rounds down:
        // samples -1 and -8 both use entry -1, while 32767 uses 4095.
        EXPECT_EQ(h->syn.conv16to8[c.sample >> 3], c.byte) << "encoding " << c.encoding << " sample " << c.sample;
    }
    struct Zero {
        int encoding;
        unsigned char byte;
    };
    for (const Zero z : {Zero{SONIVO_ENC_SIGNED_8, 0}, Zero{SONIVO_ENC_UNSIGNED_8, 128}, Zero{SONIVO_ENC_ULAW_8, 255},
                         Zero{SONIVO_ENC_ALAW_8, 0xd5}}) {
        // No new set-up is needed: the zero byte is worked out from the encoding passed in,
        // whichever table the handle holds at the moment.
        h->format.encoding = z.encoding;
        EXPECT_EQ(sonivo::synth_zero_byte(h->format.encoding), z.byte) << "encoding " << z.encoding;
    }
}

// G.711 A-law expansion, written from the standard's segment table.
int alaw_decode(unsigned char code)
{
    // A-law codes are sent with alternate bits inverted; the XOR undoes that. Code 0xd5 becomes
    // 0x80, which is positive, segment 0, mantissa 0.
    const int x = code ^ 0x55;
    const int segment = (x >> 4) & 7;
    const int mantissa = x & 15;
    // The added 8 puts the result in the middle of the quantizer step, and 0x100 is the implied
    // leading bit from segment 1 upwards. Code 0xaa becomes 0xff: segment 7, mantissa 15, so (240
    // + 264) << 6 = 32256.
    const int magnitude = segment == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (segment - 1);
    return (x & 0x80) ? magnitude : -magnitude;
}

TEST_F(SynthTest, AlawTableDecodesBackWithinHalfAStep)
{
    configure(SONIVO_ENC_ALAW_8, 1, 0);
    // Lies below the smallest decoded value, -32256, so the first comparison passes.
    int previous = -1 << 20;
    for (int i = -4096; i < 4096; ++i) {
        const int sample = i * 8 + 4;  // middle of the 16-bit values with this index
        const int decoded = alaw_decode(h->syn.conv16to8[i]);
        const int magnitude = std::abs(sample);
        // The step is 16 below magnitude 512 and doubles with each power of two after that: 32
        // from 512, 64 from 1024, up to 1024 from 16384.
        const int step = magnitude < 512 ? 16 : 16 << (int(std::log2(magnitude)) - 8);
        // Half a step is the quantizer's own error; the extra 4 allows for the table seeing the
        // sample only in groups of 8. For index 0 the sample is 4, it decodes to 8, and the bound
        // is 12.
        EXPECT_LE(std::abs(decoded - sample), step / 2 + 4) << "index " << i;
        // The decoded values must not fall as the index rises, which catches swapped segments or
        // signs that the error bound alone might let through.
        EXPECT_GE(decoded, previous) << "index " << i;
        previous = decoded;
    }
}

// ---- Set-up.

TEST_F(SynthTest, SetUpRejectsUnknownFormatsAndModes)
{
    struct Case {
        int encoding, mode;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, "set_synth_functions: This output format is disabled in this build!\n"},
        {SONIVO_ENC_SIGNED_16, 4, "set_synth_functions: This resampling mode is not supported in this build!\n"},
        {SONIVO_ENC_FLOAT_32, -1, "set_synth_functions: This resampling mode is not supported in this build!\n"},
    };
    for (const Case& c : cases) {
        // The handle is made by hand because configure() throws on failure and sets SONIVO_SILENT,
        // whereas here the printed message is part of what is checked.
        auto handle = std::make_unique<sonivo_handle_struct>();
        handle->format.encoding = c.encoding;
        handle->format.channels = 2;
        handle->fr.down_sample = c.mode;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sonivo::set_up_synthesis(handle.get()), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[optimize.cpp:"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("] error: ") + c.message), std::string::npos) << err;
    }
}

TEST_F(SynthTest, SetUpKeepsRingsAndBuildsWindowFromScale)
{
    configure(SONIVO_ENC_SIGNED_16, 2, 0);
    // A marker in the synthesis history: running set-up again on a live handle must leave it in
    // place, or the output would break off at that point.
    h->syn.rings[1][1][100] = 3.0f;
    // With -1 here the window is expected to follow output_scale, 2.0; further down, a
    // current_scale of 0.25 is expected to win over that same output_scale.
    h->syn.current_scale = -1.0;
    h->p.output_scale = 2.0;
    ASSERT_EQ(sonivo::set_up_synthesis(h.get()), 0);
    EXPECT_EQ(h->syn.rings[1][1][100], 3.0f);
    EXPECT_EQ(h->syn.build_window, &sonivo::build_synth_window);
    // Float window entry i of row 0 (1..32) is column i - 1 of the double
    // window, negated in the odd columns.
    const auto window_at = [&](int i) {
        const double v = h->syn.dot_window[i - 1];
        return float((i - 1) % 2 ? -v : v);
    };
    // Row 0, column 4 is tap 128: coefficient x -0.5 x scale, sign + (floor(128/64) even).
    EXPECT_EQ(window_at(4), float(sonivo::tables::window_coefficients[128] * -0.5 * 2.0));
    // The row repeats after 16 columns, so 16 consecutive entries still include this tap when the
    // run starts later in the row.
    EXPECT_EQ(window_at(4 + 16), window_at(4));
    h->syn.current_scale = 0.25;
    h->syn.build_window(h->syn, h->p.output_scale);
    EXPECT_EQ(window_at(4), float(sonivo::tables::window_coefficients[128] * -0.5 * 0.25));
}

TEST(SynthDecoderChoice, OfferedNamesAreAcceptedAndOthersFail)
{
    struct Case {
        const char* name;
        int result;
    };
    for (const Case c : {Case{nullptr, 1}, Case{"", 1}, Case{"auto", 1}, Case{"AUTO", 1}, Case{"generic", 1},
                         Case{"Generic", 1}, Case{"SSE", 0}, Case{"foo", 0}}) {
        auto h = std::make_unique<sonivo_handle_struct>();
        h->p.flags |= SONIVO_SILENT;
        // The marker makes it visible that a successful choice has stored a type; after a refused
        // name the field is not examined.
        h->syn.decoder_type = -1;
        EXPECT_EQ(test_synth::choose(h.get(), c.name), c.result) << (c.name ? c.name : "(null)");
        if (c.result == 1) {
            EXPECT_NE(h->syn.decoder_type, -1);
        }
    }
}

}  // namespace
