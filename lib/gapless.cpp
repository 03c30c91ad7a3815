// Gapless trimming of encoder delay and padding. Until info frames are read
// no stream announces delay or padding, so nothing is cut.
#include "handle.h"
#include "internal.h"

namespace sonivo {

void info_frame_read(Handle*, const unsigned char*) {}

void gapless_frame_offsets(Handle*) {}

void gapless_apply_cuts(Handle*) {}

}  // namespace sonivo
