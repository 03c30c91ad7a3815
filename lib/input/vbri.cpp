// VBRI headers: the fixed fields and the table of contents, whose entries
// (1 to 4 bytes, times the scale) are the byte sizes of consecutive groups
// of frames.
#include "vbri.h"

#include <cstring>

namespace sonivo {

namespace {

// Counted from the word "VBRI": the last fixed field is the two bytes at 24, so the table starts
// at 26.
constexpr size_t fixed_fields = 26;
constexpr size_t max_entry_size = 4;

// Big-endian read; n must not exceed 4, or the leading bytes are shifted out of the result.
uint32_t be(const unsigned char* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool has_vbri_header(std::span<const unsigned char> body)
{
    // At least 32 + 26 = 58 bytes, which also covers the fixed-field reads in parse_vbri.
    return body.size() >= vbri_body_offset + fixed_fields &&
           std::memcmp(body.data() + vbri_body_offset, "VBRI", 4) == 0;
}

std::optional<VbriHeader> parse_vbri(std::span<const unsigned char> body)
{
    if (!has_vbri_header(body)) return std::nullopt;
    const std::span<const unsigned char> v = body.subspan(vbri_body_offset);
    const unsigned char* p = v.data();
    VbriHeader h;
    h.version = be(p + 4, 2);
    h.delay = be(p + 6, 2);
    h.quality = be(p + 8, 2);
    h.bytes = be(p + 10, 4);
    h.frames = be(p + 14, 4);
    const size_t entries = be(p + 18, 2);
    const uint32_t scale = be(p + 20, 2);
    const size_t entry_size = be(p + 22, 2);
    h.frames_per_entry = be(p + 24, 2);
    // The subtraction cannot wrap, as has_vbri_header ensured 26 bytes.
    const bool usable = entries > 0 && entry_size >= 1 && entry_size <= max_entry_size && h.frames_per_entry > 0 &&
                        entries * entry_size <= v.size() - fixed_fields;
    if (!usable) return h;
    h.offsets.reserve(entries);
    int64_t offset = 0;
    for (size_t i = 0; i < entries; ++i) {
        // Stored before adding, so sizes 10, 20, 30 with scale 2 give 0, 20, 60.
        h.offsets.push_back(offset);
        // Widened first because the product can need 48 bits.
        offset += int64_t(be(p + fixed_fields + i * entry_size, entry_size)) * scale;
    }
    return h;
}

}  // namespace sonivo
