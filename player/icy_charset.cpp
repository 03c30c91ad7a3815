// ICY text conversion through the C library's iconv, opened once at
// start-up and reset before each text.
#include "icy_charset.h"

#include "settings.h"
#include "terminal_text.h"

#include <iconv.h>

#include <cerrno>

namespace player {

namespace {

iconv_t converter = reinterpret_cast<iconv_t>(-1);

bool converter_ready() { return converter != reinterpret_cast<iconv_t>(-1); }

// The whole text through the converter; bytes it cannot take become U+FFFD.
std::string convert(std::string_view text)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char piece[1024];
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    while (in_left > 0) {
        char* to = piece;
        size_t to_left = sizeof piece;
        const size_t r = iconv(converter, &in, &in_left, &to, &to_left);
        out.append(piece, size_t(to - piece));
        if (r != size_t(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut by the end): one byte is replaced.
        out += "\xEF\xBF\xBD";
        ++in;
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    char* to = piece;
    size_t to_left = sizeof piece;
    iconv(converter, nullptr, nullptr, &to, &to_left);
    out.append(piece, size_t(to - piece));
    return out;
}

}  // namespace

bool icy_charset_open()
{
    if (converter_ready()) iconv_close(converter);
    converter = reinterpret_cast<iconv_t>(-1);
    if (settings.icy_charset.empty()) return true;
    converter = iconv_open("UTF-8", settings.icy_charset.c_str());
    return converter_ready();
}

std::string icy_text_utf8(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    const std::string as_utf8 = outside_text_utf8(text);
    // Unchanged means it was clean UTF-8 already.
    if (!converter_ready() || as_utf8 == text) return as_utf8;
    return convert(text);
}

}  // namespace player
