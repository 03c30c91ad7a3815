// Files as other encoders and taggers write them, built from encoder-made
// streams (the shipped sample; the shared VBR stream when present): the
// gapless values of an iTunSMPB comment instead of the LAME extension, a
// VBRI header instead of an info frame, a chapter book (CHAP and CTOC) and a
// version 2.4 tag with plain 32-bit frame sizes. Each case is read from a
// file and fed in pieces and checked for the exact length, the samples
// against the untagged stream (trimmed as the LAME data says, or whole), a
// seek, the tag fields, the library's and the player's messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "decode_helpers.h"
#include "tag_builder.h"

namespace {

using namespace sonivo::test;

// ---- The encoder-made streams ----

// The byte length of the MPEG-1/2/2.5 Layer III frame whose header is at
// `p`, from the standard's tables; 0 for anything else.
size_t layer3_frame_length(const uint8_t* p)
{
    static const int kbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const long rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0 || ((p[1] >> 1) & 3) != 1) return 0;
    const int version_bits = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    if (version_bits == 1) return 0;
    const int version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
    const int bitrate = kbps[version ? 1 : 0][p[2] >> 4];
    const int rate_code = (p[2] >> 2) & 3;
    if (bitrate == 0 || rate_code == 3) return 0;
    const long rate = rates[version][rate_code];
    return size_t((version ? 72000 : 144000) * bitrate / rate + ((p[2] >> 1) & 1));
}

// An encoder's stream: the file, its info frame cut off (the untagged
// stream), and the frame starts in that untagged stream.
struct Source {
    std::string name;
    Bytes original;
    Bytes bare;
    std::vector<size_t> frame_starts;
    int samples_per_frame = 1152;
    int delay = 0;  // the LAME extension's values
    int padding = 0;

    explicit operator bool() const { return !bare.empty(); }
    size_t frames() const { return frame_starts.size(); }
    int64_t trimmed_samples() const { return int64_t(frames()) * samples_per_frame - delay - padding; }
};

Source load_source(const std::string& path, int delay, int padding)
{
    Source s;
    s.name = path;
    s.original = read_file(path);
    if (s.original.size() < 4) return {};
    const size_t info = layer3_frame_length(s.original.data());
    if (info == 0) return {};
    s.bare.assign(s.original.begin() + long(info), s.original.end());
    s.samples_per_frame = (s.bare[1] & 0x08) ? 1152 : 576;
    for (size_t at = 0; at + 4 <= s.bare.size();) {
        const size_t n = layer3_frame_length(s.bare.data() + at);
        if (n == 0 || at + n > s.bare.size()) break;
        s.frame_starts.push_back(at);
        at += n;
    }
    s.delay = delay;
    s.padding = padding;
    return s;
}

const Source& tone()
{
    static const Source s = load_source(std::string(SONIVO_SOURCE_DIR) + "/samples/tone.mp3", 576, 756);
    return s;
}

// The shared VBR stream (a Xing frame with a LAME extension), when present.
const Source& shared_vbr()
{
    static const Source s =
        shared_dir().empty() ? Source{} : load_source(shared_dir() + "/vectors/encoded/l3_vbr_v2_js.mp3", 576, 1260);
    return s;
}

// ---- Builders of the layouts ----

Bytes latin1(const std::string& s) { return text_payload(0, bytes_of(s)); }

std::string hex(int64_t v, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, (long long)v);
    return text;
}

std::string itunsmpb(int64_t delay, int64_t padding, int64_t total)
{
    return " 00000000 " + hex(delay, 8) + " " + hex(padding, 8) + " " + hex(total, 16) +
           " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000";
}

Bytes itunes_comment(int64_t delay, int64_t padding, int64_t total)
{
    return TagBuilder(3)
        .frame("TIT2", latin1("Stored"))
        .frame("COMM", comment_payload(0, "eng", bytes_of("iTunSMPB"), bytes_of(itunsmpb(delay, padding, total))))
        .padding(64)
        .build();
}

