// State of the tag units in the handle: the ID3v2 record and its lists
// (released by id3v2_reset), the lists' allocated sizes, and the iTunSMPB
// values and chapter book.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>

#include "tag_extras_state.h"

namespace sonivo {

struct TagStore {
    sonivo_id3v2 id3v2 = {};
    // Allocated elements of the comment, text, extra and picture lists.
    size_t capacity[4] = {};
    // iTunSMPB gapless values (the gapless unit reads them) and the chapter book.
    TagExtras extras;
};

}  // namespace sonivo
