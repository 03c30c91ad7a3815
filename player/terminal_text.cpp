// Conversion of metadata text to what the terminal shows.
#include "terminal_text.h"

#include "settings.h"

#include <new>

namespace player {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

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
    target.clear();
    for (unsigned char byte : source) {
        if (byte < 0x80) target += char(byte);
        else if (!is_continuation(byte)) target += '*';
    }
}

}  // namespace

size_t terminal_text(std::string_view source, std::string& target)
{
    try {
        if (globals.utf8_terminal) {
            target.assign(source);
            return utf8_characters(target);
        }
        fold_to_ascii(source, target);
        return target.size();
    } catch (const std::bad_alloc&) {
        target.clear();  // out of memory: the text is left empty
        return 0;
    }
}

size_t raw_field_text(const char* field, size_t size, std::string& target)
{
    size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    target.assign(field, length);
    if (globals.utf8_terminal)
        for (char& c : target)
            if (static_cast<unsigned char>(c) >= 0x80) c = '*';
    return target.size();
}

}  // namespace player
