// Output formats: encoding facts, the format matrix calls, the choice of the
// output format for a stream and the post-processing of the unsigned and
// 24-bit encodings.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "handle.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// The order matters as much as the contents: one test compares this array with the library's own
// list element by element, and another pairs it by index with an array of short names.
// SONIVO_ENC_FLOAT_64 is left out on purpose of the matrix tests, which expect it to stay refused
// even when a mask covers everything.
constexpr int all_listed[] = {SONIVO_ENC_SIGNED_16,   SONIVO_ENC_UNSIGNED_16, SONIVO_ENC_SIGNED_32,
                              SONIVO_ENC_UNSIGNED_32, SONIVO_ENC_SIGNED_24,   SONIVO_ENC_UNSIGNED_24,
                              SONIVO_ENC_FLOAT_32,    SONIVO_ENC_SIGNED_8,    SONIVO_ENC_UNSIGNED_8,
                              SONIVO_ENC_ULAW_8,      SONIVO_ENC_ALAW_8};

// Gives the caller sole ownership of a fresh parameter set. Verbosity defaults to 0, which keeps
// the notes of the format calls off stderr; the test of those notes passes its own level.
ParamsPtr new_params(long verbosity = 0)
{
    int err = -1;
    ParamsPtr p(sonivo_params_create(&err));
    sonivo_params_set(p.get(), SONIVO_VERBOSE, verbosity, 0);
    return p;
}

// Four silent frames of one kind, fed to a handle that then reads the first.
int open_and_query(sonivo_handle* h, const FrameDesc& f, long* rate, int* channels, int* encoding)
{
    // The writer owns the bytes that are pushed, so it has to outlive both the push and the query
    // that decodes from it.
    StreamWriter w;
    w.frame(f, 4);
    // The set-up failures get values of their own, -100 and -101, because callers compare the
    // result with exactly -1 to recognise a failed format choice. A feeder that did not open
    // therefore cannot pass for a refused format.
    if (sonivo_open_feeder(h) != 0) return -100;
    if (sonivo_push_input(h, w.data().data(), w.size()) != 0) return -101;
    return sonivo_query_format(h, rate, channels, encoding);
}

}  // namespace

