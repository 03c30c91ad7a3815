// Tags laid out as music collections hold them, around a short stream made
// by a real encoder (the shipped sample): ID3v2 of every version before or
// after the audio, with footers, whole-tag unsynchronisation, cover art,
// odd gain values and version 2.4 text; APEv2 and Lyrics3v2 blocks before
// an ID3v1 tag or at the end. For each layout: the entries read from a file
// and fed in pieces of 1, 7 and 4096 bytes are the same, the PCM is the
// stream's own, the gains under mix and album RVA are the tagged ones, and
// the player shows the tags with no warning beyond the expected ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "decode_helpers.h"
#include "tag_builder.h"

namespace {

using namespace sonivo::test;

const std::string sample_path = std::string(SONIVO_SOURCE_DIR) + "/samples/tone.mp3";

// The file is read on the first call and kept for the rest of the run. Tests that need the audio
// skip themselves when the result is empty.
const Bytes& sample()
{
    static const Bytes bytes = read_file(sample_path);
    return bytes;
}

// The first argument is the ID3v2 text encoding byte: 0 stands for ISO 8859-1 and 3, used below,
// for UTF-8.
Bytes latin1(const std::string& s) { return text_payload(0, bytes_of(s)); }
Bytes utf8(const Bytes& b) { return text_payload(3, b); }

// The fill counts a terminating zero when there is one, so a single trailing zero is dropped:
// "Footed" with its terminator has a fill of 7 and gives 6 characters. Zeros further inside are
// kept and would show up in a comparison.
std::string text_of(const sonivo_string& s)
{
    if (s.fill == 0) return "";
    return std::string(s.data, s.data[s.fill - 1] == 0 ? s.fill - 1 : s.fill);
}

// Every stored ID3v2 entry as "ID(description)=text", in list order.
std::string entries_of(sonivo_handle* h)
{
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    // Without an ID3v2 tag the result is empty, which is what the layouts with only APEv2,
    // Lyrics3v2 or ID3v1 blocks expect.
    if (sonivo_get_id3(h, &v1, &v2) != SONIVO_SUCCESS || !v2) return "";
    std::string out;
    auto add = [&out](const sonivo_text_entry* list, size_t n, bool described) {
        for (size_t i = 0; i < n; ++i) {
            // The identifier is a field of four characters and is taken by length, so it needs no
            // terminator.
            out += std::string(list[i].id, 4);
            if (described) out += "(" + text_of(list[i].description) + ")";
            out += "=" + text_of(list[i].text) + ";";
        }
    };
    // The lists are joined by kind, text first, then comments, then extra entries. Expected
    // strings have to follow this order even where the frames of a tag are mixed differently.
    add(v2->text_entries, v2->text_count, false);
    add(v2->comment_entries, v2->comment_count, true);
    add(v2->extra_entries, v2->extra_count, true);
    return out;
}

struct Outcome {
    std::string entries;
    Bytes pcm;
    int result = 0;
};

std::string temp_file(const std::string& name, const Bytes& data)
{
    // The process id keeps test runs of other build trees apart.
    const std::string path = testing::TempDir() + "sonivo_layout_" + std::to_string(getpid()) + "_" + name;
    // The stream is a temporary that is closed at the end of this statement, so the data has been
    // written out before the path is returned and opened by the decoder.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
}

// The first two members are inputs and the last two results. The results start as NaN, which fails
// any nearness check, so a value that was never filled in cannot pass by accident.
struct Gain {
    long mode = 0;        // SONIVO_RVA: 0 off, 1 mix, 2 album
    double volume = 1.0;  // the base volume
    double db = NAN;      // out: the RVA gain in use
    double scale = NAN;   // out: the scale applied
};

Outcome decode_file(const std::string& path, Gain* gain = nullptr)
{
    Outcome o;
    HandlePtr h = make_handle();
    // Gain mode and base volume are set before the file is opened, so they hold from the first
    // decoded sample on.
    if (gain) sonivo_set_param(h.get(), SONIVO_RVA, gain->mode, 0);
    if (gain) sonivo_set_volume(h.get(), gain->volume);
    // A file that cannot be opened returns the empty outcome, which the callers notice by its
    // missing PCM.
    if (sonivo_open_path(h.get(), path.c_str()) != SONIVO_SUCCESS) return o;
    const Decoded d = decode_all(h.get());
    o.result = d.result;
    o.pcm = d.pcm;
    // The entries are collected only after everything has been decoded, because some layouts carry
    // a second tag behind the audio.
    o.entries = entries_of(h.get());
    if (gain) sonivo_get_volume(h.get(), nullptr, &gain->scale, &gain->db);
    return o;
}

// Plays the part of a program streaming the data: each piece is handed over once, then output is
// pulled until the decoder asks for more. The result must not depend on where the pieces are cut.
Outcome decode_fed(const Bytes& data, size_t piece)
{
    Outcome o;
    HandlePtr h = make_handle();
    if (sonivo_open_feeder(h.get()) != SONIVO_SUCCESS) return o;
    std::vector<unsigned char> out(8192);
    for (size_t at = 0; at < data.size(); at += piece) {
        const unsigned char* in = data.data() + at;
        // The last piece may be shorter: with 10 bytes and pieces of 7, the second one has 3.
        size_t in_size = std::min(piece, data.size() - at);
        for (;;) {
            size_t done = 0;
            const int r = sonivo_push_and_pull(h.get(), in, in_size, out.data(), out.size(), &done);
            in = nullptr;
            // From the second round on no input is passed, since the piece has already been taken
            // and repeating it would duplicate data in the stream.
            in_size = 0;
            // Output is stored before the status is examined, because a call may deliver samples
            // and report that it needs more input at the same time.
            o.pcm.insert(o.pcm.end(), out.begin(), out.begin() + long(done));
            if (r == SONIVO_MSG_NEED_MORE) break;
            if (r != SONIVO_SUCCESS && r != SONIVO_MSG_NEW_FORMAT) {
                o.result = r;
                return o;
            }
        }
    }
    // A feeder cannot know that its input has ended, so asking for more is the normal final state
    // here, where a file ends with the done message.
    o.result = SONIVO_MSG_NEED_MORE;
    o.entries = entries_of(h.get());
    return o;
}

// The player's standard error for `sonivo -t FILE` at normal verbosity.
std::string player_messages(const std::string& path)
{
    const std::string err = path + ".err";
    // Standard output is discarded and standard error goes to a file beside the input. The single
    // quotes keep spaces in the path together.
    const std::string cmd = std::string(SONIVO_PLAYER_TOOL) + " -t '" + path + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << cmd;
    const Bytes b = read_file(err);
    std::remove(err.c_str());
    return std::string(b.begin(), b.end());
}

// One case of the table: bytes to put around the sample and what is expected of the result. The
// last two members have defaults, so most cases can leave them out.
struct Layout {
    const char* name;
    Bytes before, after;
    std::string entries;  // as entries_of gives them
    double mix_db, album_db;
    std::vector<std::string> shown;  // lines or pieces the player prints
    std::string warning = "";        // the one expected warning, if any
    bool fed = true;                 // false: needs a seekable input
};

// A v2.4 tag with a footer.
Bytes footed_title(const std::string& title) { return TagBuilder(4, 0x10).frame("TIT2", latin1(title)).build(); }

// A v2.3 tag whose whole body is unsynchronised; frame sizes count the
// bytes before the unsynchronisation.
Bytes unsynchronised_v23()
{
    // The frames are first built in a tag of their own, so their sizes are those of the original
    // bytes. Only the finished body is then unsynchronised and placed in the tag whose flag 0x80
    // announces it.
    TagBuilder plain(3);
    // The names contain 0xff followed by bytes from 0xe0 upwards, which looks like the start of an
    // MPEG frame. These are the places where unsynchronisation inserts a zero that the reader has
    // to take out again.
    plain.frame("TPE1", latin1("Bj\xff\xe9rk \xff\xff Sons"))
        .frame("TIT2", latin1("Jo\xff\xe0ga"))
        .frame("TALB", latin1("Homogenic"));
    TagBuilder tag(3, 0x80);
    tag.raw(unsynchronise(plain.body()));
    return tag.build();
}

// A tag claiming 5 MB, its frames right after the header.
Bytes oversized()
{
    TagBuilder tag(3);
    // The size field is overwritten with 5 x 1024 x 1024 = 5242880, the number quoted in the
    // expected warning, although the tag really holds one short frame and 200 bytes of padding.
    tag.frame("TIT2", latin1("Huge")).padding(200).size_field(synchsafe(5 * 1024 * 1024));
    return tag.build();
}

Bytes cover_art()
{
    Bytes picture(2400);
    // The pattern runs through all 256 byte values, 0xff included, but the byte after 0xff is
    // always 0x06, so the picture holds no false frame sync.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + 1);
    return TagBuilder(3)
        .frame("TIT2", latin1("Covered"))
        .frame("APIC", picture_payload(0, "image/jpeg", 3, {}, picture))
        .padding(100)
        .build();
}

Items big_ape_items()
{
    return {{"Title", "Ape Title"},
            {"REPLAYGAIN_TRACK_GAIN", "-7.50 dB"},
            {"REPLAYGAIN_TRACK_PEAK", "0.950000"},
            {"REPLAYGAIN_ALBUM_GAIN", "-8.25 dB"},
            {"Comment", std::string(1200, 'c')}};
}

Items lyrics_fields() { return {{"IND", "10"}, {"LYR", std::string(1000, 'l')}}; }

// Gains are worked out from the tag bytes. In the RVA2 case the first channel entry is not the
// master and its 0x0400 must be ignored; the master entry of type 1 has 0xfa00, which is -1536 in
// steps of 1/512 dB, so -3 dB. Where a tag has just a track gain, album mode is expected to fall
// back to it.
std::vector<Layout> layouts()
{
    // The ID3v1 title differs from the titles in the other tags, so the printed line reveals which
    // tag won: ID3v2 where it has a title, ID3v1 rather than the APEv2 block.
    const Bytes v1 = id3v1_tag("One Title", "One Artist");
    return {
        {"v24_footer_before", footed_title("Footed"), {}, "TIT2=Footed;", 0, 0, {"Title:   Footed"}},
        {"v24_footer_both_ends",
         footed_title("Front"),
         footed_title("Back"),
         "TIT2=Front;TIT2=Back;",
         0,
         0,
         {"Title:   Front"}},
        {"v23_whole_tag_unsync",
         unsynchronised_v23(),
         {},
         "TPE1=Bj\xc3\xbf\xc3\xa9rk \xc3\xbf\xc3\xbf Sons;TIT2=Jo\xc3\xbf\xc3\xa0ga;TALB=Homogenic;",
         0,
         0,
         {"Title:   Jo\xc3\xbf\xc3\xa0ga", "Artist: Bj\xc3\xbf\xc3\xa9rk \xc3\xbf\xc3\xbf Sons", "Album:   Homogenic"}},
        {"oversized_tag_size",
         oversized(),
         {},
         "TIT2=Huge;",
         0,
         0,
         {"Title:   Huge"},
         "ID3v2: tag of 5242880 bytes runs past the end of the input, looking for audio after its frames",
         false},
        {"cover_art_and_v1", cover_art(), v1, "TIT2=Covered;", 0, 0, {"Title:   Covered", "Artist: One Artist"}},
        {"ape_before_v1", {}, cat({ape_tag(big_ape_items(), true), v1}), "", -7.5, -8.25, {"Title:   One Title"}},
        {"ape_footer_only_at_end", {}, ape_tag(big_ape_items(), false), "", -7.5, -8.25, {}},
        {"ape_at_end", {}, ape_tag(big_ape_items(), true), "", -7.5, -8.25, {}},
        {"lyrics3_before_v1", {}, cat({lyrics3v2_block(lyrics_fields()), v1}), "", 0, 0, {"Title:   One Title"}},
        {"lyrics3_at_end", {}, lyrics3v2_block(lyrics_fields()), "", 0, 0, {}},
        {"lyrics3_and_ape_before_v1",
         {},
         cat({lyrics3v2_block(lyrics_fields()), ape_tag(big_ape_items(), true), v1}),
         "",
         -7.5,
         -8.25,
         {"Title:   One Title"}},
        {"rva2_master_not_first",
         TagBuilder(4)
             .frame("RVA2", cat({bytes_of("track"), {0}, {2, 0x04, 0x00, 0}, {1, 0xfa, 0x00, 0x10, 0x7f, 0xff}}))
             .build(),
         {},
         "",
         -3,
         -3,
         {}},
        {"track_gain_only",
         TagBuilder(3).frame("TXXX", extra_payload(0, bytes_of("replaygain_track_gain"), bytes_of("-6.20 dB"))).build(),
         {},
         "TXXX(replaygain_track_gain)=-6.20 dB;",
         -6.2,
         -6.2,
         {}},
        {"gains_out_of_range",
         TagBuilder(3)
             .frame("TXXX", extra_payload(0, bytes_of("replaygain_track_gain"), bytes_of("400")))
             .frame("TXXX", extra_payload(0, bytes_of("replaygain_track_peak"), bytes_of("1e-40")))
             .frame("TXXX", extra_payload(0, bytes_of("replaygain_album_gain"), bytes_of("1e308")))
             .frame("TXXX", extra_payload(0, bytes_of("replaygain_album_peak"), bytes_of("nan")))
             .build(),
         {},
         "TXXX(replaygain_track_gain)=400;TXXX(replaygain_track_peak)=1e-40;TXXX(replaygain_album_gain)=1e308;"
         "TXXX(replaygain_album_peak)=nan;",
         0,
         0,
         {},
         "RVA: ignoring the value 400 of replaygain_track_gain (gains -60 to 30 dB, peaks above 0)"},
        {"machine_comments_first",
         TagBuilder(3)
             .frame("COMM", comment_payload(0, "eng", bytes_of("iTunSMPB"), bytes_of(" 00000000 00000210 0000")))
             .frame("COMM", comment_payload(0, "eng", bytes_of("RVA"), bytes_of("-6")))
             .frame("COMM", comment_payload(0, "eng", bytes_of("Songs-DB_Custom1"), bytes_of("Listened")))
             .frame("COMM", comment_payload(0, "eng", bytes_of("Note"), bytes_of("Second")))
             .build(),
         {},
         "COMM(iTunSMPB)= 00000000 00000210 0000;COMM(RVA)=-6;COMM(Songs-DB_Custom1)=Listened;COMM(Note)=Second;",
         -6,
         -6,
         {"Comment: Listened"}},
        {"plain_comment_after_others",
         TagBuilder(3)
             .frame("COMM", comment_payload(0, "eng", bytes_of("Note"), bytes_of("Described")))
             .frame("COMM", comment_payload(0, "eng", {}, bytes_of("Plain")))
             .frame("COMM", comment_payload(0, "eng", {}, bytes_of("Later")))
             .build(),
         {},
         "COMM(Note)=Described;COMM()=Plain;COMM()=Later;",
         0,
         0,
         {"Comment: Plain"}},
        {"v24_text",
         TagBuilder(4)
             .frame("TDRC", latin1("2003-04-05T12:00"))
             .frame("TPE1", cat({latin1("First"), {0}, bytes_of("Second"), {0}}))
             .frame("TIT2", cat({{0, 0, 0, 8}, latin1("Indicated")}), 0x0001)
             .frame("TALB", utf8(cat({{0xef, 0xbb, 0xbf}, bytes_of("Boxed")})))
             .build(),
         {},
         "TDRC=2003-04-05T12:00;TPE1=First / Second;TIT2=Indicated;TALB=Boxed;",
         0,
         0,
         {"Title:   Indicated", "Artist: First / Second", "Album:   Boxed", "Year:    2003"}},
    };
}

// Test names carry the layout; its bytes would only clutter a failure.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// The fixture has no state of its own; each layout becomes a separate test that can fail without
// stopping the others.
class TagLayouts : public testing::TestWithParam<Layout> {};

TEST_P(TagLayouts, EntriesPcmGainsAndMessages)
{
    if (sample().empty()) GTEST_SKIP() << "no " << sample_path;
    const Layout& l = GetParam();
    const Bytes tagged = cat({l.before, sample(), l.after});
    // Both file names contain the layout's name, so tests of different layouts running at the same
    // time do not overwrite each other's files.
    const std::string plain_path = temp_file(std::string(l.name) + "_plain.mp3", sample());
    const std::string path = temp_file(std::string(l.name) + ".mp3", tagged);

    const Outcome plain = decode_file(plain_path);
    ASSERT_FALSE(plain.pcm.empty());
    const Outcome file = decode_file(path);
    EXPECT_EQ(file.entries, l.entries);
    EXPECT_EQ(file.result, SONIVO_MSG_DONE);
    EXPECT_TRUE(file.pcm == plain.pcm) << "file PCM differs: " << file.pcm.size() << " vs " << plain.pcm.size();

    if (l.fed) {
        // The reference for fed input is itself fed, so both sides go through the same handling of
        // an input with no known end.
        const Outcome plain_fed = decode_fed(sample(), 4096);
        // Single bytes cut every header and marker at every position, pieces of 7 cut them at
        // shifting offsets, and 4096 resembles ordinary reading.
        for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
            const Outcome fed = decode_fed(tagged, piece);
            EXPECT_EQ(fed.entries, l.entries) << "pieces of " << piece;
            EXPECT_EQ(fed.result, SONIVO_MSG_NEED_MORE) << "pieces of " << piece;
            EXPECT_TRUE(fed.pcm == plain_fed.pcm)
                << "fed PCM differs in pieces of " << piece << ": " << fed.pcm.size() << " vs " << plain_fed.pcm.size();
        }
    }

