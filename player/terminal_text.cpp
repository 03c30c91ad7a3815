// Conversion of metadata text to what the terminal shows.
#include "terminal_text.h"

#include "settings.h"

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

bool is_c0_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool is_c1_byte(unsigned char byte) { return byte >= 0x80 && byte <= 0x9f; }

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

size_t raw_field_text(const char* field, size_t size, std::string& target)
{
    // A full field has no terminating zero, so size bounds the scan.
    size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    target = printable_text(std::string_view(field, length));
    // Replacing bytes one for one keeps the length, so the returned byte count equals the
    // characters shown.
    if (globals.utf8_terminal)
        for (char& c : target)
            if (static_cast<unsigned char>(c) >= 0x80) c = '*';
    return target.size();
}

}  // namespace player
