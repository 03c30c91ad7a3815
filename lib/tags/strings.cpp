// The growable byte string and the conversions of metadata text (ID3v2
// encodings, ICY titles) to UTF-8.
#include "text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag.h"

namespace sonivo {

namespace {

// The ID3 conversion reports its problems as part of the tag unit.
constexpr const char* id3_unit = "id3.cpp";

// Reallocates to exactly `n` bytes; 0 frees the buffer and counts as success. When realloc fails,
// the old buffer, size and fill stay as they were, so a caller can report the failure without
// losing the text. Growing leaves `fill` alone, and the added bytes are uninitialised.
bool resize_string(sonivo_string* s, size_t n)
{
    if (n == 0) {
        std::free(s->data);
        s->data = nullptr;
        s->size = 0;
        s->fill = 0;
        return true;
    }
    if (n == s->size) return true;
    char* grown = static_cast<char*>(std::realloc(s->data, n));
    if (!grown) return false;
    s->data = grown;
    s->size = n;
    // Shrinking below the content cuts it and keeps it terminated.
    if (s->fill > n) {
        // `fill` counts the terminator: a fill of 10 cut to 4 bytes leaves three text bytes and
        // the zero.
        s->fill = n;
        s->data[n - 1] = 0;
    }
    return true;
}

// Appends one code point (at most U+10FFFF) as UTF-8; returns its byte count.
// With `out` null only the count is returned.
size_t put_utf8(unsigned char* out, uint32_t c)
{
    if (c < 0x80) {
        if (out) out[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        if (out) {
            out[0] = (unsigned char)(0xc0 + (c >> 6));
            out[1] = (unsigned char)(0x80 + (c & 0x3f));
        }
        return 2;
    }
    if (c < 0x10000) {
        if (out) {
            // The lead byte takes the top bits and each following byte takes six more: U+20AC
            // gives 0xe0 + 2, 0x80 + 0x02 and 0x80 + 0x2c, that is e2 82 ac.
            out[0] = (unsigned char)(0xe0 + (c >> 12));
            out[1] = (unsigned char)(0x80 + ((c >> 6) & 0x3f));
            out[2] = (unsigned char)(0x80 + (c & 0x3f));
        }
        return 3;
    }
    if (out) {
        out[0] = (unsigned char)(0xf0 + (c >> 18));
        out[1] = (unsigned char)(0x80 + ((c >> 12) & 0x3f));
        out[2] = (unsigned char)(0x80 + ((c >> 6) & 0x3f));
        out[3] = (unsigned char)(0x80 + (c & 0x3f));
    }
    return 4;
}

// Gives the target room for `length` text bytes plus the terminator; on
// failure the target is freed.
unsigned char* prepare_target(sonivo_string* target, size_t length)
{
    if (!resize_string(target, length + 1)) {
        resize_string(target, 0);
        return nullptr;
    }
    // The fill is set before the text exists, so the caller must write exactly `length` bytes; the
    // terminator is already in place behind them.
    target->fill = length + 1;
    target->data[length] = 0;
    return reinterpret_cast<unsigned char*>(target->data);
}

void latin1_to_utf8(sonivo_string* target, const unsigned char* src, size_t size)
{
    size_t high = 0;
    // A byte from 0x80 up takes two bytes in UTF-8 and the others one, so the output length is the
    // size plus the count of set top bits. For example, e9 becomes c3 a9.
    for (size_t i = 0; i < size; ++i) high += src[i] >> 7;
    unsigned char* out = prepare_target(target, size + high);
    if (!out) return;
    for (size_t i = 0; i < size; ++i) out += put_utf8(out, src[i]);
}

void utf8_copy(sonivo_string* target, const unsigned char* src, size_t size)
{
    unsigned char* out = prepare_target(target, size);
    if (out && size) std::memcpy(out, src, size);
}

bool is_high_surrogate(unsigned u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(unsigned u) { return u >= 0xdc00 && u <= 0xdfff; }

// Walks UTF-16 units and returns the UTF-8 length; writes to `out` when it
// is not null. Stops at the first invalid surrogate (reported when `report`
// is given).
size_t utf16_walk(const unsigned char* src, size_t size, bool little_endian, unsigned char* out,
                  const DiagContext* report)
{
    // Offsets of the high and low byte within a unit; `unit_at` needs both bytes of the unit to
    // lie inside the input.
    const int hi = little_endian ? 1 : 0;
    const int lo = 1 - hi;
    auto unit_at = [&](size_t i) { return unsigned(src[i + hi]) << 8 | src[i + lo]; };
    size_t length = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const unsigned u = unit_at(i);
        uint32_t c = u;
        // The bound i + 3 < size makes sure that the second unit is complete before it is read. A
        // high surrogate at the very end therefore falls through to the invalid case.
        if (is_high_surrogate(u) && i + 3 < size && is_low_surrogate(unit_at(i + 2))) {
            // Each half carries ten bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600. The extra step of 2 skips the low half, and the loop adds its own.
            c = 0x10000 + ((u & 0x3ff) << 10) + (unit_at(i + 2) & 0x3ff);
            i += 2;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            if (report)
                SV_ERROR_AS(report, id3_unit, "Invalid UTF16 surrogate pair at %li (0x%04lx).\n", long(i),
                            (unsigned long)u);
            // The text before the bad unit is kept, since the length so far is returned.
            break;
        }
        const size_t n = put_utf8(out ? out + length : nullptr, c);
        length += n;
    }
    return length;
}

void utf16_to_utf8(sonivo_string* target, const unsigned char* src, size_t size, const DiagContext* report)
{
    // Byte-order marks may repeat; the last one decides. No mark: big-endian.
    bool little_endian = false;
    while (size >= 2 && ((src[0] == 0xff && src[1] == 0xfe) || (src[0] == 0xfe && src[1] == 0xff))) {
        little_endian = src[0] == 0xff;
        src += 2;
        size -= 2;
    }
    // The first walk only measures and reports, the second writes. Both must take the same path
    // over the same input, because the buffer has exactly the measured length; the second gets no
    // `report`, so a problem is printed once.
    const size_t length = utf16_walk(src, size, little_endian, nullptr, report);
    unsigned char* out = prepare_target(target, length);
    if (out) utf16_walk(src, size, little_endian, out, nullptr);
}

// Code page 1252 for the bytes 0x80..0x9f; 0xfffd marks the five bytes the
// code page leaves undefined. Bytes from 0xa0 equal their Latin-1 code.
constexpr uint16_t cp1252_high[32] = {
    0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd, 0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178,
};

// 0x80 looks up entry 0 and gives U+20AC, while 0x41 and 0xe9 pass through unchanged.
uint32_t cp1252_code_point(unsigned char b) { return b >= 0x80 && b < 0xa0 ? cp1252_high[b - 0x80] : b; }

bool is_continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

}  // namespace

void id3_text_to_utf8(sonivo_string* target, unsigned encoding, const unsigned char* source, size_t size,
                      const DiagContext* report)
{
    // An unknown encoding leaves the target freed and empty, which callers can tell from converted
    // empty text: that has a fill of 1.
    if (encoding > ID3_UTF8) {
        if (report) SV_ERROR_AS(report, id3_unit, "Unknown text encoding %u, I take no chances, sorry!\n", encoding);
        resize_string(target, 0);
        return;
    }
    const size_t width = id3_char_width(encoding);
    // Big-endian text is left out because a leading zero there is normally the high byte of a
    // character: 00 41 is "A".
    if (encoding != ID3_UTF16_BE) {
        while (size > width && source[0] == 0) {
            ++source;
            --size;
        }
    }
    if (size % width) {
        if (report)
            SV_WARNING_AS(report, id3_unit,
                          "Weird tag size %d for encoding %u - I will probably trim too early or something but I "
                          "think the MP3 is broken.\n",
                          int(size), encoding);
        // Drops the incomplete last character, so 5 bytes at a width of 2 become 4.
        size -= size % width;
    }
    switch (encoding) {
    case ID3_LATIN1: latin1_to_utf8(target, source, size); break;
    case ID3_UTF8: utf8_copy(target, source, size); break;
    default: utf16_to_utf8(target, source, size, report); break;
    }
}

bool icy_text_is_utf8(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char b = *p++;
        if (b < 0x80) continue;
        // Continuation bytes cannot start a character, and c0 and c1 could only start overlong
        // forms of ASCII.
        if (b < 0xc2 || b > 0xfd) return false;
        // c2 80 to c2 9f would be control codes U+0080 to U+009F, so such text is not taken for
        // UTF-8. A terminator right after c2 ends here too.
        if (b == 0xc2 && *p < 0xa0) return false;
        // ef bf be and ef bf bf encode the noncharacters U+FFFE and U+FFFF. Reading p[1] stays
        // within the string because p[0] was just found to be nonzero.
        if (b == 0xef && p[0] == 0xbf && p[1] > 0xbd) return false;
        const int follow = b < 0xe0 ? 1 : b < 0xf0 ? 2 : b < 0xf8 ? 3 : b < 0xfc ? 4 : 5;
        // A zero byte is no continuation byte, so this never passes the end.
        for (int k = 0; k < follow; ++k, ++p)
            if (!is_continuation(*p)) return false;
    }
    return true;
}

// Returns a malloc'd string that the caller frees, or null when memory runs out. Text that already
// passes as UTF-8 is copied unchanged unless `force` is set, which treats the bytes as code page
// 1252 in any case.
char* icy_text_to_utf8(const char* text, bool force)
{
    const size_t length = std::strlen(text);
    if (!force && icy_text_is_utf8(text)) {
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy) std::memcpy(copy, text, length + 1);
        return copy;
    }
    // Code page 1252 maps to code points below 0x10000, so three bytes per input byte, terminator
    // included, are enough.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(3 * (length + 1)));
    if (!out) return nullptr;
    size_t used = 0;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(text);
    // Running to i == length converts the terminator as well: code point 0 is written as a single
    // zero byte.
    for (size_t i = 0; i <= length; ++i) used += put_utf8(out + used, cp1252_code_point(src[i]));
    char* exact = static_cast<char*>(std::realloc(out, used));
    // If shrinking fails, the larger block is still valid and is returned instead.
    return exact ? exact : reinterpret_cast<char*>(out);
}

}  // namespace sonivo

