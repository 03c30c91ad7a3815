// The parsers behind the tag facts of other programs, on their own: the
// iTunSMPB text, the chapter frames (whole, cut at every byte, with lying
// counts and sizes) and the choice of v2.4 frame size reading.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tag_builder.h"
#include "tag_extras.h"

namespace {

using namespace sonivo;
using sonivo::test::Bytes;
using sonivo::test::bytes_of;
using sonivo::test::cat;
using sonivo::test::TagBuilder;
using sonivo::test::text_payload;

TEST(ItunSmpb, FieldsOrNothing)
{
    const struct {
        const char* text;
        std::optional<ItunesGapless> values;
    } cases[] = {
        {" 00000000 00000240 000002F4 00000000000204CC 00000000 00000000", ItunesGapless{576, 756, 132300}},
        {"00000000 00000210 000003c4 0000000000b1f3ec", ItunesGapless{528, 964, 0xb1f3ec}},  // lower case, no lead
        {"  0  240\t2f4   204cc", ItunesGapless{576, 756, 132300}},  // short fields, other spaces
        {" 00000000 00000240 000002F4", std::nullopt},               // three fields
        {" 00000000 00000240 000002G4 00000000000204CC", std::nullopt},
        {" 00000000 00000240 000002F4 0x204CC", std::nullopt},
        {" 00000000 00000240 000002F4 80000000000000000", std::nullopt},  // 17 digits
        {" 00000000 00000240 000002F4 8000000000000000", std::nullopt},   // past int64
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ItunesGapless> got = parse_itunsmpb(c.text);
        ASSERT_EQ(got.has_value(), c.values.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->delay, c.values->delay) << c.text;
        EXPECT_EQ(got->padding, c.values->padding) << c.text;
        EXPECT_EQ(got->total, c.values->total) << c.text;
    }
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes chap_body(const Bytes& embedded)
{
    return cat({bytes_of("chp"), {0}, be32(1500), be32(2500), be32(100), be32(0xffffffff), embedded});
}

// Embedded frames in both versions: v2.4 sizes syncsafe (or plain, as
// taggers write them), unreadable ones skipped, a broken one ending the list.
TEST(ChapterFrame, FieldsAndEmbeddedTitles)
{
    const Bytes long_title = text_payload(0, bytes_of(std::string(200, 'T')));
    const struct {
        const char* what;
        unsigned major;
        Bytes embedded;
        std::string title, subtitle;
        bool has_title;
    } cases[] = {
        {"v3 title and subtitle", 3,
         TagBuilder(3)
             .frame("TIT2", text_payload(0, bytes_of("One")))
             .frame("TIT3", text_payload(0, bytes_of("Sub")))
             .body(),
         "One", "Sub", true},
        {"v4 long title, syncsafe", 4, TagBuilder(4).frame("TIT2", long_title).body(), std::string(200, 'T'), "", true},
        {"v4 long title, plain size", 4,
         TagBuilder(4).frame("TIT2", long_title, 0, be32(uint32_t(long_title.size()))).body(), std::string(200, 'T'),
         "", true},
        {"UTF-16 title with terminator", 3, TagBuilder(3).frame("TIT2", {1, 0xff, 0xfe, 'H', 0, 'i', 0, 0, 0}).body(),
         "Hi", "", true},
        {"compressed title skipped", 3, TagBuilder(3).frame("TIT2", text_payload(0, bytes_of("x")), 0x0080).body(), "",
         "", false},
        {"title size past the end", 3, TagBuilder(3).frame("TIT2", text_payload(0, bytes_of("x")), 0, be32(90)).body(),
         "", "", false},
        {"no embedded frames", 4, {}, "", "", false},
    };
    for (const auto& c : cases) {
        const Bytes body = chap_body(c.embedded);
        const std::optional<ChapterFrame> got = parse_chapter_frame(body, c.major);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->id, "chp") << c.what;
        EXPECT_EQ(got->start_ms, 1500u) << c.what;
        EXPECT_EQ(got->end_ms, 2500u) << c.what;
        EXPECT_EQ(got->start_offset, 100u) << c.what;
        EXPECT_EQ(got->end_offset, 0xffffffffu) << c.what;
        EXPECT_EQ(got->has_title, c.has_title) << c.what;
        EXPECT_EQ(got->title, c.title) << c.what;
        EXPECT_EQ(got->subtitle, c.subtitle) << c.what;
    }
}

// Every cut of a chapter and a table of contents frame: the fixed part
// missing gives nothing, a cut in the embedded frames loses only them.
// (Run under the sanitizers, this is the bounds check.)
TEST(ChapterFrame, EveryCutIsSafe)
{
    const Bytes sub = TagBuilder(4).frame("TIT2", text_payload(0, bytes_of("Title"))).body();
    const Bytes chap = chap_body(sub);
    const Bytes toc = cat({bytes_of("toc"), {0}, {3, 2}, bytes_of("a"), {0}, bytes_of("b"), {0}, sub});
    const size_t chap_fixed = 4 + 16, toc_fixed = 4 + 2 + 4;
    for (size_t n = 0; n <= chap.size(); ++n) {
        const Bytes cut(chap.begin(), chap.begin() + long(n));
        const std::optional<ChapterFrame> c = parse_chapter_frame(cut, 4);
        EXPECT_EQ(c.has_value(), n >= chap_fixed) << n;
        if (c) {
            EXPECT_EQ(c->has_title, n == chap.size()) << n;
        }
    }
    for (size_t n = 0; n <= toc.size(); ++n) {
        const Bytes cut(toc.begin(), toc.begin() + long(n));
        const std::optional<TocFrame> t = parse_toc_frame(cut, 4);
        EXPECT_EQ(t.has_value(), n >= toc_fixed) << n;
        if (!t) continue;
        EXPECT_TRUE(t->top_level && t->ordered) << n;
        EXPECT_EQ(t->children.size(), 2u) << n;
        EXPECT_EQ(t->has_title, n == toc.size()) << n;
    }
    // More entries claimed than there are identifiers.
    EXPECT_FALSE(parse_toc_frame(cat({bytes_of("toc"), {0}, {0, 200}, bytes_of("a"), {0}}), 4));
}

// The size reading of a v2.4 frame header at the start of a body.
TEST(V24FrameSize, PlainOnlyWhenItAloneLands)
{
    const Bytes text200 = text_payload(0, bytes_of(std::string(199, 'x')));
    const Bytes next = TagBuilder(4).frame("TALB", text_payload(0, bytes_of("n"))).body();
    const auto with = [&](const Bytes& size, const Bytes& after) {
        return cat({bytes_of("TIT2"), size, {0, 0}, text200, after});
    };
    const Bytes zero_tail = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        Bytes tag;
        SizeReading reading;
    } cases[] = {
        {"syncsafe size on the next frame", with(sonivo::test::synchsafe(200), next), SizeReading::syncsafe},
        {"syncsafe size at the tag's end", with(sonivo::test::synchsafe(200), {}), SizeReading::syncsafe},
        {"plain size on the next frame", with(be32(200), next), SizeReading::plain},
        {"plain size at the padding", with(be32(200), zero_tail), SizeReading::plain},
        {"plain size at the tag's end", with(be32(200), {}), SizeReading::plain},
        {"neither lands", with(be32(190), next), SizeReading::syncsafe},
        // The data ending in zeros cannot tell its end from the padding.
        {"plain size inside zeros", cat({bytes_of("TIT2"), be32(133), {0, 0}, {0, 'x'}, Bytes(200, 0)}),
         SizeReading::syncsafe},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_v24_size(c.tag, 0), c.reading) << c.what;
}

}  // namespace
