// Decoder variants: names and types, the processor probe's lists, the
// choice by name and automatic, dither noise and the 8-bit wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cpu_probe.h"
#include "decode_helpers.h"
#include "handle.h"
#include "layer3.h"
#include "synth.h"
#include "dither.h"
#include "optimize.h"
#include "layer3_hybrid.h"
#include "layer3_imdct_neon.h"
#include "support/synth_calls.h"

namespace {

using sonivo::CpuFlags;

// Copies a null-terminated array of C strings into a vector, keeping its order. A null list gives
// an empty vector, so callers can compare, search or take the size without a special case.
std::vector<std::string> names_of(const char* const* list)
{
    std::vector<std::string> out;
    for (; list && *list; ++list) out.emplace_back(*list);
    return out;
}

TEST(DecoderNames, TypeOfNameIgnoresCaseAndKnowsAutoAndUnknown)
{
    struct Case {
        const char* name;
        int type;
    };
    // A null name and "auto" in either case share type 0, the value for the automatic choice. A
    // name that is not known is not folded into that: "foo" gives 19, so a caller can tell "choose
    // for me" from "no such decoder".
    for (const Case c : {Case{"sse", 11}, Case{"Generic_Dither", 2}, Case{"foo", 19}, Case{"", 0}, Case{nullptr, 0},
                         Case{"auto", 0}, Case{"AUTO", 0}, Case{"i386", 3}, Case{"avx", 15}, Case{"x86-64", 12},
                         Case{"nodec", 19}, Case{"3dnowext_vintage", 17}}) {
        EXPECT_EQ(sonivo::decoder_type_of(c.name), c.type) << (c.name ? c.name : "(null)");
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Flags of processors: none (no CPUID), a family-4 one, and a current
// x86-64 one with AVX2 and FMA saved by the system.
CpuFlags flags_without_cpuid() { return {}; }
// All fields stay at their defaults, so even the processor id is zero. The choice test below
// expects this to rank above family 4: it still offers "i586", which flags_family4() loses.
CpuFlags flags_family4()
{
    CpuFlags f;
    // CPUID keeps the family in bits 8 to 11 of the id, so 4u << 8 is family 4 and 6u << 8 in
    // flags_avx2() is family 6.
    f.id = 4u << 8;
    return f;
}
CpuFlags flags_avx2()
{
    CpuFlags f;
    f.id = 6u << 8;
    // In CPUID's first leaf, ECX bit 12 is FMA, 26 XSAVE, 27 OSXSAVE and 28 AVX; EDX bit 23 is MMX
    // and 25 SSE. OSXSAVE matters because it says the system has enabled the saving of extended
    // registers, without which XCR0 cannot be read.
    f.std_ecx = (1u << 12) | (1u << 26) | (1u << 27) | (1u << 28);
    f.std_edx = (1u << 23) | (1u << 25);
    // The low three bits of XCR0 stand for x87, SSE and AVX state. All three are set, so the
    // system saves the full 256-bit registers on a task switch; CPUID bits alone would not show
    // that.
    f.xcr0_low = 7;
    // Bit 5 of EBX in leaf 7 is AVX2.
    f.leaf7_ebx = 1u << 5;
    return f;
}

// Builds the list for invented flags instead of the processor the test runs on. The array must
// hold the names and the null that names_of() stops at: the longest list expected here has six
// names, which takes seven of the eight places.
std::vector<std::string> usable_for(const CpuFlags& f)
{
    const char* list[8];
    sonivo::build_usable_list(f, list, 8);
    return names_of(list);
}
#endif

// Makes a handle directly, without sonivo_create(), so no decoder has been chosen when it is
// returned. A test has to choose one, or set its type, and fill in format and rate mode itself
// before it calls set_up_synthesis().
std::unique_ptr<sonivo_handle_struct> silent_handle()
{
    auto h = std::make_unique<sonivo_handle_struct>();
    h->p.flags |= SONIVO_SILENT;
    return h;
}

#if defined(__x86_64__) || defined(__i386__)
// Feeds made-up processor flags to both the list builder and the choice, so that the two cannot
// drift apart: the automatic decoder must be the first name of the usable list, and each listed
// name must be accepted when asked for.
TEST(DecoderChoice, ProcessorFlagsDecideUsableListAndAutomaticChoice)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        CpuFlags flags;
        V usable;
        const char* automatic;
    };
    std::vector<Case> cases = {
        {"no CPUID", flags_without_cpuid(), V{"i586", "i586_dither", "i386", "generic", "generic_dither"}, "i586"},
        {"family 4", flags_family4(), V{"i386", "generic", "generic_dither"}, "i386"},
    };
    // The AVX case only makes sense in a build that contains those routines, and the first entry
    // of the built-in list tells that. The name would come first there because the list runs from
    // the preferred decoder to the fallback.
    if (names_of(sonivo_builtin_decoders()).front() == "AVX")
        cases.push_back({"AVX2 and FMA", flags_avx2(),
                         V{"AVX", "i586", "i586_dither", "i386", "generic", "generic_dither"}, "AVX"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(usable_for(c.flags), c.usable);
        auto h = silent_handle();
        // A null name asks for the automatic choice. The result is then read back from the
        // handle's decoder type, not from a list.
        ASSERT_EQ(test_synth::choose_for(h.get(), nullptr, c.flags), 1);
        EXPECT_STREQ(sonivo::decoder_name_of(h->syn.decoder_type), c.automatic);
        // Every usable name can be chosen; names needing missing flags cannot.
        for (const std::string& name : c.usable)
            EXPECT_EQ(test_synth::choose_for(h.get(), name.c_str(), c.flags), 1) << name;
        // These two are refused even with flags_avx2(), which has the MMX and SSE bits set. A
        // processor feature is therefore not enough to make a name available; it has to be in the
        // usable list as well.
        for (const char* name : {"MMX", "SSE"}) EXPECT_EQ(test_synth::choose_for(h.get(), name, c.flags), 0) << name;
    }
    auto h = silent_handle();
    // Both names are refused on a family-4 processor. For "AVX" this holds whether or not the
    // build contains the routines, so the check needs no condition on the built-in list.
    EXPECT_EQ(test_synth::choose_for(h.get(), "AVX", flags_family4()), 0);
    EXPECT_EQ(test_synth::choose_for(h.get(), "i586", flags_family4()), 0);
}
#endif

TEST(DecoderChoice, UsableListOfThisMachineIsPartOfTheBuiltinList)
{
    sonivo_library_init();
    const auto builtin = names_of(sonivo_builtin_decoders());
    const auto usable = names_of(sonivo_usable_decoders());
    std::string shown;
    for (const auto& n : usable) shown += " " + n;
    // Stores the list in the test report, next to the printed line, so that a result can be
    // matched with the decoders that really ran on that machine.
    RecordProperty("usable", shown);
    std::printf("usable decoders:%s\n", shown.c_str());
    // This must be a fatal check: with fewer than two entries, size() - 2 below would wrap round
    // to a huge unsigned index.
    ASSERT_GE(usable.size(), 2u);
    EXPECT_EQ(usable[usable.size() - 2], "generic");
    EXPECT_EQ(usable.back(), "generic_dither");
    for (const auto& n : usable) EXPECT_NE(std::find(builtin.begin(), builtin.end(), n), builtin.end()) << n;
    // The automatic choice is the first usable decoder.
    int err = -1;
    sonivo_handle* h = sonivo_create(nullptr, &err);
    ASSERT_NE(h, nullptr);
    // One side is a std::string, so this compares the text and not the pointers. The last check of
    // this test, by contrast, expects a real null pointer for a null handle.
    EXPECT_EQ(sonivo_current_decoder(h), usable.front());
    sonivo_destroy(h);
    EXPECT_EQ(sonivo_current_decoder(nullptr), nullptr);
}

TEST(DecoderChoice, NamesWithoutRoutinesFailWithTheMessage)
{
    sonivo_library_init();
    const auto builtin = names_of(sonivo_builtin_decoders());
    // Which of these names have routines depends on the target, so the list mixes names from
    // several processor families and skips the ones this build offers. "foo" is there so that an
    // unknown name is tried along with known ones.
    for (const char* name :
         {"i486", "AltiVec", "x86-64", "ARM", "NEON", "AVX", "SSE", "MMX", "3DNow", "nodec", "foo"}) {
        if (std::find(builtin.begin(), builtin.end(), name) != builtin.end()) continue;  // this build offers it
        SCOPED_TRACE(name);
        // Capturing has to start before the handle is created, because the message is written
        // during the failing call and there is no handle left to ask afterwards.
        testing::internal::CaptureStderr();
        // Starts at 0 so that the later comparison proves the call stored an error code, instead
        // of finding a value that was already there.
        int err = 0;
        sonivo_handle* h = sonivo_create(name, &err);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(err, SONIVO_ERR_DECODER);
        EXPECT_NE(said.find("Could not set optimization!\n"), std::string::npos) << said;
    }
    // On an existing handle: the failure is error 9 and the decoder stays.
    int err = 0;
    sonivo_handle* h = sonivo_create("generic", &err);
    ASSERT_NE(h, nullptr);
    sonivo_set_param(h, SONIVO_FLAGS, SONIVO_SILENT, 0);
    // A failed choice must leave the handle usable. After two refused names the old decoder is
    // still reported, and a following valid choice succeeds and takes over, so the earlier error
    // does not stick.
    EXPECT_EQ(sonivo_choose_decoder(h, "foo"), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h), SONIVO_ERR_DECODER);
    EXPECT_EQ(sonivo_choose_decoder(h, "AltiVec"), SONIVO_FAILURE);
    EXPECT_STREQ(sonivo_current_decoder(h), "generic");
    EXPECT_EQ(sonivo_choose_decoder(h, "generic_dither"), SONIVO_SUCCESS);
    EXPECT_STREQ(sonivo_current_decoder(h), "generic_dither");
    sonivo_destroy(h);
}

// ---- Dither noise: values from an independent implementation of the
// generator and filter.

TEST(DitherNoise, HighPassTpdfTableValues)
{
    struct Case {
        int count;
        std::array<int, 5> index;
        std::array<float, 5> value;
    };
    // The indexes take the first two entries, some inner ones and the last, where a filter that
    // looks at neighbouring values is most likely to go wrong. Index 0 differs between the two
    // lengths, 0.1506 against -0.0510, so an entry depends on the size of the table and not only
    // on its position.
    for (const Case& c : {Case{65536,
                               {0, 1, 100, 32767, 65535},
                               {0.1506069302558899f, -0.20703662931919098f, -0.5363509654998779f, -0.11910519003868103f,
                                -0.005026024300605059f}},
                          Case{150,
                               {0, 1, 74, 75, 149},
                               {-0.05103771761059761f, 0.255893737077713f, 1.4707064628601074f, -1.2038259506225586f,
                                -0.16484734416007996f}}}) {
        SCOPED_TRACE(c.count);
        std::vector<float> t(c.count);
        sonivo::dither_noise_generate(t.data(), c.count, sonivo::DITHER_HIGHPASS_TPDF);
        // EXPECT_FLOAT_EQ allows four units in the last place, which leaves room for a different
        // order of the float operations but not for a different generator sequence.
        for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(t[c.index[k]], c.value[k]) << "index " << c.index[k];
    }
}

TEST(DitherNoise, WhiteAndTpdfRanges)
{
    std::vector<float> white(4096), tpdf(4096);
    sonivo::dither_noise_generate(white.data(), 4096, sonivo::DITHER_WHITE);
    sonivo::dither_noise_generate(tpdf.data(), 4096, sonivo::DITHER_TPDF);
    for (int i = 0; i < 4096; ++i) {
        // Both ranges are half open. Adding two values from [-0.5, 0.5) gives [-1, 1), which is
        // the TPDF range checked on the next line. Comparisons inside ASSERT_TRUE also reject a
        // NaN, as it compares false with both limits.
        ASSERT_TRUE(white[i] >= -0.5f && white[i] < 0.5f) << i;
        ASSERT_TRUE(tpdf[i] >= -1.0f && tpdf[i] < 1.0f) << i;
    }
    // A TPDF value is the sum of two consecutive uniform values.
    std::vector<float> pairs(2);
    // This relies on each call starting the generator from the same seed: the two white values
    // made here are then the very ones that the earlier TPDF call summed for its first entry. A
    // generator that kept its state between calls would break the comparison.
    sonivo::dither_noise_generate(pairs.data(), 2, sonivo::DITHER_WHITE);
    EXPECT_EQ(tpdf[0], pairs[0] + pairs[1]);
}

// ---- Routines of the variants on a handle set up for one format.

using Bands = std::array<float, 32>;

// The result of one synthesis run: the interleaved output as raw bytes, to be read according to
// the encoding, and the sum of the clip counts that the synthesis calls returned.
struct VariantRun {
    std::vector<unsigned char> bytes;
    int clips = 0;
};

// Runs all slots through one decoder at full rate in stereo and returns output and clips. The
// order matters: decoder, encoding, channels and rate mode have to be in the handle before
// set_up_synthesis() selects the routines from them. Failures throw because the function returns a
// value, and the fatal gtest assertions can only be used in void functions.
VariantRun run_variant(const char* decoder, int encoding, const std::vector<std::pair<Bands, Bands>>& input)
{
    auto h = silent_handle();
    if (!test_synth::choose(h.get(), decoder)) throw std::runtime_error("no decoder");
    h->format.encoding = encoding;
    h->format.channels = 2;
    h->fr.down_sample = 0;
    h->fr.synth_sblimit = 32;
    // One slot gives 32 samples for each of two channels, at most 4 bytes each, so 64 * 4 bytes.
    // For the 60 slots of loud_and_quiet_slots() that is 15360 bytes, plus 64 spare. Narrower
    // encodings leave the rest unused, which is why only out.fill bytes are copied at the end.
    std::vector<unsigned char> buffer(input.size() * 64 * 4 + 64);
    h->out.data = buffer.data();
    if (sonivo::set_up_synthesis(h.get()) != 0) throw std::runtime_error("set_synth_functions failed");
    VariantRun run;
    // The pair is bound by value on purpose: the synthesis gets pointers to writable bands, and
    // the same input is passed again for other decoders and encodings, so it must not change here.
    for (auto [left, right] : input) run.clips += test_synth::both(h.get(), left.data(), right.data());
    run.bytes.assign(buffer.begin(), buffer.begin() + h->out.fill);
    return run;
}

// With silent input the output is the dither noise alone. That makes three properties visible:
// both channels get the same noise, it stays within 2 steps of 16-bit output, and it is really
// present.
TEST(DecoderVariants, GenericDitherOnSilenceGivesSmallEqualNoiseInBothChannels)
{
    std::vector<std::pair<Bands, Bands>> silence(40, {Bands{}, Bands{}});
    const VariantRun run = run_variant("generic_dither", SONIVO_ENC_SIGNED_16, silence);
    const auto* s = reinterpret_cast<const int16_t*>(run.bytes.data());
    const size_t frames = run.bytes.size() / 4;
    // 40 slots of 32 frames make 1280 frames of 4 bytes, two channels of two bytes each.
    ASSERT_EQ(frames, 40u * 32);
    size_t nonzero = 0;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(s[2 * i], s[2 * i + 1]) << i;
        ASSERT_LE(std::abs(s[2 * i]), 2) << i;
        nonzero += s[2 * i] != 0;
    }
    // More than a tenth of the frames, here over 128 of 1280, must be nonzero. Without this lower
    // limit a decoder that adds no noise would pass the checks in the loop.
    EXPECT_GT(nonzero, frames / 10);
    EXPECT_EQ(run.clips, 0);
}

