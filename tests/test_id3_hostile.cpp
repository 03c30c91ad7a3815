// A corpus of hostile ID3v2 tags: cut at every length, absurd sizes near the
// 28-bit limit, thousands of tiny frames, malformed UTF-16, and random
// mutations of a tag that uses every frame kind. Each must parse without a
// crash or a sanitizer report and leave a record whose strings are sound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "frame_reading.h"
#include "handle.h"
#include "id3.h"
#include "readers.h"
#include "stream_writer.h"
#include "tag_builder.h"

namespace {

using namespace sonivo::test;

// A tag with every kind of frame the parser stores.
TagBuilder rich_tag(int major, int flags)
{
    TagBuilder t(major, flags);
    // The two versions measure the extended header differently. Version 3 leaves the size field
    // itself out, so 6 stands for ten bytes in all; version 4 counts it, so 6 stands for six
    // bytes. A wrong number would shift the start of the first frame.
    if (flags & 0x40) t.raw(major == 3 ? Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} : Bytes{0, 0, 0, 6, 1, 0});
    // Encoding 1 is UTF-16 with a byte-order mark, here with a surrogate pair (D83D DE00); 2 is
    // big-endian UTF-16 without a mark, here with an odd byte left at the end; 3 is UTF-8 and 0 is
    // Latin-1.
    t.frame("TIT2", text_payload(1, {0xff, 0xfe, 'T', 0, 0x3d, 0xd8, 0x00, 0xde}))
        .frame("TPE1", text_payload(2, {0, 'A', 0xff, 0x00, 0xe0}))
        .frame("TALB", text_payload(3, bytes_of("Alb\xc3\xa9")))
        .frame("COMM", comment_payload(1, "eng", {0xff, 0xfe, 'd', 0}, {0xff, 0xfe, 'c', 0}))
        .frame("USLT", comment_payload(0, "eng", {}, bytes_of("line one\r\nline two")))
        .frame("TXXX", extra_payload(0, bytes_of("replaygain_track_gain"), bytes_of("-3.1 dB")))
        .frame("TXXX", extra_payload(2, {0, 'x'}, {0, 'y'}))
        .frame("RVA2", rva2_payload("album", 1, -700))
        .frame("APIC", picture_payload(1, "image/png", 3, {0xff, 0xfe, 'p', 0}, Bytes(40, 0x89)))
        .padding(32);
    return t;
}

// A non-empty string counts its terminator in fill, so the last filled byte must be zero. Raw
// strings are excused from the terminator but not from the size and pointer checks.
bool string_sound(const sonivo_string& s, bool raw)
{
    if (s.fill > s.size) return false;
    // An empty string is sound even without an allocation. Returning here also keeps fill - 1
    // below from wrapping around at zero.
    if (s.fill == 0) return true;
    if (!s.data) return false;
    return raw || s.data[s.fill - 1] == 0;
}

// Every stored string is within its allocation and terminated (unless raw);
// the shortcuts point into the lists.
void expect_sound_record(sonivo_handle* h, bool raw, const std::string& what)
{
    sonivo_id3v2* v2 = nullptr;
    ASSERT_EQ(sonivo_get_id3(h, nullptr, &v2), SONIVO_SUCCESS);
    // No record at all is a valid outcome, since the parser may reject a hostile tag.
    if (!v2) return;
    auto entries_sound = [&](const sonivo_text_entry* e, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (!string_sound(e[i].text, raw) || !string_sound(e[i].description, raw)) return false;
        return true;
    };
    EXPECT_TRUE(entries_sound(v2->text_entries, v2->text_count)) << what;
    EXPECT_TRUE(entries_sound(v2->comment_entries, v2->comment_count)) << what;
    EXPECT_TRUE(entries_sound(v2->extra_entries, v2->extra_count)) << what;
    for (size_t i = 0; i < v2->picture_count; ++i) {
        const sonivo_picture& p = v2->picture_entries[i];
        // These are checked with raw off even when the tag was read with SONIVO_RAW_ID3_TEXT: a
        // picture's type and description must end in a zero in either mode.
        EXPECT_TRUE(string_sound(p.mime_type, false) && string_sound(p.description, false)) << what;
        EXPECT_TRUE(p.size > 0 && p.data) << what;
    }
    // Compares addresses, not contents. The lists grow during parsing, and a shortcut left
    // pointing into an old allocation would match no current entry. Null passes, as a tag may lack
    // the field.
    auto inside = [&](const sonivo_string* s, const sonivo_text_entry* e, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (s == &e[i].text) return true;
        return s == nullptr;
    };
    for (const sonivo_string* s : {v2->title, v2->artist, v2->album, v2->year, v2->genre})
        EXPECT_TRUE(inside(s, v2->text_entries, v2->text_count)) << what;
    EXPECT_TRUE(inside(v2->comment, v2->comment_entries, v2->comment_count)) << what;
}