TEST(EncodingFacts, BytesPerSample)
{
    // The last three rows expect 0, the answer for a code that has no sample size. It is a plain
    // zero and not an error code, so a caller has to test for it before dividing by the size.
    const struct {
        int code;
        int bytes;
    } cases[] = {
        {SONIVO_ENC_SIGNED_16, 2},
        {SONIVO_ENC_UNSIGNED_16, 2},
        {SONIVO_ENC_SIGNED_32, 4},
        {SONIVO_ENC_UNSIGNED_32, 4},
        {0x5080, 3},
        {0x6000, 3},
        {SONIVO_ENC_FLOAT_32, 4},
        {0x400, 8},
        {SONIVO_ENC_SIGNED_8, 1},
        {SONIVO_ENC_UNSIGNED_8, 1},
        {SONIVO_ENC_ULAW_8, 1},
        {SONIVO_ENC_ALAW_8, 1},
        {0x800, 0},
        {0, 0},
        {0x600, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sonivo_encoding_bytes(c.code), c.bytes) << std::hex << c.code;
}

TEST(EncodingFacts, ListsInOrder)
{
    // The call points these at an array and fills in its length; the test only reads through the
    // pointer and does not free it.
    const long* rates = nullptr;
    size_t nrates = 0;
    sonivo_standard_rates(&rates, &nrates);
    // This has to be an assertion that stops the test, since the next step reads nrates elements
    // from the pointer. The encoding list below is handled the same way.
    ASSERT_EQ(nrates, 9u);
    EXPECT_EQ(std::vector<long>(rates, rates + nrates),
              (std::vector<long>{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}));

    const int* enc = nullptr;
    size_t nenc = 0;
    sonivo_encoding_list(&enc, &nenc);
    ASSERT_EQ(nenc, 11u);
    EXPECT_EQ(std::vector<int>(enc, enc + nenc), std::vector<int>(std::begin(all_listed), std::end(all_listed)));

    // Absent outputs are skipped.
    sonivo_standard_rates(nullptr, nullptr);
    sonivo_encoding_list(nullptr, nullptr);
}

// The short names both command-line tools take: each names its encoding and
// nothing else does.
TEST(EncodingFacts, ShortNamesGoBothWays)
{
    // Parallel to all_listed: names[i] must be the name of all_listed[i]. The loop is bounded by
    // all_listed alone, so an encoding added there needs its name added here at the same position.
    const char* names[] = {"s16", "u16", "s32", "u32", "s24", "u24", "f32", "s8", "u8", "ulaw", "alaw"};
    for (size_t i = 0; i < std::size(all_listed); ++i) {
        ASSERT_NE(sonivo_encoding_name(all_listed[i]), nullptr) << i;
        EXPECT_STREQ(sonivo_encoding_name(all_listed[i]), names[i]);
        EXPECT_EQ(sonivo_encoding_of_name(names[i]), all_listed[i]) << names[i];
    }
    // Zero, the 64-bit float code and the group masks have no name, so a null result must be
    // expected from the lookup. The casts give the braced list a single element type, which the
    // loop needs to deduce it.
    for (const int code : {0, int(SONIVO_ENC_FLOAT_64), int(SONIVO_ENC_ANY), int(SONIVO_ENC_16)})
        EXPECT_EQ(sonivo_encoding_name(code), nullptr) << code;
    // Matching is exact: a different case, a mere prefix of "s16", a trailing space or a longer
    // word all give 0. Since 0 is not a listed encoding, it serves as "no such name", for a null
    // pointer too.
    for (const char* name : {"", "S16", "s1", "s16 ", "float"}) EXPECT_EQ(sonivo_encoding_of_name(name), 0) << name;
    EXPECT_EQ(sonivo_encoding_of_name(nullptr), 0);
}

// Allowing one mask on a cleared set: which encodings become allowed.
TEST(FormatMatrix, AllowSetsEncodingsWhollyInTheMask)
{
    // An encoding is allowed only if all its bits lie in the mask; sharing some is not enough. The
    // SONIVO_ENC_8 row shows the effect: it admits unsigned 8-bit and both companded codes but not
    // signed 8-bit, which has to be named separately.
    const struct {
        int mask;
        std::set<int> allowed;
    } cases[] = {
        {0xFFFF, std::set<int>(std::begin(all_listed), std::end(all_listed))},
        {SONIVO_ENC_ANY, std::set<int>(std::begin(all_listed), std::end(all_listed))},
        {SONIVO_ENC_FLOAT_64, {}},
        {SONIVO_ENC_SIGNED_16, {SONIVO_ENC_SIGNED_16}},
        {SONIVO_ENC_8, {SONIVO_ENC_UNSIGNED_8, SONIVO_ENC_ULAW_8, SONIVO_ENC_ALAW_8}},
        {SONIVO_ENC_SIGNED_8 | SONIVO_ENC_UNSIGNED_8, {SONIVO_ENC_SIGNED_8, SONIVO_ENC_UNSIGNED_8}},
        {SONIVO_ENC_SIGNED_24, {SONIVO_ENC_SIGNED_24}},
    };
    for (const auto& c : cases) {
        // Every row needs a new, cleared set, because allow calls add to what is already there and
        // a previous row's encodings would show up in this one.
        ParamsPtr p = new_params();
        ASSERT_EQ(sonivo_params_formats_clear(p.get()), 0);
        ASSERT_EQ(sonivo_params_format_allow(p.get(), 44100, SONIVO_CH_STEREO, c.mask), 0);
        for (int e : all_listed) {
            // The check returns a channel mask, not a yes or no: 1 for mono, 2 for stereo, 3 for
            // both. Only stereo was allowed, so an allowed encoding reads 2.
            const int want = c.allowed.count(e) ? 2 : 0;
            EXPECT_EQ(sonivo_params_format_check(p.get(), 44100, e), want)
                << "mask 0x" << std::hex << c.mask << " encoding 0x" << e;
            // The neighbouring rate must be untouched: an allow call changes the one rate it
            // names.
            EXPECT_EQ(sonivo_params_format_check(p.get(), 48000, e), 0);
        }
        EXPECT_EQ(sonivo_params_format_check(p.get(), 44100, SONIVO_ENC_FLOAT_64), 0);
    }
}

TEST(FormatMatrix, ChannelBitsRatesAndAccumulation)
{
    ParamsPtr p = new_params();
    sonivo_params_formats_clear(p.get());
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 22050, SONIVO_CH_MONO, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 22050, SONIVO_ENC_SIGNED_16), 1);
    // Channel bits add up over calls: mono gave 1, and stereo now adds 2, so the check reads 3.
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 22050, SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 22050, SONIVO_ENC_SIGNED_16), 3);
    // Allowing another encoding never clears the first.
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 22050, SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_UNSIGNED_8), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 22050, SONIVO_ENC_SIGNED_16), 3);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 22050, SONIVO_ENC_UNSIGNED_8), 3);

    // The channel argument is a mask with the two valid bits 1 and 2. Neither an empty mask nor a
    // bit outside them is accepted.
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 22050, 0, SONIVO_ENC_SIGNED_16), SONIVO_ERR_CHANNELS);
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 22050, 4, SONIVO_ENC_SIGNED_16), SONIVO_ERR_CHANNELS);
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 44099, SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16), SONIVO_ERR_RATE);
    // The check has no error result. An unknown rate, or an unknown encoding as in the next line,
    // reads 0 just like a known format that is not allowed.
    EXPECT_EQ(sonivo_params_format_check(p.get(), 44099, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 22050, 0x1234), 0);

    // A forced non-standard rate has its own matrix column.
    sonivo_params_set(p.get(), SONIVO_FORCE_RATE, 44099, 0);
    // The rate is known now but nothing is allowed at it: clearing the set at the start also
    // emptied the column for the forced rate, before any rate was forced. The allow call that
    // failed with SONIVO_ERR_RATE above then succeeds.
    EXPECT_EQ(sonivo_params_format_check(p.get(), 44099, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_params_format_allow(p.get(), 44099, SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 44099, SONIVO_ENC_SIGNED_16), 2);

    EXPECT_EQ(sonivo_params_formats_allow_all(p.get()), 0);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 8000, SONIVO_ENC_ALAW_8), 3);
    EXPECT_EQ(sonivo_params_format_check(p.get(), 8000, SONIVO_ENC_FLOAT_64), 0);
}

