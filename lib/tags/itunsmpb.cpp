// The iTunSMPB comment: the encoder delay, padding and length a music
// store's encoder writes instead of an info frame, as hexadecimal fields.
#include <cctype>

#include "tag_extras.h"

namespace sonivo {

namespace {

// The next field of `text` from `pos` on, spaces skipped; empty at the end.
std::string_view next_field(std::string_view text, size_t& pos)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
}

// A field of at most 16 hex digits.
std::optional<int64_t> hex_value(std::string_view field)
{
    if (field.empty() || field.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : field) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) return std::nullopt;
        v = v << 4 | uint64_t(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
    }
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(v);
}

}  // namespace

std::optional<ItunesGapless> parse_itunsmpb(std::string_view text)
{
    size_t pos = 0;
    std::optional<int64_t> fields[4];
    for (auto& f : fields) {
        f = hex_value(next_field(text, pos));
        if (!f) return std::nullopt;
    }
    return ItunesGapless{*fields[1], *fields[2], *fields[3]};
}

}  // namespace sonivo
