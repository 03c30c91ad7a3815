// N-to-M resampling: the set-up and its refusals, the sample-count
// arithmetic against plain frame-by-frame loops, the synthesis routines
// against the 1:1 routines (sample and hold at the positions the phase
// reaches), and whole conformance streams through the public API.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "handle.h"
#include "ntom.h"
#include "synth.h"
#include "optimize.h"
#include "tabinit.h"
#include "support/synth_calls.h"

namespace {

using sonivo::test::has_diagnostic;

// Phases and steps are fixed-point numbers with 32768 standing for one output sample. A step is
// output rate x 32768 / input rate, rounded down: 44100 to 48000 gives 35665.
constexpr int64_t unit = 32768;
// The phase at the start of a stream is half a unit, so at 1:1 each input position crosses exactly
// one unit boundary and the phase returns to 16384.
constexpr int64_t start = 16384;

// The position in this table is what the set-up test stores as the frame's rate_index, so the
// order of the entries matters. A rate not listed gives -1.
int rate_index_of(long rate)
{
    const long rates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    for (int i = 0; i < 9; ++i)
        if (rates[i] == rate) return i;
    return -1;
}

// A handle whose current frame has `spf` samples (Layer I, II or III).
std::unique_ptr<sonivo_handle_struct> handle_with(int spf, uint32_t step)
{
    auto h = std::make_unique<sonivo_handle_struct>();
    h->p.flags |= SONIVO_SILENT;
    // The frame size is not stored but follows from layer and version: 384 selects Layer I, 576 a
    // low-sampling-frequency Layer III frame, and other values fall through to the 1152-sample
    // Layer III frame. The counting tests rely on samples_per_frame() giving back spf.
    h->fr.layer = spf == 384 ? 1 : 3;
    h->fr.version_lsf = spf == 576;
    h->ntom.step = step;
    return h;
}

// How many output samples full-rate position i (counted from the stream
// start) yields: the phase crossings between i x step and (i + 1) x step.
int64_t copies_at(int64_t i, int64_t step) { return (start + (i + 1) * step) / unit - (start + i * step) / unit; }

// ---- Set-up.

TEST(NtomSetup, StepFromRatesAndRefusals)
{
    struct Case {
        long stream, output;
        int result;
        uint32_t step;        // after the call (stored even when too large)
        const char* message;  // the error line, or nullptr
    };
    // 12000 to 96000 is exactly 8 x 32768 = 262144, the largest step accepted; 8000 to 96000 needs
    // 12 x 32768 = 393216 and is refused. The rows with illegal rates expect the step of 1 put in
    // beforehand, since they are refused before a step is stored.
    const Case cases[] = {
        {44100, 48000, 0, 35665, nullptr},
        {48000, 44100, 0, 30105, nullptr},
        {12000, 96000, 0, 262144, nullptr},
        {8000, 96000, -1, 393216, "max. 1:8 conversion allowed (393216 vs 262144)!"},
        {44100, 0, -1, 1, "NtoM converter: illegal rates"},
        {44100, -8000, -1, 1, "NtoM converter: illegal rates"},
        {44100, 96001, -1, 1, "NtoM converter: illegal rates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stream) + " -> " + std::to_string(c.output));
        auto h = handle_with(1152, 1);
        // handle_with() silences its handles, but here the error line itself is checked, so the
        // flag has to come off before the call.
        h->p.flags &= ~long(SONIVO_SILENT);
        h->fr.rate_index = rate_index_of(c.stream);
        h->format.rate = c.output;
        // A frame number other than 0 and phases of 99 make a set-up that forgets to position the
        // phases, or resets them to the start value, visible.
        h->frame_number = 7;
        h->ntom.phase[0] = h->ntom.phase[1] = 99;

        testing::internal::CaptureStderr();
        const int r = test_synth::resample_setup(h.get());
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(r, c.result);
        EXPECT_EQ(h->ntom.step, c.step);
        if (c.message) {
            EXPECT_EQ(h->err, SONIVO_ERR_RATE);
            EXPECT_TRUE(has_diagnostic(err, "ntom", "error", c.message)) << err;
        } else {
            EXPECT_EQ(err, "");
            // Both phases are positioned for the current frame: 7 frames of
            // 1152 steps after the start phase.
            const uint32_t expected = uint32_t((start + 7 * 1152 * int64_t(c.step)) % unit);
            // For 44100 to 48000 the sum is 16384 + 7 x 1152 x 35665 = 287618944, which leaves
            // 14208 after division by 32768. With 12000 to 96000 the step is a multiple of the
            // unit, so the phase stays at 16384.
            EXPECT_EQ(h->ntom.phase[0], expected);
            EXPECT_EQ(h->ntom.phase[1], expected);
        }
    }
}

// ---- Counting.

// The frame-by-frame definitions, taken literally.
struct Literal {
    // Samples per frame and the fixed-point step. The loops below carry the phase from frame to
    // frame, so they serve as a slow reference for the library's counting functions.
    int64_t spf, step;

    // Reducing the phase after each frame keeps the numbers small however many frames are walked.
    // A negative frame number runs no iteration and gives the start phase.
    int64_t phase_at(int64_t frame) const
    {
        int64_t p = start;
        for (int64_t f = 0; f < frame; ++f) p = (p + spf * step) % unit;
        return p;
    }
    int64_t frames_to_outs(int64_t frame) const
    {
        int64_t p = start, total = 0;
        for (int64_t f = 0; f < frame; ++f) {
            // A frame yields the whole units crossed, and the remainder carries over. With 1152
            // samples and step 35665, the first frame reaches 16384 + 41086080 = 41102464, which
            // is 1254 outputs and a phase of 11392 for the next.
            total += (p + spf * step) / unit;
            p = (p + spf * step) % unit;
        }
        return total;
    }
    int64_t ins_to_outs(int64_t ins) const
    {
        int64_t p = start, total = 0;
        for (; ins > 0; ins -= spf) {
            // The last block may be shorter than a frame. Splitting the input into blocks does not
            // change the total, because the remainder is carried across each boundary.
            const int64_t q = ins < spf ? ins : spf;
            total += (p + q * step) / unit;
            p = (p + q * step) % unit;
        }
        return total;
    }
    // Finds the frame that contains output number outs, counted from 0, by taking off each frame's
    // yield until the rest falls within one. The step must be positive: with a zero step no frame
    // yields anything and the loop would not end.
    int64_t outs_to_frame(int64_t outs) const
    {
        int64_t p = start, frame = 0;
        for (;;) {
            const int64_t f = (p + spf * step) / unit;
            if (outs < f) return frame;
            outs -= f;
            p = (p + spf * step) % unit;
            ++frame;
        }
    }
};

TEST(NtomCounting, AgreesWithFrameByFrameSums)
{
    // Except for the last entry, which has a tiny step, these are ratios a stream can have. At 1:1
    // the phase returns to 16384 after each frame, so an error in carrying it would show in the
    // other rows.
    const Literal configs[] = {
        {1152, 35665},  // 44100 -> 48000
        {1152, 30105},  // 48000 -> 44100
        {576, 60211},   // 24000 -> 44100, MPEG-2 Layer III
        {384, 262144},  // the largest step
        {1152, 32768},  // 1:1
        {384, 7},       // most frames yield no output at all
    };
    for (const Literal& lit : configs) {
        SCOPED_TRACE("spf " + std::to_string(lit.spf) + " step " + std::to_string(lit.step));
        auto h = handle_with(int(lit.spf), uint32_t(lit.step));
        // Starts below zero because negative frame numbers must count like frame 0: start phase
        // and no output.
        for (int64_t frame = -2; frame < 1500; ++frame) {
            ASSERT_EQ(sonivo::resample_phase_at(h->ntom, sonivo::samples_per_frame(h->fr), frame), lit.phase_at(frame))
                << frame;
            ASSERT_EQ(sonivo::resample_frames_to_outsamples(h->ntom, sonivo::samples_per_frame(h->fr), frame),
                      lit.frames_to_outs(frame))
                << frame;
        }
        // 37 shares no factor with the frame sizes, so the input counts fall at many different
        // places within a frame. The negative first value must give 0.
        for (int64_t ins = -3; ins < 20000; ins += 37)
            ASSERT_EQ(sonivo::resample_ins_to_outs(h->ntom, ins), lit.ins_to_outs(ins)) << ins;
        // Bounds the search to outputs that the first 1500 frames produce, which keeps the literal
        // loop short.
        const int64_t last_out = lit.frames_to_outs(1500);
        // The stride grows with the position: the first 50 outputs are tried one by one, later
        // ones about two percent apart.
        for (int64_t outs = 0; outs < last_out; outs += 1 + outs / 50)
            ASSERT_EQ(sonivo::resample_outs_to_frame(h->ntom, sonivo::samples_per_frame(h->fr), outs),
                      lit.outs_to_frame(outs))
                << outs;
    }
}

TEST(NtomCounting, StartOfStream)
{
    auto h = handle_with(1152, 35665);
    EXPECT_EQ(sonivo::resample_phase_at(h->ntom, sonivo::samples_per_frame(h->fr), 0), 16384u);
    EXPECT_EQ(sonivo::resample_frames_to_outsamples(h->ntom, sonivo::samples_per_frame(h->fr), 0), 0);
    EXPECT_EQ(sonivo::resample_ins_to_outs(h->ntom, 0), 0);
    EXPECT_EQ(sonivo::resample_outs_to_frame(h->ntom, sonivo::samples_per_frame(h->fr), 0), 0);

    // A first frame without output moves output 0 into a later frame:
    // 384 x 7 = 2688 per frame, the first output needs 16384 more.
    auto slow = handle_with(384, 7);
    // Six frames bring the phase to 16384 + 6 x 2688 = 32512, still 256 short of a unit. The
    // seventh frame, index 6, crosses it and holds output 0.
    EXPECT_EQ(sonivo::resample_outs_to_frame(slow->ntom, sonivo::samples_per_frame(slow->fr), 0), 6);

    // A zero step never produces output; the search must still end.
    auto none = handle_with(1152, 0);
    EXPECT_EQ(sonivo::resample_frames_to_outsamples(none->ntom, sonivo::samples_per_frame(none->fr), 1000), 0);
    // With no output to find, frame 0 is the agreed answer. Literal cannot serve as the reference
    // here, as its search needs a positive step.
    EXPECT_EQ(sonivo::resample_outs_to_frame(none->ntom, sonivo::samples_per_frame(none->fr), 10), 0);
}

TEST(NtomCounting, Layer3FrameAt48000From44100Gives1253Or1254)
{
    auto h = handle_with(1152, 35665);
    // Counts the frames with 1253 outputs in the first element and those with 1254 in the second.
    int seen[2] = {};
    for (int64_t frame = 0; frame < 400; ++frame) {
        // The phase has to be placed first: the next call works from the phase stored in the
        // handle and is not told the frame number.
        sonivo::resample_seek_phase(h->ntom, sonivo::samples_per_frame(h->fr), frame);
        const int64_t next = sonivo::resample_next_outsamples(h->ntom, sonivo::samples_per_frame(h->fr));
        ASSERT_EQ(next, sonivo::resample_frames_to_outsamples(h->ntom, sonivo::samples_per_frame(h->fr), frame + 1) -
                            sonivo::resample_frames_to_outsamples(h->ntom, sonivo::samples_per_frame(h->fr), frame));
        // One frame advances the phase by 41086080 / 32768 = 1253.85 units, so the carried
        // remainder decides between the two counts. Stopping here on any other value also keeps
        // the index into seen within its two elements.
        ASSERT_TRUE(next == 1253 || next == 1254) << next;
        ++seen[next - 1253];
        // The output block the decoding loop sizes for one frame holds it.
        ASSERT_LE(next, (32767 + 1152 * 35665) / 32768);
    }
    // Both counts must occur, otherwise a converter that ignored the carried phase could pass.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// ---- Synthesis routines against the 1:1 routines.

enum class Route {
    // Pair synthesises left and right separately. Dup feeds one channel into two-channel output,
    // and Single writes that channel alone.
    Pair,
    Dup,
    Single
};

int stored_size(int encoding)
{
    // Bytes per stored sample. What matches neither the 8-bit nor the 16-bit mask counts as 4
    // bytes, which fits the 32-bit integer and float encodings used here.
    if (encoding & SONIVO_ENC_8) return 1;
    if (encoding & SONIVO_ENC_16) return 2;
    return 4;
}

// One handle with its own output memory, synthesising at one rate mode.
struct Synth {
    std::unique_ptr<sonivo_handle_struct> h = std::make_unique<sonivo_handle_struct>();
    // Room for the largest run: 40 slots of 256 outputs, two channels, 4 bytes each, makes 81920
    // bytes. The fill is never reset between calls, so the whole run has to fit.
    std::vector<unsigned char> memory = std::vector<unsigned char>(256 * 1024);
    std::vector<size_t> fill_steps;  // out_fill growth of each call
    long clips = 0;

    Synth(int encoding, int channels, int mode, uint32_t step)
    {
        h->p.flags |= SONIVO_SILENT;
        h->format.encoding = encoding;
        h->format.channels = channels;
        // The tests pass 0 for the 1:1 routines and 3 for N-to-M. This, the encoding, the channels
        // and the step must be set before set_up_synthesis() runs, as it works from them.
        h->fr.down_sample = mode;
        h->ntom.step = step;
        h->out.data = memory.data();
        if (sonivo::set_up_synthesis(h.get()) != 0) throw std::runtime_error("set_synth_functions failed");
    }

    // The arrays are taken by value. The routines get writable pointers, so copies ensure that the
    // 1:1 and the N-to-M handle start from the same input even if one is changed.
    void run(Route route, std::array<float, 32> left, std::array<float, 32> right)
    {
        const size_t before = h->out.fill;
        if (route == Route::Pair)
            clips += test_synth::both(h.get(), left.data(), right.data());
        else
            clips += test_synth::single(h.get(), left.data());
        // The growth in bytes is the observable result of one call; the test compares it with the
        // count expected for that slot.
        fill_steps.push_back(h->out.fill - before);
    }

    // Output sample i of channel c, as raw bytes.
    std::vector<unsigned char> sample(int64_t i, int c, int channels, int size) const
    {
        // Samples are interleaved by channel, so sample i of channel c starts at (i x channels +
        // c) x size. Comparing bytes demands identical values, with no tolerance for float output.
        const unsigned char* at = memory.data() + (i * channels + c) * size;
        return {at, at + size};
    }
};

TEST(NtomSynth, EveryOutputHoldsTheFullRateSampleItsPhaseReaches)
{
    // The synthesis tables are shared by all handles and have to be filled before the first
    // routine runs.
    sonivo::synth_init_tables();
    const int encodings[] = {SONIVO_ENC_SIGNED_16, SONIVO_ENC_UNSIGNED_8, SONIVO_ENC_FLOAT_32, SONIVO_ENC_SIGNED_32};
    // Slightly below and above 1:1, the largest step, exactly 1:1, and a step so small that most
    // positions give no output.
    const uint32_t steps[] = {30105, 35665, 262144, 32768, 1000};
    constexpr int slots = 40;

    for (const int encoding : encodings)
        for (const Route route : {Route::Pair, Route::Dup, Route::Single})
            for (const uint32_t step : steps) {
                SCOPED_TRACE("encoding " + std::to_string(encoding) + " route " + std::to_string(int(route)) +
                             " step " + std::to_string(step));
                const int channels = route == Route::Single ? 1 : 2;
                const int size = stored_size(encoding);
                Synth full(encoding, channels, 0, 32768);
                Synth ntom(encoding, channels, 3, step);

                // Loud enough that some samples clip.
                std::mt19937 rng(step + encoding);
                std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
                int64_t expected_outs = 0;
                for (int slot = 0; slot < slots; ++slot) {
                    std::array<float, 32> left{}, right{};
                    for (int k = 0; k < 32; ++k) left[k] = dist(rng), right[k] = dist(rng);
                    full.run(route, left, right);
                    ntom.run(route, left, right);
                    int64_t outs = 0;
                    // The position runs on across slots, so the phase does too. At step 35665 a
                    // slot advances 32 x 35665 / 32768 = 34.83 units and therefore yields 34 or 35
                    // outputs.
                    for (int k = 0; k < 32; ++k) outs += copies_at(32 * slot + k, step);
                    ASSERT_EQ(ntom.fill_steps.back(), size_t(outs * channels * size)) << "slot " << slot;
                    if (step == 262144) {
                        // At eight times the rate the 32 positions of a slot give 8 copies each,
                        // with no remainder to shift the count.
                        ASSERT_EQ(outs, 256);
                    }
                    expected_outs += outs;
                }

                // Walk the full-rate positions; each is held for its copies.
                int64_t j = 0;
                for (int64_t i = 0; i < 32 * slots; ++i) {
                    // A count of 0 means the position is dropped. At step 1000, positions 0 to 15
                    // give nothing and position 16 gives the first output, since 16384 + 17 x 1000
                    // = 33384 passes 32768.
                    for (int64_t n = copies_at(i, step); n > 0; --n, ++j) {
                        for (int c = 0; c < channels; ++c) {
                            ASSERT_EQ(ntom.sample(j, c, channels, size), full.sample(i, c, channels, size))
                                << "output " << j << " position " << i << " channel " << c;
                        }
                    }
                }
                // The walk must account for exactly the outputs the slots produced, so none is
                // left uncompared at the end.
                ASSERT_EQ(j, expected_outs);

                // Every written copy of a clipped sample counts.
                if (encoding != SONIVO_ENC_FLOAT_32 && step >= 32768) {
                    // Without clipping in the reference, the comparisons of the counts below would
                    // hold trivially as 0 against 0.
                    EXPECT_GT(full.clips, 0);
                }
                if (step == 262144) {
                    // The clip totals have a fixed ratio just for whole-number steps. At steps in
                    // between, the number of copies differs from position to position, so no such
                    // ratio can be checked.
                    EXPECT_EQ(ntom.clips, 8 * full.clips);
                } else if (step == 32768) {
                    EXPECT_EQ(ntom.clips, full.clips);
                }
            }
}

// ---- Whole streams through the public API.

struct StreamCase {
    const char* file;
    long native, target;
    int channels, encoding;
    const char* decoder = "generic";
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of StreamCase.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.file << " -> " << c.target << " Hz (" << c.decoder << ")";
}

// Decodes a whole file into the one allowed format, with the decoder
// given: the N-to-M routines hold the window sums of its 1:1 engine.
sonivo::test::Decoded decode_file(const std::string& path, long rate, int channels, int encoding,
                                  sonivo::test::HandlePtr& h, const char* decoder)
{
    // The handle goes back through the reference, because the caller reads its resampling state
    // and frame size after the decode.
    h = sonivo::test::make_handle(SONIVO_SILENT);
    sonivo_choose_decoder(h.get(), decoder);
    // Clearing comes before allowing: with one format left, a stream at another rate has to be
    // resampled to it.
    sonivo_formats_clear(h.get());
    sonivo_format_allow(h.get(), rate, channels, encoding);
    if (sonivo_open_path(h.get(), path.c_str()) != SONIVO_SUCCESS) return {};
    return sonivo::test::decode_all(h.get());
}

class NtomStream : public testing::TestWithParam<StreamCase> {};

bool is_usable_decoder(const char* name)
{
    auto h = sonivo::test::make_handle(SONIVO_SILENT);
    // The name is compared as well as the result, so a handle that ends up on another decoder does
    // not count as usable.
    return sonivo_choose_decoder(h.get(), name) == SONIVO_SUCCESS &&
           std::string(sonivo_current_decoder(h.get())) == name;
}

TEST_P(NtomStream, IsTheFullRateDecodeHeldAtThePhasePositions)
{
    const StreamCase& c = GetParam();
    const std::string dir = sonivo::test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const std::string path = dir + "/vectors/" + c.file;
    if (sonivo::test::read_file(path).empty()) GTEST_SKIP() << path << " not found";

    if (!is_usable_decoder(c.decoder)) GTEST_SKIP() << c.decoder << " does not run here";

    sonivo::test::HandlePtr full_handle, ntom_handle;
    const auto full = decode_file(path, c.native, c.channels, c.encoding, full_handle, c.decoder);
    const auto ntom = decode_file(path, c.target, c.channels, c.encoding, ntom_handle, c.decoder);
    ASSERT_EQ(full.result, SONIVO_MSG_DONE);
    ASSERT_EQ(ntom.result, SONIVO_MSG_DONE);
    ASSERT_EQ(ntom.rate, c.target);
    ASSERT_EQ(ntom.channels, c.channels);
    // Resampling changes the number of samples per frame, not the number of frames.
    ASSERT_EQ(ntom.frames(), full.frames());
    ASSERT_GT(ntom.frames(), 0u);

    const int size = stored_size(c.encoding);
    const int64_t frame_bytes = int64_t(c.channels) * size;
    const int64_t outs = int64_t(ntom.pcm.size()) / frame_bytes;
    const int64_t ins = int64_t(full.pcm.size()) / frame_bytes;
    EXPECT_EQ(outs, sonivo::resample_frames_to_outsamples(ntom_handle->ntom, sonivo::samples_per_frame(ntom_handle->fr),
                                                          int64_t(ntom.frames())));

    // Rounded down as in the set-up. The next check confirms that the handle used this step,
    // without which the positions walked below would not apply.
    const int64_t step = int64_t(c.target) * unit / c.native;
    ASSERT_EQ(int64_t(ntom_handle->ntom.step), step);
    int64_t j = 0;
    for (int64_t i = 0; i < ins; ++i) {
        // The bound on j keeps the comparison inside the decoded data if the output is too short;
        // the check after the loops then reports the difference.
        for (int64_t n = copies_at(i, step); n > 0 && j < outs; --n, ++j) {
            // Compares one sample of all channels at once, as raw bytes.
            ASSERT_EQ(std::memcmp(&ntom.pcm[j * frame_bytes], &full.pcm[i * frame_bytes], frame_bytes), 0)
                << "output " << j << " position " << i;
        }
    }
    EXPECT_EQ(j, outs);
}

// Down-conversion zeroes the subbands above 32 x target / native; the
// Layer II stream at 48000 Hz uses only 27 subbands, so the 1:1 decode
// stays a valid reference there.
INSTANTIATE_TEST_SUITE_P(Vectors, NtomStream,
                         testing::Values(StreamCase{"l2-fl16.bit", 48000, 44100, 2, SONIVO_ENC_SIGNED_16},
                                         StreamCase{"l1-fl2.bit", 44100, 48000, 2, SONIVO_ENC_FLOAT_32},
                                         StreamCase{"l3-si.bit", 44100, 48000, 1, SONIVO_ENC_SIGNED_16},
                                         StreamCase{"l2-fl13.bit", 32000, 48000, 1, SONIVO_ENC_FLOAT_32},
                                         StreamCase{"l1-fl2.bit", 44100, 48000, 2, SONIVO_ENC_SIGNED_16, "AVX"},
                                         StreamCase{"l2-fl16.bit", 48000, 44100, 2, SONIVO_ENC_FLOAT_32, "AVX"}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so "l2-fl16.bit" becomes "l2_fl16" once the extension is cut.
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             std::string decoder = info.param.decoder;
                             // Names must be unique within the suite. Two file and target pairs
                             // occur twice, once per decoder, and the suffix keeps them apart:
                             // l1_fl2_to_48000 and l1_fl2_to_48000_AVX.
                             return name + "_to_" + std::to_string(info.param.target) +
                                    (decoder == "generic" ? "" : "_" + decoder);
                         });

}  // namespace
