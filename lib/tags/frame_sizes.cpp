// Frame sizes of version 2.4 tags: syncsafe as the version wants, or the
// plain 32-bit numbers some taggers write. The reading that lands on the
// next frame, the padding or the tag's end is the one to use.
#include <algorithm>

#include "tag_bytes.h"
#include "tag_extras.h"

namespace sonivo {

namespace {

using Span = std::span<const unsigned char>;

constexpr size_t frame_header_size = 10;

}  // namespace

bool lands_on_frame(Span tag, uint64_t next)
{
    if (next > tag.size()) return false;
    if (next == tag.size()) return true;
    const Span rest = tag.subspan(size_t(next));
    if (rest.size() >= frame_header_size && std::all_of(rest.begin(), rest.begin() + 4, valid_id_char)) return true;
    // Padding counts when it starts right there: a frame whose data ran on
    // into the zeros would end on a zero byte.
    return next > 0 && tag[size_t(next) - 1] != 0 &&
           std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return c == 0; });
}

SizeReading choose_v24_size(Span tag, size_t pos)
{
    if (pos + frame_header_size > tag.size()) return SizeReading::syncsafe;
    const unsigned char* field = tag.data() + pos + 4;
    const uint64_t data_start = pos + frame_header_size;
    if (is_syncsafe(field) && lands_on_frame(tag, data_start + syncsafe_value(field))) return SizeReading::syncsafe;
    if (lands_on_frame(tag, data_start + be32(field))) return SizeReading::plain;
    return SizeReading::syncsafe;
}

}  // namespace sonivo