    // The gain in use, and the PCM: the plain stream's at the scale applied.
    for (const auto& [mode, db] : {std::pair{1L, l.mix_db}, std::pair{2L, l.album_db}}) {
        Gain gain{mode};
        const Outcome with_rva = decode_file(path, &gain);
        EXPECT_NEAR(gain.db, db, 1e-4) << "RVA mode " << mode;
        // Decibels become a factor by 10^(dB / 20): -7.5 dB gives about 0.422, and 0 dB leaves the
        // scale at 1.
        EXPECT_NEAR(gain.scale, std::pow(10.0, db / 20), 1e-4) << "RVA mode " << mode;
        // The untagged stream is decoded with RVA off and the reported scale as its base volume.
        // Identical bytes then show that the reported scale is the one really applied to the
        // samples.
        Gain same_scale{0, gain.scale};
        EXPECT_TRUE(decode_file(plain_path, &same_scale).pcm == with_rva.pcm) << "RVA mode " << mode;
    }

    const std::string said = player_messages(path);
    for (const std::string& s : l.shown) EXPECT_NE(said.find(s), std::string::npos) << s << " not in:\n" << said;
    // These pieces of text would mean that the decoder took tag bytes for audio or lost its place
    // in the stream.
    for (const char* never : {"resync", "Illegal", "Giving up", "Xing stream size", "error:", "Junk"})
        EXPECT_EQ(said.find(never), std::string::npos) << never << " in:\n" << said;
    if (l.warning.empty()) {
        EXPECT_EQ(said.find("warning:"), std::string::npos) << said;
    } else {
        // Exactly one warning is allowed even where several values are bad, as in the layout with
        // four gain and peak values out of range.
        EXPECT_EQ(count_of(said, "warning:"), 1u) << said;
        EXPECT_NE(said.find("warning: " + l.warning), std::string::npos) << said;
    }
    std::remove(path.c_str());
    std::remove(plain_path.c_str());
}