TEST(FormatMatrix, MissingSetOrHandle)
{
    // The three kinds of call report a missing object differently: changes to a parameter set
    // return the error code itself, changes to a handle return -1 because the code would be stored
    // in the handle, and both checks return 0.
    EXPECT_EQ(sonivo_params_formats_clear(nullptr), SONIVO_ERR_PARAMS);
    EXPECT_EQ(sonivo_params_formats_allow_all(nullptr), SONIVO_ERR_PARAMS);
    EXPECT_EQ(sonivo_params_format_allow(nullptr, 44100, 2, SONIVO_ENC_SIGNED_16), SONIVO_ERR_PARAMS);
    EXPECT_EQ(sonivo_params_format_check(nullptr, 44100, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_formats_clear(nullptr), -1);
    EXPECT_EQ(sonivo_formats_allow_all(nullptr), -1);
    EXPECT_EQ(sonivo_format_allow(nullptr, 44100, 2, SONIVO_ENC_SIGNED_16), -1);
    EXPECT_EQ(sonivo_format_check(nullptr, 44100, SONIVO_ENC_SIGNED_16), 0);
}

TEST(FormatMatrix, HandleCallsStoreCodesAndWorkOnTheirOwnCopy)
{
    sonivo_library_init();
    ParamsPtr p = new_params();
    sonivo_params_set(p.get(), SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    int err = -1;
    HandlePtr h(sonivo_create_with_params(p.get(), nullptr, &err));
    ASSERT_TRUE(h);

    // On a handle the result is just -1 and the reason is fetched with sonivo_last_error, whereas
    // the parameter set calls return the reason directly.
    EXPECT_EQ(sonivo_format_allow(h.get(), 44099, SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_RATE);
    EXPECT_EQ(sonivo_format_allow(h.get(), 44100, 0, SONIVO_ENC_SIGNED_16), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_CHANNELS);

    EXPECT_EQ(sonivo_formats_clear(h.get()), 0);
    EXPECT_EQ(sonivo_format_check(h.get(), 44100, SONIVO_ENC_SIGNED_16), 0);
    // The set still allows mono and stereo after the handle was cleared, so the handle works on a
    // copy taken when it was created.
    EXPECT_EQ(sonivo_params_format_check(p.get(), 44100, SONIVO_ENC_SIGNED_16), 3);
    EXPECT_EQ(sonivo_format_allow(h.get(), 44100, SONIVO_CH_MONO, SONIVO_ENC_SIGNED_16), 0);
    EXPECT_EQ(sonivo_format_check(h.get(), 44100, SONIVO_ENC_SIGNED_16), 1);
    EXPECT_EQ(sonivo_formats_allow_all(h.get()), 0);
    EXPECT_EQ(sonivo_format_check(h.get(), 44100, SONIVO_ENC_SIGNED_16), 3);

    // Changes to the set reach only handles created later.
    sonivo_params_formats_clear(p.get());
    EXPECT_EQ(sonivo_format_check(h.get(), 44100, SONIVO_ENC_SIGNED_16), 3);
    HandlePtr later(sonivo_create_with_params(p.get(), nullptr, &err));
    EXPECT_EQ(sonivo_format_check(later.get(), 44100, SONIVO_ENC_SIGNED_16), 0);
}

TEST(FormatMatrix, NotesNeedVerbosityAboveTwo)
{
    // The three notes in the order of the three calls made below. The second shows the rate, the
    // channel mask (2 for stereo) and the encoding mask exactly as they were passed.
    const std::string all_notes =
        "Note: Disabling all formats.\n"
        "Note: Want to enable format 44100/2 for encodings 0xd0.\n"
        "Note: Enabling all formats.\n";
    const struct {
        long verbosity;
        bool silent;
        std::string expected;
    } cases[] = {{3, false, all_notes}, {2, false, ""}, {3, true, ""}};
    for (const auto& c : cases) {
        ParamsPtr p = new_params(c.verbosity);
        // The flag is set or removed explicitly in every case, so the result does not hang on the
        // default flags. The third row shows that SONIVO_SILENT wins over a verbosity of 3.
        sonivo_params_set(p.get(), c.silent ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_SILENT, 0);
        testing::internal::CaptureStderr();
        sonivo_params_formats_clear(p.get());
        sonivo_params_format_allow(p.get(), 44100, SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);
        sonivo_params_formats_allow_all(p.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.verbosity << c.silent;
    }
}

namespace {

// The output format chosen for the first frame of a stream.
struct Allow {
    long rate;
    // A mask of SONIVO_CH_ bits for the allow call, so 3 means mono or stereo.
    // ChoiceCase::channels below is a count instead.
    int channels;
    int mask;
};

// One stream with the handle settings to apply and the format that must come out. The tables fill
// it by position, so the order of the fields must not change: the four settings after the allowed
// formats, then the three expected values.
struct ChoiceCase {
    const char* what;
    FrameDesc stream;
    std::vector<Allow> allowed;  // empty: every format (the default)
    long add_flags = 0;
    // Removed after add_flags is applied. The rows that expect a failure through missing native,
    // half and quarter rates remove SONIVO_RATE_FALLBACK, since the search would otherwise go on
    // to other rates and could succeed by resampling.
    long remove_flags = 0;
    long force_rate = 0;
    int down_sample = 0;
    long rate = 0;  // expected; 0 = the choice fails with code 1
    int channels = 0;
    int encoding = 0;
};

// The frame header codes the sample rate as an index whose meaning depends on the MPEG version:
// index 0 is 44100 Hz for MPEG-1 but 22050 Hz for MPEG-2, and 1 and 2 are 48000 and 32000 Hz for
// MPEG-1. A last argument of 3 makes the frame mono.
const FrameDesc stereo44 = mpeg_frame(Version::mpeg1, 3, 9, 0, 0);
const FrameDesc mono44 = mpeg_frame(Version::mpeg1, 3, 9, 0, 3);
const FrameDesc stereo48 = mpeg_frame(Version::mpeg1, 3, 9, 1, 0);
const FrameDesc stereo32 = mpeg_frame(Version::mpeg1, 3, 9, 2, 0);
const FrameDesc stereo22 = mpeg_frame(Version::mpeg2, 3, 8, 0, 0);
constexpr int s16 = SONIVO_ENC_SIGNED_16, u16 = SONIVO_ENC_UNSIGNED_16, s32 = SONIVO_ENC_SIGNED_32;
constexpr int u8 = SONIVO_ENC_UNSIGNED_8, f32 = SONIVO_ENC_FLOAT_32;
constexpr int both = SONIVO_CH_MONO | SONIVO_CH_STEREO;

// Sets up a handle as the case describes, lets it read the first frame and checks the choice. The
// parameters go in before the allow calls, because a non-standard rate can be allowed only once it
// has been forced.
void check_choice(const ChoiceCase& c)
{
    SCOPED_TRACE(c.what);
    HandlePtr h = make_handle();
    ASSERT_TRUE(h);
    if (c.add_flags) sonivo_set_param(h.get(), SONIVO_ADD_FLAGS, c.add_flags, 0);
    if (c.remove_flags) sonivo_set_param(h.get(), SONIVO_REMOVE_FLAGS, c.remove_flags, 0);
    ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_FORCE_RATE, c.force_rate, 0), 0);
    ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_DOWN_SAMPLE, c.down_sample, 0), 0);
    // An empty list keeps the default of everything allowed. With a list, the handle must be
    // cleared first, as the allow calls would only add to that default.
    if (!c.allowed.empty()) {
        sonivo_formats_clear(h.get());
        for (const Allow& a : c.allowed) ASSERT_EQ(sonivo_format_allow(h.get(), a.rate, a.channels, a.mask), 0);
    }
    // Start from values no case expects, so outputs the query leaves unset cannot match by chance.
    long rate = -1;
    int channels = -1, encoding = -1;
    const int r = open_and_query(h.get(), c.stream, &rate, &channels, &encoding);
    if (c.rate == 0) {
        // Compared with -1 exactly, so that a stream that could not be fed, which gives -100 or
        // -101, does not count as the expected refusal.
        EXPECT_EQ(r, -1);
        EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_OUTPUT_FORMAT);
        return;
    }
    // The choice itself, as stored in the handle even when a later step of
    // the decoder set-up fails.
    const sonivo::OutputFormat& chosen = h.get()->format;
    EXPECT_EQ(chosen.rate, c.rate);
    EXPECT_EQ(chosen.channels, c.channels);
    EXPECT_EQ(chosen.encoding, c.encoding) << std::hex << chosen.encoding;
    // And what the caller is told once the decoder is set up for it.
    ASSERT_EQ(r, 0) << sonivo_last_error_text(h.get());
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(encoding, c.encoding) << std::hex << encoding;
}

}  // namespace

