// Test-side builder of ID3v2 tags, byte by byte: frames of version 2, 3 or
// 4 with any flags, extended headers, footers and deliberately broken size
// fields, plus helpers for the payloads of text, comment, user-text, RVA2
// and picture frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonivo::test {

using Bytes = std::vector<uint8_t>;

// The bytes of a text, without terminator.
Bytes bytes_of(const std::string& s);
Bytes cat(std::initializer_list<Bytes> parts);

// A terminator of an ID3v2 encoding (two zero bytes for UTF-16).
Bytes terminator(uint8_t encoding);

// Payloads: the encoding byte first where the frame has one.
Bytes text_payload(uint8_t encoding, const Bytes& text);
Bytes comment_payload(uint8_t encoding, const std::string& lang, const Bytes& description, const Bytes& text);
Bytes extra_payload(uint8_t encoding, const Bytes& description, const Bytes& value);
Bytes rva2_payload(const std::string& identification, uint8_t channel_type, int16_t adjustment);
Bytes picture_payload(uint8_t encoding, const std::string& mime, uint8_t type, const Bytes& description,
                      const Bytes& data);

class TagBuilder {
public:
    explicit TagBuilder(int major = 3, int flags = 0, int revision = 0)
        : major_(major), flags_(flags), revision_(revision)
    {
    }

    // One frame; its size field is written as the version wants unless
    // `size_field` gives the raw bytes (3 for version 2, else 4).
    TagBuilder& frame(const std::string& id, const Bytes& data, uint16_t frame_flags = 0,
                      std::optional<Bytes> size_field = std::nullopt);
    // Bytes put into the tag body as they are (extended header, padding, junk).
    TagBuilder& raw(const Bytes& b);
    TagBuilder& padding(size_t n) { return raw(Bytes(n, 0)); }
    // Replaces the four size bytes of the tag header.
    TagBuilder& size_field(const Bytes& four)
    {
        size_override_ = four;
        return *this;
    }

    const Bytes& body() const { return body_; }
    // Header (10 bytes), body and, with flag 0x10, the 10-byte footer.
    Bytes build() const;

private:
    int major_;
    int flags_;
    int revision_;
    Bytes body_;
    std::optional<Bytes> size_override_;
};

// Four synchsafe bytes of a value below 2^28.
Bytes synchsafe(uint32_t v);

// The bytes with a zero inserted after every 0xff that is followed by a
// byte of 0xe0 or above or by a zero, and after a final 0xff.
Bytes unsynchronise(const Bytes& b);

// Blocks other taggers put around the audio: an APEv2 tag of text items
// (with header and/or footer, the size in both counting items and footer),
// a Lyrics3v2 block of fields (three-letter name, value) ending in its
// six-digit size and "LYRICS200", and a 128-byte ID3v1 tag.
using Items = std::vector<std::pair<std::string, std::string>>;
Bytes ape_tag(const Items& items, bool with_header, bool with_footer = true);
Bytes lyrics3v2_block(const Items& fields);
Bytes id3v1_tag(const std::string& title, const std::string& artist, const std::string& comment = "");

}  // namespace sonivo::test
