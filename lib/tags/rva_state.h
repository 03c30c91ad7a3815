// The RVA values of a stream, filled by the tag parsers and the info frame
// reader, read by the volume unit: per kind (0 track, 1 album) the trust
// level of the source (-1 none), the gain in dB and the peak factor (0
// unknown).
#pragma once

namespace sonivo {

struct RvaValues {
    int level[2] = {-1, -1};
    float gain[2] = {};
    float peak[2] = {};
    // Whether a gain or peak out of range was reported for this stream.
    bool warned = false;
};

}  // namespace sonivo
