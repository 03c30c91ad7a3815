// Volume, RVA and equalizer: the scale computation on a bare handle with a
// counting window builder, the public calls, and whole conformance streams
// decoded at half volume three ways (output scale, equalizer, RVA2 tag).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_helpers.h"
#include "handle.h"
#include "volume_calls.h"
#include "stream_writer.h"
#include "tag_builder.h"

namespace {

using namespace sonivo::test;

// A plain global, because count_window_build is stored as a bare function and has no object to
// keep a count in. SetUp zeroes it, so counts don't leak from one test to the next.
int window_builds = 0;
void count_window_build(sonivo::SynthState&, double) { ++window_builds; }

// Each test gets a fresh handle whose window builder is replaced by the counter, so scale
// decisions can be observed without opening a stream or building a real window.
class Volume : public ::testing::Test {
protected:
    HandlePtr handle = make_handle(SONIVO_SILENT);
    // Borrowed from the owning pointer above, which must stay declared first because members are
    // initialized in that order.
    Handle* h = handle.get();

    void SetUp() override
    {
        window_builds = 0;
        h->syn.build_window = count_window_build;
        // A nonzero value forces a rebuild even when the scale is unchanged, which would spoil the
        // counts.
        h->decoder_change = 0;  // as after the first frame
    }
    // Plants a gain as if a stream had supplied it. Kind 0 is the track and kind 1 the album; a
    // level of -1 marks the kind as absent.
    void store(int kind, int level, float gain, float peak)
    {
        h->rva.level[kind] = level;
        h->rva.gain[kind] = gain;
        h->rva.peak[kind] = peak;
    }
};

// Runs rva_update on planted values and checks both the resulting scale and the clipping warning.
TEST_F(Volume, ScaleFromVolumeAndRva)
{
    struct Value {
        int level;
        float gain, peak;
    };
    struct Case {
        const char* name;
        // 0 ignores stored gains, 1 uses the track gain, and 2 prefers the album gain but takes
        // the track's when there is none.
        int mode;
        double volume;
        Value track, album;
        double scale;
        bool limited;
    };
    const Value none = {-1, 0, 0};
    // 6.0206 dB is a factor of 10^(6.0206/20), about 2.0. With peak 0.8 at full volume, 2.0 * 0.8
    // = 1.6 would clip, so the scale drops to 1/0.8 = 1.25. At volume 0.5 the scale is 1.0 and the
    // peak reaches 0.8, so nothing is limited. A peak of 0 sets no limit.
    const Case cases[] = {
        {"rva off", 0, 0.7, {3, 6.0206f, 0}, none, 0.7, false},
        {"track gain doubles", 1, 1.0, {3, 6.0206f, 0}, none, 2.0, false},
        {"peak limits", 1, 1.0, {3, 6.0206f, 0.8f}, none, 1.25, true},
        {"peak below limit", 1, 0.5, {3, 6.0206f, 0.8f}, none, 1.0, false},
        {"track halves", 1, 1.0, {0, -6.0206f, 0}, none, 0.5, false},
        {"album mode falls back to track", 2, 1.0, {1, -6.0206f, 0}, none, 0.5, false},
        {"track mode ignores album", 1, 1.0, none, {3, -6.0206f, 0}, 1.0, false},
        {"album mode uses album", 2, 1.0, {3, 6.0206f, 0}, {2, -6.0206f, 0}, 0.5, false},
        {"volume times gain", 2, 0.5, none, {2, 6.0206f, 0}, 1.0, false},
    };
    for (const Case& c : cases) {
        h->p.rva = c.mode;
        h->p.output_scale = c.volume;
        h->syn.current_scale = -1.0;
        store(0, c.track.level, c.track.gain, c.track.peak);
        store(1, c.album.level, c.album.gain, c.album.peak);
        // Said when the handle is not silent; a silent one says nothing.
        for (const bool silent : {false, true}) {
            // The fixture creates a silent handle, so the first pass has to remove the flag before
            // a warning can be expected.
            sonivo_set_param(h, silent ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_SILENT, 0);
            // Reset for each pass, so the silent pass can't succeed on the scale left by the loud
            // one.
            h->syn.current_scale = -1.0;
            // Capturing starts after the flag change, so the text checked comes from rva_update
            // alone.
            testing::internal::CaptureStderr();
            sonivo::rva_update(h);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NEAR(h->syn.current_scale, c.scale, 1e-4) << c.name;
            if (silent) {
                EXPECT_EQ(err, "") << c.name;
                continue;
            }
            // Comparing with the flag checks both directions: the warning must appear in the
            // limited case and be absent from the others.
            EXPECT_EQ(has_diagnostic(err, "frame", "warning",
                                     "limiting scale value to 1.250000 to prevent clipping with indicated peak "
                                     "factor of 0.800000"),
                      c.limited)
                << c.name << ": " << err;
        }
    }
}

TEST_F(Volume, NegativeVolumesStoreSilence)
{
    double base = -1;
    ASSERT_EQ(sonivo_set_volume(h, -0.5), SONIVO_SUCCESS);
    sonivo_get_volume(h, &base, nullptr, nullptr);
    EXPECT_EQ(base, 0.0);
    sonivo_set_volume(h, 0.3);
    // 0.3 - 0.5 would be -0.2, which is stored as 0.
    sonivo_adjust_volume(h, -0.5);
    sonivo_get_volume(h, &base, nullptr, nullptr);
    EXPECT_EQ(base, 0.0);
    // Shows that the clamped value was really stored: 0 + 0.25 + 0.5 gives 0.75, while a hidden
    // -0.2 would give 0.55. These sums are exact in binary, so plain equality works.
    sonivo_adjust_volume(h, 0.25);
    sonivo_adjust_volume(h, 0.5);
    double effective = 0;
    sonivo_get_volume(h, &base, &effective, nullptr);
    EXPECT_EQ(base, 0.75);
    EXPECT_EQ(effective, 0.75);
    EXPECT_EQ(sonivo_set_volume(nullptr, 1.0), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_adjust_volume(nullptr, 1.0), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_get_volume(nullptr, &base, nullptr, nullptr), SONIVO_FAILURE);
}

// The window depends on the scale, so a call that leaves the scale as it was must not rebuild it
// unless a decoder change is pending.
TEST_F(Volume, WindowRebuiltOnlyOnChange)
{
    // The first call moves the scale from unset to 0.5 and builds once; the identical second call
    // adds nothing.
    sonivo_set_volume(h, 0.5);
    sonivo_set_volume(h, 0.5);
    EXPECT_EQ(window_builds, 1);
    h->decoder_change = 1;  // a decoder switch forces the rebuild
    sonivo_set_volume(h, 0.5);
    EXPECT_EQ(window_builds, 2);
    // Cleared by hand, so that the adjustment by 0.0 is judged by the scale alone.
    h->decoder_change = 0;
    sonivo_adjust_volume(h, 0.0);
    EXPECT_EQ(window_builds, 2);
    sonivo_adjust_volume(h, 0.1);
    EXPECT_EQ(window_builds, 3);
}

TEST_F(Volume, GetVolumeReportsRvaOfTheChosenKind)
{
    // The decibel value starts at 1, so reading 0.0 later proves that the call wrote it.
    double base = 0, effective = 0, db = 1;
    ASSERT_EQ(sonivo_get_volume(h, &base, &effective, &db), SONIVO_SUCCESS);
    EXPECT_EQ(base, 1.0);
    EXPECT_EQ(effective, -1.0);  // no scale computed yet for this stream
    EXPECT_EQ(db, 0.0);
    store(0, 2, -4.5f, 0);
    // With RVA off the reported gain is 0, although a track gain is stored.
    h->p.rva = 0;
    sonivo_get_volume(h, nullptr, nullptr, &db);
    EXPECT_EQ(db, 0.0);
    // Album mode with no album value reports the track's -4.5 dB, until the album value stored
    // below takes over.
    h->p.rva = 2;
    sonivo_get_volume(h, nullptr, nullptr, &db);
    EXPECT_FLOAT_EQ(float(db), -4.5f);
    store(1, 1, 3.0f, 0);
    sonivo_get_volume(h, nullptr, nullptr, &db);
    EXPECT_FLOAT_EQ(float(db), 3.0f);
}

TEST(VolumeStream, OpenedStreamHasNoScaleYet)
{
    StreamWriter w;
    w.frame(mpeg_frame(Version::mpeg1, 2, 8), 3);
    TempFile file(w.data());
    HandlePtr handle = make_handle();
    // Set before opening: the volume must survive the open, while the effective scale goes back to
    // -1.0 until decoding computes it.
    sonivo_set_volume(handle.get(), 0.5);
    ASSERT_EQ(sonivo_open_path(handle.get(), file.c_str()), SONIVO_SUCCESS);
    double effective = 0;
    sonivo_get_volume(handle.get(), nullptr, &effective, nullptr);
    EXPECT_EQ(effective, -1.0);
    decode_all(handle.get());
    sonivo_get_volume(handle.get(), nullptr, &effective, nullptr);
    EXPECT_EQ(effective, 0.5);
}

TEST(Equalizer, SetGetAndReset)
{
    HandlePtr handle = make_handle();
    sonivo_handle* h = handle.get();
    struct Bad {
        int channel, band, code;
    };
    // Bands run from 0 to 31 and channels from 1 to 3. Code 16 reports a bad band and code 2 a bad
    // channel.
    for (const Bad& b : {Bad{1, 32, 16}, Bad{3, -1, 16}, Bad{0, 0, 2}, Bad{4, 5, 2}}) {
        EXPECT_EQ(sonivo_set_equalizer(h, b.channel, b.band, 2.0), SONIVO_FAILURE);
        EXPECT_EQ(sonivo_last_error(h), b.code) << b.channel << "/" << b.band;
    }
    // Rejected calls must not switch the equalizer on.
    EXPECT_EQ(h->syn.eq_active, 0);
    EXPECT_STREQ(sonivo_error_text(16), "Bad equalizer band. (code 16)");

    ASSERT_EQ(sonivo_set_equalizer(h, SONIVO_LEFT, 7, 2.0), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_set_equalizer(h, SONIVO_RIGHT, 7, 0.5), SONIVO_SUCCESS);
    EXPECT_EQ(h->syn.eq_active, 1);
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_LEFT, 7), 2.0);
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_RIGHT, 7), 0.5);
    // Reading both channels gives their mean: (2.0 + 0.5) / 2 = 1.25.
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_LR, 7), 1.25);
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_LR, 8), 1.0);
    ASSERT_EQ(sonivo_set_equalizer(h, SONIVO_LR, 31, 0.25), SONIVO_SUCCESS);
    EXPECT_EQ(h->syn.eq_gain[0][31], 0.25f);
    EXPECT_EQ(h->syn.eq_gain[1][31], 0.25f);
    // The getter has no status to return, so a bad band or channel reads as 0.0 and a null handle
    // as -1.0.
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_LEFT, 32), 0.0);
    EXPECT_EQ(sonivo_get_equalizer(h, 5, 0), 0.0);
    EXPECT_EQ(sonivo_get_equalizer(nullptr, SONIVO_LEFT, 0), -1.0);
    EXPECT_EQ(sonivo_set_equalizer(nullptr, SONIVO_LEFT, 0, 1.0), SONIVO_FAILURE);

    // Reset must both switch the equalizer off and put the factors back to 1.0, on either channel.
    EXPECT_EQ(sonivo_reset_equalizer(h), SONIVO_SUCCESS);
    EXPECT_EQ(h->syn.eq_active, 0);
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_LEFT, 7), 1.0);
    EXPECT_EQ(sonivo_get_equalizer(h, SONIVO_RIGHT, 31), 1.0);
    EXPECT_EQ(sonivo_reset_equalizer(nullptr), SONIVO_FAILURE);
}

