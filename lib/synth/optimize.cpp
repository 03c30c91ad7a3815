// The synthesis routine table, the decoder variants (names, the choice by
// name or automatic, what each installs) and the set-up of the routines
// for a handle's output format.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <new>

#include "cpu_probe.h"
#include "diag.h"
#include "synth_kernel.h"
#include "dither.h"
#include "optimize.h"
#include "synth_8bit.h"
#include "synth_ntom.h"
#include "synth_sinc.h"
#include "tabinit.h"

namespace sonivo {

namespace {

using synth_detail::ClassRoutines;

// Classes in table order.
const ClassRoutines* const class_routines_by_class[synth_sample_classes] = {&synth_s16_routines, &synth_8bit_routines,
                                                                            &synth_float_routines, &synth_s32_routines};

SynthTable make_generic_table()
{
    SynthTable t = {};
    for (int c = 0; c < synth_sample_classes; ++c) {
        const ClassRoutines& r = *class_routines_by_class[c];
        for (int mode = 0; mode < 3; ++mode) {
            t.block[mode][c] = r.block[mode];
            t.pair[mode][c] = synth_detail::synth_pair;
            t.dup[mode][c] = r.dup[mode];
            t.single[mode][c] = r.single[mode];
        }
    }
    ntom_fill_synth_table(t);
    return t;
}

// The generic table with the block routines of the AVX2 engine. They give
// the same output as the baseline engine.
SynthTable make_avx2_table()
{
    SynthTable t = make_generic_table();
#if SONIVO_HAVE_AVX2_SYNTH
    for (int c = 0; c < synth_sample_classes; ++c)
        for (int mode = 0; mode < 3; ++mode) t.block[mode][c] = synth_avx2_routines[c].block[mode];
#endif
    return t;
}

#if SONIVO_HAVE_AVX2_SYNTH
// The "AVX" decoder's table: the single-precision engine at 1:1, the
// double AVX2 sums at 2:1 and 4:1.
SynthTable make_avx_decoder_table()
{
    SynthTable t = make_generic_table();
#if SONIVO_HAVE_AVX2_SYNTH
    for (int c = 0; c < synth_sample_classes; ++c)
        for (int mode = 0; mode < 3; ++mode) t.block[mode][c] = synth_avx_float_routines[c].block[mode];
    t.single[0][CLASS_S16] = synth_avx_float_s16_single;
    t.pair[0][CLASS_S32] = synth_avx_float_s32_pair;
#endif
    return t;
}

const SynthTable& avx_decoder_table()
{
    static const SynthTable table = make_avx_decoder_table();
    return table;
}
#endif

#if SONIVO_HAVE_NEON_SYNTH
// The "NEON" decoder's table: the NEON engine at 1:1.
SynthTable make_neon_table()
{
    SynthTable t = make_generic_table();
    for (int c = 0; c < synth_sample_classes; ++c) t.block[0][c] = synth_neon_routines[c].block[0];
    return t;
}
#endif

// -1 for an encoding that no synthesis class produces.
int sample_class_of(int encoding)
{
    if (encoding & SONIVO_ENC_16) return CLASS_S16;
    if (encoding & SONIVO_ENC_8) return CLASS_8BIT;
    if (encoding & SONIVO_ENC_FLOAT) return CLASS_FLOAT;
    if (encoding & (SONIVO_ENC_32 | SONIVO_ENC_24)) return CLASS_S32;
    return -1;
}

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    return *a == *b;
}

// ---- Names and lists.

constexpr const char* decoder_names[] = {
    "auto",          "generic",          "generic_dither", "i386", "i486",   "i586", "i586_dither", "MMX",
    "3DNow",         "3DNowExt",         "AltiVec",        "SSE",  "x86-64", "ARM",  "NEON",        "AVX",
    "3DNow_vintage", "3DNowExt_vintage", "SSE_vintage",    "nodec"};
static_assert(std::size(decoder_names) == DECODER_NODEC + 1);

// The decoders this build offers, in the order of the usable list.
#if defined(__x86_64__) || defined(__i386__)
#define SONIVO_X86_DECODERS 1
#if SONIVO_HAVE_AVX2_SYNTH
constexpr const char* builtin_names[] = {"AVX", "i586", "i586_dither", "i386", "generic", "generic_dither", nullptr};
#else
constexpr const char* builtin_names[] = {"i586", "i586_dither", "i386", "generic", "generic_dither", nullptr};
#endif
#else
#define SONIVO_X86_DECODERS 0
#if SONIVO_HAVE_NEON_SYNTH
constexpr const char* builtin_names[] = {"NEON", "generic", "generic_dither", nullptr};
#else
constexpr const char* builtin_names[] = {"generic", "generic_dither", nullptr};
#endif
#endif

constexpr int list_capacity = 8;
const char* usable_names[list_capacity] = {"generic", "generic_dither", nullptr};

const char* display_name(int type)
{
    switch (type) {
    case DECODER_I586: return "i586/pentium";
    case DECODER_I586_DITHER: return "dithered i586/pentium";
    case DECODER_GENERIC_DITHER: return "dithered generic";
    default: return decoder_names[type];
    }
}

// ---- The routines of each decoder.

bool table_has_block(const SynthTable& t, SynthBlockFn fn, int modes)
{
    for (int mode = 0; mode < modes; ++mode)
        if (std::find(std::begin(t.block[mode]), std::end(t.block[mode]), fn) != std::end(t.block[mode])) return true;
    return false;
}

bool routines_have_block(const ClassRoutines* routines, SynthBlockFn fn)
{
    for (int c = 0; c < synth_sample_classes; ++c)
        for (SynthBlockFn r : routines[c].block)
            if (r == fn) return true;
    return false;
}

bool is_generic_integer_mode_block(SynthBlockFn fn) { return table_has_block(generic_synth_table(), fn, 3); }

// Rule for every decoder but generic and generic_dither: the 1:1 16-bit
// routine becomes its i386 form when still generic, 8-bit 1:1 output goes
// through the wrappers, other generic block routines take their i386 forms.
void install_i386_forms_and_wrappers(SynthTable& t)
{
    for (int mode = 0; mode < 3; ++mode)
        for (int c = 0; c < synth_sample_classes; ++c)
            if (t.block[mode][c] == class_routines_by_class[c]->block[mode])
                t.block[mode][c] = synth_i386_routines[c].block[mode];
    t.block[0][CLASS_8BIT] = synth_8bit_wrap_block;
    t.pair[0][CLASS_8BIT] = synth_8bit_wrap_pair;
    t.single[0][CLASS_8BIT] = synth_8bit_wrap_single;
    t.dup[0][CLASS_8BIT] = synth_8bit_wrap_dup;
}

bool ensure_dither_noise(SynthState& st)
{
    if (st.dither_noise) return true;
    st.dither_noise.reset(new (std::nothrow) float[dither_noise_size]);
    if (!st.dither_noise) return false;
    dither_noise_generate(st.dither_noise.get(), dither_noise_size, DITHER_HIGHPASS_TPDF);
    return true;
}

// The processor-specific choice (x86 builds): the type installed into t,
// or 0 when none applies.
int choose_processor_variant(int want, const CpuFlags& flags, SynthTable& t)
{
    const bool automatic = want == DECODER_AUTO;
#if SONIVO_HAVE_NEON_SYNTH
    // Advanced SIMD is part of every aarch64 processor.
    if (automatic || want == DECODER_NEON) {
        static const SynthTable neon = make_neon_table();
        t = neon;
        return DECODER_NEON;
    }
#endif
    if (!SONIVO_X86_DECODERS) return 0;
#if SONIVO_HAVE_AVX2_SYNTH
    if ((automatic || want == DECODER_AVX) && cpu_has_avx2_fma(flags)) {
        t = avx_decoder_table();
        return DECODER_AVX;
    }
#endif
    if (!cpu_i586_class(flags)) return 0;
    if (automatic || want == DECODER_I586) {
        t.block[0][CLASS_S16] = synth_i586_block;
        return DECODER_I586;
    }
    if (want == DECODER_I586_DITHER) {
        t.block[0][CLASS_S16] = synth_i586_dither_block;
        t.block[1][CLASS_S16] = synth_dither_blocks[1];
        t.block[2][CLASS_S16] = synth_dither_blocks[2];
        return DECODER_I586_DITHER;
    }
    return 0;
}

// The type and class that the installed block routine r belongs to; 0
// when it is none this build knows.
int decoder_type_from_routine(const SynthState& st, SynthBlockFn r)
{
    if (r == synth_8bit_wrap_block) r = st.table.block[0][CLASS_S16];
#if SONIVO_HAVE_AVX2_SYNTH
    if (routines_have_block(synth_avx_float_routines, r) || routines_have_block(synth_avx2_routines, r))
        return DECODER_AVX;
#endif
#if SONIVO_HAVE_NEON_SYNTH
    if (routines_have_block(synth_neon_routines, r)) return DECODER_NEON;
#endif
    if (r == synth_i586_block) return DECODER_I586;
    if (r == synth_i586_dither_block) return DECODER_I586_DITHER;
    if (std::find(std::begin(synth_dither_blocks), std::end(synth_dither_blocks), r) != std::end(synth_dither_blocks))
        return DECODER_GENERIC_DITHER;
    if (routines_have_block(synth_i386_routines, r)) return DECODER_I386;
    if (std::find(std::begin(generic_synth_table().block[3]), std::end(generic_synth_table().block[3]), r) !=
        std::end(generic_synth_table().block[3]))
        return DECODER_I386;
    if (is_generic_integer_mode_block(r)) return DECODER_GENERIC;
    return 0;
}

// Every offered decoder runs the float window and rings of the normal
// class; the vector class exists by name only.
int decoder_class_of_offered(int) { return DECODER_CLASS_NORMAL; }

}  // namespace