// The input shared by the comparison tests. The fixed seed makes each call return the same slots,
// so separate runs can be compared. The C++ standard does not fix the algorithm of the
// distribution, so the values may differ between standard libraries; no test here relies on
// particular ones.
std::vector<std::pair<Bands, Bands>> loud_and_quiet_slots()
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::pair<Bands, Bands>> input;
    for (int i = 0; i < 60; ++i) {
        Bands l, r;
        // Slots 0, 3, 6 and so on are loud, 20 of the 60, and drive the window sums past full
        // scale so that clipping is exercised. The quiet ones between them give small samples,
        // where rounding differences show.
        const float amplitude = i % 3 ? 0.05f : 1.4f;
        for (int k = 0; k < 32; ++k) {
            l[k] = amplitude * dist(rng);
            r[k] = amplitude * dist(rng);
        }
        input.emplace_back(l, r);
    }
    return input;
}

// 8-bit output of the 16-bit samples through conv16to8 (unsigned 8-bit:
// the high byte plus 128, as the conversion table makes it).
std::vector<unsigned char> eight_bit_of(const VariantRun& s16)
{
    std::vector<unsigned char> out(s16.bytes.size() / 2);
    const auto* s = reinterpret_cast<const int16_t*>(s16.bytes.data());
    // The two shifts together divide by 256 and round down, also for negative samples. For example
    // 300 becomes 37, then 1, and is stored as 129, while -1 stays -1 and is stored as 127. The
    // ends 32767 and -32768 give 255 and 0, so the cast never wraps.
    for (size_t i = 0; i < out.size(); ++i) out[i] = (unsigned char)(((s[i] >> 3) >> 5) + 128);
    return out;
}

