// The bit reader over the current frame body (most significant bit first).
#pragma once

#include "handle.h"

namespace sonivo {

// Reads n bits, 0 <= n <= 24. Looks at up to three bytes ahead, which the
// frame buffer's slack always provides.
inline unsigned getbits(FrameRecord& fr, int n)
{
    if (n == 0) return 0;
    const unsigned char* p = fr.byte_pointer;
    unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | unsigned(p[2]);
    v = (v << fr.bit_index) & 0xffffffu;
    fr.bit_index += n;
    fr.byte_pointer += fr.bit_index >> 3;
    fr.bit_index &= 7;
    return v >> (24 - n);
}

inline unsigned get1bit(FrameRecord& fr)
{
    unsigned v = (fr.byte_pointer[0] >> (7 - fr.bit_index)) & 1u;
    fr.byte_pointer += (fr.bit_index + 1) >> 3;
    fr.bit_index = (fr.bit_index + 1) & 7;
    return v;
}

// Moves the reader by n bits (negative goes back).
inline void skipbits(FrameRecord& fr, long n)
{
    long pos = fr.bit_index + n;
    fr.byte_pointer += pos >> 3;  // arithmetic shift: floor division
    fr.bit_index = int(pos & 7);
}

// Bits consumed since the given byte position (bit 0 of `start`).
inline long bits_from(const FrameRecord& fr, const unsigned char* start)
{
    return long(fr.byte_pointer - start) * 8 + fr.bit_index;
}

}  // namespace sonivo