Bytes be(uint32_t v, int n)
{
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// A first frame with the untagged stream's first header and a VBRI header
// at byte 36: frame and byte counts, and a table of `entries` sizes of
// `per_entry` frames each (none for 0 entries). `skew` entries claim the
// bytes of one frame less per entry.
Bytes vbri_frame(const Source& s, unsigned per_entry, bool with_toc, bool skew = false)
{
    // The untagged stream's header at the highest bitrate, without padding:
    // room for the table whatever the first frame's size.
    Bytes f(s.bare.begin(), s.bare.begin() + 4);
    f[2] = uint8_t(0xe0 | (f[2] & 0x0d));
    f.resize(layer3_frame_length(f.data()), 0);
    std::vector<uint32_t> sizes;
    if (with_toc) {
        for (size_t first = 0; first < s.frames(); first += per_entry) {
            const size_t frames = std::min<size_t>(per_entry - (skew ? 1 : 0), s.frames() - first);
            const size_t end = first + frames < s.frames() ? s.frame_starts[first + frames] : s.bare.size();
            sizes.push_back(uint32_t(end - s.frame_starts[first]));
        }
    }
    const Bytes fields =
        cat({bytes_of("VBRI"), be(1, 2), be(0x0481, 2), be(75, 2), be(uint32_t(f.size() + s.bare.size()), 4),
             be(uint32_t(s.frames()), 4), be(uint32_t(sizes.size()), 2), be(1, 2), be(2, 2), be(per_entry, 2)});
    Bytes table;
    for (uint32_t v : sizes) {
        const Bytes e = be(v, 2);
        table.insert(table.end(), e.begin(), e.end());
    }
    const Bytes header = cat({fields, table});
    if (36 + header.size() > f.size()) return {};
    std::copy(header.begin(), header.end(), f.begin() + 36);
    return f;
}

Bytes chap(const std::string& id, uint32_t start, uint32_t end, const Bytes& embedded)
{
    return cat({bytes_of(id), {0}, be(start, 4), be(end, 4), be(0xffffffff, 4), be(0xffffffff, 4), embedded});
}

// A v2.4 chapter book of three chapters, in the tag out of time order, and
// a top-level ordered table of contents with a title.
Bytes chapter_book()
{
    const Bytes utf16_outro = {1, 0xff, 0xfe, 'O', 0, 'u', 0, 't', 0, 'r', 0, 'o', 0};
    return TagBuilder(4)
        .frame("TIT2", latin1("Book"))
        .frame("CTOC", cat({bytes_of("toc"),
                            {0},
                            {0x03, 3},
                            bytes_of("ch1"),
                            {0},
                            bytes_of("ch2"),
                            {0},
                            bytes_of("ch3"),
                            {0},
                            TagBuilder(4).frame("TIT2", latin1("Contents")).body()}))
        .frame("CHAP", chap("ch3", 2000, 3030,
                            TagBuilder(4).frame("TIT2", utf16_outro).frame("TIT3", latin1("The end")).body()))
        .frame("CHAP", chap("ch1", 0, 1000, TagBuilder(4).frame("TIT2", latin1("Intro")).body()))
        .frame("CHAP", chap("ch2", 1000, 2000, {}))
        .padding(32)
        .build();
}

// A v2.4 tag whose frames of 128 bytes and more carry plain sizes (smaller
// ones read the same either way). The 300-byte comment's plain size is also
// a valid syncsafe number that lands inside the comment.
Bytes plain_sized_tag()
{
    const Bytes comment = comment_payload(0, "eng", {}, bytes_of(std::string(294, 'c')));
    const Bytes artist = latin1(std::string(149, 'a'));
    return TagBuilder(4)
        .frame("TIT2", latin1("Plain sizes"))
        .frame("COMM", comment, 0, be(uint32_t(comment.size()), 4))
        .frame("TPE1", artist, 0, be(uint32_t(artist.size()), 4))
        .frame("TALB", latin1("After"), 0, be(6, 4))
        .padding(40)
        .build();
}

// ---- The table ----

enum class Expect {
    lame_trimmed,  // the samples of the encoder's file, trimmed by its LAME data
    whole          // every sample of the untagged stream
};

struct Case {
    const char* name;
    std::function<const Source&()> source;
    std::function<Bytes(const Source&)> build;
    Expect samples;
    bool exact_length = true;                  // the length is known exactly from the start
    std::string warning = {};                  // the one library warning expected
    std::string chapters = {};                 // as chapters_of gives them
    std::string entries = {};                  // as entries_of gives them (empty: not checked)
    std::vector<std::string> shown = {};       // lines of `sonivo -t -v`
    std::vector<std::string> long_shown = {};  // lines of `sonivo -t --long-tag`
    // Fed input of unknown length cannot show the values wrong: checked
    // only where the feeder declares the input size.
    bool needs_input_size = false;
};

const char* const lying = "iTunSMPB gapless values do not fit the stream; ignoring them.";

std::vector<Case> cases()
{
    const std::string chapter_lines[] = {"Chapter 1: Intro (0:00.000-0:01.000)", "Chapter 2: ch2 (0:01.000-0:02.000)",
                                         "Chapter 3: Outro (0:02.000-0:03.030)"};
    const std::string book =
        "toc[top,ordered](Contents):ch1,ch2,ch3;ch1(Intro|-)0-1000;ch2(-|-)1000-2000;"
        "ch3(Outro|The end)2000-3030;";
    auto lame_values = [](const Source& s) {
        return cat({itunes_comment(s.delay, s.padding, s.trimmed_samples()), s.bare});
    };
    return {
        {"itunsmpb_comment", tone, lame_values, Expect::lame_trimmed},
        {"itunsmpb_user_text_v24", tone,
         [](const Source& s) {
             const std::string text = itunsmpb(s.delay, s.padding, s.trimmed_samples());
             return cat(
                 {TagBuilder(4).frame("TXXX", extra_payload(3, bytes_of("iTunSMPB"), bytes_of(text))).build(), s.bare});
         },
         Expect::lame_trimmed},
        {"itunsmpb_vbr", shared_vbr, lame_values, Expect::lame_trimmed},
        // The LAME extension wins over the comment's (here other) values.
        {"itunsmpb_beside_lame", tone,
         [](const Source& s) {
             return cat({itunes_comment(1000, 2000, s.trimmed_samples() - 1600), s.original});
         },
         Expect::lame_trimmed},
        {"itunsmpb_total_too_long",
         tone,
         [](const Source& s) {
             return cat({itunes_comment(s.delay, s.padding, 100 * s.trimmed_samples()), s.bare});
         },
         Expect::whole,
         false,
         lying,
         "",
         "",
         {},
         {},
         true},
        {"itunsmpb_delay_too_large", tone,
         [](const Source& s) {
             return cat({itunes_comment(0x10000, s.padding, s.trimmed_samples()), s.bare});
         },
         Expect::whole, false, lying},
        // A tag after the audio comes too late: nothing is trimmed.
        {"itunsmpb_after_audio", tone,
         [](const Source& s) {
             return cat({s.bare, itunes_comment(s.delay, s.padding, s.trimmed_samples())});
         },
         Expect::whole, false},
        {"vbri_with_toc", tone,
         [](const Source& s) {
             return cat({vbri_frame(s, 10, true), s.bare});
         },
         Expect::whole},
        {"vbri_with_toc_vbr", shared_vbr,
         [](const Source& s) {
             return cat({vbri_frame(s, 8, true), s.bare});
         },
         Expect::whole},
        {"vbri_without_toc", tone,
         [](const Source& s) {
             return cat({vbri_frame(s, 10, false), s.bare});
         },
         Expect::whole},
        // iTunSMPB values beside a VBRI header: they trim, the header's count agreeing.
        {"vbri_and_itunsmpb", tone,
         [](const Source& s) {
             return cat({itunes_comment(s.delay, s.padding, s.trimmed_samples()), vbri_frame(s, 10, true), s.bare});
         },
         Expect::lame_trimmed},
        {"chapter_book",
         tone,
         [](const Source& s) {
             return cat({chapter_book(), s.original});
         },
         Expect::lame_trimmed,
         true,
         "",
         book,
         "TIT2=Book;",
         {chapter_lines[0], chapter_lines[1], chapter_lines[2]},
         {"Title:   Book", chapter_lines[0], chapter_lines[1], chapter_lines[2]}},
        {"v24_plain_frame_sizes",
         tone,
         [](const Source& s) {
             return cat({plain_sized_tag(), s.original});
         },
         Expect::lame_trimmed,
         true,
         "",
         "",
         "TIT2=Plain sizes;TPE1=" + std::string(149, 'a') + ";TALB=After;COMM()=" + std::string(294, 'c') + ";",
         {"Title:   Plain sizes",
          "Note: ID3v2.4 frame sizes of this tag are not syncsafe; reading them as plain sizes."},
         {"Artist:  " + std::string(149, 'a'), "Album:   After"}},
    };
}

// ---- Reading ----

std::string text_of(const sonivo_string* s)
{
    if (!s || s->fill == 0) return "";
    return std::string(s->data, s->data[s->fill - 1] == 0 ? s->fill - 1 : s->fill);
}

std::string entries_of(sonivo_handle* h)
{
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    if (sonivo_get_id3(h, &v1, &v2) != SONIVO_SUCCESS || !v2) return "";
    std::string out;
    for (size_t i = 0; i < v2->text_count; ++i)
        out += std::string(v2->text_entries[i].id, 4) + "=" + text_of(&v2->text_entries[i].text) + ";";
    for (size_t i = 0; i < v2->comment_count; ++i)
        out +=
            "COMM(" + text_of(&v2->comment_entries[i].description) + ")=" + text_of(&v2->comment_entries[i].text) + ";";
    return out;
}

// Tables of contents, then chapters: "id[flags](title):children;" and
// "id(title|subtitle)start-end;", "-" for an absent text.
std::string chapters_of(sonivo_handle* h)
{
    const sonivo_chapter* c = nullptr;
    const sonivo_chapter_toc* t = nullptr;
    size_t n = 0, tn = 0;
    if (sonivo_get_chapters(h, &c, &n, &t, &tn) != SONIVO_SUCCESS) return "failed";
    auto or_dash = [](const char* s) { return std::string(s ? s : "-"); };
    std::string out;
    for (size_t i = 0; i < tn; ++i) {
        out += std::string(t[i].id) + "[" + (t[i].top_level ? "top" : "") + (t[i].ordered ? ",ordered" : "") + "](" +
               or_dash(t[i].title) + "):";
        for (size_t k = 0; k < t[i].child_count; ++k) out += std::string(k ? "," : "") + t[i].children[k];
        out += ";";
    }
    for (size_t i = 0; i < n; ++i)
        out += std::string(c[i].id) + "(" + or_dash(c[i].title) + "|" + or_dash(c[i].subtitle) + ")" +
               std::to_string(c[i].start_ms) + "-" + std::to_string(c[i].end_ms) + ";";
    return out;
}

struct Reading {
    Bytes pcm;
    int64_t length_at_start = -1;  // sonivo_total_samples after the first frame
    std::string entries;
    std::string chapters;
    std::string said;  // the library's messages (not silent, verbosity 0)
};

std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "sonivo_foreign_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

constexpr size_t sample_bytes = 4;  // signed 16-bit stereo

Reading decode_file(const std::string& path, long flags = 0)
{
    Reading r;
    HandlePtr h = make_handle(flags);
    testing::internal::CaptureStderr();
    if (sonivo_open_path(h.get(), path.c_str()) == SONIVO_SUCCESS) {
        r.length_at_start = sonivo_total_samples(h.get());
        r.pcm = decode_all(h.get()).pcm;
        r.entries = entries_of(h.get());
        r.chapters = chapters_of(h.get());
    }
    r.said = testing::internal::GetCapturedStderr();
    return r;
}

// Pushes `data` in pieces, pulling all output after each; the feeder tells
// the input size first when `declare` is set.
Reading decode_fed(const Bytes& data, size_t piece, bool declare)
{
    Reading r;
    HandlePtr h = make_handle(0);
    testing::internal::CaptureStderr();
    if (sonivo_open_feeder(h.get()) == SONIVO_SUCCESS) {
        if (declare) sonivo_declare_input_size(h.get(), int64_t(data.size()));
        std::vector<unsigned char> out(8192);
        for (size_t at = 0; at < data.size(); at += piece) {
            const unsigned char* in = data.data() + at;
            size_t in_size = std::min(piece, data.size() - at);
            for (;;) {
                size_t done = 0;
                const int result = sonivo_push_and_pull(h.get(), in, in_size, out.data(), out.size(), &done);
                in = nullptr;
                in_size = 0;
                r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + long(done));
                if (r.length_at_start < 0 && sonivo_frame_number(h.get()) >= 0 && done > 0)
                    r.length_at_start = sonivo_total_samples(h.get());
                if (result != SONIVO_SUCCESS && result != SONIVO_MSG_NEW_FORMAT) break;
            }
        }
        r.entries = entries_of(h.get());
        r.chapters = chapters_of(h.get());
    }
    r.said = testing::internal::GetCapturedStderr();
    return r;
}

