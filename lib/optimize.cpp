// The synthesis routine table, the choice of decoder variant and the set-up
// of the routines for a handle's output format.
#include <algorithm>
#include <cctype>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "diag.h"
#include "ntom.h"
#include "synth_kernel.h"

namespace sonivo {

namespace {

using synth_detail::ClassRoutines;

// Classes in table order.
const ClassRoutines* const class_routines_by_class[synth_sample_classes] = {
    &synth_s16_routines, &synth_8bit_routines, &synth_float_routines, &synth_s32_routines};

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

// Whether the processor and the operating system support AVX2 and FMA:
// CPUID function 1 ECX bits 12 (FMA), 27 (OSXSAVE) and 28 (AVX), XCR0 bits
// 1 and 2 (SSE and AVX register state saved by the system), and function
// 7 EBX bit 5 (AVX2).
bool processor_has_avx2_fma()
{
#if SONIVO_HAVE_AVX2_SYNTH
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (fma | osxsave | avx)) != (fma | osxsave | avx)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return ebx & (1u << 5);
#else
    return false;
#endif
}

// The generic table with the block routines of the AVX2 engine. They give
// the same output, so the decoder stays "generic".
SynthTable make_avx2_table()
{
    SynthTable t = make_generic_table();
#if SONIVO_HAVE_AVX2_SYNTH
    for (int c = 0; c < synth_sample_classes; ++c)
        for (int mode = 0; mode < 3; ++mode) t.block[mode][c] = synth_avx2_routines[c].block[mode];
#endif
    return t;
}

// -1 for an encoding that no synthesis class produces.
int sample_class_of(int encoding)
{
    if (encoding & SONIVO_ENC_16) return CLASS_S16;
    if (encoding & SONIVO_ENC_8) return CLASS_8BIT;
    if (encoding & SONIVO_ENC_FLOAT) return CLASS_FLOAT;
    if (encoding & (SONIVO_ENC_32 | SONIVO_ENC_24)) return CLASS_S32;
    return -1;
}

bool table_has_block(const SynthTable& t, SynthBlockFn fn)
{
    for (const auto& mode : t.block)
        if (std::find(std::begin(mode), std::end(mode), fn) != std::end(mode)) return true;
    return false;
}

// Whether the installed block routine is one this build knows (the only
// decoder type so far is the generic one, with either engine).
bool is_generic_block(SynthBlockFn fn)
{
    return table_has_block(generic_synth_table, fn) || table_has_block(avx2_synth_table(), fn);
}

bool table_is_empty(const SynthTable& t) { return t.block[0][0] == nullptr; }

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    return *a == *b;
}

}  // namespace

const SynthTable generic_synth_table = make_generic_table();

const SynthTable& avx2_synth_table()
{
    static const SynthTable table = make_avx2_table();
    return table;
}

const SynthTable& preferred_synth_table()
{
    static const bool avx2 = processor_has_avx2_fma();
    return avx2 ? avx2_synth_table() : generic_synth_table;
}

void synth_clear_rings(Handle* h)
{
    for (auto& channel : h->syn.rings)
        for (auto& ring : channel) std::fill(std::begin(ring), std::end(ring), 0.0f);
}

int choose_decoder_variant(Handle* h, const char* name)
{
    const bool automatic = !name || !*name || same_name(name, "auto");
    if (!automatic && !same_name(name, "generic")) {
        SV_ERROR(h, "Could not set optimization!\n");
        return -1;
    }
    h->syn.table = preferred_synth_table();
    h->decoder_name = "generic";
    SV_NOTE(h, 0, "Decoder: %s\n", "generic");
    return 0;
}

int set_synth_functions(Handle* h)
{
    SynthState& st = h->syn;
    const int sample_class = sample_class_of(h->format.encoding);
    if (sample_class < 0) {
        SV_ERROR(h, "set_synth_functions: This output format is disabled in this build!\n");
        return -1;
    }
    const int mode = h->fr.down_sample;
    if (mode < 0 || mode >= synth_rate_modes) {
        SV_ERROR(h, "set_synth_functions: This resampling mode is not supported in this build!\n");
        return -1;
    }
    if (table_is_empty(st.table)) st.table = preferred_synth_table();

    st.sample_class = sample_class;
    st.synth_block = st.table.block[mode][sample_class];
    st.synth_both = st.table.pair[mode][sample_class];
    st.synth_single = h->format.channels == 2 ? st.table.dup[mode][sample_class]
                                              : st.table.single[mode][sample_class];

    if (!is_generic_block(st.synth_block)) {
        SV_ERROR(h, "Unable to determine active decoder type -- this is SERIOUS b0rkage!\n");
        h->err = SONIVO_ERR_DECODER_SETUP;
        return -1;
    }

    // The rings are part of the handle and keep their history here: a format
    // change in mid-stream (mono and stereo frames mixed) must continue the
    // filterbank, not restart it. Stream resets and seeks clear them.

    if (sample_class == CLASS_8BIT && build_conv16to8(h) != 0) {
        SV_ERROR(h, "Failed to set up conv16to8 table!\n");
        return -1;
    }

    layer3_init_handle_tables(h);
    layer12_init_handle_table(h);
    st.build_window = build_synth_window;
    st.build_window(h);
    return 0;
}

}  // namespace sonivo
