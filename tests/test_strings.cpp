// The growable string and the text conversions to UTF-8. The conversions are
// checked against a table of hand-made byte sequences and, for whole ranges
// of input, against the C library's own converter (iconv) as an independent
// reference.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "diag.h"
#include "text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ties init and free to scope, so a failed ASSERT that returns early from a test still releases
// the string.
struct StringGuard {
    sonivo_string s;
    StringGuard() { sonivo_string_init(&s); }
    ~StringGuard() { sonivo_string_free(&s); }
    // The fill count includes the terminator, so "abc" has fill 4 and gives 3 characters here. A
    // string without storage has fill 0, where subtracting one would wrap to a huge length, hence
    // the test first.
    std::string text() const { return s.fill ? std::string(s.data, s.fill - 1) : std::string(); }
    Bytes bytes() const { return s.fill ? Bytes(s.data, s.data + s.fill - 1) : Bytes(); }
};

// Converts with the C library (the independent reference); false when it
// rejects the input.
bool iconv_convert(const char* from, const Bytes& in, Bytes& out)
{
    iconv_t cd = iconv_open("UTF-8", from);
    // iconv_open reports failure as -1 cast to its handle type, not as null.
    if (cd == (iconv_t)-1) return false;
    // iconv wants a pointer to non-const input, hence the copy.
    std::vector<char> src(in.begin(), in.end());
    // Four output bytes per input byte is more than these encodings need: the euro sign, one byte
    // in code page 1252, becomes three. The extra 16 keep the buffer non-empty for empty input.
    std::vector<char> dst(in.size() * 4 + 16);
    char* ip = src.data();
    char* op = dst.data();
    size_t il = src.size(), ol = dst.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == size_t(-1)) return false;
    // iconv moves op past the last byte it wrote, so the range up to op is exactly the converted
    // text.
    out.assign(dst.data(), op);
    return true;
}

TEST(StringOps, AppendSetAndFill)
{
    StringGuard g;
    ASSERT_EQ(sonivo_string_set(&g.s, "a"), 1);
    EXPECT_EQ(g.s.fill, 2u);
    ASSERT_EQ(sonivo_string_append(&g.s, "bc"), 1);
    EXPECT_EQ(g.text(), "abc");
    EXPECT_EQ(g.s.fill, 4u);
    EXPECT_EQ(g.s.data[3], 0);

    // Offset 1 and length 3 pick "yzz" out of "xyzzy", and the earlier "abc" is replaced.
    ASSERT_EQ(sonivo_string_set_part(&g.s, "xyzzy", 1, 3), 1);
    EXPECT_EQ(g.text(), "yzz");

    // An empty text still stores its terminator, giving fill 1; fill 0 is kept for a string that
    // holds nothing at all.
    ASSERT_EQ(sonivo_string_set(&g.s, ""), 1);
    EXPECT_EQ(g.s.fill, 1u);
    EXPECT_EQ(g.s.data[0], 0);

    // Appending a piece of the string to itself survives the reallocation.
    sonivo_string_set(&g.s, "abcdefgh");
    // The source pointer lies in the very buffer that has to grow, so it would dangle once the
    // data moved. Offset 2 and length 6 repeat "cdefgh".
    ASSERT_EQ(sonivo_string_append_part(&g.s, g.s.data, 2, 6), 1);
    EXPECT_EQ(g.text(), "abcdefghcdefgh");

    // Overflowing sizes fail and leave the string alone.
    EXPECT_EQ(sonivo_string_append_part(&g.s, "x", 0, SIZE_MAX), 0);
    // Added without a check, the present fill of 15 plus SIZE_MAX wraps to 14, which would look
    // like a size that already fits.
    EXPECT_EQ(g.text(), "abcdefghcdefgh");
}

