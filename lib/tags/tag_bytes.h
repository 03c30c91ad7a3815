// The number forms of ID3v2 headers: big-endian words, syncsafe sizes
// (seven bits a byte) and the characters of a frame ID.
#pragma once

#include <cstdint>

namespace sonivo {

inline uint32_t big_endian(const unsigned char* b, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}
inline uint32_t be32(const unsigned char* b) { return big_endian(b, 4); }

inline bool is_syncsafe(const unsigned char* b) { return ((b[0] | b[1] | b[2] | b[3]) & 0x80) == 0; }
inline uint32_t syncsafe_value(const unsigned char* b)
{
    return uint32_t(b[0]) << 21 | uint32_t(b[1]) << 14 | uint32_t(b[2]) << 7 | uint32_t(b[3]);
}

inline bool valid_id_char(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace sonivo