const SynthTable& generic_synth_table()
{
    static const SynthTable table = make_generic_table();
    return table;
}

const SynthTable& avx2_synth_table()
{
    static const SynthTable table = make_avx2_table();
    return table;
}

bool avx2_synth_usable()
{
#if SONIVO_HAVE_AVX2_SYNTH
    return cpu_has_avx2_fma(cpu_flags());
#else
    return false;
#endif
}

int decoder_type_of(const char* name)
{
    if (!name || !*name || same_name(name, "auto")) return DECODER_AUTO;
    for (int type = DECODER_GENERIC; type < DECODER_NODEC; ++type)
        if (same_name(name, decoder_names[type])) return type;
    return DECODER_NODEC;
}

const char* decoder_name_of(int type)
{
    return type >= 0 && type <= DECODER_NODEC ? decoder_names[type] : decoder_names[DECODER_NODEC];
}

const char* const* builtin_decoder_list() { return builtin_names; }
const char* const* usable_decoder_list() { return usable_names; }

void build_usable_list(const CpuFlags& flags, const char** list, int capacity)
{
    int n = 0;
    auto add = [&](const char* name) {
        if (n < capacity - 1) list[n++] = name;
    };
    if (SONIVO_X86_DECODERS) {
#if SONIVO_HAVE_AVX2_SYNTH
        if (cpu_has_avx2_fma(flags)) add("AVX");
#endif
        if (cpu_i586_class(flags)) {
            add("i586");
            add("i586_dither");
        }
        add("i386");
    }
#if SONIVO_HAVE_NEON_SYNTH
    add("NEON");
#endif
    add("generic");
    add("generic_dither");
    list[n] = nullptr;
}

