// The band-limited resampler on its own: its counts against the rounding
// rule in exact arithmetic, and its output for a pure sine against the
// sine's own values at the output times (a band-limited signal, so the
// ideal resampling is known exactly), for exact and interpolated phases,
// up- and down-sampling, one and two channels; the end of the stream. Then
// through the decoder: integer output from the float values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "sinc_resampler.h"

namespace {

using sonivo::SincResampler;

constexpr double pi = 3.14159265358979323846;

struct RatePair {
    long in, out;
};

std::string name_of(const RatePair& p) { return std::to_string(p.in) + " -> " + std::to_string(p.out); }

// (x x per + unit / 2) div unit with per / unit = out / in in lowest terms.
int64_t expected_outs(const RatePair& p, int64_t x)
{
    long a = p.in, b = p.out;
    while (b) {
        const long t = a % b;
        a = b;
        b = t;
    }
    const __int128 unit = p.in / a, per = p.out / a;
    if (x <= 0) return 0;
    return int64_t((__int128(x) * per + unit / 2) / unit);
}

const RatePair count_pairs[] = {{44100, 48000}, {48000, 44100}, {8000, 48000},  {48000, 8000},
                                {22050, 44100}, {44100, 47999}, {32000, 44100}, {11025, 96000}};

TEST(SincResamplerCounts, RoundTheExactRatioAndInvert)
{
    for (const RatePair& p : count_pairs) {
        SCOPED_TRACE(name_of(p));
        SincResampler s;
        ASSERT_TRUE(sinc_design(s, p.in, p.out));
        EXPECT_FALSE(sinc_design(s, p.in, p.out)) << "the same pair is not designed again";
        const int64_t inputs[] = {-5, 0, 1, 2, 146, 147, 1152, 44099, 44100, 44101, 123456789, int64_t(1) << 40};
        for (int64_t x : inputs) {
            EXPECT_EQ(sinc_outs_for_inputs(s, x), expected_outs(p, x)) << x;
            // The smallest input count that gives one more output.
            const int64_t outs = expected_outs(p, x);
            const int64_t need = sinc_inputs_for_output(s, outs);
            EXPECT_GT(expected_outs(p, need), outs) << x;
            EXPECT_LE(expected_outs(p, need - 1), outs) << x;
        }
    }
}

// Feeds `total` inputs of a sine (left) and a cosine (right) in slots of 32
// and collects every output, the drained tail included.
std::vector<float> resample_tone(SincResampler& s, const RatePair& p, double freq, int64_t total, int channels)
{
    // The dot products are chosen for the processor on first use, which
    // needs the library's set-up (as in a decoder): the vector engines run.
    sonivo_library_init();
    std::vector<float> out, block(2 * 32 * 8 + 8), slot(64);
    for (int64_t i0 = 0; i0 < total; i0 += 32) {
        for (int j = 0; j < 32; ++j) {
            const double t = double(i0 + j) / double(p.in);
            slot[2 * size_t(j)] = float(0.5 * std::sin(2 * pi * freq * t));
            slot[2 * size_t(j) + 1] = float(0.5 * std::cos(2 * pi * freq * t));
        }
        sinc_push(s, slot, channels);
        const int n = sinc_pull(s, block);
        out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    }
    while (sinc_pending(s) > 0) {
        const int n = sinc_drain(s, block);
        if (n == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    }
    return out;
}

struct ToneCase {
    RatePair rates;
    double freq;       // below the pass band's edge at the lower rate
    double max_error;  // of full scale, well above the filter's own (about 1e-5)
};

TEST(SincResamplerSignal, SineComesOutAtTheOutputTimes)
{
    const ToneCase cases[] = {
        {{44100, 48000}, 1000.0, 1e-4},
        {{44100, 48000}, 19000.0, 1e-4},
        {{48000, 44100}, 19000.0, 1e-4},
        {{8000, 48000}, 3400.0, 1e-4},
        {{48000, 8000}, 3400.0, 1e-4},
        {{44100, 47999}, 15000.0, 1e-4},
        {{32000, 44100}, 14000.0, 1e-4},
        // Ratios of one and two phases (3:1 and 3:2).
        {{48000, 16000}, 5000.0, 1e-4},
        {{48000, 32000}, 12000.0, 1e-4},
    };
    for (const ToneCase& c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(name_of(c.rates) + " at " + std::to_string(c.freq) + " Hz, channels " +
                         std::to_string(channels));
            SincResampler s;
            sinc_design(s, c.rates.in, c.rates.out);
            const int64_t total = 32 * 400;
            const std::vector<float> out = resample_tone(s, c.rates, c.freq, total, channels);
            ASSERT_EQ(int64_t(out.size() / 2), expected_outs(c.rates, total)) << "tail and counts";
            // Away from both ends (where the sine starts and stops abruptly).
            const size_t n = out.size() / 2, margin = n / 8;
            double worst = 0.0;
            for (size_t k = margin; k < n - margin; ++k) {
                const double t = double(k) / double(c.rates.out);
                worst = std::max(worst, std::abs(out[2 * k] - 0.5 * std::sin(2 * pi * c.freq * t)));
                if (channels == 2)
                    worst = std::max(worst, std::abs(out[2 * k + 1] - 0.5 * std::cos(2 * pi * c.freq * t)));
            }
            EXPECT_LT(worst, c.max_error);
        }
    }
}

// A tone in the stop band (beyond the lower rate's Nyquist frequency and
// the transition band, about 14 % of that rate wide) is removed when
// down-sampling: 20 kHz would alias to 12 kHz at 32 kHz.
TEST(SincResamplerSignal, RemovesWhatTheLowerRateCannotHold)
{
    const RatePair p{48000, 32000};
    SincResampler s;
    sinc_design(s, p.in, p.out);
    const std::vector<float> out = resample_tone(s, p, 20000.0, 32 * 400, 1);
    const size_t n = out.size() / 2, margin = n / 8;
    double worst = 0.0;
    for (size_t k = margin; k < n - margin; ++k) worst = std::max(worst, double(std::abs(out[2 * k])));
    EXPECT_LT(worst, 0.5 * 1e-4);  // at least 80 dB down
}

// A reset positions the resampler at any input sample: fed the same input
// from there, it gives the outputs of an unbroken run once its history has
// filled (one filter length).
TEST(SincResamplerPosition, ResetContinuesTheUnbrokenRun)
{
    const RatePair p{44100, 48000};
    SincResampler whole, part;
    sinc_design(whole, p.in, p.out);
    sinc_design(part, p.in, p.out);
    const std::vector<float> ref = resample_tone(whole, p, 5000.0, 32 * 200, 2);

    const int64_t from = 32 * 50;
    sinc_reset(part, from);
    const int64_t first = sinc_outs_for_inputs(part, from - part.lead);
    std::vector<float> out, block(600), slot(64);
    for (int64_t i0 = from; i0 < 32 * 200; i0 += 32) {
        for (int j = 0; j < 32; ++j) {
            const double t = double(i0 + j) / double(p.in);
            slot[2 * size_t(j)] = float(0.5 * std::sin(2 * pi * 5000.0 * t));
            slot[2 * size_t(j) + 1] = float(0.5 * std::cos(2 * pi * 5000.0 * t));
        }
        sinc_push(part, slot, 2);
        const int n = sinc_pull(part, block);
        out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    }
    const size_t settle = size_t(part.taps) * 2;  // outputs, generous
    ASSERT_GT(out.size() / 2, settle);
    for (size_t k = settle; k < out.size() / 2; ++k) {
        ASSERT_EQ(out[2 * k], ref[2 * (size_t(first) + k)]) << k;
        ASSERT_EQ(out[2 * k + 1], ref[2 * (size_t(first) + k) + 1]) << k;
    }
}

}  // namespace