TEST(FormatChoice, NativeHalfOrQuarterRate)
{
    // Keeping the channel count ranks above keeping the rate: with 44100 mono and 22050 stereo
    // allowed, a 44100 stereo stream gets 22050 stereo. Only when native, half and quarter rate
    // all fail are the channels flipped, and a mono flag forbids the flip to stereo. At one rate
    // 16-bit encodings come first, so u16 beats s32. down_sample 1 halves the rate to 22050 and 2
    // quarters it to 11025.
    const ChoiceCase cases[] = {
        {"all allowed: native rate, channels, s16", stereo44, {}, 0, 0, 0, 0, 44100, 2, s16},
        {"mono stream stays mono", mono44, {}, 0, 0, 0, 0, 44100, 1, s16},
        {"only u8 22050 mono: half rate after the channel flip", stereo44, {{22050, 1, u8}}, 0, 0, 0, 0, 22050, 1, u8},
        {"fallback clear, native rate not allowed",
         stereo44,
         {{48000, both, 0xFFFF}},
         0,
         SONIVO_RATE_FALLBACK,
         0,
         0,
         0,
         0,
         0},
        {"half rate before the channel flip", stereo44, {{44100, 1, s16}, {22050, 2, s16}}, 0, 0, 0, 0, 22050, 2, s16},
        {"quarter rate", stereo44, {{11025, 2, s16}}, 0, 0, 0, 0, 11025, 2, s16},
        {"16-bit range first: u16 before s32", stereo44, {{44100, 2, s32 | u16}}, 0, 0, 0, 0, 44100, 2, u16},
        {"rest range when no 16 bit", stereo44, {{44100, 2, s32}}, 0, 0, 0, 0, 44100, 2, s32},
        {"always stereo on a mono stream", mono44, {}, SONIVO_ALWAYS_STEREO, 0, 0, 0, 44100, 2, s16},
        {"mix to mono", stereo44, {}, SONIVO_DOWNMIX_MIX, 0, 0, 0, 44100, 1, s16},
        {"always stereo wins over a mono flag",
         stereo44,
         {},
         SONIVO_DOWNMIX_LEFT | SONIVO_ALWAYS_STEREO,
         0,
         0,
         0,
         44100,
         2,
         s16},
        {"mono flag blocks the flip to stereo",
         stereo44,
         {{44100, 2, s16}},
         SONIVO_DOWNMIX_RIGHT,
         SONIVO_RATE_FALLBACK,
         0,
         0,
         0,
         0,
         0},
        {"only 8 bit", stereo44, {}, SONIVO_ONLY_8BIT, 0, 0, 0, 44100, 2, SONIVO_ENC_SIGNED_8},
        {"only 8 bit with no 8-bit format", stereo44, {{44100, both, s16}}, SONIVO_ONLY_8BIT, 0, 0, 0, 0, 0, 0},
        {"only float", stereo44, {}, SONIVO_ONLY_FLOAT, 0, 0, 0, 44100, 2, f32},
        {"only float wins over only 8 bit", stereo44, {}, SONIVO_ONLY_FLOAT | SONIVO_ONLY_8BIT, 0, 0, 0, 44100, 2, f32},
        {"down_sample 1", stereo44, {}, 0, 0, 0, 1, 22050, 2, s16},
        {"down_sample 2", stereo44, {}, 0, 0, 0, 2, 11025, 2, s16},
        {"forced rate not allowed", stereo48, {{48000, both, 0xFFFF}}, 0, 0, 44100, 0, 0, 0, 0},
    };
    for (const auto& c : cases) check_choice(c);
}