// ---- Whole streams ----

struct Pcm {
    std::vector<int16_t> samples;
    bool ok = false;
    std::string why;  // when not ok
};

// The ways to configure one decode. unity_equalizer is the control: it sets a factor of 1.0, so
// the samples must not change.
enum class Halving {
    none,
    output_scale,
    equalizer,
    unity_equalizer,
    rva2_tag
};

// Decodes a conformance stream to signed 16-bit, at full volume or halved
// the way asked.
Pcm decode_vector(const std::string& name, Halving how)
{
    // ok stays false until the very end, so each early return reports failure along with its
    // reason.
    Pcm pcm;
    Bytes stream = read_file(shared_dir() + "/vectors/" + name);
    if (stream.empty()) {
        pcm.why = "missing";
        return pcm;
    }
    if (how == Halving::rva2_tag) {
        TagBuilder tag(4);
        // The adjustment counts 1/512 dB: -3083/512 is about -6.0215 dB, a factor near 0.49995. At
        // a sample of 32767 that lies about 1.7 below an exact half, so the caller compares with
        // the computed factor instead of 0.5.
        tag.frame("RVA2", rva2_payload("track", 1, -3083));
        const Bytes bytes = tag.build();
        stream.insert(stream.begin(), bytes.begin(), bytes.end());
    }
    // Declared before the handle, so the handle is destroyed first and the file outlives its
    // reader.
    TempFile file(stream);
    HandlePtr handle = make_handle();
    sonivo_handle* h = handle.get();
    allow_only_encoding(h, SONIVO_ENC_SIGNED_16);
    switch (how) {
    // The scale is given in units of 1/32768, so 16384 means 0.5.
    case Halving::output_scale: sonivo_set_param(h, SONIVO_OUTSCALE, 16384, 0); break;
    case Halving::equalizer:
        for (int band = 0; band < 32; ++band) sonivo_set_equalizer(h, SONIVO_LR, band, 0.5);
        break;
    case Halving::unity_equalizer: sonivo_set_equalizer(h, SONIVO_LEFT, 0, 1.0); break;
    case Halving::rva2_tag: sonivo_set_param(h, SONIVO_RVA, 1, 0); break;
    case Halving::none: break;
    }
    if (sonivo_open_path(h, file.c_str()) != SONIVO_SUCCESS) {
        pcm.why = "cannot be opened";
        return pcm;
    }
    const Decoded d = decode_all(h);
    // A file that ends inside a frame (l3-compl) ends with "need more".
    const bool ended = d.result == SONIVO_MSG_DONE || d.result == SONIVO_MSG_NEED_MORE;
    if (!ended || d.encoding != SONIVO_ENC_SIGNED_16) {
        pcm.why = "ends with " + std::to_string(d.result) + " (" + sonivo_last_error_text(h) + ") after " +
                  std::to_string(d.frames()) + " frames";
        return pcm;
    }
    // Two bytes make one sample; memcpy moves them without assuming that the byte buffer is
    // aligned for int16_t.
    pcm.samples.resize(d.pcm.size() / 2);
    std::memcpy(pcm.samples.data(), d.pcm.data(), pcm.samples.size() * 2);
    pcm.ok = true;
    return pcm;
}

