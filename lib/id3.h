// ID3v2 tags met by the frame parser.
#pragma once

#include <cstdint>

#include "handle.h"

namespace sonivo {

// Called with the word "ID3" plus the major version byte. Consumes the tag
// through the reader: negative = reader error, 0 = not stored (bad header),
// 1 = consumed.
int id3v2_read_tag(Handle* h, uint32_t first_word);

}  // namespace sonivo
