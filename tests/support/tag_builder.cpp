#include "tag_builder.h"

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
    return {uint8_t((v >> 21) & 0x7f), uint8_t((v >> 14) & 0x7f), uint8_t((v >> 7) & 0x7f), uint8_t(v & 0x7f)};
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
    const Bytes size = size_override_ ? *size_override_ : synchsafe(uint32_t(body_.size()));
    Bytes head = cat({bytes_of("ID3"), {uint8_t(major_), uint8_t(revision_), uint8_t(flags_)}, size});
    Bytes out = cat({head, body_});
    if (flags_ & 0x10) {
        head[0] = '3';
        head[1] = 'D';
        head[2] = 'I';
        out.insert(out.end(), head.begin(), head.end());
    }
    return out;
}

}  // namespace sonivo::test