// The layout's name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Collection, TagLayouts, testing::ValuesIn(layouts()),
                         [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Blocks that only look like APEv2 or Lyrics3v2 ones, or whose sizes lie,
// after the audio: the audio is all there, read and fed, and nothing
// outside the input is touched.
TEST(BrokenTagBlocks, AudioBeforeThemIsComplete)
{
    if (sample().empty()) GTEST_SKIP() << "no " << sample_path;
    // The last 32 bytes of an APEv2 tag are its footer. Size and flags are replaced there, at
    // offsets 12 and 20, while the items before it stay intact. Both are little-endian: a size of
    // 100000 is written as a0 86 01 00. Bit 31 of the flags claims that the tag also has a header.
    auto footer_with_size = [](uint32_t size, uint32_t flags) {
        Bytes f = ape_tag({{"Title", "x"}}, false);
        Bytes tail(f.end() - 32, f.end());
        for (int i = 0; i < 4; ++i) tail[12 + i] = uint8_t(size >> (8 * i)), tail[20 + i] = uint8_t(flags >> (8 * i));
        return cat({Bytes(f.begin(), f.end() - 32), tail});
    };
    Bytes huge_header = ape_tag({{"Title", "x"}}, true);
    // Byte 14 is the third of the four little-endian size bytes that start at offset 12, so 0xff
    // there adds 0xff0000 to the size.
    huge_header[14] = 0xff;  // size of the header: 16 MB more
    const struct {
        const char* what;
        Bytes after;
    } cases[] = {
        {"APEv2 footer larger than the input", footer_with_size(0x7fffffff, 0x80000000u)},
        {"APEv2 footer larger than the input, no header", footer_with_size(100000, 0)},
        {"APEv2 footer of size 0", footer_with_size(0, 0)},
        {"APEv2 header claiming 16 MB", huge_header},
        {"Lyrics3v2 end without beginning", bytes_of("junk and more junk000020LYRICS200")},
        {"Lyrics3v2 size before the input", bytes_of("LYRICSBEGIN999999LYRICS200")},
        {"Lyrics3v2 beginning without end", bytes_of("LYRICSBEGININD00002xxLYR99999")},
        {"Lyrics3v2 fields of junk", bytes_of("LYRICSBEGINind0000zzzzzzzzzzzzzzzzzz")},
        {"items without footer",
         cat({{5, 0, 0, 0, 0, 0, 0, 0}, bytes_of("Key"), {0}, bytes_of("Value"), Bytes(40, 0)})},
        {"cut APEv2 header", bytes_of("APETAGEX\xd0\x07")},
    };
    const std::string plain_path = temp_file("broken_plain.mp3", sample());
    // The two references do not depend on the case, so they are decoded once, one from the file
    // and one fed, and used for all blocks.
    const Outcome plain = decode_file(plain_path);
    const Outcome plain_fed = decode_fed(sample(), 4096);
    for (const auto& c : cases) {
        const Bytes tagged = cat({sample(), c.after});
        const std::string path = temp_file("broken_block.mp3", tagged);
        EXPECT_TRUE(decode_file(path).pcm == plain.pcm) << c.what;
        // Pieces of 7 are shorter than the 8-character APEv2 marker, so the decoder has to decide
        // about a block before it has seen all of its marker.
        EXPECT_TRUE(decode_fed(tagged, 7).pcm == plain_fed.pcm) << c.what;
        std::remove(path.c_str());
    }
    std::remove(plain_path.c_str());
}

// A stream of nothing but a tag has no length.
TEST(TagOnlyStream, TotalSamplesIsUnknown)
{
    const std::string path = temp_file("tag_only.mp3", TagBuilder(3).frame("TIT2", latin1("Alone")).build());
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS);
    // Opening succeeds although no audio follows the tag; the unknown length is reported as -1 and
    // not as 0 samples.
    EXPECT_EQ(sonivo_total_samples(h.get()), -1);
    std::remove(path.c_str());
}