// The rest of the track after a seek to `sample`, from a file.
Bytes after_file_seek(const std::string& path, int64_t sample, int64_t* landed)
{
    HandlePtr h = make_handle();
    if (sonivo_open_path(h.get(), path.c_str()) != SONIVO_SUCCESS) return {};
    *landed = sonivo_seek_to_sample(h.get(), sample, SEEK_SET);
    return decode_all(h.get()).pcm;
}

// The same in feed mode: the first bytes pushed, then the input from where
// the seek asks on.
Bytes after_fed_seek(const Bytes& data, int64_t sample, int64_t* landed)
{
    HandlePtr h = make_handle();
    if (sonivo_open_feeder(h.get()) != SONIVO_SUCCESS) return {};
    sonivo_declare_input_size(h.get(), int64_t(data.size()));
    const size_t first = std::min<size_t>(data.size(), 8192);
    sonivo_push_input(h.get(), data.data(), first);
    int64_t offset = -1;
    *landed = sonivo_seek_in_feed(h.get(), sample, SEEK_SET, &offset);
    if (offset < 0 || size_t(offset) > data.size()) return {};
    Bytes pcm;
    std::vector<unsigned char> out(8192);
    const unsigned char* in = data.data() + offset;
    size_t in_size = data.size() - size_t(offset);
    for (;;) {
        size_t done = 0;
        const int result = sonivo_push_and_pull(h.get(), in, in_size, out.data(), out.size(), &done);
        in = nullptr;
        in_size = 0;
        pcm.insert(pcm.end(), out.begin(), out.begin() + long(done));
        if (result != SONIVO_SUCCESS && result != SONIVO_MSG_NEW_FORMAT) break;
    }
    return pcm;
}