// Tells apart two ways to 8-bit output. The decoders other than the two generic ones must give
// exactly their own 16-bit samples passed through the conversion, while the generic ones have a
// separate 8-bit routine whose results must differ somewhere. The clip count is the same on both
// ways.
TEST(DecoderVariants, EightBitOutputRoundsLikeTheDecodersSixteenBitOutput)
{
    sonivo_library_init();
    const auto input = loud_and_quiet_slots();
    for (const std::string& name : names_of(sonivo_usable_decoders())) {
        SCOPED_TRACE(name);
        const VariantRun s16 = run_variant(name.c_str(), SONIVO_ENC_SIGNED_16, input);
        const VariantRun u8 = run_variant(name.c_str(), SONIVO_ENC_UNSIGNED_8, input);
        EXPECT_EQ(u8.clips, s16.clips);
        const bool wrapped = name != "generic" && name != "generic_dither";
        const auto from16 = eight_bit_of(s16);
        ASSERT_EQ(u8.bytes.size(), from16.size());
        size_t differ = 0;
        // Counts mismatches without failing on them, because the same number has to be zero for
        // one group of decoders and above zero for the other.
        for (size_t i = 0; i < from16.size(); ++i) differ += u8.bytes[i] != from16[i];
        if (wrapped)
            EXPECT_EQ(differ, 0u);
        else
            EXPECT_GT(differ, 0u);  // the generic 8-bit routine truncates
    }
}