void decoder_lists_init()
{
    cpu_flags_init();
    build_usable_list(cpu_flags(), usable_names, list_capacity);
}

void synth_clear_rings(SynthState& st)
{
    for (auto& channel : st.rings)
        for (auto& ring : channel) std::fill(std::begin(ring), std::end(ring), 0.0f);
}

int choose_decoder_variant_for(SynthState& st, const char* name, const CpuFlags& flags, const DiagContext* diag)
{
    const int want = decoder_type_of(name);
    SynthTable t = generic_synth_table();
    int type = choose_processor_variant(want, flags, t);
    if (!type) {
        if (SONIVO_X86_DECODERS && (want == DECODER_AUTO || want == DECODER_I386))
            type = DECODER_I386;
        else if (want == DECODER_AUTO || want == DECODER_GENERIC)
            type = DECODER_GENERIC;
        else if (want == DECODER_GENERIC_DITHER) {
            for (int mode = 0; mode < 3; ++mode) t.block[mode][CLASS_S16] = synth_dither_blocks[mode];
            type = DECODER_GENERIC_DITHER;
        } else {
            // The handle keeps the decoder it runs.
            SV_ERROR(diag, "Could not set optimization!\n");
            return 0;
        }
    }
    if (type != DECODER_GENERIC && type != DECODER_GENERIC_DITHER) install_i386_forms_and_wrappers(t);
    if ((type == DECODER_GENERIC_DITHER || type == DECODER_I586_DITHER) && !ensure_dither_noise(st)) {
        SV_ERROR(diag, "Dither noise setup failed!\n");
        return 0;
    }
    st.table = t;
    st.decoder_type = type;
    st.engine_type = type;
    st.decoder_class = decoder_class_of_offered(type);
    SV_NOTE(diag, 0, "Decoder: %s\n", display_name(type));
    return 1;
}

