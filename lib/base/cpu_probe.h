// The processor probe: the feature words read once at library start-up,
// and the tests the decoder choice makes on them.
#pragma once

namespace sonivo {

struct CpuFlags {
    unsigned id = 0;         // CPUID 1, EAX
    unsigned std_ecx = 0;    // CPUID 1, ECX
    unsigned std_edx = 0;    // CPUID 1, EDX
    unsigned ext_edx = 0;    // CPUID 0x80000001, EDX (0 when not there)
    unsigned xcr0_low = 0;   // XCR0 bits 0..31 (0 unless XSAVE and OSXSAVE)
    unsigned leaf7_ebx = 0;  // CPUID 7 sub-leaf 0, EBX (0 when not there)
};

// Reads the processor's flags (all 0 without CPUID or on other processors).
// SONIVO_NO_AVX2 in the environment (not empty, not "0") clears the AVX2
// and FMA bits, as on a processor without them.
CpuFlags cpu_probe();

// The flags of this process, read by sonivo_library_init (all 0 before).
const CpuFlags& cpu_flags();
void cpu_flags_init();

inline int cpu_family(const CpuFlags& f) { return (f.id >> 8) & 0xf; }
inline bool cpu_i586_class(const CpuFlags& f) { return cpu_family(f) == 0 || cpu_family(f) >= 5; }
inline bool cpu_has_sse(const CpuFlags& f) { return f.std_edx & (1u << 25); }
inline bool cpu_has_mmx(const CpuFlags& f) { return (f.std_edx & (1u << 23)) || (f.ext_edx & (1u << 23)); }
inline bool cpu_has_3dnow(const CpuFlags& f) { return f.ext_edx & (1u << 31); }
inline bool cpu_has_3dnowext(const CpuFlags& f) { return f.ext_edx & (1u << 30); }
inline bool cpu_has_ssse3(const CpuFlags& f) { return f.std_ecx & (1u << 9); }
// AVX2 and FMA with the AVX register state saved by the system: FMA (ECX
// bit 12), OSXSAVE (27), AVX (28), XCR0 bits 1 and 2, AVX2 (leaf 7 EBX bit 5).
inline bool cpu_has_avx2_fma(const CpuFlags& f)
{
    constexpr unsigned need = (1u << 12) | (1u << 27) | (1u << 28);
    return (f.std_ecx & need) == need && (f.xcr0_low & 6) == 6 && (f.leaf7_ebx & (1u << 5));
}

}  // namespace sonivo
