// Text conversions of metadata to UTF-8 used inside the library (the string
// operations themselves are public, see sonivo.h). Not named strings.h: lib/
// is on the include path and would hide the system header of that name.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>

namespace sonivo {

struct DiagContext;

// ID3v2 text encoding bytes.
enum Id3Encoding : unsigned {
    ID3_LATIN1 = 0,
    ID3_UTF16_BOM = 1,
    ID3_UTF16_BE = 2,
    ID3_UTF8 = 3
};

// Bytes per character (and per terminator) of an ID3v2 encoding 0..3.
constexpr size_t id3_char_width(unsigned encoding)
{
    return encoding == ID3_UTF16_BOM || encoding == ID3_UTF16_BE ? 2 : 1;
}

// Replaces `target` with the UTF-8 form of `size` bytes of ID3v2 text in
// `encoding` (no leading encoding byte). Problems found are said through
// `report` when it is not null.
void id3_text_to_utf8(sonivo_string* target, unsigned encoding, const unsigned char* source, size_t size,
                      const DiagContext* report);

// True when a zero-terminated text passes the UTF-8 check of ICY titles.
bool icy_text_is_utf8(const char* text);

// Newly allocated (malloc) UTF-8 form of a zero-terminated ICY text: a copy
// when it is valid UTF-8 and `force` is false, else read as code page 1252.
// Null when memory runs out.
char* icy_text_to_utf8(const char* text, bool force);

}  // namespace sonivo
