// The equalizer file named by -E: one line per band, band 0 first, with the
// factor for the left channel and optionally the one for the right channel;
// lines starting with "#" are comments.
#pragma once

#include <sonivo/sonivo.h>

namespace player {

// Loads globals.equalizer_file into the decoder's equalizer (without a file
// name the equalizer is reset to flat and off). Returns 0, or -1 when the
// file cannot be opened (the equalizer is then left as it was) or read.
int read_equalizer_file(sonivo_handle* decoder);

}  // namespace player