TEST(StringOps, CopyResizeAndFree)
{
    StringGuard a, b;
    sonivo_string_set(&a.s, "hello");
    ASSERT_EQ(sonivo_string_copy(&a.s, &b.s), 1);
    EXPECT_EQ(b.text(), "hello");
    // The copy needs a buffer of its own, since each guard frees its string separately.
    EXPECT_NE(a.s.data, b.s.data);
    // A missing target gives -1, distinct from the 0 that other calls here return on failure.
    EXPECT_EQ(sonivo_string_copy(&a.s, nullptr), -1);
    // No source counts as empty: the target is released.
    ASSERT_EQ(sonivo_string_copy(nullptr, &b.s), 1);
    EXPECT_EQ(b.s.fill, 0u);
    EXPECT_EQ(b.s.data, nullptr);

    // Growing never shrinks; shrinking below the content cuts it and keeps
    // the terminator.
    ASSERT_EQ(sonivo_string_grow(&a.s, 2), 1);
    // Six bytes are "hello" and its terminator; the request for 2 leaves them as they are.
    EXPECT_EQ(a.s.size, 6u);
    // The size counts the terminator too, so 3 bytes leave room for just "he".
    ASSERT_EQ(sonivo_string_resize(&a.s, 3), 1);
    EXPECT_EQ(a.s.fill, 3u);
    EXPECT_STREQ(a.s.data, "he");
    // Size 0 releases the storage instead of keeping an empty text, so data becomes null.
    ASSERT_EQ(sonivo_string_resize(&a.s, 0), 1);
    EXPECT_EQ(a.s.data, nullptr);
    EXPECT_EQ(a.s.fill, 0u);
}