// An infinite scale turns silent sums into NaN: every such sample is a clip.
TEST(ClippedSamples, NotANumberCountsAsClipped)
{
    if (sample().empty()) GTEST_SKIP() << "no " << sample_path;
    for (int encoding : {SONIVO_ENC_SIGNED_16, SONIVO_ENC_SIGNED_32, SONIVO_ENC_UNSIGNED_8}) {
        HandlePtr h = make_handle();
        // Clearing the list first leaves a single permitted format, so the decoder has to produce
        // the encoding being tested. This has to happen before the stream is opened.
        sonivo_formats_clear(h.get());
        sonivo_format_allow(h.get(), 44100, 2, encoding);
        ASSERT_EQ(sonivo_open_path(h.get(), sample_path.c_str()), SONIVO_SUCCESS);
        // With an infinite scale, zero times infinity is NaN and any other finite value becomes an
        // infinity, so no sample fits the integer range.
        sonivo_set_volume(h.get(), INFINITY);
        const Decoded d = decode_all(h.get());
        ASSERT_GT(d.pcm.size(), 0u);
        // Decoded samples before the gapless cut: every one is a NaN or an infinity.
        const long clipped = sonivo_clipped_samples(h.get());
        // The PCM size is in bytes. Dividing by the width gives single samples with both channels
        // counted, the unit in which clips are counted too.
        const size_t width = encoding == SONIVO_ENC_SIGNED_32 ? 4 : encoding == SONIVO_ENC_UNSIGNED_8 ? 1 : 2;
        const size_t samples = d.pcm.size() / width;
        EXPECT_GE(clipped, long(samples)) << "encoding " << encoding;
    }
}

}  // namespace
