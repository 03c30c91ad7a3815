// Tag blocks of other formats that taggers and gain tools put into MPEG
// files: APEv2 tags and Lyrics3v2 blocks, before the ID3v1 tag or at the
// end. They hold no audio and are skipped without a word.
//
// Return convention: 1 (block consumed), 0 (no block) or negative (a reader
// error, or more input needed); offsets are values.
#pragma once

#include <cstdint>

#include "diag.h"
#include "rva_state.h"
#include "tag_input.h"

namespace sonivo {

// On a seekable input whose audio (ID3v1 tag excluded) ends at `end`:
// finds the APEv2 and Lyrics3v2 blocks right before `end`, takes the
// ReplayGain values of an APEv2 tag into `rva`, and returns where the
// blocks start (`end` when there are none). The input position is left
// anywhere.
int64_t find_tag_blocks(const TagInput& in, RvaValues& rva, const DiagContext& diag, int64_t end);

// The frame parser met `word` where a header should be. When it begins an
// APEv2 header or footer or a Lyrics3v2 block, consumes the block: 1. When
// it does not: 0, nothing consumed beyond the word. Negative: a reader
// error or more input needed.
int skip_tag_block(const TagInput& in, const DiagContext& diag, uint32_t word);

}  // namespace sonivo
