// State of the stream headers beyond the Xing/Info frame: the VBRI seek
// table and whether a LAME extension gave gapless values (an iTunSMPB
// comment is used only when none did).
#pragma once

#include <cstdint>
#include <vector>

namespace sonivo {

struct InfoExtras {
    // Byte offset from the first audio frame of frame i x frames_per_entry.
    std::vector<int64_t> vbri_offsets;
    int64_t vbri_frames_per_entry = 0;
    bool lame_gapless = false;
    // iTunSMPB values are judged once, on the first audio frame of the stream.
    bool itunes_judged = false;
};

}  // namespace sonivo