// Feeds a whole tag; the result is 0 or 1, never a crash.
int feed_tag(sonivo_handle* h, const Bytes& tag)
{
    if (sonivo_open_feeder(h) != SONIVO_SUCCESS || tag.size() < 4) return -1;
    // The parser gets the first four bytes through the word below, so only the rest is pushed;
    // pushing them too would put the input four bytes out of step.
    if (tag.size() > 4) sonivo_push_input(h, tag.data() + 4, tag.size() - 4);
    const uint32_t word = uint32_t(tag[0]) << 24 | uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
    const int r = sonivo::id3v2_read_tag(sonivo::reader_tag_input(h),
                                         {h->tags, h->rva, h->p.flags, sonivo::diag_context(h)}, word);
    // The call above isn't handed meta_flags, so the handle is marked here, and only when the
    // parser reports a tag.
    if (r > 0) h->meta_flags |= sonivo::META_NEW_ID3 | sonivo::META_ID3;
    return r;
}

const long every_kind = SONIVO_SILENT | SONIVO_KEEP_PICTURES;

// A baseline for the other tests: cutting or mutating this tag proves little unless the unharmed
// one is read to its last frame.
TEST(HostileTags, TheRichTagItselfParsesFully)
{
    for (int major : {3, 4}) {
        HandlePtr h = make_handle(every_kind);
        ASSERT_EQ(feed_tag(h.get(), rich_tag(major, 0x40).build()), 1);
        sonivo_id3v2* v2 = nullptr;
        sonivo_get_id3(h.get(), nullptr, &v2);
        ASSERT_NE(v2, nullptr);
        // The T frames other than TXXX give three texts and the USLT lyrics the fourth; COMM alone
        // counts as a comment.
        EXPECT_EQ(v2->text_count, 4u);
        EXPECT_EQ(v2->comment_count, 1u);
        EXPECT_EQ(v2->extra_count, 2u);
        EXPECT_EQ(v2->picture_count, 1u);
        // Slot 0 gets its level from the TXXX track gain, slot 1 from the RVA2 frame named
        // "album". Both are expected in version 3 as well as version 4.
        EXPECT_EQ(h->rva.level[0], 2);
        EXPECT_EQ(h->rva.level[1], 3);
    }
}

// The file holds the tag cut at every length (the size field still claims
// the whole tag), so the reader comes up short at every possible point.
TEST(HostileTags, CutAtEveryLength)
{
    const Bytes full = rich_tag(4, 0x80).build();
    for (size_t n = 4; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + long(n));
        TempFile file(cut);
        HandlePtr h = make_handle(every_kind);
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
        const Decoded d = decode_all(h.get(), 10);
        // Nothing follows the tag in the file, so a decoded frame would mean that tag bytes were
        // taken for audio.
        EXPECT_EQ(d.frames(), 0u) << n;
        expect_sound_record(h.get(), false, "cut at " + std::to_string(n));
    }
}

