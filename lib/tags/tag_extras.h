// Parsers of tag contents that other programs write: the iTunSMPB gapless
// comment (itunsmpb unit), the ID3v2 chapter frames CHAP and CTOC (chapters
// unit) and the choice between syncsafe and plain frame sizes in version
// 2.4 tags (frame_sizes unit). Each takes plain bytes or text and returns a
// plain result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tag_extras_state.h"

namespace sonivo {

// The values of an iTunSMPB text (" 00000000 DELAY PADDING TOTAL ...": hex
// fields separated by spaces); none when it has fewer than four fields or
// one of them is not hexadecimal.
std::optional<ItunesGapless> parse_itunsmpb(std::string_view text);

// A CHAP or CTOC frame body of a tag of version `major` (3 or 4); none when
// it is too short or its element identifier is not terminated.
std::optional<ChapterFrame> parse_chapter_frame(std::span<const unsigned char> body, unsigned major);
std::optional<TocFrame> parse_toc_frame(std::span<const unsigned char> body, unsigned major);

// Whether a frame whose data ends at `next` lands where the next frame (an
// identifier of four valid characters), the padding (zeros to the end, after
// a data byte that is not zero) or the end of the tag body `tag` begins.
bool lands_on_frame(std::span<const unsigned char> tag, uint64_t next);

// How to read the size of the version 2.4 frame whose header starts at `pos`.
enum class SizeReading {
    syncsafe,  // valid and lands on a frame (or nothing else does)
    plain      // a plain 32-bit size lands on a frame, the syncsafe one does not
};
SizeReading choose_v24_size(std::span<const unsigned char> tag, size_t pos);

// Rebuilds the public records of the book after a change.
void chapter_book_link(ChapterBook& book);

}  // namespace sonivo
