// ID3 tags: the ID3v2 parser met by the frame parser, the stored records
// and their release when a stream ends.
//
// Return convention: the tag reader returns 1 (consumed), 0 (not stored: a bad
// header) or negative (a reader error, or more input needed); the rest return
// nothing or a value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag.h"
#include "id3_state.h"
#include "rva_state.h"
#include "tag_input.h"

namespace sonivo {

// What the ID3v2 parser fills and how: the stored tags, the stream's RVA
// values, the parameters' flags (SONIVO_RAW_ID3_TEXT, SONIVO_KEEP_PICTURES,
// SONIVO_DROP_ID3V2) and where its messages go.
struct Id3Target {
    TagStore& tags;
    RvaValues& rva;
    long flags;
    DiagContext diag;
};

// Called with the word "ID3" plus the major version byte. Consumes the tag
// from `in`: negative = reader error, 0 = not stored (bad header), 1 =
// consumed. For fed input, `held` is the count of bytes the input holds
// after the word: a tag that has not wholly arrived gives "need more"
// before anything is stored (the caller rewinds the input as for a short
// read); -1 for input that is not fed.
int id3v2_read_tag(const TagInput& in, const Id3Target& t, uint32_t first_word, int64_t held = -1);

// Frees every stored ID3v2 entry and empties the record and the chapter book.
void id3v2_reset(TagStore& tags);

// Points the record's title/artist/album/year/genre/comment shortcuts at
// the stored entries.
void id3v2_link_fields(sonivo_id3v2& v2);

// A ReplayGain value named as in a tag ("replaygain_track_gain", ...,
// case ignored; other names are ignored) becomes the RVA value of its kind
// unless a more trusted source gave one.
void replaygain_value(RvaValues& rva, const DiagContext& diag, const char* name, const char* value);

// The position just after a terminator of `encoding` (0..3) found at a
// position aligned to the character width, less than `limit` bytes from
// `start`; null when there is none or nothing follows it.
const unsigned char* id3_find_terminator(const unsigned char* start, unsigned encoding, size_t limit);

// Whether a gain in dB or a peak factor read from the stream is usable:
// finite, gains within rva_min_gain..rva_max_gain, peaks above 0. The first
// unusable value of a stream is reported (`text` as found, from `source`;
// `rva.warned` keeps that it was).
constexpr double rva_min_gain = -60.0;
constexpr double rva_max_gain = 30.0;
bool rva_value_usable(RvaValues& rva, const DiagContext& diag, double value, bool peak, const char* text,
                      const char* source);

}  // namespace sonivo