// Choices of a rate that is not the stream's rate, half or quarter: the
// decoder then resamples N to M.
TEST(FormatChoice, OtherRatesForResampling)
{
    // These need the fallback flag, which is on unless removed, or a forced rate. Higher rates are
    // searched before lower ones, and 16-bit encodings at all higher rates before other encodings:
    // for 32000 Hz, u16 at 48000 wins over s32 at the closer 44100. The 22050 stream drops to
    // 16000 only because nothing higher is allowed. A forced rate replaces the search over rates,
    // but the channels may still be flipped.
    const ChoiceCase cases[] = {
        {"only 48000 with a 32000 stream: higher rate", stereo32, {{48000, both, 0xFFFF}}, 0, 0, 0, 0, 48000, 2, s16},
        {"higher search prefers 16 bit over a closer rate",
         stereo32,
         {{44100, 2, s32}, {48000, 2, u16}},
         0,
         0,
         0,
         0,
         48000,
         2,
         u16},
        {"lower rates after all higher ones", stereo22, {{16000, 2, s16}}, 0, 0, 0, 0, 16000, 2, s16},
        {"forced standard rate", stereo48, {}, 0, 0, 44100, 0, 44100, 2, s16},
        {"forced rate flips channels", stereo48, {{44100, 1, s16}}, 0, 0, 44100, 0, 44100, 1, s16},
        {"forced non-standard rate", stereo44, {}, 0, 0, 30000, 0, 30000, 2, s16},
    };
    for (const auto& c : cases) check_choice(c);
}