TEST(HostileTags, AbsurdSizes)
{
    struct Case {
        const char* name;
        Bytes tag;
    };
    auto title = [](int major) {
        TagBuilder t(major);
        t.frame("TIT2", text_payload(0, bytes_of("x")));
        return t;
    };
    auto with_frame_size = [](int major, Bytes size) {
        TagBuilder t(major);
        t.frame("TIT2", text_payload(0, bytes_of("x")), 0, size).padding(64);
        return t.build();
    };
    // Tag sizes, and in version 4 frame sizes too, hold seven bits a byte: four bytes of 0x7f make
    // 28 one bits, 268435455. Version 3 frame sizes are plain 32-bit numbers, where 0x80000000
    // turns negative in a signed int. The last case has a body of two bytes, too short even for
    // the extended header's four-byte size.
    const Case cases[] = {
        {"tag size 2^28-1", title(3).size_field({0x7f, 0x7f, 0x7f, 0x7f}).build()},
        {"tag size 2^28-1 version 2", title(2).size_field({0x7f, 0x7f, 0x7f, 0x7f}).build()},
        {"frame size 2^32-1", with_frame_size(3, {0xff, 0xff, 0xff, 0xff})},
        {"frame size 2^31", with_frame_size(3, {0x80, 0, 0, 0})},
        {"frame size 2^28-1", with_frame_size(4, {0x7f, 0x7f, 0x7f, 0x7f})},
        {"frame size 2^24-1 version 2", with_frame_size(2, {0xff, 0xff, 0xff})},
        {"extended header 2^32-1",
         TagBuilder(3, 0x40).raw({0xff, 0xff, 0xff, 0xff}).frame("TIT2", text_payload(0, bytes_of("x"))).build()},
        {"extended header 2^28-1",
         TagBuilder(4, 0x40).raw({0x7f, 0x7f, 0x7f, 0x7f}).frame("TIT2", text_payload(0, bytes_of("x"))).build()},
        {"extended header in a tiny tag", TagBuilder(3, 0x40).raw({0, 0}).build()},
    };
    for (const Case& c : cases) {
        // Through a file (the reader comes up short) and fed whole.
        TempFile file(c.tag);
        HandlePtr h = make_handle(every_kind);
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
        decode_all(h.get(), 10);
        expect_sound_record(h.get(), false, c.name);
        HandlePtr fed = make_handle(every_kind);
        const int r = feed_tag(fed.get(), c.tag);
        // Asking for more is a fair answer, as the feeder holds far less than a tag of 2^28-1
        // bytes claims.
        EXPECT_TRUE(r == 0 || r == 1 || r == SONIVO_MSG_NEED_MORE) << c.name << ": " << r;
        expect_sound_record(fed.get(), false, c.name);
    }
}

TEST(HostileTags, ThousandsOfTinyFrames)
{
    struct Case {
        const char* name;
        int frames;
        Bytes payload;
    };
    const Case cases[] = {
        {"one-character texts", 10000, text_payload(0, bytes_of("a"))},
        {"empty frames", 30000, {}},
        {"encoding byte only", 20000, {1}},
    };
    for (const Case& c : cases) {
        TagBuilder t(3);
        for (int i = 0; i < c.frames; ++i) t.frame("TIT2", c.payload);
        t.padding(16);  // a frame must be followed by more than its header to count
        HandlePtr h = make_handle(every_kind);
        ASSERT_EQ(feed_tag(h.get(), t.build()), 1) << c.name;
        // Repeated ids are kept, not merged, and a frame without payload still makes an entry, so
        // the count equals the number of frames.
        EXPECT_EQ(h->tags.id3v2.text_count, size_t(c.frames)) << c.name;
        expect_sound_record(h.get(), false, c.name);
    }
    // Many comments and extra texts grow their own lists the same way.
    TagBuilder t(4);
    for (int i = 0; i < 5000; ++i)
        t.frame("COMM", comment_payload(0, "eng", {}, bytes_of("c")))
            .frame("TXXX", extra_payload(0, bytes_of("d"), bytes_of("v")));
    HandlePtr h = make_handle(every_kind);
    ASSERT_EQ(feed_tag(h.get(), t.build()), 1);
    EXPECT_EQ(h->tags.id3v2.comment_count, 5000u);
    EXPECT_EQ(h->tags.id3v2.extra_count, 5000u);
}