class HalfVolume : public ::testing::TestWithParam<const char*> {};

// Every sample of a scaled decode is the full decode times the factor, up
// to rounding; full-scale samples may have been clipped and are left out.
void expect_scaled(const Pcm& full, const Pcm& part, double factor, const char* what)
{
    // A failed ASSERT here leaves only this helper, so the calling test still goes on to its
    // remaining comparisons.
    ASSERT_TRUE(part.ok) << what;
    ASSERT_EQ(part.samples.size(), full.samples.size()) << what;
    size_t worst_at = 0;
    double worst = 0;
    for (size_t i = 0; i < full.samples.size(); ++i) {
        if (full.samples[i] == 32767 || full.samples[i] == -32768) continue;
        // Rounding to nearest puts the full sample off by up to 0.5, halved to 0.25, and the
        // scaled one off by up to 0.5. That makes 0.75, within the limit of 1.0 below.
        const double diff = std::fabs(part.samples[i] - full.samples[i] * factor);
        if (diff > worst) worst = diff, worst_at = i;
    }
    EXPECT_LE(worst, 1.0) << what << ": sample " << worst_at << " is " << part.samples[worst_at] << ", full "
                          << full.samples[worst_at];
}

TEST_P(HalfVolume, EveryWayHalvesEverySample)
{
    if (shared_dir().empty()) GTEST_SKIP() << "shared test data not found";
    const Pcm full = decode_vector(GetParam(), Halving::none);
    if (!full.ok) GTEST_SKIP() << GetParam() << " does not decode here: " << full.why;
    bool any = false;
    // Silence would pass every comparison, since 0 times any factor is 0, so such a stream proves
    // nothing and is skipped.
    for (int16_t s : full.samples) any = any || s != 0;
    if (!any) GTEST_SKIP() << GetParam() << " decodes to silence: its layer decoder is not in place yet";

    const Pcm unity = decode_vector(GetParam(), Halving::unity_equalizer);
    // A failure here is an error and not a skip, because the same stream has just decoded without
    // the equalizer.
    ASSERT_TRUE(unity.ok);
    EXPECT_EQ(unity.samples, full.samples) << "an active equalizer of factors 1.0 changes nothing";

    expect_scaled(full, decode_vector(GetParam(), Halving::output_scale), 0.5, "output scale 16384");
    expect_scaled(full, decode_vector(GetParam(), Halving::equalizer), 0.5, "equalizer 0.5 on every band");
    // RVA2 of -3083/512 dB in a tag before the stream, in track mode.
    expect_scaled(full, decode_vector(GetParam(), Halving::rva2_tag), std::pow(10.0, -3083.0 / 512 / 20), "RVA2 tag");
}

INSTANTIATE_TEST_SUITE_P(Vectors, HalfVolume, ::testing::Values("l1-fl2.bit", "l2-fl10.bit", "l3-compl.bit"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut and the dash at index 2 replaced: "l1-fl2.bit"
                             // becomes "l1_fl2". A new vector needs its dash in the same place.
                             return n.substr(0, n.find('.')).replace(2, 1, "_");
                         });

}  // namespace