std::string player_messages(const std::string& path, const std::string& options)
{
    const std::string err = path + ".err";
    const std::string cmd =
        std::string(SONIVO_PLAYER_TOOL) + " -t " + options + " '" + path + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << cmd;
    const Bytes b = read_file(err);
    std::remove(err.c_str());
    return std::string(b.begin(), b.end());
}

void expect_clean(const std::string& said, const std::string& warning, const std::string& where)
{
    for (const char* never :
         {"resync", "Illegal", "Giving up", "Junk", "Skipped", "error:", "Frankenstein", "Xing stream size"})
        EXPECT_EQ(said.find(never), std::string::npos) << where << ": " << never << " in:\n" << said;
    if (warning.empty()) {
        EXPECT_EQ(said.find("arning"), std::string::npos) << where << ":\n" << said;
    } else {
        EXPECT_EQ(count_of(said, "Warning: " + warning), 1u) << where << ":\n" << said;
        EXPECT_EQ(count_of(said, "arning"), 1u) << where << ":\n" << said;
    }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ForeignLayouts : public testing::TestWithParam<Case> {};

TEST_P(ForeignLayouts, LengthSamplesSeekTagsAndMessages)
{
    const Case& c = GetParam();
    const Source& s = c.source();
    if (!s) GTEST_SKIP() << "encoder stream not present";
    const Bytes data = c.build(s);
    ASSERT_FALSE(data.empty());
    const std::string path = temp_path(std::string(c.name) + ".mp3");
    const std::string reference_path = temp_path(std::string(c.name) + "_reference.mp3");
    write_file(path, data);
    // The truth: the encoder's file decoded with its LAME data, or the
    // untagged stream decoded whole (no gapless data at all).
    write_file(reference_path, c.samples == Expect::lame_trimmed ? s.original : s.bare);
    const Reading reference = decode_file(reference_path, SONIVO_SILENT);
    const int64_t expected_length =
        c.samples == Expect::lame_trimmed ? s.trimmed_samples() : int64_t(s.frames()) * s.samples_per_frame;
    ASSERT_EQ(int64_t(reference.pcm.size() / sample_bytes), expected_length);

    const Reading file = decode_file(path);
    EXPECT_TRUE(file.pcm == reference.pcm) << "file: " << file.pcm.size() << " vs " << reference.pcm.size() << " bytes";
    if (c.exact_length) {
        EXPECT_EQ(file.length_at_start, expected_length);
    }
    expect_clean(file.said, c.warning, "file");
    if (!c.entries.empty()) {
        EXPECT_EQ(file.entries, c.entries);
    }
    EXPECT_EQ(file.chapters, c.chapters);

    // Pieces of 1 byte without a declared size, the others with one.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
        const bool declare = piece > 1;
        const Reading fed = decode_fed(data, piece, declare);
        const std::string where = "fed in pieces of " + std::to_string(piece);
        if (!c.needs_input_size || declare) {
            EXPECT_TRUE(fed.pcm == reference.pcm) << where << ": " << fed.pcm.size() << " vs " << reference.pcm.size();
            expect_clean(fed.said, c.warning, where);
        }
        if (c.exact_length) {
            EXPECT_EQ(fed.length_at_start, expected_length) << where;
        }
        if (!c.entries.empty()) {
            EXPECT_EQ(fed.entries, c.entries) << where;
        }
        EXPECT_EQ(fed.chapters, c.chapters) << where;
    }

    // A seek into the middle gives the reference's samples from there on.
    const int64_t target = expected_length / 2 + 77;
    const Bytes tail(reference.pcm.begin() + long(target * sample_bytes), reference.pcm.end());
    int64_t landed = -1;
    EXPECT_TRUE(after_file_seek(path, target, &landed) == tail) << "file seek";
    EXPECT_EQ(landed, target);
    // (A fed seek back to before the first indexed frame reports position 0
    // until a frame is read: only its samples are compared.)
    EXPECT_TRUE(after_fed_seek(data, target, &landed) == tail) << "fed seek";
    EXPECT_GE(landed, 0);

    const std::string verbose = player_messages(path, "-v");
    for (const std::string& line : c.shown)
        EXPECT_NE(verbose.find(line + "\n"), std::string::npos) << line << " not in:\n" << verbose;
    for (const std::string& line : c.shown)
        if (line.rfind("Note:", 0) == 0) {
            EXPECT_EQ(count_of(verbose, line), 1u) << verbose;
        }
    expect_clean(verbose, c.warning, "player -v");
    const std::string long_tag = player_messages(path, "--long-tag");
    for (const std::string& line : c.long_shown)
        EXPECT_NE(long_tag.find(line), std::string::npos) << line << " not in:\n" << long_tag;
    if (c.long_shown.empty()) {
        EXPECT_EQ(long_tag.find("Chapter"), std::string::npos) << long_tag;
    }
    // The chapter lines need the long layout or -v.
    EXPECT_EQ(player_messages(path, "").find("Chapter "), std::string::npos);

    std::remove(path.c_str());
    std::remove(reference_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Encoders, ForeignLayouts, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// With fuzzy seeks the VBRI table decides where reading goes on: a target
// frame lands at the start of its table entry's group (the sum of the
// entries before it), counted from the first audio frame. A table whose
// entries each hold one frame less than they claim makes the decoder take
// a frame four groups on for the one it wanted: proof that the table, not
// the mean frame size, placed it.
TEST(VbriTable, DrivesFuzzySeeks)
{
    const Source& s = tone();
    if (!s) GTEST_SKIP() << "no sample";
    const struct {
        const char* what;
        bool skew;
        size_t real_frame;  // the frame of the untagged stream read as frame 50
    } rows[] = {{"true table", false, 50}, {"table one frame short per entry", true, 46}};
    for (const auto& row : rows) {
        const Bytes header = vbri_frame(s, 10, true, row.skew);
        const std::string path = temp_path("vbri_fuzzy.mp3");
        write_file(path, cat({header, s.bare}));
        HandlePtr h = make_handle(SONIVO_SILENT | SONIVO_APPROX_SEEK);
        ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS);
        EXPECT_EQ(sonivo_seek_to_frame(h.get(), 50, SEEK_SET), 50) << row.what;
        long accurate = 1;
        double unused = 0;
        sonivo_query_state(h.get(), SONIVO_STATE_ACCURATE, &accurate, &unused);
        EXPECT_EQ(accurate, 0) << row.what;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int64_t frame = -1;
        int r = sonivo_next_decoded_frame(h.get(), &frame, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) r = sonivo_next_decoded_frame(h.get(), &frame, &audio, &bytes);
        ASSERT_EQ(r, SONIVO_SUCCESS) << row.what;
        EXPECT_EQ(frame, 50) << row.what;
        EXPECT_EQ(sonivo_frame_input_offset(h.get()), int64_t(header.size() + s.frame_starts[row.real_frame]))
            << row.what;
        std::remove(path.c_str());
    }
}

}  // namespace

