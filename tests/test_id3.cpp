// ID3v2 tags built byte by byte and fed to the tag parser of a handle in
// feed mode, plus a few whole streams opened from files to see the parser,
// the frame reader and the metadata calls work together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "decode_helpers.h"
#include "frame_reading.h"
#include "handle.h"
#include "id3.h"
#include "readers.h"
#include "stream_writer.h"
#include "tag_builder.h"
#include "reading.h"

namespace {

using namespace sonivo::test;

// A null pointer and an empty string both come back as "", so a test that must tell a missing
// field from an empty one has to compare the pointer itself. At most one trailing zero is dropped:
// "Song" stored with its terminator has fill 5 and gives n = 4.
std::string str(const sonivo_string* s)
{
    if (!s || s->fill == 0) return "";
    // Text carries its terminator; raw text does not.
    const size_t n = s->data[s->fill - 1] == 0 ? s->fill - 1 : s->fill;
    return std::string(s->data, n);
}
// The identifier is four characters without a terminator, so the length has to be given.
std::string id_of(const sonivo_text_entry& e) { return std::string(e.id, 4); }

// Puts the encoding byte 0 in front of the text: "Abc" becomes the four bytes 00 41 62 63, as the
// raw text test spells out.
Bytes latin1(const std::string& s) { return text_payload(0, bytes_of(s)); }

// The usual order in a test is set_flags, parse, then record, following or said. Each parse
// reopens the stream and overwrites err, so results of one tag have to be checked before the next
// is fed.
class TagParse : public ::testing::Test {
protected:
    // Not silent: the diagnostics are part of what is checked.
    HandlePtr handle = make_handle(0);
    // A plain alias of handle, which must be declared first because members are initialised in
    // declaration order. A test that assigns a new handle has to refresh h too, or it would point
    // at the destroyed one.
    Handle* h = handle.get();
    std::string err;
    // Runs on the freshly opened stream, before the tag is fed.
    std::function<void(Handle*)> on_open;

    // Has to come before parse, which hands the parser the flags as they stand at the moment of
    // the call.
    void set_flags(long add) { sonivo_set_param(h, SONIVO_ADD_FLAGS, add, 0); }

    // Feeds the tag (and what follows it) and runs the parser as the frame
    // reader does after it met "ID3".
    int parse(const Bytes& tag, const Bytes& after = {})
    {
        // Reopening gives each tag a fresh stream. Tests that loop over cases with one handle rely
        // on it: their entry counts would otherwise add up from case to case.
        EXPECT_EQ(sonivo_open_feeder(h), SONIVO_SUCCESS);
        if (on_open) on_open(h);
        // The first four bytes are held back because they reach the parser as the header word, not
        // through the input. A tag therefore needs at least four bytes; with exactly four and no
        // following bytes there is nothing to push.
        Bytes rest(tag.begin() + 4, tag.end());
        rest.insert(rest.end(), after.begin(), after.end());
        if (!rest.empty()) sonivo_push_input(h, rest.data(), rest.size());
        // Big endian, as the frame reader holds a header: 'I', 'D', '3' and major version 3 give
        // 0x49443303. The casts keep the shifts unsigned.
        const uint32_t word = uint32_t(tag[0]) << 24 | uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
        // The capture encloses the parser call alone, so err holds no output from opening or
        // feeding. Nothing between the two calls may leave the function, or the capture would stay
        // active.
        testing::internal::CaptureStderr();
        const int r = sonivo::id3v2_read_tag(sonivo::reader_tag_input(h),
                                             {h->tags, h->rva, h->p.flags, sonivo::diag_context(h)}, word);
        err = testing::internal::GetCapturedStderr();
        // The parser is not handed meta_flags, so the step is done here. Without it sonivo_get_id3
        // would still act as if no tag had been met and record() would return null. Results of 0
        // or below leave the flags alone.
        if (r > 0) h->meta_flags |= sonivo::META_NEW_ID3 | sonivo::META_ID3;
        return r;
    }

    // The record stays inside the handle, so the pointer is only good until the next parse or a
    // new handle. It is null when the last parse did not return a positive value; tests of refused
    // tags look at h->tags directly instead.
    sonivo_id3v2* record()
    {
        sonivo_id3v1* v1 = nullptr;
        sonivo_id3v2* v2 = nullptr;
        EXPECT_EQ(sonivo_get_id3(h, &v1, &v2), SONIVO_SUCCESS);
        return v2;
    }

    // The bytes the reader delivers after the tag.
    Bytes following(size_t n)
    {
        Bytes b(n);
        const ptrdiff_t got = reader_bulk_read(h, b.data(), ptrdiff_t(n));
        // A short read shrinks the result, so a comparison with the expected bytes fails on
        // length. The test for a positive count keeps a negative return from turning into a huge
        // size.
        b.resize(got > 0 ? size_t(got) : 0);
        return b;
    }

