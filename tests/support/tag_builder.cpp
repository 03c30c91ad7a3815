/*
 * Assembles tag bytes for tests by joining small byte vectors, with encodings, flags and sizes
 * left to the caller so that malformed tags can be made as well as valid ones. The payload helpers
 * give frame contents, TagBuilder appends them to its body in call order, and build() puts a
 * header in front, sized from the finished body. ID3v2 numbers are written big-endian or
 * synchsafe, the APE blocks little-endian.
 */
#include "tag_builder.h"

#include <algorithm>

namespace sonivo::test {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes terminator(uint8_t encoding) { return Bytes(encoding == 1 || encoding == 2 ? 2 : 1, 0); }

Bytes text_payload(uint8_t encoding, const Bytes& text) { return cat({{encoding}, text}); }

// The language is cut to three characters but not padded, so a shorter one gives a shorter
// payload.
Bytes comment_payload(uint8_t encoding, const std::string& lang, const Bytes& description, const Bytes& text)
{
    return cat({{encoding}, bytes_of(lang.substr(0, 3)), description, terminator(encoding), text});
}

Bytes extra_payload(uint8_t encoding, const Bytes& description, const Bytes& value)
{
    return cat({{encoding}, description, terminator(encoding), value});
}

Bytes rva2_payload(const std::string& identification, uint8_t channel_type, int16_t adjustment)
{
    const uint16_t a = uint16_t(adjustment);
    return cat({bytes_of(identification), {0, channel_type, uint8_t(a >> 8), uint8_t(a & 0xff), 0}});
}

Bytes picture_payload(uint8_t encoding, const std::string& mime, uint8_t type, const Bytes& description,
                      const Bytes& data)
{
    return cat({{encoding}, bytes_of(mime), {0, type}, description, terminator(encoding), data});
}

Bytes synchsafe(uint32_t v)
{
    // Each byte holds seven bits, so 300 (2 * 128 + 44) becomes 00 00 02 2c; bits from 28 up are
    // dropped.
    return {uint8_t((v >> 21) & 0x7f), uint8_t((v >> 14) & 0x7f), uint8_t((v >> 7) & 0x7f), uint8_t(v & 0x7f)};
}

Bytes unsynchronise(const Bytes& b)
{
    Bytes out;
    for (size_t i = 0; i < b.size(); ++i) {
        out.push_back(b[i]);
        // The test looks at the source bytes, not at zeros already added: ff ff becomes ff 00 ff
        // 00, while ff 41 stays as it is.
        if (b[i] == 0xff && (i + 1 == b.size() || b[i + 1] >= 0xe0 || b[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

namespace {

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes ape_header_or_footer(uint32_t size, uint32_t count, uint32_t flags)
{
    return cat({bytes_of("APETAGEX"), le32(2000), le32(size), le32(count), le32(flags), Bytes(8, 0)});
}

std::string decimal(size_t v, int width)
{
    std::string s = std::to_string(v);
    // The minimum keeps the unsigned subtraction from wrapping: 42 at width 5 gives 00042, and a
    // number longer than the width stays whole.
    return std::string(size_t(width) - std::min(size_t(width), s.size()), '0') + s;
}

}  // namespace

Bytes ape_tag(const Items& items, bool with_header, bool with_footer)
{
    Bytes body;
    for (const auto& [key, value] : items)
        body = cat({body, le32(uint32_t(value.size())), le32(0), bytes_of(key), {0}, bytes_of(value)});
    // The footer's 32 bytes count but the header's do not: a 20-byte body with a footer gives 52.
    const uint32_t size = uint32_t(body.size()) + (with_footer ? 32 : 0);
    const uint32_t count = uint32_t(items.size());
    // Bit 31 says that a header exists and bit 30 that the footer is missing; bit 29, added below
    // for the header alone, tells the two blocks apart.
    const uint32_t flags = (with_header ? 0x80000000u : 0) | (with_footer ? 0 : 0x40000000u);
    Bytes out;
    if (with_header) out = ape_header_or_footer(size, count, flags | 0x20000000u);
    out = cat({out, body});
    if (with_footer) out = cat({out, ape_header_or_footer(size, count, flags)});
    return out;
}

Bytes lyrics3v2_block(const Items& fields)
{
    Bytes out = bytes_of("LYRICSBEGIN");
    for (const auto& [name, value] : fields) out = cat({out, bytes_of(name + decimal(value.size(), 5) + value)});
    // The size covers LYRICSBEGIN and the fields but not its own digits or the end mark, so a
    // block without fields ends in 000011LYRICS200.
    return cat({out, bytes_of(decimal(out.size(), 6) + "LYRICS200")});
}

Bytes id3v1_tag(const std::string& title, const std::string& artist, const std::string& comment)
{
    Bytes out = bytes_of("TAG");
    auto field = [&out](const std::string& s, size_t n) {
        // Each field is cut or zero-filled to exactly n bytes, which keeps the tag at 3 + 30 + 30
        // + 30 + 4 + 30 + 1 = 128.
        Bytes f(n, 0);
        std::copy_n(s.begin(), std::min(n, s.size()), f.begin());
        out = cat({out, f});
    };
    field(title, 30);
    field(artist, 30);
    field("", 30);  // album
    field("1999", 4);
    field(comment, 30);
    out.push_back(255);  // no genre
    return out;
}

TagBuilder& TagBuilder::frame(const std::string& id, const Bytes& data, uint16_t frame_flags,
                              std::optional<Bytes> size_field)
{
    body_.insert(body_.end(), id.begin(), id.end());
    const uint32_t n = uint32_t(data.size());
    Bytes size;
    if (size_field) {
        size = *size_field;
    } else if (major_ == 2) {
        size = {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    } else if (major_ == 3) {
        size = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    } else {
        size = synchsafe(n);
    }
    body_.insert(body_.end(), size.begin(), size.end());
    if (major_ > 2) {
        body_.push_back(uint8_t(frame_flags >> 8));
        body_.push_back(uint8_t(frame_flags & 0xff));
    }
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
}

TagBuilder& TagBuilder::raw(const Bytes& b)
{
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
}

Bytes TagBuilder::build() const
{
    // Taken from the body as it is now, so frames may be added in any order with size_field(); the
    // footer is not counted.
    const Bytes size = size_override_ ? *size_override_ : synchsafe(uint32_t(body_.size()));
    Bytes head = cat({bytes_of("ID3"), {uint8_t(major_), uint8_t(revision_), uint8_t(flags_)}, size});
    Bytes out = cat({head, body_});
    // By now out has its own copy of the header, so turning head into 3DI changes the footer
    // alone.
    if (flags_ & 0x10) {
        head[0] = '3';
        head[1] = 'D';
        head[2] = 'I';
        out.insert(out.end(), head.begin(), head.end());
    }
    return out;
}

}  // namespace sonivo::test
