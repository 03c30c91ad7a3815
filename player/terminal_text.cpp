// Conversion of metadata text to what the terminal shows.
#include "terminal_text.h"

#include "settings.h"

#include <sonivo/sonivo.h>

#include <cstring>
#include <new>

namespace player {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Counts starting bytes, so "é" (0xC3 0xA9) counts as 1.
size_t utf8_characters(std::string_view text)
{
    size_t count = 0;
    for (unsigned char byte : text)
        if (!is_continuation(byte)) ++count;
    return count;
}

// One byte per character: ASCII stays, anything else is shown as "*".
void fold_to_ascii(std::string_view source, std::string& target)
{
    // The target is cleared before the source is read, so the source must not be a view into it.
    target.clear();
    for (unsigned char byte : source) {
        if (byte < 0x80)
            target += char(byte);
        else if (!is_continuation(byte))
            target += '*';
    }
}

// The length of the valid UTF-8 sequence that starts at text[at], or 0 when
// none does. `cut` is set when the text ends inside a sequence whose bytes
// so far are valid and that has at least one continuation byte.
size_t utf8_sequence_length(std::string_view text, size_t at, bool& cut)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if (at + k == text.size()) {
            cut = k > 1;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if (k == 1 ? (byte < low || byte > high) : !is_continuation(byte)) return 0;
    }
    return length;
}

// The bytes of `text` that are valid UTF-8 (all of it, or all but a cut
// last character), or npos when it is not UTF-8.
size_t valid_utf8_prefix(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        bool cut = false;
        const size_t length = utf8_sequence_length(text, at, cut);
        if (cut) return at;
        if (length == 0) return std::string_view::npos;
        at += length;
    }
    return at;
}

void append_latin1_as_utf8(std::string_view text, std::string& target)
{
    for (unsigned char byte : text) {
        if (byte < 0x80) {
            target += char(byte);
        } else {
            target += char(0xc0 | (byte >> 6));
            target += char(0x80 | (byte & 0x3f));
        }
    }
}

bool is_c0_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool is_c1_byte(unsigned char byte) { return byte >= 0x80 && byte <= 0x9f; }

// Length of the well-formed UTF-8 sequence at the start of `text` (shortest
// form, no surrogate, at most U+10FFFF, no C1 control), or 0 for none.
size_t utf8_sequence_length(std::string_view text)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned lowest = 0, highest = 0xbf;  // bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = lead == 0xc2 ? 0xa0 : 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = lead == 0xe0 ? 0xa0 : 0x80;
        highest = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = lead == 0xf0 ? 0x90 : 0x80;
        highest = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < lowest || at(1) > highest) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!is_continuation(at(i))) return 0;
    return length;
}

bool is_clean_utf8(std::string_view text)
{
    while (!text.empty()) {
        const size_t n = utf8_sequence_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::string printable_text(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+009B arrives as 0xC2 0x9B. Both bytes are consumed and give one placeholder; a 0xC2 at
        // the very end has no partner and is copied.
        const bool utf8_c1 = globals.utf8_terminal && byte == 0xc2 && i + 1 < text.size() &&
                             is_c1_byte(static_cast<unsigned char>(text[i + 1]));
        if (utf8_c1) ++i;
        if (is_c0_control(byte) || utf8_c1 || (!globals.utf8_terminal && is_c1_byte(byte)))
            shown += control_placeholder;
        else
            shown += char(byte);
    }
    return shown;
}

size_t terminal_text(std::string_view source, std::string& target)
{
    try {
        if (globals.utf8_terminal) {
            target = printable_text(source);
            return utf8_characters(target);
        }
        fold_to_ascii(source, target);
        // Folding keeps ASCII controls, so they still have to be replaced here.
        target = printable_text(target);
        return target.size();
    } catch (const std::bad_alloc&) {
        target.clear();  // out of memory: the text is left empty
        return 0;
    }
}

std::string utf8_or_latin1(std::string_view bytes)
{
    const size_t valid = valid_utf8_prefix(bytes);
    if (valid != std::string_view::npos) return std::string(bytes.substr(0, valid));
    std::string converted;
    converted.reserve(2 * bytes.size());
    append_latin1_as_utf8(bytes, converted);
    return converted;
}

size_t raw_field_text(const char* field, size_t size, std::string& target)
{
    size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    try {
        return terminal_text(utf8_or_latin1(std::string_view(field, length)), target);
    } catch (const std::bad_alloc&) {
        target.clear();
        return 0;
    }
}

std::string fixed_field_utf8(const char* field, size_t size)
{
    std::string bytes(field, size);
    for (char& c : bytes)
        if (c == 0) c = ' ';
    std::string text = utf8_or_latin1(bytes);
    text.append(size - utf8_characters(text), ' ');
    return text;
}

std::string outside_text_utf8(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (is_clean_utf8(text)) return std::string(text);
    const std::string terminated(text);
    sonivo_string converted;
    sonivo_string_init(&converted);
    std::string result;
    if (sonivo_text_to_utf8(&converted, SONIVO_TEXT_WIN1252, reinterpret_cast<const unsigned char*>(terminated.c_str()),
                            terminated.size() + 1))
        result.assign(converted.data, strnlen(converted.data, converted.fill));
    sonivo_string_free(&converted);
    return result;
}

}  // namespace player