    bool said(const char* kind, const std::string& text) const { return has_diagnostic(err, "id3", kind, text); }
};

// Version 2 has three-character identifiers, and the record shows them in the four-character form:
// TT2 is found as TIT2. Entries keep the order of the frames in the tag.
TEST_F(TagParse, VersionsGiveTheSameRecord)
{
    struct Case {
        int major;
        const char* title;
        const char* artist;
        const char* album;
    };
    const Case cases[] = {{2, "TT2", "TP1", "TAL"}, {3, "TIT2", "TPE1", "TALB"}, {4, "TIT2", "TPE1", "TALB"}};
    for (const Case& c : cases) {
        TagBuilder tag(c.major);
        tag.frame(c.title, latin1("Song")).frame(c.artist, latin1("Band")).frame(c.album, latin1("Disc"));
        ASSERT_EQ(parse(tag.build()), 1) << c.major;
        sonivo_id3v2* v2 = record();
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(v2->version, c.major);
        ASSERT_EQ(v2->text_count, 3u) << c.major;
        EXPECT_EQ(id_of(v2->text_entries[0]), "TIT2");
        EXPECT_EQ(id_of(v2->text_entries[1]), "TPE1");
        EXPECT_EQ(id_of(v2->text_entries[2]), "TALB");
        EXPECT_EQ(str(v2->title), "Song");
        EXPECT_EQ(str(v2->artist), "Band");
        EXPECT_EQ(str(v2->album), "Disc");
        // A field without a frame stays null rather than pointing at an empty string.
        EXPECT_EQ(v2->year, nullptr);
        EXPECT_EQ(err, "");
    }
}

TEST_F(TagParse, Version2FramesWithoutFourCharacterFormAreSkipped)
{
    TagBuilder tag(2);
    // PIC and ULT leave nothing in the text list, yet they must be stepped over by their full
    // size, or TYE behind them would not be found.
    tag.frame("PIC", Bytes(20, 1)).frame("ULT", latin1("words")).frame("TYE", latin1("1999"));
    ASSERT_EQ(parse(tag.build()), 1);
    sonivo_id3v2* v2 = record();
    ASSERT_EQ(v2->text_count, 1u);
    EXPECT_EQ(str(v2->year), "1999");
}

TEST_F(TagParse, CommentsAndShortcuts)
{
    TagBuilder tag(3);
    tag.frame("TIT2", latin1("first"))
        .frame("COMM", comment_payload(0, "eng", {}, bytes_of("hello")))
        .frame("COMM", comment_payload(0, "deu", bytes_of("note"), bytes_of("described")))
        .frame("TIT2", latin1("second"));
    ASSERT_EQ(parse(tag.build()), 1);
    sonivo_id3v2* v2 = record();
    ASSERT_EQ(v2->comment_count, 2u);
    const sonivo_text_entry& c = v2->comment_entries[0];
    // The language code is three bytes without a terminator, hence the explicit length.
    EXPECT_EQ(std::string(c.lang, 3), "eng");
    EXPECT_EQ(id_of(c), "COMM");
    EXPECT_EQ(str(&c.text), "hello");
    EXPECT_EQ(str(&v2->comment_entries[1].description), "note");
    // The comment without description wins; the later title replaces the first.
    EXPECT_EQ(v2->comment, &v2->comment_entries[0].text);
    // Both TIT2 frames stay in the list; only the shortcut moves on to the later one. The
    // shortcuts point into the entries and hold no text of their own, which is why the check on
    // comment above compares addresses.
    EXPECT_EQ(v2->text_count, 2u);
    EXPECT_EQ(str(v2->title), "second");
}

// With no undescribed comment to prefer, the shortcut falls back to a described one, and among
// several the last in the tag is taken.
TEST_F(TagParse, OnlyDescribedCommentsGiveTheLast)
{
    TagBuilder tag(3);
    tag.frame("COMM", comment_payload(0, "eng", bytes_of("a"), bytes_of("one")))
        .frame("COMM", comment_payload(0, "eng", bytes_of("b"), bytes_of("two")));
    ASSERT_EQ(parse(tag.build()), 1);
    EXPECT_EQ(str(record()->comment), "two");
}

TEST_F(TagParse, TextEncodingsInFrames)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::string text;
    };
    // The first byte of each payload selects the encoding. In the second case ff fe marks little
    // endian, so e9 00 is U+00E9 and becomes c3 a9 in UTF-8. An encoding that is not known still
    // yields an entry, but with empty text.
    const Case cases[] = {
        {"latin1", {0, 'C', 'a', 'f', 0xe9}, "Caf\xc3\xa9"},
        {"utf16 bom", {1, 0xff, 0xfe, 'C', 0, 0xe9, 0}, "C\xc3\xa9"},
        {"utf16 be", {2, 0, 'C', 0, 0xe9}, "C\xc3\xa9"},
        {"utf8", {3, 'C', 0xc3, 0xa9}, "C\xc3\xa9"},
        {"terminated latin1", {0, 'A', 'b', 0}, "Ab"},
        {"unknown encoding", {7, 'A'}, ""},
    };
    for (const Case& c : cases) {
        TagBuilder tag(4);
        tag.frame("TIT2", c.payload);
        ASSERT_EQ(parse(tag.build()), 1) << c.name;
        sonivo_id3v2* v2 = record();
        ASSERT_EQ(v2->text_count, 1u) << c.name;
        // Going through c_str() cuts at the first zero, so a terminator carried in the payload and
        // one added by the parser compare alike; str alone removes just one.
        EXPECT_EQ(std::string(str(&v2->text_entries[0].text).c_str()), c.text) << c.name;
    }
    // err is from the last case only, so the unknown encoding has to stay at the end of the table.
    EXPECT_TRUE(said("error", "Unknown text encoding 7, I take no chances, sorry!")) << err;
    EXPECT_TRUE(said("error", "unable to convert string to UTF-8 (out of memory, junk input?)!")) << err;
}

TEST_F(TagParse, RawTextKeepsTheStoredBytes)
{
    set_flags(SONIVO_RAW_ID3_TEXT);
    TagBuilder tag(3);
    tag.frame("TIT2", latin1("Abc")).frame("COMM", comment_payload(1, "eng", {}, {0xff, 0xfe, 'x', 0}));
    ASSERT_EQ(parse(tag.build()), 1);
    sonivo_id3v2* v2 = record();
    const sonivo_string& t = v2->text_entries[0].text;
    // Encoding byte plus three letters: raw text is stored with its encoding byte and gets no
    // terminator added.
    ASSERT_EQ(t.fill, 4u);
    EXPECT_EQ(Bytes(t.data, t.data + 4), (Bytes{0x00, 0x41, 0x62, 0x63}));
    const sonivo_string& c = v2->comment_entries[0].text;
    // In the frame the language and the empty description stand between the encoding byte and the
    // text. The stored text has the encoding byte 01 directly in front of its four bytes, so it
    // can be decoded without the rest of the frame.
    ASSERT_EQ(c.fill, 5u);
    EXPECT_EQ(Bytes(c.data, c.data + 5), (Bytes{0x01, 0xff, 0xfe, 'x', 0}));
}