namespace {

// iTunSMPB values that claim more or fewer frames than the stream holds go
// through the same checks as a LAME file claiming them: the same samples
// and the same messages, with and without a full scan.
TEST(ItunesAgainstLame, SameChecksForAWrongLength)
{
    const Source& s = tone();
    if (!s) GTEST_SKIP() << "no sample";
    constexpr size_t xing_frames_at = 4 + 32 + 8;  // header, side information, magic and flags
    ASSERT_EQ(s.original[xing_frames_at + 3], s.frames());
    for (uint8_t claimed : {uint8_t(110), uint8_t(120)}) {
        Bytes lame = s.original;
        lame[xing_frames_at + 3] = claimed;
        const int64_t total = int64_t(claimed) * s.samples_per_frame - s.delay - s.padding;
        const Bytes itunes = cat({itunes_comment(s.delay, s.padding, total), s.bare});
        for (bool scan : {false, true}) {
            std::string said[2];
            Bytes pcm[2];
            int64_t length[2] = {};
            const Bytes* files[2] = {&lame, &itunes};
            for (int k = 0; k < 2; ++k) {
                const std::string path = temp_path("wrong_length.mp3");
                write_file(path, *files[k]);
                HandlePtr h = make_handle(0);
                testing::internal::CaptureStderr();
                ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS);
                if (scan) sonivo_full_scan(h.get());
                length[k] = sonivo_total_samples(h.get());
                pcm[k] = decode_all(h.get()).pcm;
                said[k] = testing::internal::GetCapturedStderr();
                std::remove(path.c_str());
            }
            const std::string where = std::to_string(claimed) + " frames" + (scan ? ", scanned" : "");
            EXPECT_TRUE(pcm[0] == pcm[1]) << where << ": " << pcm[0].size() << " vs " << pcm[1].size();
            EXPECT_EQ(length[0], length[1]) << where;
            EXPECT_EQ(said[0], said[1]) << where;
        }
    }
}

}  // namespace