using namespace sonivo;

extern "C" {

// Sets the fields without freeing anything, so it is meant for a new struct; a string that holds
// data would lose its buffer.
void sonivo_string_init(sonivo_string* s)
{
    if (!s) return;
    s->data = nullptr;
    s->size = 0;
    s->fill = 0;
}

void sonivo_string_free(sonivo_string* s)
{
    if (!s) return;
    std::free(s->data);
    sonivo_string_init(s);
}

int sonivo_string_resize(sonivo_string* s, size_t new_size)
{
    if (!s) return 0;
    return resize_string(s, new_size) ? 1 : 0;
}

// Never shrinks: a buffer that is already large enough is left alone.
int sonivo_string_grow(sonivo_string* s, size_t new_size)
{
    if (!s) return 0;
    if (s->size >= new_size) return 1;
    return sonivo_string_resize(s, new_size);
}

// Copies `fill` bytes, terminator included, and sizes the target to just that. A null or empty
// source empties the target. Returns -1 for a null target and 0 when memory runs out, with the
// target's old text kept.
int sonivo_string_copy(const sonivo_string* from, sonivo_string* to)
{
    if (!to) return -1;
    if (from == to) return 1;
    const size_t fill = from ? from->fill : 0;
    if (!resize_string(to, fill)) return 0;
    if (fill) std::memcpy(to->data, from->data, fill);
    to->fill = fill;
    return 1;
}

int sonivo_string_append_part(sonivo_string* s, const char* source, size_t from, size_t count)
{
    if (!s || (!source && count)) return 0;
    const char* bytes = source ? source + from : nullptr;
    // The source may lie inside the string itself; find it again after a
    // reallocation.
    const bool inside = bytes && s->data && bytes >= s->data && bytes < s->data + s->size;
    const size_t inside_offset = inside ? size_t(bytes - s->data) : 0;
    size_t start = 0;
    if (s->fill > 0) {
        // Keeps the sum below from wrapping round to a small size.
        if (count > SIZE_MAX - s->fill) return 0;
        if (s->size < s->fill + count && !resize_string(s, s->fill + count)) return 0;
        // New text starts on the old terminator: "ab" has fill 3, so appending "cde" needs 3 + 3 =
        // 6 bytes, writes from offset 2 and ends with fill 6.
        start = s->fill - 1;
    } else {
        if (count == SIZE_MAX) return 0;
        if (!sonivo_string_grow(s, count + 1)) return 0;
    }
    if (inside) bytes = s->data + inside_offset;
    // memmove, because a source inside the string may overlap the place written to.
    if (count) std::memmove(s->data + start, bytes, count);
    s->fill = start + count + 1;
    s->data[s->fill - 1] = 0;
    return 1;
}

int sonivo_string_append(sonivo_string* s, const char* text)
{
    if (!text) return 0;
    return sonivo_string_append_part(s, text, 0, std::strlen(text));
}

int sonivo_string_set_part(sonivo_string* s, const char* source, size_t from, size_t count)
{
    if (!s) return 0;
    // Only the fill is dropped; the buffer stays, so it can be reused and a source inside it
    // remains readable. If the append fails, the string stays empty.
    s->fill = 0;
    return sonivo_string_append_part(s, source, from, count);
}

int sonivo_string_set(sonivo_string* s, const char* text)
{
    if (!s) return 0;
    s->fill = 0;
    return sonivo_string_append(s, text);
}

size_t sonivo_string_length(const sonivo_string* s, int utf8)
{
    if (!s || s->fill < 2 || s->data[0] == 0) return 0;
    // Index of the last byte before the terminator. Zeros at the end do not count: "ab" followed
    // by two zeros has fill 4, and `last` moves from 2 to 1, giving 2 bytes.
    size_t last = s->fill - 2;
    while (last > 0 && s->data[last] == 0) --last;
    const size_t bytes = last + 1;
    if (!utf8) return bytes;
    size_t characters = 0;
    for (size_t i = 0; i < bytes; ++i)
        if (!is_continuation((unsigned char)s->data[i])) ++characters;
    return characters;
}

int sonivo_string_chomp(sonivo_string* s)
{
    if (!s || s->fill == 0) return 0;
    // Forces a terminator into the last filled byte, whatever it held, before line ends and zeros
    // are trimmed: "hi\r\n" goes from fill 5 to fill 3.
    s->data[s->fill - 1] = 0;
    size_t keep = s->fill - 1;  // bytes before the terminator still to look at
    while (keep > 0) {
        const char c = s->data[keep - 1];
        if (c != 0 && c != '\n' && c != '\r') break;
        s->data[--keep] = 0;
    }
    s->fill = keep + 1;
    return 1;
}

char* sonivo_icy_to_utf8(const char* text)
{
    if (!text) return nullptr;
    return icy_text_to_utf8(text, false);
}

// Returns 1 when the target holds a result, even an empty text, and 0 when the conversion gave
// none. Problems are not printed, since no `report` is passed on.
int sonivo_text_to_utf8(sonivo_string* target, int encoding, const unsigned char* source, size_t size)
{
    if (!target) return 0;
    if (!source) size = 0;
    switch (encoding) {
    case SONIVO_TEXT_UTF8: id3_text_to_utf8(target, ID3_UTF8, source, size, nullptr); break;
    case SONIVO_TEXT_LATIN1: id3_text_to_utf8(target, ID3_LATIN1, source, size, nullptr); break;
    case SONIVO_TEXT_UTF16:
    case SONIVO_TEXT_UTF16_BOM: id3_text_to_utf8(target, ID3_UTF16_BOM, source, size, nullptr); break;
    case SONIVO_TEXT_UTF16_BE: id3_text_to_utf8(target, ID3_UTF16_BE, source, size, nullptr); break;
    case SONIVO_TEXT_ICY:
    case SONIVO_TEXT_WIN1252: {
        sonivo_string_free(target);
        // The converter finds the length with strlen, so the source must end in a zero within
        // `size`; otherwise the target stays empty and the result is 0. Text after an earlier zero
        // is not converted.
        if (size == 0 || source[size - 1] != 0) break;
        char* converted = icy_text_to_utf8(reinterpret_cast<const char*>(source), encoding == SONIVO_TEXT_WIN1252);
        if (!converted) break;
        sonivo_string_set(target, converted);
        std::free(converted);
        break;
    }
    default: sonivo_string_free(target); break;
    }
    return target->fill > 0 ? 1 : 0;
}

int sonivo_text_encoding_of_id3(int id3_encoding)
{
    switch (id3_encoding) {
    case ID3_LATIN1: return SONIVO_TEXT_LATIN1;
    case ID3_UTF16_BOM: return SONIVO_TEXT_UTF16_BOM;
    case ID3_UTF16_BE: return SONIVO_TEXT_UTF16_BE;
    case ID3_UTF8: return SONIVO_TEXT_UTF8;
    default: return SONIVO_TEXT_UNKNOWN;
    }
}

}  // extern "C"