int choose_decoder_variant(SynthState& st, const char* name, const DiagContext* diag)
{
    return choose_decoder_variant_for(st, name, cpu_flags(), diag);
}

int set_synth_functions(SynthState& st, const SynthFormat& format, const DiagContext* diag, int& err)
{
    const int sample_class = sample_class_of(format.encoding);
    if (sample_class < 0) {
        SV_ERROR(diag, "set_synth_functions: This output format is disabled in this build!\n");
        return -1;
    }
    const int mode = format.down_sample;
    if (mode < 0 || mode >= synth_rate_modes) {
        SV_ERROR(diag, "set_synth_functions: This resampling mode is not supported in this build!\n");
        return -1;
    }
    // A handle that never had a decoder chosen runs the generic routines.
    if (!st.table.block[0][0]) st.table = generic_synth_table();

    st.sample_class = sample_class;
    st.synth_block = st.table.block[mode][sample_class];
    st.synth_both = st.table.pair[mode][sample_class];
    st.synth_single = format.channels == 2 ? st.table.dup[mode][sample_class] : st.table.single[mode][sample_class];

    // Stereo 16-bit output of a known block routine: both channels at once.
    if (sample_class == CLASS_S16 && st.synth_both == synth_detail::synth_pair)
        if (SynthPairFn pair = synth_s16_pair_for(st.synth_block)) st.synth_both = pair;

    st.s16_pair = synth_s16_pair_for(st.table.block[0][CLASS_S16]);

    const int type = decoder_type_from_routine(st, st.synth_block);
    if (!type || !st.synth_both || !st.synth_single) {
        return diag_fail(diag_context(diag), err, SONIVO_ERR_DECODER_SETUP, SV_FILE, __LINE__,
                         "Unable to determine active decoder type -- this is SERIOUS b0rkage!\n");
    }
    st.decoder_type = type;
    st.decoder_class = decoder_class_of_offered(type);
    // Rate conversion reports its own type but wraps the variant's 1:1
    // engine (its sums and matrixing); the IMDCT follows that engine.
    st.engine_type = mode == 3 ? decoder_type_from_routine(st, st.table.block[0][sample_class]) : type;

    // Band-limited rate conversion: the block routine wraps the chosen 1:1
    // float routine; the pair, dup and single routines go through it. The
    // decoder running is that of the 1:1 routine.
    if (mode == 3 && format.fine_resample) {
        st.synth_block = sinc_block_for(sample_class);
        st.synth_both = sinc_pair_for(st, sample_class);
        if (st.engine_type) {
            st.decoder_type = st.engine_type;
            st.decoder_class = decoder_class_of_offered(st.engine_type);
        }
    }

    // The rings are part of the handle and keep their history here: a format
    // change in mid-stream (mono and stereo frames mixed) must continue the
    // filterbank, not restart it. Stream resets and seeks clear them.

    if (sample_class == CLASS_8BIT && build_conv16to8(st, format.encoding, diag, err) != 0) {
        SV_ERROR(diag, "Failed to set up conv16to8 table!\n");
        return -1;
    }

    st.build_window = build_synth_window;
    st.build_window(st, format.output_scale);
    return 0;
}

}  // namespace sonivo