TEST(FormatChoice, FailureMessagesNameTheConstraints)
{
    // The text lists channels, then 8bit, then rates. SONIVO_ALWAYS_STEREO together with a mono
    // flag prints "stereo", in line with the choice, where it wins. A forced rate replaces the
    // list of native, half and quarter rates.
    const struct {
        long add_flags;
        long force_rate;
        std::string text;
    } cases[] = {
        {0, 0, "Unable to set up output format! Constraints: 44100, 22050 or 11025Hz."},
        {SONIVO_DOWNMIX_MIX, 0, "Unable to set up output format! Constraints: mono, 44100, 22050 or 11025Hz."},
        {SONIVO_ALWAYS_STEREO | SONIVO_DOWNMIX_MIX | SONIVO_ONLY_8BIT, 0,
         "Unable to set up output format! Constraints: stereo, 8bit, 44100, 22050 or 11025Hz."},
        {0, 32000, "Unable to set up output format! Constraints: 32000Hz."},
        {SONIVO_ALWAYS_STEREO | SONIVO_ONLY_8BIT, 32000,
         "Unable to set up output format! Constraints: stereo, 8bit, 32000Hz."},
    };
    for (const auto& c : cases) {
        HandlePtr h = make_handle(0);
        // Without this the choice would not fail: the fallback search could settle on 8000 Hz, the
        // one rate allowed below.
        sonivo_set_param(h.get(), SONIVO_REMOVE_FLAGS, SONIVO_RATE_FALLBACK, 0);
        if (c.add_flags) sonivo_set_param(h.get(), SONIVO_ADD_FLAGS, c.add_flags, 0);
        if (c.force_rate) sonivo_set_param(h.get(), SONIVO_FORCE_RATE, c.force_rate, 0);
        sonivo_formats_clear(h.get());
        // 8000 Hz is none of 44100, 22050, 11025 or the forced 32000, so every case must fail, and
        // on the rate alone, since all channels and encodings are open.
        sonivo_format_allow(h.get(), 8000, SONIVO_CH_MONO | SONIVO_CH_STEREO, 0xFFFF);
        testing::internal::CaptureStderr();
        long rate;
        int channels, encoding;
        const int r = open_and_query(h.get(), stereo44, &rate, &channels, &encoding);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_OUTPUT_FORMAT);
        EXPECT_TRUE(has_diagnostic(err, "format", "error", c.text)) << err;
    }
}