// Frames that are dropped, and frames that end the tag keeping what came
// before them.
TEST_F(TagParse, MalformedFrames)
{
    struct Case {
        const char* name;
        int major;
        std::function<void(TagBuilder&)> frames;
        // Entries expected in the record afterwards. A table row with a text or comment count of 1
        // also expects its content to be "kept", so frames meant to survive must carry that word.
        size_t texts, comments, extras;
        const char* kind;  // expected diagnostic, or null for none
        const char* message;
    };
    const Bytes good_comment = comment_payload(0, "eng", {}, bytes_of("kept"));
    const Case cases[] = {
        {"comment of 3 bytes", 3,
         [](TagBuilder& t) {
             // Encoding byte and language alone take four bytes, so three cannot even hold the
             // fixed part.
             t.frame("COMM", {0, 'e', 'n'});
         },
         0, 0, 0, "error", "Invalid frame size of 3 (too small for anything)."},
        {"comment without terminator", 3,
         [&](TagBuilder& t) {
             // The intact comment in front shows that a bad frame costs only itself: the count
             // stays 1 and the shortcut still finds "kept".
             t.frame("COMM", good_comment).frame("COMM", {0, 'e', 'n', 'g', 'd', 'e', 's', 'c'});
         },
         0, 1, 0, "error", "No comment text / valid description?"},
        {"comment with empty text", 3,
         [](TagBuilder& t) {
             // The description "d" is terminated, but the zero is the last byte and no text
             // follows. The terminator search reports that as not found, hence the same message as
             // for a missing terminator.
             t.frame("COMM", {0, 'e', 'n', 'g', 'd', 0});
         },
         0, 0, 0, "error", "No comment text / valid description?"},
        {"lyrics without terminator", 3,
         [&](TagBuilder& t) {
             // Lyrics have the same layout as comments and fail with the same message. The one
             // comment counted is the intact one in front.
             t.frame("COMM", good_comment).frame("USLT", {0, 'e', 'n', 'g', 'l', 'a'});
         },
         0, 1, 0, "error", "No comment text / valid description?"},
        {"comment with unknown encoding", 3,
         [](TagBuilder& t) { t.frame("COMM", comment_payload(4, "eng", {}, bytes_of("x"))); }, 0, 0, 0, "error",
         "Unknown text encoding 4, I take no chances, sorry!"},
        {"empty extra text", 3, [](TagBuilder& t) { t.frame("TXXX", {}).padding(4); }, 0, 0, 0, "error",
         "Invalid frame size of 0 (too small for anything)."},
        {"extra text without terminator", 3,
         [](TagBuilder& t) {
             t.frame("TXXX", {0, 'a', 'b'});
         },
         0, 0, 0, "error", "No extra frame text / valid description?"},
        {"utf16 description misaligned", 3,
         [](TagBuilder& t) {
             // After the encoding byte the pairs are (a, 0) and (0, b). The two zeros are
             // neighbours but straddle a character boundary, so they do not end a UTF-16
             // description.
             t.frame("TXXX", {1, 'a', 0, 0, 'b'});
         },
         0, 0, 0, "error", "No extra frame text / valid description?"},
        {"compressed frame", 3, [](TagBuilder& t) { t.frame("TIT2", latin1("x"), 0x0080); }, 0, 0, 0, "warning",
         "ID3v2: skipping invalid/unsupported frame"},
        {"encrypted frame", 4, [](TagBuilder& t) { t.frame("TIT2", latin1("x"), 0x0004); }, 0, 0, 0, "warning",
         "ID3v2: skipping invalid/unsupported frame"},
        {"accepted flag 0x0040", 3, [](TagBuilder& t) { t.frame("TIT2", latin1("kept"), 0x0040); }, 1, 0, 0, nullptr,
         nullptr},
        {"accepted flag 0x4000", 3, [](TagBuilder& t) { t.frame("TIT2", latin1("kept"), 0x4000); }, 1, 0, 0, nullptr,
         nullptr},
        {"frame larger than the tag", 3,
         [](TagBuilder& t) {
             // The size field says 256, while only the 2 payload bytes and 20 bytes of padding are
             // left. Parsing stops there and keeps the title read before.
             t.frame("TIT2", latin1("kept")).frame("TPE1", latin1("x"), 0, Bytes{0, 0, 1, 0}).padding(20);
         },
         1, 0, 0, "error", "Whoa! ID3v2 frame claims to be larger than the whole rest of the tag."},
        {"frame size near 2^32", 3,
         [](TagBuilder& t) {
             // Adding this size to a position would wrap around in 32 bits and look small, so the
             // case guards the comparison against the rest of the tag.
             t.frame("TIT2", latin1("x"), 0, Bytes{0xff, 0xff, 0xff, 0xff}).padding(20);
         },
         0, 0, 0, "error", "Whoa! ID3v2 frame claims to be larger than the whole rest of the tag."},
        {"non-synchsafe frame size", 4,
         [](TagBuilder& t) {
             // Version 4 sizes use seven bits per byte and 0x85 has the top bit set. Read as a
             // plain number it is 133, which would fit into the 202 bytes left, so the check on
             // the remaining length alone would let it through.
             t.frame("TIT2", latin1("kept")).frame("TPE1", latin1("x"), 0, Bytes{0, 0, 0, 0x85}).padding(200);
         },
         1, 0, 0, "error", "ID3v2: non-syncsafe size of TPE1 frame, skipping the remainder of tag"},
        {"invalid identifier ends the tag", 3,
         [](TagBuilder& t) { t.frame("TIT2", latin1("kept")).frame("Tit3", latin1("x")).frame("TPE1", latin1("y")); },
         1, 0, 0, nullptr, nullptr},
        {"unknown frames skipped", 4,
         [](TagBuilder& t) {
             // None of the skipped frames may produce a diagnostic, and the artist behind them
             // must still be reached.
             t.frame("PRIV", Bytes(9, 0xff)).frame("WXXX", latin1("u")).frame("TPE1", latin1("kept"));
         },
         1, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TagBuilder tag(c.major);
        c.frames(tag);
        // Even a frame that ends the parsing early leaves the tag itself accepted, so the result
        // is 1 in each case.
        ASSERT_EQ(parse(tag.build()), 1) << c.name;
        sonivo_id3v2* v2 = record();
        EXPECT_EQ(v2->text_count, c.texts) << c.name;
        EXPECT_EQ(v2->comment_count, c.comments) << c.name;
        EXPECT_EQ(v2->extra_count, c.extras) << c.name;
        if (c.comments) {
            EXPECT_EQ(str(v2->comment), "kept") << c.name;
        }
        if (c.texts) {
            EXPECT_EQ(str(&v2->text_entries[0].text), "kept") << c.name;
        }
        if (c.message) {
            EXPECT_TRUE(said(c.kind, c.message)) << c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
    }
}

TEST_F(TagParse, TerminatorSearch)
{
    struct Case {
        const char* name;
        unsigned encoding;
        Bytes data;
        long expected;  // offset of the text after the terminator, -1 none
    };
    // A result needs at least one byte behind the terminator: "ab" and a final zero gives -1, with
    // 'c' added it gives 3. For encodings 1 and 2 only zero pairs at even offsets count: in the
    // later aligned case the zeros at 1 and 2 are passed over, those at 4 and 5 match, and the
    // text starts at 6.
    const Case cases[] = {
        {"latin1", 0, {'a', 'b', 0, 'c'}, 3},
        {"latin1 at the limit", 0, {'a', 'b', 0}, -1},
        {"latin1 none", 0, {'a', 'b', 'c'}, -1},
        {"utf16 aligned", 1, {'a', 0, 0, 0, 'b', 0}, 4},
        {"utf16 skips misaligned zeros", 2, {'a', 0, 0, 'b', 'c', 0}, -1},
        {"utf16 later aligned", 2, {'a', 0, 0, 'b', 0, 0, 'c', 'd'}, 6},
        {"utf16 half a terminator", 1, {'a', 0, 0}, -1},
        {"utf8", 3, {0xc3, 0xa9, 0, 'x'}, 3},
    };
    for (const Case& c : cases) {
        const unsigned char* r = sonivo::id3_find_terminator(c.data.data(), c.encoding, c.data.size());
        EXPECT_EQ(r ? long(r - c.data.data()) : -1L, c.expected) << c.name;
    }
}

TEST_F(TagParse, Unsynchronisation)
{
    // Raw text lets the stored bytes be compared one by one, without a conversion altering them.
    set_flags(SONIVO_RAW_ID3_TEXT);
    struct Case {
        const char* name;
        int major, tag_flags;
        uint16_t frame_flags;
        Bytes data;
        // Restoring removes a zero only directly after ff, and only one: ff 00 00 41 in a version
        // 4 frame is stored as ff 00 41. Without any flag ff 00 e0 stays as it is.
        Bytes stored;
    };
    // Version 4 frames hold their unsynchronised bytes (and sizes count
    // them); before version 4 the whole tag body is unsynchronised after the
    // frames were laid out, so `data` there is the restored payload.
    const Case cases[] = {
        {"tag flag in version 3", 3, 0x80, 0, {0, 0xff, 0xe0}, {0, 0xff, 0xe0}},
        {"tag flag in version 4", 4, 0x80, 0, {0, 0xff, 0x00, 0xe0}, {0, 0xff, 0xe0}},
        {"frame flag in version 4", 4, 0, 0x0002, {0, 0xff, 0x00, 0xe0}, {0, 0xff, 0xe0}},
        {"only after ff", 3, 0x80, 0, {0, 0x00, 0xff, 0x00, 0x41}, {0, 0x00, 0xff, 0x00, 0x41}},
        {"only after ff in version 4", 4, 0x80, 0, {0, 0x00, 0xff, 0x00, 0x00, 0x41}, {0, 0x00, 0xff, 0x00, 0x41}},
        {"no unsync", 3, 0, 0, {0, 0xff, 0x00, 0xe0}, {0, 0xff, 0x00, 0xe0}},
    };
    for (const Case& c : cases) {
        TagBuilder frames(c.major);
        frames.frame("TIT2", c.data, c.frame_flags);
        TagBuilder tag(c.major, c.tag_flags);
        // For version 3 the frame headers are unsynchronised along with the payload, so the
        // finished body is converted: ff e0 goes into the tag as ff 00 e0 and comes back as ff e0.
        // Version 4 data goes in unchanged because the table already lists it in its
        // unsynchronised form.
        tag.raw(c.major < 4 && (c.tag_flags & 0x80) ? unsynchronise(frames.body()) : frames.body());
        ASSERT_EQ(parse(tag.build()), 1) << c.name;
        const sonivo_string& t = record()->text_entries[0].text;
        EXPECT_EQ(Bytes(t.data, t.data + t.fill), c.stored) << c.name;
    }
}

// How the tag header decides between parsing, skipping and refusing, and how
// many bytes each case consumes.
TEST_F(TagParse, TagHeaders)
{
    // Fed right behind the tag; reading exactly these bytes next proves that neither too few nor
    // too many were consumed.
    const Bytes marker = {'N', 'E', 'X', 'T'};
    struct Case {
        const char* name;
        std::function<Bytes()> tag;
        long add_flags;
        int verbosity;
        int result;
        size_t texts;
        // False only leaves the position unchecked.
        bool marker_follows;  // the bytes after the tag are next in the input
        const char* kind;
        const char* message;
    };
    // Returns the builder and not the bytes, so that a case can still replace the size field
    // before building.
    auto title_tag = [](int major, int flags) {
        TagBuilder t(major, flags);
        t.frame("TIT2", latin1("x"));
        return t;
    };
    const Case cases[] = {
        {"footer skipped", [&] { return title_tag(4, 0x10).build(); }, 0, 0, 1, 1, true, nullptr, nullptr},
        {"major 5 skipped", [&] { return title_tag(5, 0).build(); }, 0, 0, 1, 0, true, "warning",
         "ID3v2: Won't parse the ID3v2 tag with major version 5 and flags 0x0u - some extra code may be needed"},
        {"unknown tag flags skipped", [&] { return title_tag(3, 0x01).build(); }, 0, 0, 1, 0, true, "warning",
         "ID3v2: Won't parse the ID3v2 tag with major version 3 and flags 0x1u - some extra code may be needed"},
        {"dropped on request", [&] { return title_tag(3, 0).build(); }, SONIVO_DROP_ID3V2, 3, 1, 0, true, nullptr,
         nullptr},
        {"dropped with footer", [&] { return title_tag(4, 0x10).build(); }, SONIVO_DROP_ID3V2, 0, 1, 0, true, nullptr,
         nullptr},
        {"revision 0xff", [&] { return Bytes{'I', 'D', '3', 3, 0xff, 0, 0, 0, 0, 0}; }, 0, 0, 0, 0, true, nullptr,
         nullptr},
        {"major 0xff",
         [&] {
             // The shortest input in the table: all four bytes go into the header word and only
             // the marker is pushed.
             return Bytes{'I', 'D', '3', 0xff};
         },
         0, 0, 0, 0, false, nullptr, nullptr},
        {"bad synchsafe size",
         [&] {
             // The third byte has its top bit set, which a synchsafe size may not have. The frame
             // bytes remain in the input, so the marker does not come next;
             // BadSizeConsumesOnlyTheHeader checks the exact position.
             return title_tag(3, 0).size_field({0, 0, 0x80, 0}).build();
         },
         0, 0, 0, 0, false, "error", "Bad tag length (not synchsafe): 0x00008000; You got a bad ID3 tag here."},
        {"empty tag", [&] { return TagBuilder(3).build(); }, 0, 0, 0, 0, true, nullptr, nullptr},
        {"version 3 extended header",
         [&] {
             TagBuilder t(3, 0x40);
             // In version 3 the size 6 does not count its own four bytes, so the extended header
             // takes ten bytes before the first frame.
             t.raw({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}).frame("TIT2", latin1("x"));
             return t.build();
         },
         0, 0, 1, 1, true, nullptr, nullptr},
        {"version 4 extended header",
         [&] {
             TagBuilder t(4, 0x40);
             // In version 4 the size 6 includes its own four bytes, so only two more follow.
             // Applying the version 3 rule here would swallow the start of TIT2.
             t.raw({0, 0, 0, 6, 1, 0}).frame("TIT2", latin1("x"));
             return t.build();
         },
         0, 0, 1, 1, true, nullptr, nullptr},
        {"version 4 bad extended header",
         [&] {
             TagBuilder t(4, 0x40);
             // 0x86 is not synchsafe. The tag is refused with result 0, but its length was valid,
             // so it is still consumed as a whole and the marker comes next.
             t.raw({0, 0, 0, 0x86, 1, 0}).frame("TIT2", latin1("x"));
             return t.build();
         },
         0, 0, 0, 0, true, "error", "Bad (non-synchsafe) tag offset: 0x00000086"},
        {"extended header past the tag",
         [&] {
             TagBuilder t(3, 0x40);
             // The size points far beyond the tag. No frame is read, yet the tag counts as handled
             // and the input ends up right behind it.
             t.raw({0xff, 0xff, 0xff, 0xf0}).frame("TIT2", latin1("x"));
             return t.build();
         },
         0, 0, 1, 0, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A new handle for each case keeps flags and verbosity from carrying over to the next one.
        handle = make_handle(0);
        h = handle.get();
        set_flags(c.add_flags);
        sonivo_set_param(h, SONIVO_VERBOSE, c.verbosity, 0);
        const Bytes tag = c.tag();
        EXPECT_EQ(parse(tag, marker), c.result) << c.name;
        // Read straight from the handle because record() gives null for the cases with result 0.
        EXPECT_EQ(h->tags.id3v2.text_count, c.texts) << c.name;
        if (c.marker_follows) {
            EXPECT_EQ(following(4), marker) << c.name;
        }
        if (c.message) {
            EXPECT_TRUE(said(c.kind, c.message)) << c.name << ": " << err;
        } else if (c.add_flags & SONIVO_DROP_ID3V2 && c.verbosity > 2) {
            // The note about a dropped tag is expected only with verbosity above 2. The other
            // dropped case runs at 0 and must stay silent.
            EXPECT_EQ(count_of(err, "Note: Skipping ID3v2 tag per user request.\n"), 1u) << c.name << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
    }
}

TEST_F(TagParse, BadSizeConsumesOnlyTheHeader)
{
    TagBuilder tag(3);
    tag.frame("TIT2", latin1("x"));
    const Bytes bytes = tag.size_field({0, 0, 0x80, 0}).build();
    ASSERT_EQ(parse(bytes), 0);
    // Four bytes came in the header word and six more complete the ten-byte header. The next bytes
    // are the identifier of the first frame, since a length that is not valid cannot be used to
    // skip the body.
    EXPECT_EQ(following(4), Bytes(bytes.begin() + 10, bytes.begin() + 14));
}

TEST_F(TagParse, TagCutShortInFeedModeAsksForMore)
{
    TagBuilder tag(3);
    tag.frame("TIT2", latin1("a title"));
    Bytes bytes = tag.build();
    // The cut falls inside the title text. In feed mode the end of the input so far is not the end
    // of the stream, so the parser asks for more and reports no error.
    bytes.resize(bytes.size() - 3);
    EXPECT_EQ(parse(bytes), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(err, "");
}

struct RvaExpect {
    // Rank of the source the values came from: 3 RVA2 frame, 2 ReplayGain text, 1 comment, 0 info
    // frame, -1 nothing. A source of lower rank does not replace one of higher rank.
    int level;
    float gain;
    float peak;
};

TEST_F(TagParse, RelativeVolume)
{
    struct Case {
        const char* name;
        std::function<void(TagBuilder&)> frames;
        int preset_level;  // stored level of both kinds before the tag (-1 none, 0 info frame)
        RvaExpect track, album;
    };
    // The description serves as the key and the text as the number. Text that is not a number,
    // such as "loud", still claims level 1 with a gain of 0.
    auto comm = [](const char* desc, const char* value) {
        return comment_payload(0, "eng", bytes_of(desc), bytes_of(value));
    };
    auto txxx = [](const char* desc, const char* value) { return extra_payload(0, bytes_of(desc), bytes_of(value)); };
    const RvaExpect none = {-1, 0, 0};
    // RVA2 volumes are in steps of 1/512 dB: -1024 gives -2.0, 256 gives 0.5 and 512 gives 1.0.
    // The name in the frame decides between track and album, and names not known as album, such as
    // "x", count as track.
    const Case cases[] = {
        {"rva2 track -2 dB",
         [](TagBuilder& t) { t.frame("RVA2", rva2_payload("track", 1, -1024)); },
         -1,
         {3, -2.0f, 0},
         none},
        {"rva2 album by name",
         [](TagBuilder& t) { t.frame("RVA2", rva2_payload("Audiophile", 1, 256)); },
         -1,
         none,
         {3, 0.5f, 0}},
        {"rva2 user is album",
         [](TagBuilder& t) { t.frame("RVA2", rva2_payload("USER", 1, 512)); },
         -1,
         none,
         {3, 1.0f, 0}},
        {"rva2 not master volume", [](TagBuilder& t) { t.frame("RVA2", rva2_payload("track", 2, -1024)); }, -1, none,
         none},
        {"rva2 cut short",
         [](TagBuilder& t) {
             // The name "t" is terminated and the channel is there, but only one of the two volume
             // bytes, so nothing is stored.
             t.frame("RVA2", {'t', 0, 1, 0xfc});
         },
         -1, none, none},
        {"rva2 without terminator",
         [](TagBuilder& t) {
             // The only zero is the last byte, so the name has no end before the channel and
             // volume and no values can be located.
             t.frame("RVA2", {'t', 'r', 1, 0xfc, 0});
         },
         -1, none, none},
        {"comment album", [&](TagBuilder& t) { t.frame("COMM", comm("RVA_ALBUM", "-3.5")); }, -1, none, {1, -3.5f, 0}},
        {"comment track names",
         [&](TagBuilder& t) { t.frame("COMM", comm("rva_Radio", "2")); },
         -1,
         {1, 2.0f, 0},
         none},
        {"comment not a number", [&](TagBuilder& t) { t.frame("COMM", comm("rva", "loud")); }, -1, {1, 0.0f, 0}, none},
        {"comment other description", [&](TagBuilder& t) { t.frame("COMM", comm("rvax", "3")); }, -1, none, none},
        {"comment over info frame",
         [&](TagBuilder& t) { t.frame("COMM", comm("rva_mix", "1.5")); },
         0,
         {1, 1.5f, 0},
         {0, 0, 0}},
        {"replaygain beats comment",
         [&](TagBuilder& t) {
             // The comment comes last in the tag but ranks lower, so -7.25 stays. Rank decides
             // here, not the order of the frames.
             t.frame("TXXX", txxx("replaygain_album_gain", "-7.25 dB")).frame("COMM", comm("RVA_ALBUM", "-3.5"));
         },
         -1,
         none,
         {2, -7.25f, 0}},
        {"rva2 beats replaygain",
         [&](TagBuilder& t) {
             t.frame("RVA2", rva2_payload("album", 1, -1024)).frame("TXXX", txxx("REPLAYGAIN_ALBUM_GAIN", "-9"));
         },
         -1,
         none,
         {3, -2.0f, 0}},
        {"rva2 replaces replaygain",
         [&](TagBuilder& t) {
             // The reverse order: the ReplayGain value is stored first, then the higher rank
             // overwrites -9 with 1024 / 512 = 2.0.
             t.frame("TXXX", txxx("replaygain_track_gain", "-9")).frame("RVA2", rva2_payload("x", 1, 1024));
         },
         -1,
         {3, 2.0f, 0},
         none},
        {"replaygain gain and peak",
         [&](TagBuilder& t) {
             // Gain and peak arrive in separate frames of the same rank, so the second must add to
             // the first and not reset it.
             t.frame("TXXX", txxx("replaygain_track_gain", "+1.5 dB"))
                 .frame("TXXX", txxx("replaygain_track_peak", "0.9"));
         },
         -1,
         {2, 1.5f, 0.9f},
         none},
        {"replaygain unknown member", [&](TagBuilder& t) { t.frame("TXXX", txxx("replaygain_track_range", "3")); }, -1,
         none, none},
    };
    for (const Case& c : cases) {
        handle = make_handle(SONIVO_SILENT);
        h = handle.get();
        // The preset has to go in between opening the stream and reading the tag, which only this
        // hook allows. It holds a reference to the current case, so it must be replaced in each
        // round before parse runs.
        on_open = [&](Handle* opened) {
            if (c.preset_level >= 0) opened->rva.level[0] = opened->rva.level[1] = c.preset_level;
        };
        TagBuilder tag(4);
        c.frames(tag);
        ASSERT_EQ(parse(tag.build()), 1) << c.name;
        // Index 0 is the track value and index 1 the album value, the same order as in want.
        const RvaExpect got[2] = {{h->rva.level[0], h->rva.gain[0], h->rva.peak[0]},
                                  {h->rva.level[1], h->rva.gain[1], h->rva.peak[1]}};
        const RvaExpect want[2] = {c.track, c.album};
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(got[k].level, want[k].level) << c.name << " kind " << k;
            EXPECT_FLOAT_EQ(got[k].gain, want[k].gain) << c.name << " kind " << k;
            EXPECT_FLOAT_EQ(got[k].peak, want[k].peak) << c.name << " kind " << k;
        }
    }
}

TEST_F(TagParse, Pictures)
{
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
    struct Case {
        const char* name;
        long flags;
        Bytes payload;
        size_t count;
        // Null means that the output is not checked, not that it must be empty.
        const char* message;
    };
    // A picture needs a terminated type, a terminated description and at least one byte of data.
    // With a description but no data the terminator is the last byte, so the message is the one
    // for a missing description.
    const Case cases[] = {
        {"stored", SONIVO_KEEP_PICTURES, picture_payload(1, "image/jpeg", 3, {0xff, 0xfe, 'F', 0}, jpeg), 1, nullptr},
        {"not kept", 0, picture_payload(0, "image/jpeg", 3, {}, jpeg), 0, nullptr},
        {"no mime terminator",
         SONIVO_KEEP_PICTURES,
         {0, 'i', 'm', 'g'},
         0,
         "Unable to get mime type for picture; skipping picture."},
        {"no description terminator",
         SONIVO_KEEP_PICTURES,
         {0, 'i', 0, 3, 'd', 'e'},
         0,
         "Unable to get description for picture; skipping picture."},
        {"no data",
         SONIVO_KEEP_PICTURES,
         {0, 'i', 0, 3, 'd', 0},
         0,
         "Unable to get description for picture; skipping picture."},
        {"unknown encoding", SONIVO_KEEP_PICTURES, picture_payload(9, "image/png", 3, {}, jpeg), 0,
         "Unknown text encoding 9, I take no chances, sorry!"},
    };
    for (const Case& c : cases) {
        handle = make_handle(0);
        h = handle.get();
        set_flags(c.flags);
        TagBuilder tag(3);
        tag.frame("APIC", c.payload).frame("TIT2", latin1("after"));
        ASSERT_EQ(parse(tag.build()), 1) << c.name;
        sonivo_id3v2* v2 = record();
        ASSERT_EQ(v2->picture_count, c.count) << c.name;
        // The title sits behind the picture, so this shows that a rejected or unwanted picture
        // does not end the tag.
        EXPECT_EQ(v2->text_count, 1u) << c.name;
        if (c.message) {
            EXPECT_TRUE(said("error", c.message)) << c.name << ": " << err;
        }
    }
    handle = make_handle(0);
    h = handle.get();
    set_flags(SONIVO_KEEP_PICTURES | SONIVO_RAW_ID3_TEXT);
    TagBuilder tag(3);
    // e9 stands in both the type and the description to show the conversion to c3 a9. A hex escape
    // runs up to the first character that is not a hex digit; 'g' and 'r' end it here, while a
    // letter from a to f would be taken into it.
    tag.frame("APIC", picture_payload(0, "image/jp\xe9g", 4, bytes_of("Cov\xe9r"), jpeg));
    ASSERT_EQ(parse(tag.build()), 1);
    const sonivo_picture& p = record()->picture_entries[0];
    EXPECT_EQ(p.type, 4);
    EXPECT_EQ(str(&p.mime_type), "image/jp\xc3\xa9g");
    EXPECT_EQ(str(&p.description), "Cov\xc3\xa9r");  // converted even in raw mode
    EXPECT_EQ(Bytes(p.data, p.data + p.size), jpeg);
}

TEST_F(TagParse, MetadataCalls)
{
    // Values other than null, so that the checks below show the call itself clearing both pointers
    // even when it fails.
    sonivo_id3v1* v1 = reinterpret_cast<sonivo_id3v1*>(1);
    sonivo_id3v2* v2 = reinterpret_cast<sonivo_id3v2*>(1);
    EXPECT_EQ(sonivo_get_id3(nullptr, &v1, &v2), SONIVO_FAILURE);
    EXPECT_EQ(v1, nullptr);
    EXPECT_EQ(v2, nullptr);
    EXPECT_EQ(sonivo_get_id3(h, &v1, &v2), SONIVO_SUCCESS);  // nothing met yet
    EXPECT_EQ(v2, nullptr);

    TagBuilder tag(3);
    tag.frame("TIT2", latin1("x"));
    ASSERT_EQ(parse(tag.build()), 1);
    EXPECT_EQ(sonivo_meta_flags(h), SONIVO_NEW_ID3 | SONIVO_ID3);
    ASSERT_EQ(sonivo_get_id3(h, &v1, &v2), SONIVO_SUCCESS);
    EXPECT_EQ(v1, nullptr);  // no ID3v1 block was found
    ASSERT_NE(v2, nullptr);
    // Fetching the record takes away the "new" mark and leaves the one saying that a tag exists,
    // so a caller can poll for changes.
    EXPECT_EQ(sonivo_meta_flags(h), SONIVO_ID3);

    sonivo_meta_release(h);
    EXPECT_EQ(h->tags.id3v2.text_count, 0u);
    EXPECT_EQ(sonivo_meta_flags(h), 0);
    EXPECT_EQ(sonivo_get_id3(h, &v1, &v2), SONIVO_SUCCESS);
    EXPECT_EQ(v2, nullptr);
    // Both calls accept a null handle: the flags read as 0 and the release does nothing.
    EXPECT_EQ(sonivo_meta_flags(nullptr), 0);
    sonivo_meta_release(nullptr);
}

// Whole streams from files: tag, silent frames, trailing ID3v1 block.
TEST(TagStream, FileWithBothTags)
{
    struct Case {
        const char* name;
        long flags;
        int footer;
        bool v2_title;
    };
    const Case cases[] = {
        {"parsed", 0, 0, true},
        {"with footer", 0, 0x10, true},
        {"dropped", SONIVO_DROP_ID3V2, 0, false},
    };
    for (const Case& c : cases) {
        TagBuilder tag(4, c.footer);
        tag.frame("TIT2", latin1("Tagged")).frame("COMM", comment_payload(0, "eng", {}, bytes_of("c"))).padding(64);
        StreamWriter w;
        const auto f = mpeg_frame(Version::mpeg1, 2, 8);
        // The order matters: the ID3v2 tag leads the stream and the ID3v1 block is found at the
        // very end, behind the five frames.
        w.bytes(tag.build()).frame(f, 5).id3v1("Old title", "Old artist");
        TempFile file(w.data());
        HandlePtr handle = make_handle(SONIVO_SILENT | c.flags);
        ASSERT_EQ(sonivo_open_path(handle.get(), file.c_str()), SONIVO_SUCCESS);
        const Decoded d = decode_all(handle.get());
        EXPECT_EQ(d.result, SONIVO_MSG_DONE) << c.name;
        // Neither tag may be taken for audio, nor cost a frame at either end, whether the ID3v2
        // tag is parsed or dropped.
        EXPECT_EQ(d.frames(), 5u) << c.name;
        sonivo_id3v1* v1 = nullptr;
        sonivo_id3v2* v2 = nullptr;
        ASSERT_EQ(sonivo_get_id3(handle.get(), &v1, &v2), SONIVO_SUCCESS);
        ASSERT_NE(v1, nullptr) << c.name;
        EXPECT_EQ(std::string(v1->tag, 3), "TAG");
        // The title is a field of fixed width, so only the nine characters written are compared.
        EXPECT_EQ(std::string(v1->title, 9), "Old title");
        // A dropped tag still counts as met: the record is there, just without a title.
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(v2->title != nullptr, c.v2_title) << c.name;
        if (c.v2_title) {
            EXPECT_EQ(str(v2->title), "Tagged");
            EXPECT_EQ(str(v2->comment), "c");
        }
        // Opening another stream forgets the tags.
        ASSERT_EQ(sonivo_open_path(handle.get(), file.c_str()), SONIVO_SUCCESS);
        // Checked before any frame is read. The file starts with the same tag, so the zero also
        // shows that opening alone does not parse it.
        EXPECT_EQ(handle->tags.id3v2.text_count, 0u);
    }
}

TEST(TagStream, TruncatedTagInFileEndsCleanly)
{
    TagBuilder tag(3);
    tag.frame("TIT2", latin1("Cut")).padding(4000);
    Bytes bytes = tag.build();
    // Tag header 10, frame header 10 and payload 4 make 24 bytes, so the title is complete and the
    // cut falls into the padding.
    bytes.resize(40);
    TempFile file(bytes);
    HandlePtr handle = make_handle(SONIVO_SILENT);
    ASSERT_EQ(sonivo_open_path(handle.get(), file.c_str()), SONIVO_SUCCESS);
    // The result is not looked at, as the file holds no audio; the call is needed because the tag
    // is read along with the frames.
    decode_all(handle.get());
    sonivo_id3v2* v2 = nullptr;
    // Either output pointer may be null when only the other record is wanted.
    ASSERT_EQ(sonivo_get_id3(handle.get(), nullptr, &v2), SONIVO_SUCCESS);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(str(v2->title), "Cut");
}

// The parser reads from any byte source, here bytes in memory: it needs no
// handle and no reader. On a seekable source a tag whose size runs past the
// end is read from what there is, and the source is left where its frames end.
TEST(TagInputSource, TagFromBytesInMemory)
{
    struct Memory {
        Bytes bytes;
        int64_t pos = 0;
    };
    const auto read = [](void* c, unsigned char* to, ptrdiff_t n) -> ptrdiff_t {
        Memory& m = *static_cast<Memory*>(c);
        // At the end of the bytes this gives a short count and finally 0. It cannot go negative
        // because skip keeps pos within the data.
        const ptrdiff_t got = std::min<ptrdiff_t>(n, ptrdiff_t(m.bytes.size()) - ptrdiff_t(m.pos));
        std::memcpy(to, m.bytes.data() + m.pos, size_t(got));
        m.pos += got;
        return got;
    };
    const auto skip = [](void* c, int64_t n) -> int64_t {
        Memory& m = *static_cast<Memory*>(c);
        // Moves relative to the current position, stops at either end and returns where it really
        // landed, so a skip over a cut tag shows up as a smaller position.
        m.pos = std::clamp<int64_t>(m.pos + n, 0, int64_t(m.bytes.size()));
        return m.pos;
    };
    const auto tell = [](void* c) -> int64_t { return static_cast<Memory*>(c)->pos; };
    struct Case {
        const char* name;
        size_t padding;
        size_t cut;  // bytes of the tag the source holds (0: all)
        bool seekable;
        int64_t left_at;  // where the source is left (-1: after the whole tag)
    };
    // The last case adds up as tag header 10, two frame headers 20 and payloads 37: 1 + 6 for the
    // title and 1 + 21 + 1 + 7 for the ReplayGain text. The source is left at 67 although it holds
    // 200 bytes and the header claims over 4000.
    const Case cases[] = {
        {"whole tag", 10, 0, false, -1},
        {"whole tag, seekable", 10, 0, true, -1},
        {"size past the end of a seekable source", 4000, 200, true, 10 + 2 * 10 + 4 + 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagBuilder tag(3);
        tag.frame("TIT2", latin1("Memory"))
            .frame("TXXX", extra_payload(0, bytes_of("replaygain_track_gain"), bytes_of("-6.5 dB")));
        tag.padding(c.padding);
        Memory m{tag.build()};
        if (c.cut) m.bytes.resize(c.cut);
        // The first four bytes are passed as the header word, so the source has to stand behind
        // them, as in TagParse::parse.
        m.pos = 4;
        const uint32_t word =
            uint32_t(m.bytes[0]) << 24 | uint32_t(m.bytes[1]) << 16 | uint32_t(m.bytes[2]) << 8 | m.bytes[3];
        sonivo::TagInput in{&m, read, skip, nullptr, nullptr, tell, -1, false};
        // The -1 set above stands for a source that cannot seek. Giving the real end lets the
        // parser see that the claimed size runs past it.
        if (c.seekable) in.seekable_end = int64_t(m.bytes.size());
        sonivo::TagStore store;
        sonivo::RvaValues rva;
        const sonivo::DiagContext quiet{true, 0, nullptr, nullptr};
        EXPECT_EQ(sonivo::id3v2_read_tag(in, {store, rva, 0, quiet}, word), 1);
        // The parser fills the entries only; the shortcuts such as title are set here and must not
        // be read earlier.
        sonivo::id3v2_link_fields(store.id3v2);
        ASSERT_NE(store.id3v2.title, nullptr);
        EXPECT_EQ(str(store.id3v2.title), "Memory");
        EXPECT_EQ(rva.level[0], 2);  // from a ReplayGain value
        EXPECT_FLOAT_EQ(rva.gain[0], -6.5f);
        EXPECT_EQ(m.pos, c.left_at < 0 ? int64_t(m.bytes.size()) : c.left_at);
        // Comes last because title points into the store that is emptied here.
        sonivo::id3v2_reset(store);
    }
}

}  // namespace