// The decoder reported after set-up is that of the routine really selected, which need not be the
// chosen one: encoding and rate mode can lead to a fallback. Each row gives a choice and the name
// that should then be running.
TEST(DecoderVariants, RoutineInUseNamesTheDecoder)
{
    sonivo_library_init();
    struct Case {
        const char* chosen;
        int encoding;
        int mode;
        const char* running;
    };
    // The rows that hold in any build. Rate conversion, mode 3, runs the i386 routine even for
    // "generic", and "generic_dither" falls back to "generic" for float output.
    std::vector<Case> cases = {
        {"generic", SONIVO_ENC_SIGNED_16, 0, "generic"},
        {"generic", SONIVO_ENC_FLOAT_32, 2, "generic"},
        {"generic", SONIVO_ENC_SIGNED_16, 3, "i386"},
        {"generic_dither", SONIVO_ENC_SIGNED_16, 1, "generic_dither"},
        {"generic_dither", SONIVO_ENC_FLOAT_32, 0, "generic"},
    };
    const auto usable = names_of(sonivo_usable_decoders());
    auto has = [&](const char* n) { return std::find(usable.begin(), usable.end(), n) != usable.end(); };
    // Here the fallback depends on the rate mode. Plain i586 goes to i386 at a reduced rate,
    // whereas i586_dither goes to generic_dither and so keeps its dithering.
    if (has("i586")) {
        cases.push_back({"i586", SONIVO_ENC_SIGNED_16, 0, "i586"});
        cases.push_back({"i586", SONIVO_ENC_UNSIGNED_8, 0, "i586"});
        cases.push_back({"i586", SONIVO_ENC_SIGNED_16, 1, "i386"});
        cases.push_back({"i586_dither", SONIVO_ENC_SIGNED_16, 0, "i586_dither"});
        cases.push_back({"i586_dither", SONIVO_ENC_SIGNED_16, 2, "generic_dither"});
        cases.push_back({"i386", SONIVO_ENC_SIGNED_32, 0, "i386"});
    }
    if (has("NEON")) {
        cases.push_back({"NEON", SONIVO_ENC_SIGNED_16, 0, "NEON"});
        cases.push_back({"NEON", SONIVO_ENC_UNSIGNED_8, 0, "NEON"});
        cases.push_back({"NEON", SONIVO_ENC_SIGNED_16, 1, "i386"});
    }
    // Unlike NEON and i586, whose rows fall back to i386 in mode 1, AVX keeps its own routine
    // there; only rate conversion takes it to i386.
    if (has("AVX")) {
        cases.push_back({"AVX", SONIVO_ENC_SIGNED_16, 0, "AVX"});
        cases.push_back({"AVX", SONIVO_ENC_FLOAT_32, 1, "AVX"});
        cases.push_back({"AVX", SONIVO_ENC_UNSIGNED_8, 0, "AVX"});
        cases.push_back({"AVX", SONIVO_ENC_SIGNED_16, 3, "i386"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " encoding " + std::to_string(c.encoding) + " mode " +
                     std::to_string(c.mode));
        auto h = silent_handle();
        ASSERT_EQ(test_synth::choose(h.get(), c.chosen), 1);
        h->format.encoding = c.encoding;
        h->format.channels = 2;
        h->format.rate = 44100;
        h->fr.down_sample = c.mode;
        // Modes 0, 1 and 2 divide the rate by 1, 2 and 4 and use 32, 16 and 8 subbands. Mode 3 is
        // rate conversion and keeps all 32, so the shift must not be applied to it: 32 >> 3 would
        // leave just 8.
        h->fr.synth_sblimit = c.mode == 3 ? 32 : 32 >> c.mode;
        ASSERT_EQ(sonivo::set_up_synthesis(h.get()), 0);
        EXPECT_STREQ(sonivo_current_decoder(h.get()), c.running);
    }
}

// Band-limited rate conversion wraps the 1:1 float routine of the chosen
// decoder, so that decoder is the one running (the AVX decoder keeps its
// eight-wide transforms), where sample and hold runs the i386 routines.
TEST(DecoderVariants, BandLimitedConversionRunsTheFullRateDecoder)
{
    sonivo_library_init();
    for (const std::string& name : names_of(sonivo_usable_decoders())) {
        for (const bool fine : {false, true}) {
            SCOPED_TRACE(name + (fine ? " fine" : " fast"));
            if (!fine && name != "AVX" && name != "generic") continue;  // the cases of RoutineInUseNamesTheDecoder
            // Two handles with the same settings apart from the rate mode: one at full rate
            // supplies the expected name, the other converts. The name is not written out because
            // it depends on the decoder under test.
            auto full = silent_handle(), converting = silent_handle();
            for (auto* h : {full.get(), converting.get()}) {
                ASSERT_EQ(test_synth::choose(h, name.c_str()), 1);
                h->format.encoding = SONIVO_ENC_SIGNED_16;
                h->format.channels = 2;
                h->format.rate = 48000;
                h->fr.synth_sblimit = 32;
            }
            full->fr.down_sample = 0;
            ASSERT_EQ(sonivo::set_up_synthesis(full.get()), 0);
            converting->fr.down_sample = 3;
            // Must be set before set_up_synthesis(), which decides between the wrapped float
            // routine and the i386 one from it.
            converting->ntom.fine = fine;
            ASSERT_EQ(sonivo::set_up_synthesis(converting.get()), 0);
            if (fine)
                EXPECT_STREQ(sonivo_current_decoder(converting.get()), sonivo_current_decoder(full.get()));
            else
                EXPECT_STREQ(sonivo_current_decoder(converting.get()), "i386");
        }
    }
}

// ---- Vector kernels against their scalar references.

TEST(Kernels, AliasReductionEqualsTheOneAtATimeButterflies)
{
    sonivo_library_init();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    struct Case {
        int block_type, mixed, active;
    };
    // Covers long, start, stop, mixed and pure short blocks. The counts 1, 9 and 17 are no
    // multiple of a vector width, so the leftover handling of a vector loop is reached too.
    for (const Case c : {Case{0, 0, 32}, Case{0, 0, 1}, Case{0, 0, 17}, Case{1, 0, 32}, Case{3, 0, 9}, Case{2, 1, 32},
                         Case{2, 0, 32}}) {
        sonivo::GranuleInfo gi{};
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        gi.active_subbands = c.active;
        std::array<float, 576> a, b;
        // The whole array is filled, including lines above the active subbands. Since all 576
        // values are compared, the two versions must also agree on what they leave untouched.
        for (float& v : a) v = dist(rng);
        b = a;
        sonivo::layer3_alias_reduce(a.data(), gi);
        sonivo::layer3_alias_reduce_reference(b.data(), gi);
        // Compares bits, not values: even a zero with the other sign counts as a difference.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0)
            << "block type " << c.block_type << " active " << c.active;
    }
}

// The stereo 16-, 32- and 8-bit routines of each decoder give what its block routine
// gives channel by channel, in every integer rate mode.
TEST(Kernels, StereoPairEqualsTheBlockRoutineChannelByChannel)
{
    sonivo_library_init();
    const auto input = loud_and_quiet_slots();
    for (const std::string& name : names_of(sonivo_usable_decoders())) {
        for (const int encoding : {SONIVO_ENC_SIGNED_16, SONIVO_ENC_SIGNED_32, SONIVO_ENC_UNSIGNED_8}) {
            for (const int mode : {0, 1, 2}) {
                SCOPED_TRACE(name + " encoding " + std::to_string(encoding) + " mode " + std::to_string(mode));
                VariantRun runs[2];
                // Pass 0 uses the stereo routine, pass 1 the block routine once per channel. Each
                // pass gets a new handle, so both start from the same filter history and the same
                // dither position.
                for (int by_block = 0; by_block < 2; ++by_block) {
                    auto h = silent_handle();
                    ASSERT_EQ(test_synth::choose(h.get(), name.c_str()), 1);
                    h->format.encoding = encoding;
                    h->format.channels = 2;
                    h->fr.down_sample = mode;
                    h->fr.synth_sblimit = 32 >> mode;
                    std::vector<unsigned char> buffer(input.size() * 64 * 4 + 64);
                    h->out.data = buffer.data();
                    ASSERT_EQ(sonivo::set_up_synthesis(h.get()), 0);
                    for (auto [left, right] : input) {
                        if (by_block) {
                            // The third argument is the channel; the last is 0 for the left and 1
                            // for the right, as only the second call completes the slot. The right
                            // channel has to land between the left samples already written.
                            runs[1].clips += test_synth::block(h.get(), left.data(), 0, 0);
                            runs[1].clips += test_synth::block(h.get(), right.data(), 1, 1);
                        } else {
                            runs[0].clips += test_synth::both(h.get(), left.data(), right.data());
                        }
                    }
                    runs[by_block].bytes.assign(buffer.begin(), buffer.begin() + h->out.fill);
                }
                EXPECT_EQ(runs[0].clips, runs[1].clips);
                // A positive count proves that the input really clips, otherwise the equality
                // above could hold as 0 == 0. The exception is limited to mode 0 because at the
                // lower rates another decoder's routine stands in for i586_dither, and 32-bit
                // output does count.
                if (!(name == "i586_dither" && mode == 0 && encoding != SONIVO_ENC_SIGNED_32)) {
                    EXPECT_GT(runs[0].clips, 0);  // the i586 dithered form counts none
                }
                EXPECT_TRUE(runs[0].bytes == runs[1].bytes);
            }
        }
    }
}

// One output channel (the routine for mono output) gives channel 0 of the
// block routine's interleaved output, sample for sample, with the same
// clips, in every decoder, sample class and rate mode.
TEST(Kernels, MonoRoutineEqualsChannelZeroOfTheBlockRoutine)
{
    sonivo_library_init();
    const auto input = loud_and_quiet_slots();
    struct Class {
        int encoding;
        size_t bytes;
    };
    const Class classes[] = {{SONIVO_ENC_SIGNED_16, 2}, {SONIVO_ENC_FLOAT_32, 4}, {SONIVO_ENC_UNSIGNED_8, 1}};
    for (const std::string& name : names_of(sonivo_usable_decoders())) {
        for (const Class& c : classes) {
            for (const int mode : {0, 1, 2}) {
                SCOPED_TRACE(name + " encoding " + std::to_string(c.encoding) + " mode " + std::to_string(mode));
                VariantRun runs[2];
                // The channel count also picks the routine and the result: one channel runs the
                // mono routine into runs[0], two run the block routine into runs[1].
                for (int channels = 1; channels <= 2; ++channels) {
                    auto h = silent_handle();
                    ASSERT_EQ(test_synth::choose(h.get(), name.c_str()), 1);
                    h->format.encoding = c.encoding;
                    h->format.channels = channels;
                    h->fr.down_sample = mode;
                    h->fr.synth_sblimit = 32 >> mode;
                    std::vector<unsigned char> buffer(input.size() * 64 * c.bytes + 64);
                    h->out.data = buffer.data();
                    ASSERT_EQ(sonivo::set_up_synthesis(h.get()), 0);
                    VariantRun& run = runs[channels - 1];
                    for (auto& slot : input) {
                        // A copy, because the synthesis takes a writable pointer and the slot is
                        // needed again for the other passes.
                        auto left = slot.first;
                        // In the stereo format only the left channel is synthesised, so this
                        // single block call already carries the 1 that completes the slot. The
                        // right samples in the buffer are never looked at: for 16-bit output the
                        // loop below steps 4 bytes and keeps 2, while in mono step and sample size
                        // are equal and it keeps everything.
                        run.clips += channels == 1 ? test_synth::single(h.get(), left.data())
                                                   : test_synth::block(h.get(), left.data(), 0, 1);
                    }
                    // Channel 0 of each interleaved frame.
                    for (size_t at = 0; at < h->out.fill; at += c.bytes * channels)
                        run.bytes.insert(run.bytes.end(), buffer.begin() + ptrdiff_t(at),
                                         buffer.begin() + ptrdiff_t(at + c.bytes));
                }
                EXPECT_EQ(runs[0].clips, runs[1].clips);
                // Two empty outputs would compare as equal, so the comparison below only means
                // something together with this check.
                EXPECT_FALSE(runs[0].bytes.empty());
                EXPECT_TRUE(runs[0].bytes == runs[1].bytes);
            }
        }
    }
}

// Compares one decoder with "generic" on the same slots, first in float, where the size of the
// error can be seen, then in 16-bit. A fatal failure in here returns to the calling loop only,
// which goes on with the next engine.
void single_precision_engine_against_generic(const char* engine)
{
    const auto input = loud_and_quiet_slots();
    const VariantRun fast_f = run_variant(engine, SONIVO_ENC_FLOAT_32, input);
    const VariantRun gen_f = run_variant("generic", SONIVO_ENC_FLOAT_32, input);
    ASSERT_EQ(fast_f.bytes.size(), gen_f.bytes.size());
    const auto* a = reinterpret_cast<const float*>(fast_f.bytes.data());
    const auto* g = reinterpret_cast<const float*>(gen_f.bytes.data());
    double worst = 0;
    size_t differ = 0;
    for (size_t i = 0; i < fast_f.bytes.size() / 4; ++i) {
        worst = std::max(worst, double(std::fabs(a[i] - g[i])));
        differ += a[i] != g[i];
    }
    EXPECT_LT(worst, 4e-6);  // sums up to about 2.5 x full scale, float rounding of the lanes
    EXPECT_GT(differ, 0u);   // it is a different arithmetic, not a copy
    const VariantRun fast_s = run_variant(engine, SONIVO_ENC_SIGNED_16, input);
    const VariantRun gen_s = run_variant("generic", SONIVO_ENC_SIGNED_16, input);
    const auto* as = reinterpret_cast<const int16_t*>(fast_s.bytes.data());
    const auto* gs = reinterpret_cast<const int16_t*>(gen_s.bytes.data());
    // Two sums that differ by a tiny amount can lie on either side of a rounding limit, so
    // neighbouring 16-bit values are accepted. The clip counts get no such margin and have to
    // match exactly.
    for (size_t i = 0; i < fast_s.bytes.size() / 2; ++i) ASSERT_LE(std::abs(as[i] - gs[i]), 1) << i;
    EXPECT_EQ(fast_s.clips, gen_s.clips);
}

// The single-precision engines of "AVX" and "NEON" against the double
// precision window sums of the generic decoder: float output within
// single-precision rounding of the sums, 16-bit output at most 1 apart.
TEST(Kernels, SinglePrecisionEnginesStayWithinRoundingOfTheGenericSums)
{
    sonivo_library_init();
    const auto usable = names_of(sonivo_usable_decoders());
    int engines = 0;
    for (const char* name : {"AVX", "NEON"}) {
        if (std::find(usable.begin(), usable.end(), name) == usable.end()) continue;
        SCOPED_TRACE(name);
        ++engines;
        single_precision_engine_against_generic(name);
    }
    // Counting the engines lets a machine with neither of them report the test as skipped; an
    // empty loop would show up as passed.
    if (!engines) GTEST_SKIP() << "no single-precision engine on this processor or build";
}

// The hybrid filterbank of the "AVX" decoder (eight subbands per
// transform) gives the portable four-at-a-time result bit for bit, with
// its overlap carried across granules, for every long block type, mixed
// blocks and active subband counts that leave groups of eight, four and
// pairs.
TEST(Kernels, AvxHybridFilterbankEqualsTheFourWideOne)
{
    sonivo_library_init();
    const auto usable = names_of(sonivo_usable_decoders());
    // layer3_hybrid() is handed the decoder type directly further down, without the choice that
    // looks at the processor. This check keeps AVX instructions from running on a machine that
    // lacks them.
    if (std::find(usable.begin(), usable.end(), std::string("AVX")) == usable.end())
        GTEST_SKIP() << "no AVX decoder on this processor or build";
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    struct Case {
        int block_type, mixed, active;
    };
    // The active counts split differently into groups: 32 is four eights, 30 is three eights, a
    // four and a pair, 12 is an eight and a four, and 3 has no group of four at all.
    for (const Case c : {Case{0, 0, 32}, Case{1, 0, 30}, Case{3, 0, 21}, Case{0, 0, 12}, Case{0, 0, 3}, Case{2, 1, 32},
                         Case{0, 1, 27}}) {
        SCOPED_TRACE("block type " + std::to_string(c.block_type) + " mixed " + std::to_string(c.mixed) + " active " +
                     std::to_string(c.active));
        sonivo::GranuleInfo gi{};
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        gi.active_subbands = c.active;
        auto fast = silent_handle(), portable = silent_handle();
        fast->syn.decoder_type = sonivo::DECODER_AVX;
        portable->syn.decoder_type = sonivo::DECODER_GENERIC;
        // One granule would only test the transform. The second and third also add the overlap
        // saved by the one before, so a wrong saved half shows up in the next output.
        for (int granule = 0; granule < 3; ++granule) {
            std::array<float, 576> spectrum;
            for (float& v : spectrum) v = dist(rng);
            // Each filterbank gets its own copy, since it is given a writable spectrum and may
            // change it.
            auto spectrum_copy = spectrum;
            float a[18][32], b[18][32];
            sonivo::layer3_hybrid(fast->l3, fast->syn.decoder_type, spectrum.data(), a, 0, gi);
            sonivo::layer3_hybrid(portable->l3, portable->syn.decoder_type, spectrum_copy.data(), b, 0, gi);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "granule " << granule;
        }
        // The overlap saved by the last granule never reaches an output in this test, so it is
        // compared directly.
        EXPECT_EQ(std::memcmp(fast->l3.hybrid_block, portable->l3.hybrid_block, sizeof fast->l3.hybrid_block), 0);
    }
}

#if SONIVO_HAVE_NEON_IMDCT
// The standard's hybrid filterbank in double precision: the IMDCT of each
// subband by its defining sum, the block type's window (short blocks: three
// 12-point transforms at offsets 6, 12 and 18), overlap-add and the
// frequency inversion of odd subbands' odd time samples.
class IsoHybrid {
public:
    // Transforms one granule into 18 time slots of 32 subband samples. Each subband's 36 windowed
    // values are split: the first half is added to the half kept from the granule before, the
    // second half is kept for the next. Granules must therefore come in stream order, with one
    // object for each channel.
    void granule(const float* spectrum, int block_type, bool mixed, double (*out)[32])
    {
        for (int sb = 0; sb < 32; ++sb) {
            // In a mixed block the two lowest subbands are treated as normal long blocks, whatever
            // the type of the rest.
            const int type = mixed && sb < 2 ? 0 : block_type;
            std::array<double, 36> z =
                type == 2 ? short_blocks(spectrum + 18 * sb) : long_block(spectrum + 18 * sb, type);
            for (int s = 0; s < 18; ++s) {
                const double sign = (sb & 1) && (s & 1) ? -1.0 : 1.0;
                // The saved half has to be read here before the next line replaces it. The sign is
                // applied to the finished sum only; the overlap is stored without it.
                out[s][sb] = sign * (overlap_[sb][s] + z[s]);
                overlap_[sb][s] = z[18 + s];
            }
        }
    }

private:
    static double long_window(int type, int i)
    {
        auto sine36 = [](int n) { return std::sin(pi / 36 * (n + 0.5)); };
        auto sine12 = [](int n) { return std::sin(pi / 12 * (n + 0.5)); };
        // The start window: a rising half sine for 0 to 17, flat up to 23, then the falling half
        // of the short window and zeros from 30. At i = 24 the short window is read at 6, giving
        // about 0.991, and at i = 29 at 11, giving about 0.131. Type 3 below is the same shape
        // mirrored in time.
        if (type == 1) return i < 18 ? sine36(i) : i < 24 ? 1.0 : i < 30 ? sine12(i - 18) : 0.0;
        if (type == 3) return i < 6 ? 0.0 : i < 12 ? sine12(i - 6) : i < 18 ? 1.0 : sine36(i);
        return sine36(i);
    }
    static std::array<double, 36> long_block(const float* x, int type)
    {
        std::array<double, 36> z{};
        for (int i = 0; i < 36; ++i) {
            double sum = 0;
            // The defining sum for 36 points: the 72 is twice the length and the 18 half of it. It
            // is slow, but has no factoring steps whose rounding or mistakes it could share with
            // the fast transforms.
            for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(pi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
            z[i] = sum * long_window(type, i);
        }
        return z;
    }
    static std::array<double, 36> short_blocks(const float* x)
    {
        std::array<double, 36> z{};
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < 12; ++i) {
                double sum = 0;
                for (int k = 0; k < 6; ++k) sum += x[3 * k + w] * std::cos(pi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
                // The windows fill places 6 to 17, 12 to 23 and 18 to 29. Neighbours overlap by
                // six, hence the addition, and the first and last six places stay zero.
                z[6 + 6 * w + i] += sum * std::sin(pi / 12 * (i + 0.5));
            }
        return z;
    }
    static constexpr double pi = std::numbers::pi;
    // Starts at zero, as at the beginning of a stream, so the first granule has nothing added to
    // it.
    double overlap_[32][18] = {};
};
#endif

// The hybrid filterbank of the "NEON" decoder (its own 36- and 12-point
// transforms, four subbands at once, with fused multiply-adds) against the
// portable one and the standard's transform in double precision, with the
// overlap carried across granules: every block type, short and mixed
// blocks, and active subband counts that leave groups of four, pairs and
// idle subbands. Both are within float rounding of the standard; the NEON
// result is a different rounding of it, not a copy of the portable one.
TEST(Kernels, NeonHybridFilterbankStaysWithinRoundingOfTheFourWideOne)
{
#if SONIVO_HAVE_NEON_IMDCT
    sonivo_library_init();
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    struct Case {
        int block_type, mixed, active;
    };
    // These run over all cases and are not reset. Once a limit is exceeded, the later cases report
    // it too, so the first case reported is the one to look at.
    double worst_neon = 0, worst_portable = 0, worst_apart = 0;
    double squares_neon = 0, squares_portable = 0;
    long values = 0;
    for (const Case c : {Case{0, 0, 32}, Case{1, 0, 30}, Case{3, 0, 21}, Case{0, 0, 3}, Case{2, 0, 32}, Case{2, 0, 13},
                         Case{2, 0, 6}, Case{2, 1, 32}, Case{2, 1, 9}, Case{0, 1, 27}}) {
        SCOPED_TRACE("block type " + std::to_string(c.block_type) + " mixed " + std::to_string(c.mixed) + " active " +
                     std::to_string(c.active));
        sonivo::GranuleInfo gi{};
        gi.block_type = c.block_type;
        gi.mixed_block_flag = c.mixed;
        gi.active_subbands = c.active;
        auto neon = silent_handle(), portable = silent_handle();
        IsoHybrid iso;
        for (int granule = 0; granule < 3; ++granule) {
            // Nothing above the active subbands, as the decoder leaves it.
            std::array<float, 576> spectrum{};
            // The reference transforms all 32 subbands and knows nothing of an active count, so
            // lines above it must be zero or the results could not agree. With 13 active subbands
            // the first 234 of the 576 lines are filled.
            for (int i = 0; i < 18 * c.active; ++i) spectrum[size_t(i)] = dist(rng);
            double want[18][32];
            iso.granule(spectrum.data(), c.block_type, c.mixed, want);
            auto spectrum_copy = spectrum;
            float a[18][32], b[18][32];
            sonivo::layer3_hybrid(neon->l3, sonivo::DECODER_NEON, spectrum.data(), a, 0, gi);
            sonivo::layer3_hybrid(portable->l3, sonivo::DECODER_GENERIC, spectrum_copy.data(), b, 0, gi);
            for (int s = 0; s < 18; ++s)
                for (int sb = 0; sb < 32; ++sb) {
                    worst_neon = std::max(worst_neon, std::fabs(a[s][sb] - want[s][sb]));
                    worst_portable = std::max(worst_portable, std::fabs(b[s][sb] - want[s][sb]));
                    worst_apart = std::max(worst_apart, double(std::fabs(a[s][sb] - b[s][sb])));
                    squares_neon += (a[s][sb] - want[s][sb]) * (a[s][sb] - want[s][sb]);
                    squares_portable += (b[s][sb] - want[s][sb]) * (b[s][sb] - want[s][sb]);
                    ++values;
                }
        }
        // Values up to about 10: float rounding of the transforms is a few 1e-6.
        EXPECT_LT(worst_neon, 2e-5);
        // Between 8 and 16 neighbouring floats are about 1e-6 apart, so for the largest values
        // this limit is some twenty float steps.
        EXPECT_LT(worst_portable, 2e-5);
    }
    EXPECT_GT(worst_apart, 0.0);
    std::printf("error against the standard's transform, largest and rms: NEON %.3g %.3g, portable %.3g %.3g\n",
                worst_neon, std::sqrt(squares_neon / double(values)), worst_portable,
                std::sqrt(squares_portable / double(values)));
#else
    GTEST_SKIP() << "built without the NEON transforms";
#endif
}

// The float decode of a whole stream through the named decoder.
std::vector<float> float_decode(const std::string& path, const char* decoder)
{
    sonivo::test::HandlePtr h = sonivo::test::make_handle();
    if (sonivo_choose_decoder(h.get(), decoder) != SONIVO_SUCCESS) return {};
    sonivo::test::allow_only_encoding(h.get(), SONIVO_ENC_FLOAT_32);
    if (sonivo_open_path(h.get(), path.c_str()) != SONIVO_SUCCESS) return {};
    const sonivo::test::Decoded d = sonivo::test::decode_all(h.get());
    std::vector<float> out(d.pcm.size() / sizeof(float));
    // Copies the bytes into real floats, which avoids any demand on the alignment of the decoded
    // byte buffer. Bytes beyond the last whole float would be dropped by the division above.
    std::memcpy(out.data(), d.pcm.data(), out.size() * sizeof(float));
    return out;
}

// Every conformance stream through the named decoder against the generic
// decoder: the same samples within float rounding, whatever the layer.
void decode_of_the_conformance_streams_within_rounding_of_generic(const char* decoder)
{
    const std::string shared = sonivo::test::shared_dir();
    if (shared.empty()) GTEST_SKIP() << "no shared test data";
    sonivo_library_init();
    const auto usable = names_of(sonivo_usable_decoders());
    if (std::find(usable.begin(), usable.end(), std::string(decoder)) == usable.end())
        GTEST_SKIP() << "no " << decoder << " decoder on this processor or build";
    std::vector<std::string> streams;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/vectors"))
        if (entry.path().extension() == ".bit") streams.push_back(entry.path().string());
    // Directory iteration has no defined order; sorting makes the sequence of streams the same on
    // each machine.
    std::sort(streams.begin(), streams.end());
    // A directory without streams has to fail here, as the loop would otherwise pass without
    // having compared anything.
    ASSERT_FALSE(streams.empty());
    for (const std::string& path : streams) {
        SCOPED_TRACE(path);
        const std::vector<float> fast = float_decode(path, decoder), generic = float_decode(path, "generic");
        ASSERT_FALSE(generic.empty());
        ASSERT_EQ(fast.size(), generic.size());
        double worst = 0;
        for (size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, double(std::fabs(fast[i] - generic[i])));
        // For comparison, one step of 16-bit output is about 3e-5, so the limit is roughly a
        // thirtieth of that step.
        EXPECT_LT(worst, 1e-6);  // full scale is 1.0; float rounding of the window sums
    }
}

// The "AVX" decoder: its matrixing, hybrid filterbank and single-precision window sums.
TEST(Kernels, AvxDecodeOfTheConformanceStreamsStaysWithinRoundingOfTheGenericDecode)
{
    decode_of_the_conformance_streams_within_rounding_of_generic("AVX");
}

// The "NEON" decoder: its matrixing, IMDCTs and single-precision window sums.
TEST(Kernels, NeonDecodeOfTheConformanceStreamsStaysWithinRoundingOfTheGenericDecode)
{
    decode_of_the_conformance_streams_within_rounding_of_generic("NEON");
}

// A NaN window sum is a clipped sample in every decoder that counts clips
// (all but the i586 dithered one), 16-bit and 8-bit, whatever its engine.
TEST(DecoderVariants, NotANumberCountsAsClippedInEveryDecoder)
{
    sonivo_library_init();
    Bands nan;
    nan.fill(std::numeric_limits<float>::quiet_NaN());
    const std::vector<std::pair<Bands, Bands>> input(4, {nan, nan});
    // Every sample but the middle one of the first slot (its eight taps miss
    // the one ring column filled so far) is a NaN.
    const int expected = 4 * 64 - 2;
    for (const std::string& name : names_of(sonivo_usable_decoders())) {
        if (name == "i586_dither") continue;
        for (const int encoding : {SONIVO_ENC_SIGNED_16, SONIVO_ENC_UNSIGNED_8}) {
            SCOPED_TRACE(name + " encoding " + std::to_string(encoding));
            EXPECT_EQ(run_variant(name.c_str(), encoding, input).clips, expected);
        }
    }
}

}  // namespace