// One silent MPEG-1 Layer III stereo frame in every encoding: the frame's
// size, and for the unsigned and 24-bit encodings the bytes of sample 0
// after the unsigned conversion and packing (little-endian).
TEST(FormatPostprocess, SilentFrameInEveryEncoding)
{
    // An MPEG-1 Layer III frame holds 1152 samples per channel, so stereo gives 2304 samples: 4608
    // bytes at 2 bytes each, 6912 at 3 and 9216 at 4. Unsigned silence is the middle of the range,
    // which is 0x8000 for 16 bits and is stored low byte first as 00 80.
    const struct {
        int encoding;
        size_t bytes;
        std::vector<uint8_t> zero;  // empty: not checked (companded codes)
    } cases[] = {
        {SONIVO_ENC_SIGNED_16, 4608, {0, 0}},
        {SONIVO_ENC_UNSIGNED_16, 4608, {0x00, 0x80}},
        {SONIVO_ENC_SIGNED_32, 9216, {0, 0, 0, 0}},
        {SONIVO_ENC_UNSIGNED_32, 9216, {0, 0, 0, 0x80}},
        {SONIVO_ENC_SIGNED_24, 6912, {0, 0, 0}},
        {SONIVO_ENC_UNSIGNED_24, 6912, {0, 0, 0x80}},
        {SONIVO_ENC_FLOAT_32, 9216, {}},  // checked as values: -0.0 is silence too
        {SONIVO_ENC_SIGNED_8, 2304, {0}},
        {SONIVO_ENC_UNSIGNED_8, 2304, {0x80}},
        {SONIVO_ENC_ULAW_8, 2304, {}},
        {SONIVO_ENC_ALAW_8, 2304, {}},
    };
    const FrameDesc f = mpeg_frame(Version::mpeg1, 3, 9, 0, 0);
    StreamWriter w;
    w.frame(f, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding 0x" << std::hex << c.encoding);
        HandlePtr h = make_handle();
        // With a single encoding left at the stream's own rate and channels, the choice can only
        // be the one under test.
        sonivo_formats_clear(h.get());
        sonivo_format_allow(h.get(), 44100, SONIVO_CH_STEREO, c.encoding);
        ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
        ASSERT_EQ(sonivo_push_input(h.get(), w.data().data(), w.size()), 0);
        const Decoded d = decode_all(h.get());
        EXPECT_EQ(d.encoding, c.encoding);
        // Also guards the reads of frame_bytes[0] and of the first frame's output that follow.
        ASSERT_GE(d.frames(), 2u);
        EXPECT_EQ(d.frame_bytes[0], c.bytes);
        if (c.encoding == SONIVO_ENC_FLOAT_32) {
            // Compared as numbers because -0.0 equals 0.0 but has its sign bit set, so a
            // comparison with zero bytes would reject it. The copy through memcpy avoids reading a
            // float through a byte pointer.
            for (size_t i = 0; i + 4 <= d.frame_bytes[0]; i += 4) {
                float v;
                std::memcpy(&v, &d.pcm[i], 4);
                ASSERT_EQ(v, 0.0f) << "sample " << i / 4;
            }
        }
        if (c.zero.empty()) continue;
        bool all_zero_samples = true;
        // The pattern repeats over the whole frame, not just sample 0. For unsigned 24-bit, byte 5
        // maps to 5 % 3 = 2 and must be 0x80, the top byte of the second sample. A flag collects
        // the result, so a wrong frame gives one failure instead of thousands.
        for (size_t i = 0; i < d.frame_bytes[0]; ++i)
            if (d.pcm[i] != c.zero[i % c.zero.size()]) all_zero_samples = false;
        EXPECT_TRUE(all_zero_samples);
    }
}