// Random UTF-16 payloads: lone and reversed surrogates, odd sizes, stray
// byte-order marks, in every frame kind that holds text.
TEST(HostileTags, MalformedUtf16)
{
    uint32_t seed = 7;
    // The low bits of a generator modulo 2^32 repeat after a few steps, so the upper 16 are used.
    // The fixed seed repeats the same payloads in each run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 16; };
    // As the high byte of a unit, d8 and db make high surrogates, dc and df low ones; ff and fe
    // make byte-order marks in either order.
    const uint8_t interesting[] = {0x00, 0xd8, 0xdb, 0xdc, 0xdf, 0xff, 0xfe, 0x41};
    for (bool raw : {false, true}) {
        TagBuilder t(4);
        for (int i = 0; i < 2000; ++i) {
            Bytes text(next() % 12);
            for (uint8_t& b : text) b = interesting[next() % 8];
            const uint8_t enc = uint8_t(1 + next() % 2);
            // In the last three kinds, where a description ends and the value or picture data
            // begins depends on the zero bytes that happen to be drawn.
            switch (next() % 4) {
            case 0: t.frame("TIT2", text_payload(enc, text)); break;
            case 1: t.frame("COMM", cat({{enc}, bytes_of("eng"), text})); break;
            case 2: t.frame("TXXX", cat({{enc}, text})); break;
            default: t.frame("APIC", cat({{enc}, bytes_of("i"), {0, 3}, text})); break;
            }
        }
        HandlePtr h = make_handle(every_kind | (raw ? SONIVO_RAW_ID3_TEXT : 0));
        ASSERT_EQ(feed_tag(h.get(), t.build()), 1);
        expect_sound_record(h.get(), raw, raw ? "raw" : "converted");
    }
}

TEST(HostileTags, RandomMutations)
{
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    TagBuilder v2(2);
    v2.frame("TT2", text_payload(1, {0xff, 0xfe, 'T', 0}))
        .frame("COM", comment_payload(0, "eng", {}, bytes_of("c")))
        .frame("TXX", extra_payload(0, bytes_of("replaygain_album_peak"), bytes_of("0.5")))
        .padding(16);
    const Bytes originals[] = {rich_tag(3, 0x40).build(), rich_tag(4, 0xc0).build(), v2.build()};
    for (int round = 0; round < 3000; ++round) {
        Bytes tag = originals[round % 3];
        const int changes = 1 + int(next() % 6);
        for (int i = 0; i < changes; ++i) {
            // Keep "ID3" so the parser is reached; mutate anything after it.
            const size_t at = 3 + next() % (tag.size() - 3);
            tag[at] = next() % 4 == 0 ? uint8_t(next()) : uint8_t(tag[at] ^ (1u << (next() % 8)));
        }
        // 5 and 3 share no factor, so raw mode reaches each of the three originals, in 200 rounds
        // apiece.
        const bool raw = round % 5 == 0;
        HandlePtr h = make_handle(every_kind | (raw ? SONIVO_RAW_ID3_TEXT : 0));
        const int r = feed_tag(h.get(), tag);
        EXPECT_TRUE(r == 0 || r == 1 || r == SONIVO_MSG_NEED_MORE) << "round " << round << ": " << r;
        expect_sound_record(h.get(), raw, "round " + std::to_string(round));
        if (HasFailure()) break;
    }
}

}  // namespace
