// State of the stream headers beyond the frame counts: the Xing table of
// contents, the VBRI seek table, whether a LAME extension gave gapless
// values (an iTunSMPB comment is used only when none did) and whether the
// length is exact.
#pragma once

#include <cstdint>
#include <vector>

namespace sonivo {

struct InfoExtras {
    unsigned char* xing_toc = nullptr;  // 100 bytes when present (malloc; released by the core)
    // Byte offset from the first audio frame of frame i x frames_per_entry.
    std::vector<int64_t> vbri_offsets;
    int64_t vbri_frames_per_entry = 0;
    bool lame_gapless = false;
    // iTunSMPB values are judged once, on the first audio frame of the stream.
    bool itunes_judged = false;
    // An info frame or iTunSMPB values gave the frame count and gapless data.
    bool info_gapless = false;
};

}  // namespace sonivo