namespace {

using sonivo::test::decode_all;
using sonivo::test::make_handle;

// Decodes a whole stream at `rate` through the band-limited resampler,
// scaled by `gain`; `clipped` gets the samples the library counted as clipped.
sonivo::test::Decoded decode_fine(const std::string& path, long rate, int encoding, double gain = 1.0,
                                  long* clipped = nullptr)
{
    auto h = make_handle(SONIVO_SILENT | SONIVO_FINE_RESAMPLE);
    sonivo_set_param(h.get(), SONIVO_FORCE_RATE, rate, 0);
    if (gain != 1.0) sonivo_set_param(h.get(), SONIVO_OUTSCALE, 0, gain);
    sonivo::test::allow_only_encoding(h.get(), encoding);
    sonivo_format_allow(h.get(), rate, SONIVO_CH_MONO | SONIVO_CH_STEREO, encoding);
    EXPECT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS) << path;
    auto decoded = decode_all(h.get());
    if (clipped) *clipped = sonivo_clipped_samples(h.get());
    return decoded;
}

// Integer output goes through the 16-bit rule of every other path: the
// float output rounded to nearest (ties to even) and clipped, every sample
// beyond the range counted as clipped; mono streams into stereo output
// through the single-channel routines. The loud stereo cases clip often,
// up-sampled (56 taps) and down-sampled (64).
TEST(SincResamplerOutput, SixteenBitIsTheFloatOutputRounded)
{
    struct Case {
        const char* path;  // relative to the source tree or the shared folder
        bool shared;
        long rate;
        double gain;
    };
    const Case cases[] = {{"samples/tone.mp3", false, 48000, 1.0},
                          {"vectors/encoded/l3_m2_16k_mono_cbr048.mp3", true, 44100, 1.0},
                          {"vectors/l2-fl16.bit", true, 44100, 1.0},
                          {"vectors/l2-fl16.bit", true, 44100, 8.0},
                          {"vectors/encoded/l3_vbr_v2_js.mp3", true, 48000, 8.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string dir = c.shared ? sonivo::test::shared_dir() : std::string(SONIVO_SOURCE_DIR);
        if (dir.empty()) continue;
        const std::string path = dir + "/" + c.path;
        long clipped = 0;
        const auto f = decode_fine(path, c.rate, SONIVO_ENC_FLOAT_32, c.gain);
        const auto s = decode_fine(path, c.rate, SONIVO_ENC_SIGNED_16, c.gain, &clipped);
        ASSERT_EQ(f.result, SONIVO_MSG_DONE);
        ASSERT_EQ(s.result, SONIVO_MSG_DONE);
        ASSERT_EQ(f.rate, c.rate);
        ASSERT_EQ(f.pcm.size() / 4, s.pcm.size() / 2) << "the same sample counts";
        size_t mismatches = 0;
        long beyond = 0;
        for (size_t i = 0; i < s.pcm.size() / 2; ++i) {
            float v;
            int16_t got;
            std::memcpy(&v, &f.pcm[4 * i], 4);
            std::memcpy(&got, &s.pcm[2 * i], 2);
            const double rounded = std::nearbyint(double(v) * 32768.0);
            const double want = std::clamp(rounded, -32768.0, 32767.0);
            mismatches += double(got) != want;
            beyond += rounded != want;
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(clipped, beyond);
        if (c.gain > 1.0) {
            EXPECT_GT(beyond, 1000);
        }
    }
}

}  // namespace