TEST(StringOps, Length)
{
    struct Case {
        Bytes content;  // the `fill` bytes
        int utf8;
        size_t expected;
    };
    // With the utf8 flag off the length is in bytes, with it on in characters: 43 61 66 c3 a9
    // counts as 5 or 4, as c3 a9 is one character. Zeros at the end are not counted, however many
    // there are.
    const Case cases[] = {
        {{}, 0, 0},
        {{0}, 0, 0},
        {{0x61, 0x62, 0, 0, 0}, 0, 2},
        {{0x43, 0x61, 0x66, 0xc3, 0xa9, 0}, 0, 5},
        {{0x43, 0x61, 0x66, 0xc3, 0xa9, 0}, 1, 4},
        {{0, 0x61, 0}, 0, 0},  // first byte zero: empty
        {{0x61, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        StringGuard g;
        if (!c.content.empty()) {
            // The bytes are written straight into the buffer and fill is set by hand, because
            // setting the content as a C string would stop at the first zero and lose the padding
            // under test.
            sonivo_string_resize(&g.s, c.content.size());
            std::memcpy(g.s.data, c.content.data(), c.content.size());
            g.s.fill = c.content.size();
        }
        EXPECT_EQ(sonivo_string_length(&g.s, c.utf8), c.expected) << "case of " << c.content.size() << " bytes";
    }
}

TEST(StringOps, Chomp)
{
    struct Case {
        const char* text;
        const char* kept;
        size_t fill;
    };
    // Only line ends at the very end go: the inner \r of "a\rb\n" stays. A text of nothing but
    // line ends shrinks to its terminator, fill 1, and a text without any is still a success.
    const Case cases[] = {
        {"line\r\n", "line", 5},
        {"\n\n", "", 1},
        {"a\rb\n", "a\rb", 4},
        {"plain", "plain", 6},
    };
    for (const Case& c : cases) {
        StringGuard g;
        sonivo_string_set(&g.s, c.text);
        EXPECT_EQ(sonivo_string_chomp(&g.s), 1);
        EXPECT_STREQ(g.s.data, c.kept) << c.text;
        EXPECT_EQ(g.s.fill, c.fill) << c.text;
    }
    // Without content there is no terminator to move, so the call reports 0, unlike the "\n\n"
    // case above.
    StringGuard empty;
    EXPECT_EQ(sonivo_string_chomp(&empty.s), 0);
    EXPECT_EQ(sonivo_string_chomp(nullptr), 0);
}

// One conversion and what it must leave behind. The encoding numbers are those of the rows below:
// 0 Latin-1, 1 UTF-16 with a byte order mark, 2 big-endian UTF-16, 3 UTF-8. The kind is looked at
// only when a diagnostic is expected.
struct Id3Case {
    const char* name;
    unsigned encoding;
    Bytes in;
    Bytes out;               // converted text without terminator
    bool empty_target;       // fill 0 (nothing stored at all)
    const char* diagnostic;  // expected id3 diagnostic line, or null
    const char* kind;
};

TEST(Id3TextConversion, Table)
{
    // A bad surrogate ends the conversion but keeps the text before it, so "lone low after bom"
    // yields "A" and drops the "B". The reported position counts bytes after the byte order mark:
    // that surrogate is at byte 4 of the input and is reported at 2. An unknown encoding stores
    // nothing, while a text that is merely empty still gets its terminator.
    const Id3Case cases[] = {
        {"latin1", 0, {0x41, 0xe9}, {0x41, 0xc3, 0xa9}, false, nullptr, nullptr},
        {"latin1 leading zeros", 0, {0, 0, 0x41}, {0x41}, false, nullptr, nullptr},
        {"latin1 nothing", 0, {}, {}, false, nullptr, nullptr},
        {"utf8 copied unchecked", 3, {0x43, 0xff, 0x61}, {0x43, 0xff, 0x61}, false, nullptr, nullptr},
        {"bom little-endian", 1, {0xff, 0xfe, 0x41, 0, 0x42, 0}, {0x41, 0x42}, false, nullptr, nullptr},
        {"last bom wins", 1, {0xfe, 0xff, 0xff, 0xfe, 0x41, 0}, {0x41}, false, nullptr, nullptr},
        {"no bom is big-endian", 1, {0, 0x41}, {0x41}, false, nullptr, nullptr},
        {"be keeps leading zero", 2, {0, 0x41}, {0x41}, false, nullptr, nullptr},
        {"be two bytes", 2, {0x00, 0xe9}, {0xc3, 0xa9}, false, nullptr, nullptr},
        {"be three bytes", 2, {0xff, 0x01}, {0xef, 0xbc, 0x81}, false, nullptr, nullptr},
        {"surrogate pair", 2, {0xd8, 0x3d, 0xde, 0x00}, {0xf0, 0x9f, 0x98, 0x80}, false, nullptr, nullptr},
        {"le surrogate pair",
         1,
         {0xff, 0xfe, 0x3d, 0xd8, 0x00, 0xde},
         {0xf0, 0x9f, 0x98, 0x80},
         false,
         nullptr,
         nullptr},
        {"high without low",
         2,
         {0xd8, 0x3d, 0x00, 0x41},
         {},
         false,
         "Invalid UTF16 surrogate pair at 0 (0xd83d).",
         "error"},
        {"high at the end",
         2,
         {0x00, 0x41, 0xd8, 0x3d},
         {0x41},
         false,
         "Invalid UTF16 surrogate pair at 2 (0xd83d).",
         "error"},
        {"lone low after bom",
         1,
         {0xfe, 0xff, 0x00, 0x41, 0xdc, 0x00, 0x00, 0x42},
         {0x41},
         false,
         "Invalid UTF16 surrogate pair at 2 (0xdc00).",
         "error"},
        {"odd size trimmed",
         2,
         {0x00, 0x41, 0x00},
         {0x41},
         false,
         "Weird tag size 3 for encoding 2 - I will probably trim too early or something but I think the MP3 is "
         "broken.",
         "warning"},
        {"unknown encoding", 4, {0x41}, {}, true, "Unknown text encoding 4, I take no chances, sorry!", "error"},
    };
    for (const Id3Case& c : cases) {
        StringGuard g;
        // Old content makes sure that each conversion replaces the target, even where the result
        // is empty.
        sonivo_string_set(&g.s, "old content");
        testing::internal::CaptureStderr();
        const sonivo::DiagContext to_stderr{};
        sonivo::id3_text_to_utf8(&g.s, c.encoding, c.in.data(), c.in.size(), &to_stderr);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.empty_target) {
            EXPECT_EQ(g.s.fill, 0u) << c.name;
        } else {
            // This has to be an ASSERT: with fill 0, the index fill - 1 below would wrap far
            // outside the buffer.
            ASSERT_EQ(g.s.fill, c.out.size() + 1) << c.name;
            EXPECT_EQ(g.bytes(), c.out) << c.name;
            EXPECT_EQ(g.s.data[g.s.fill - 1], 0) << c.name;
        }
        if (c.diagnostic)
            EXPECT_TRUE(sonivo::test::has_diagnostic(err, "id3", c.kind, c.diagnostic)) << c.name << ": " << err;
        else
            EXPECT_EQ(err, "") << c.name;
        // Without reporting, the same conversion stays quiet.
        testing::internal::CaptureStderr();
        sonivo::id3_text_to_utf8(&g.s, c.encoding, c.in.data(), c.in.size(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

// Deterministic pseudo-random valid UTF-16 (with pairs) against iconv.
TEST(Id3TextConversion, Utf16MatchesIconv)
{
    // The fixed seed gives the same texts in every run, so a failing round number can be
    // reproduced.
    uint32_t seed = 12345;
    // The unsigned arithmetic wraps at 32 bits by design. The low 8 bits are dropped because they
    // repeat after short periods in such a generator; the 24 left still exceed 0x110000, so the
    // whole Unicode range can be reached.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 200; ++round) {
        Bytes be;
        const int units = 1 + int(next() % 40);
        for (int i = 0; i < units; ++i) {
            uint32_t c = next() % 0x110000;
            // Surrogate values are not characters; moving them down by 0x800 turns 0xd800 to
            // 0xdfff into the valid 0xd000 to 0xd7ff.
            if (c >= 0xd800 && c < 0xe000) c -= 0x800;
            // U+0000 would put a zero byte, the value of the terminator, inside the text.
            if (c == 0) c = 0x20;
            if (c >= 0x10000) {
                // For example 0x1f600 gives v = 0xf600, whose upper bits 0x3d make the high
                // surrogate 0xd83d and whose lower ten, 0x200, the low surrogate 0xde00.
                const uint32_t v = c - 0x10000;
                const uint16_t hi = uint16_t(0xd800 + (v >> 10)), lo = uint16_t(0xdc00 + (v & 0x3ff));
                be.insert(be.end(), {uint8_t(hi >> 8), uint8_t(hi), uint8_t(lo >> 8), uint8_t(lo)});
            } else {
                be.insert(be.end(), {uint8_t(c >> 8), uint8_t(c)});
            }
        }
        Bytes expected;
        ASSERT_TRUE(iconv_convert("UTF-16BE", be, expected));
        StringGuard g;
        sonivo::id3_text_to_utf8(&g.s, 2, be.data(), be.size(), nullptr);
        EXPECT_EQ(g.bytes(), expected) << "round " << round;

        Bytes le = {0xff, 0xfe};
        // Each character added two or four bytes, so the size is even and i + 1 stays in range.
        // The expected text is unchanged, as the mark must not appear in the output.
        for (size_t i = 0; i < be.size(); i += 2) le.insert(le.end(), {be[i + 1], be[i]});
        sonivo::id3_text_to_utf8(&g.s, 1, le.data(), le.size(), nullptr);
        EXPECT_EQ(g.bytes(), expected) << "round " << round << " little-endian";
    }
}

TEST(Id3TextConversion, Latin1MatchesIconv)
{
    Bytes all;
    // Zero is left out because leading zeros are skipped in Latin-1 input, as the table above
    // shows. The counter is an int, since a uint8_t could never reach 256.
    for (int b = 1; b < 256; ++b) all.push_back(uint8_t(b));
    Bytes expected;
    ASSERT_TRUE(iconv_convert("ISO-8859-1", all, expected));
    StringGuard g;
    sonivo::id3_text_to_utf8(&g.s, 0, all.data(), all.size(), nullptr);
    EXPECT_EQ(g.bytes(), expected);
}

// The converter returns a buffer that the caller must release with free. A null result becomes a
// visible text, as building a std::string from null is undefined.
std::string icy(const std::string& in, bool force = false)
{
    char* out = sonivo::icy_text_to_utf8(in.c_str(), force);
    std::string s = out ? out : "<null>";
    std::free(out);
    return s;
}

TEST(IcyText, Utf8CheckAndCodePage1252)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool force;
    };
    // Unless forced, valid UTF-8 is kept; otherwise the whole text is read as code page 1252, byte
    // by byte. In "cut sequence", e2 thus becomes c3 a2 and 82 becomes e2 80 9a. The sequence c2
    // 80 is well formed yet refused, so it is converted too.
    const Case cases[] = {
        {"ascii", "Title - Artist", "Title - Artist", false},
        {"latin1 byte", "Caf\xe9", "Caf\xc3\xa9", false},
        {"euro", "\x80", "\xe2\x82\xac", false},
        {"valid utf8 kept", "Caf\xc3\xa9", "Caf\xc3\xa9", false},
        {"valid utf8 forced", "Caf\xc3\xa9", "Caf\xc3\x83\xc2\xa9", true},
        {"c2 80 rejected", "\xc2\x80", "\xc3\x82\xe2\x82\xac", false},
        {"ef bf be rejected", "\xef\xbf\xbe", "\xc3\xaf\xc2\xbf\xc2\xbe", false},
        {"ef bf bd kept", "\xef\xbf\xbd", "\xef\xbf\xbd", false},
        {"cut sequence", "a\xe2\x82", "a\xc3\xa2\xe2\x80\x9a", false},
        {"undefined byte", "\x81", "\xef\xbf\xbd", false},
        {"four-byte utf8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false},
        {"empty", "", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(icy(c.in, c.force), c.out) << c.name;
}

TEST(IcyText, CodePage1252MatchesIconv)
{
    for (int b = 1; b < 256; ++b) {
        const std::string in(1, char(b));
        Bytes expected;
        // iconv refuses the bytes that the code page leaves undefined, such as 0x81; for those the
        // replacement character U+FFFD is expected.
        if (!iconv_convert("CP1252", Bytes{uint8_t(b)}, expected)) expected = {0xef, 0xbf, 0xbd};
        const std::string got = icy(in, true);
        EXPECT_EQ(Bytes(got.begin(), got.end()), expected) << "byte " << b;
    }
}

TEST(TextToUtf8, Dispatch)
{
    struct Case {
        const char* name;
        int code;
        Bytes in;
        int result;
        std::string out;
    };
    // The ICY input must hold its own terminating zero within the given size, or the call fails.
    // UTF-16 without a mark is read as big-endian.
    const Case cases[] = {
        {"utf8", SONIVO_TEXT_UTF8, {0x41}, 1, "A"},
        {"latin1", SONIVO_TEXT_LATIN1, {0xe9}, 1, "\xc3\xa9"},
        {"utf16 defaults big-endian", SONIVO_TEXT_UTF16, {0x00, 0x41}, 1, "A"},
        {"utf16 bom", SONIVO_TEXT_UTF16_BOM, {0xff, 0xfe, 0x41, 0x00}, 1, "A"},
        {"utf16 be", SONIVO_TEXT_UTF16_BE, {0x00, 0x41}, 1, "A"},
        {"icy", SONIVO_TEXT_ICY, {'C', 'a', 'f', 0xe9, 0}, 1, "Caf\xc3\xa9"},
        {"icy unterminated", SONIVO_TEXT_ICY, {'C', 'a'}, 0, ""},
        {"win1252 forced", SONIVO_TEXT_WIN1252, {0xc3, 0xa9, 0}, 1, "\xc3\x83\xc2\xa9"},
        {"unknown code", SONIVO_TEXT_UNKNOWN, {0x41}, 0, ""},
        {"code out of range", 99, {0x41}, 0, ""},
    };
    for (const Case& c : cases) {
        StringGuard g;
        sonivo_string_set(&g.s, "previous");
        testing::internal::CaptureStderr();
        EXPECT_EQ(sonivo_text_to_utf8(&g.s, c.code, c.in.data(), c.in.size()), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;  // never reports
        EXPECT_EQ(g.text(), c.out) << c.name;
        // The text comparison cannot tell a released string from an empty one, as both read as "".
        // This check does, and shows that a failure also discards the previous content.
        if (!c.result) {
            EXPECT_EQ(g.s.fill, 0u) << c.name;
        }
    }
}

}  // namespace
