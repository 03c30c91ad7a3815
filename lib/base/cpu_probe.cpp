// The processor probe (CPUID and XGETBV on x86; nothing elsewhere).
#include "cpu_probe.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace sonivo {

namespace {

// Reads the processor's feature words into a CpuFlags and keeps one copy for the process.
// cpu_flags_init stores the result of cpu_probe in process_flags, and cpu_flags returns a
// reference to that same object, so a later init also changes what holders of the reference see.
CpuFlags process_flags;

#if defined(__x86_64__) || defined(__i386__)

// Whether bit 21 of EFLAGS can be toggled (always so on 64-bit processors).
bool has_cpuid_instruction()
{
#if defined(__i386__)
    // Flips bit 21 in a copy of EFLAGS, loads it and reads it back; the last pushl and popfl
    // restore the original flags.
    unsigned before, after;
    __asm__ volatile(
        "pushfl\n\tpopl %0\n\tmovl %0, %1\n\txorl $0x200000, %1\n\t"
        "pushl %1\n\tpopfl\n\tpushfl\n\tpopl %1\n\tpushl %0\n\tpopfl"
        : "=&r"(before), "=&r"(after));
    return ((before ^ after) & 0x200000) != 0;
#else
    return true;
#endif
}

CpuFlags read_flags()
{
    CpuFlags f;
    if (!has_cpuid_instruction()) return f;
    unsigned eax, ebx, ecx, edx;
    // Leaves above the highest one are not queried, because the processor may answer with data of
    // another leaf.
    const unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        f.id = eax;
        f.std_ecx = ecx;
        f.std_edx = edx;
    }
    if (highest >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.leaf7_ebx = ebx;
    }
    if (unsigned(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        f.ext_edx = edx;
    }
    constexpr unsigned xsave_and_osxsave = (1u << 26) | (1u << 27);
    // XGETBV raises an invalid opcode fault unless the system has set OSXSAVE.
    if ((f.std_ecx & xsave_and_osxsave) == xsave_and_osxsave) {
        unsigned low, high;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        f.xcr0_low = low;
    }
    return f;
}

#else

CpuFlags read_flags() { return {}; }

#endif

bool avx2_switched_off()
{
    const char* off = std::getenv("SONIVO_NO_AVX2");
    return off && *off && !(off[0] == '0' && off[1] == 0);
}

}  // namespace

CpuFlags cpu_probe()
{
    CpuFlags f = read_flags();
    if (avx2_switched_off()) {
        // Either cleared bit alone makes cpu_has_avx2_fma false.
        f.std_ecx &= ~(1u << 12);
        f.leaf7_ebx &= ~(1u << 5);
    }
    return f;
}

const CpuFlags& cpu_flags() { return process_flags; }

void cpu_flags_init() { process_flags = cpu_probe(); }

}  // namespace sonivo
