// The VBRI header some encoders put in the first frame instead of an
// info frame: at byte 36 of the frame, "VBRI", version, delay, quality,
// byte count, frame count and a table of contents of frame-group sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonivo {

// Where the header starts in the frame body (after the 4 header bytes).
constexpr size_t vbri_body_offset = 32;

struct VbriHeader {
    unsigned version = 0;
    unsigned delay = 0;
    unsigned quality = 0;
    uint32_t bytes = 0;
    uint32_t frames = 0;
    unsigned frames_per_entry = 0;
    // Byte offset of frame i x frames_per_entry from the first frame after
    // the header frame (one per table entry: the sum of the sizes x scale
    // of the entries before it); empty without a usable table.
    std::vector<int64_t> offsets;
};

// Whether the frame body holds the word "VBRI" at the header's place.
bool has_vbri_header(std::span<const unsigned char> body);

// The header in a frame body; none when the body is too short for its
// fixed fields. A table that does not fit in the body, entries of 0 or more
// than 4 bytes, or 0 frames per entry leave the table empty.
std::optional<VbriHeader> parse_vbri(std::span<const unsigned char> body);

}  // namespace sonivo
