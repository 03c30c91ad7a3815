// The text conversions and the growable string: ID3v2 text in each of its
// four encodings, the public conversion call with any encoding code, the
// ICY check and conversion (UTF-8 or code page 1252), and a sequence of
// string operations compared with a plain model.
//
// Facts checked: converted text is zero-terminated inside its fill; text
// converted from Latin-1, UTF-16 or code page 1252 is valid UTF-8; an ICY
// text that passes the UTF-8 check is copied unchanged; the string
// operations agree with the model.
//
// Input: 1 choice byte, then the text (or the operation sequence).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text.h"

namespace {

using namespace fuzz;

// Strict UTF-8: shortest forms only, no surrogates, at most U+10FFFF.
bool valid_utf8(const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t follow = 0;
        uint32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            follow = 1;
            c = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            follow = 2;
            c = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            follow = 3;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + follow >= n) return false;
        for (size_t k = 1; k <= follow; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            c = c << 6 | (s[i + k] & 0x3f);
        }
        static constexpr uint32_t shortest[4] = {0, 0x80, 0x800, 0x10000};
        if (c < shortest[follow] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
        i += follow + 1;
    }
    return true;
}

// A converted string: empty, or text ending in its terminator.
void check_terminated(const sonivo_string& s)
{
    FUZZ_CHECK(s.fill <= s.size);
    if (s.fill) FUZZ_CHECK(s.data && s.data[s.fill - 1] == 0);
}

void check_utf8_string(const sonivo_string& s)
{
    check_terminated(s);
    if (s.fill) FUZZ_CHECK(valid_utf8(reinterpret_cast<const unsigned char*>(s.data), s.fill - 1));
}

void id3_text(unsigned encoding, std::span<const uint8_t> text)
{
    sonivo_string s;
    sonivo_string_init(&s);
    sonivo::id3_text_to_utf8(&s, encoding, text.data(), text.size(), nullptr);
    // UTF-8 input is copied as it is; the other encodings are converted.
    if (encoding == sonivo::ID3_UTF8)
        check_terminated(s);
    else
        check_utf8_string(s);
    sonivo_string_length(&s, 1);
    sonivo_string_free(&s);
}

void public_conversion(int encoding, std::span<const uint8_t> text)
{
    sonivo_string s;
    sonivo_string_init(&s);
    sonivo_string_set(&s, "old content");
    const int r = sonivo_text_to_utf8(&s, encoding, text.data(), text.size());
    FUZZ_CHECK(r == (s.fill > 0 ? 1 : 0));
    check_terminated(s);
    sonivo_text_encoding_of_id3(encoding);
    sonivo_string_free(&s);
}

void icy_text(std::span<const uint8_t> bytes)
{
    const std::string text(bytes.begin(), bytes.end());  // c_str() stops at the first zero
    const bool is_utf8 = sonivo::icy_text_is_utf8(text.c_str());
    for (bool force : {false, true}) {
        char* converted = sonivo::icy_text_to_utf8(text.c_str(), force);
        FUZZ_CHECK(converted != nullptr);
        const size_t length = std::strlen(converted);
        if (is_utf8 && !force)
            FUZZ_CHECK(std::strcmp(converted, text.c_str()) == 0);
        else
            FUZZ_CHECK(valid_utf8(reinterpret_cast<const unsigned char*>(converted), length));
        std::free(converted);
    }
    std::free(sonivo_icy_to_utf8(text.c_str()));
}

// Operations on one string against a std::string model of its text.
void string_operations(Choices& c)
{
    sonivo_string s, other;
    sonivo_string_init(&s);
    sonivo_string_init(&other);
    std::string model;
    const std::string pool = [&] {
        std::string p;
        for (int i = 0; i < 32; ++i) p.push_back(char(c.byte() | 1));  // no zero bytes
        return p;
    }();
    for (int step = 0; step < 64 && !c.rest().empty(); ++step) {
        const uint8_t op = c.byte(), a = c.byte() % 33, b = c.byte() % 33;
        const size_t count = std::min<size_t>(b, pool.size() - a);
        switch (op % 9) {
        case 0:
            FUZZ_CHECK(sonivo_string_append_part(&s, pool.data(), a, count) == 1);
            model.append(pool, a, count);
            break;
        case 1:
            FUZZ_CHECK(sonivo_string_set_part(&s, pool.data(), a, count) == 1);
            model.assign(pool, a, count);
            break;
        case 2:
            // Appending a piece of the string to itself.
            if (s.fill > 1) {
                const size_t from = a % (s.fill - 1);
                const size_t n = std::min<size_t>(b, s.fill - 1 - from);
                FUZZ_CHECK(sonivo_string_append_part(&s, s.data, from, n) == 1);
                model.append(model, from, n);
            }
            break;
        case 3:
            if (sonivo_string_chomp(&s))
                while (!model.empty() && (model.back() == '\n' || model.back() == '\r')) model.pop_back();
            break;
        case 4:
            FUZZ_CHECK(sonivo_string_copy(&s, &other) == 1);
            FUZZ_CHECK(other.fill == s.fill);
            break;
        case 5: sonivo_string_grow(&s, a); break;
        case 6: {
            // Line ends to chomp later.
            const char* ends[] = {"\n", "\r\n", "\r", ""};
            FUZZ_CHECK(sonivo_string_append(&s, ends[a % 4]) == 1);
            model += ends[a % 4];
            break;
        }
        case 7: sonivo_string_length(&s, a & 1); break;
        case 8:
            // Shrinking cuts the text and keeps it terminated.
            FUZZ_CHECK(sonivo_string_resize(&s, a) == 1);
            if (a == 0)
                model.clear();
            else if (model.size() + 1 > a)
                model.resize(a - 1);
            break;
        }
        check_terminated(s);
        const std::string text = s.fill ? std::string(s.data, s.fill - 1) : std::string();
        FUZZ_CHECK(text == model);
        FUZZ_CHECK(sonivo_string_length(&s, 0) == model.size());
    }
    sonivo_string_free(&s);
    sonivo_string_free(&other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Choices c(data, size);
    const uint8_t choice = c.byte();
    switch (choice % 4) {
    case 0: id3_text((choice >> 2) % 4, c.rest()); break;
    case 1: public_conversion(int(choice >> 2) - 8, c.rest()); break;
    case 2: icy_text(c.rest()); break;
    case 3: string_operations(c); break;
    }
    return 0;
}
