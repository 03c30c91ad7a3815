// ID3 tags: parses ID3v2.2/2.3/2.4 tags into the stored text, comment,
// user-text and picture lists (UTF-8 unless raw text is asked for) and
// takes RVA values from tags into the stream's RVA values.
#include "id3.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <strings.h>
#include <vector>

#include "diag.h"
#include "tag_bytes.h"
#include "tag_extras.h"
#include "text.h"

namespace sonivo {

namespace {

enum ListIndex {
    LIST_COMMENT = 0,
    LIST_TEXT = 1,
    LIST_EXTRA = 2,
    LIST_PICTURE = 3
};
enum RvaKind {
    RVA_TRACK = 0,
    RVA_ALBUM = 1
};
// Trust levels of the tag sources of RVA values.
enum RvaSource {
    RVA_FROM_COMMENT = 1,
    RVA_FROM_REPLAYGAIN = 2,
    RVA_FROM_RVA2 = 3
};

constexpr size_t tag_header_size = 10;
constexpr unsigned tag_unsync = 0x80;
constexpr unsigned tag_extended_header = 0x40;
constexpr unsigned tag_footer = 0x10;
constexpr unsigned frame_unsync = 0x0002;
constexpr unsigned frame_data_length = 0x0001;  // version 4: a 4-byte data length comes first
constexpr size_t data_length_size = 4;
constexpr unsigned frame_unsupported = 0x8fbc;  // compression, encryption, grouping, unknown bits

// Version 2 identifiers and their four-character forms.
struct IdTranslation {
    char v2[4];
    char v3[5];
};
constexpr IdTranslation v2_translations[] = {
    {"COM", "COMM"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"},
    {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"},
    {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"},
    {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"},
    {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"},
    {"TYE", "TYER"},
};

// Text-list identifiers behind the record's shortcuts.
struct Shortcut {
    char id[5];
    sonivo_string* sonivo_id3v2::*field;
};
constexpr Shortcut shortcuts[] = {
    {"TIT2", &sonivo_id3v2::title}, {"TALB", &sonivo_id3v2::album}, {"TPE1", &sonivo_id3v2::artist},
    {"TYER", &sonivo_id3v2::year},  {"TCON", &sonivo_id3v2::genre},
};

const char* encoding_name(unsigned encoding)
{
    static const char* const names[] = {"Latin 1", "UTF-16 BOM", "UTF-16 BE", "UTF-8"};
    return encoding <= ID3_UTF8 ? names[encoding] : "unknown!";
}

// Where the text conversions say their problems: null when silent.
struct Report {
    DiagContext context;
    explicit Report(const DiagContext& d) : context(d) {}
    operator const DiagContext*() const { return context.silent ? nullptr : &context; }
};
Report report(const Id3Target& t) { return Report(t.diag); }

// ---- The stored lists ----

void free_entry(sonivo_text_entry& e)
{
    sonivo_string_free(&e.description);
    sonivo_string_free(&e.text);
}

void free_picture(sonivo_picture& p)
{
    sonivo_string_free(&p.description);
    sonivo_string_free(&p.mime_type);
    std::free(p.data);
    p.data = nullptr;
    p.size = 0;
}

// Adds one zeroed element; the capacity doubles so that a tag of many
// frames stays linear. Null when memory runs out.
template <typename T>
T* append_element(T*& array, size_t& count, size_t& capacity)
{
    if (count == capacity) {
        const size_t next = capacity ? 2 * capacity : 4;
        if (next > SIZE_MAX / sizeof(T)) return nullptr;
        T* grown = static_cast<T*>(std::realloc(array, next * sizeof(T)));
        if (!grown) return nullptr;
        array = grown;
        capacity = next;
    }
    T* e = &array[count++];
    *e = T{};
    return e;
}

sonivo_text_entry* add_entry(const Id3Target& t, ListIndex list)
{
    sonivo_id3v2& v2 = t.tags.id3v2;
    size_t& capacity = t.tags.capacity[list];
    switch (list) {
    case LIST_COMMENT: return append_element(v2.comment_entries, v2.comment_count, capacity);
    case LIST_TEXT: return append_element(v2.text_entries, v2.text_count, capacity);
    default: return append_element(v2.extra_entries, v2.extra_count, capacity);
    }
}

// Removes the element added last to a list (a frame that proved malformed).
void drop_last_entry(const Id3Target& t, ListIndex list)
{
    sonivo_id3v2& v2 = t.tags.id3v2;
    sonivo_text_entry* entries = list == LIST_COMMENT ? v2.comment_entries : v2.text_entries;
    size_t& count = list == LIST_COMMENT ? v2.comment_count : v2.text_count;
    free_entry(entries[--count]);
}

void drop_last_picture(const Id3Target& t) { free_picture(t.tags.id3v2.picture_entries[--t.tags.id3v2.picture_count]); }

// ---- Text storing ----

// A byte-order mark some taggers put before UTF-8 text carries no text.
void skip_utf8_mark(unsigned encoding, const unsigned char*& bytes, size_t& n)
{
    if (encoding == ID3_UTF8 && n >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) {
        bytes += 3;
        n -= 3;
    }
}

// Stores `n` bytes of text in `encoding`: converted to UTF-8, or with raw
// text as the encoding byte followed by the bytes, unterminated.
void store_text(const Id3Target& t, sonivo_string* target, unsigned encoding, const unsigned char* bytes, size_t n)
{
    if (t.flags & SONIVO_RAW_ID3_TEXT) {
        if (!sonivo_string_resize(target, n + 1)) {
            SV_ERROR(&t.diag, "Cannot resize target string, out of memory?\n");
            return;
        }
        target->data[0] = char(encoding);
        if (n) std::memcpy(target->data + 1, bytes, n);
        target->fill = n + 1;
        return;
    }
    skip_utf8_mark(encoding, bytes, n);
    id3_text_to_utf8(target, encoding, bytes, n, report(t));
    if (target->fill == 0) SV_ERROR(&t.diag, "unable to convert string to UTF-8 (out of memory, junk input?)!\n");
}

// The values of a text frame: the pieces between terminators of the
// encoding (at positions aligned to its width), empty ones left out.
struct Piece {
    const unsigned char* bytes;
    size_t size;
};
std::vector<Piece> text_values(unsigned encoding, const unsigned char* bytes, size_t n)
{
    const size_t width = id3_char_width(encoding);
    std::vector<Piece> values;
    size_t start = 0;
    for (size_t i = 0; i + width <= n; i += width) {
        bool zero = true;
        for (size_t k = 0; k < width; ++k) zero = zero && bytes[i + k] == 0;
        if (!zero) continue;
        if (i > start) values.push_back({bytes + start, i - start});
        start = i + width;
    }
    if (start < n) values.push_back({bytes + start, n - start});
    return values;
}

// Text frame content. Version 4 separates several values by terminators:
// they are stored joined by " / ". (Earlier versions have one value; what
// follows a terminator there is left as it was.)
void store_text_values(const Id3Target& t, sonivo_string* target, unsigned encoding, const unsigned char* bytes,
                       size_t n)
{
    const bool several = t.tags.id3v2.version == 4 && encoding <= ID3_UTF8 && !(t.flags & SONIVO_RAW_ID3_TEXT);
    const std::vector<Piece> values = several ? text_values(encoding, bytes, n) : std::vector<Piece>{};
    if (values.size() < 2) {
        store_text(t, target, encoding, bytes, n);
        return;
    }
    std::string joined;
    for (const Piece& v : values) {
        sonivo_string one = {};
        store_text(t, &one, encoding, v.bytes, v.size);
        if (one.fill > 1) {
            if (!joined.empty()) joined += " / ";
            joined.append(one.data, std::strlen(one.data));
        }
        sonivo_string_free(&one);
    }
    if (!sonivo_string_set(target, joined.c_str()) && report(t))
        SV_ERROR(&t.diag, "unable to convert string to UTF-8 (out of memory, junk input?)!\n");
}

// UTF-8 working copy of a text for the RVA checks, whatever the raw flag.
struct LocalText {
    sonivo_string s = {};
    LocalText(unsigned encoding, const unsigned char* bytes, size_t n)
    {
        id3_text_to_utf8(&s, encoding, bytes, n, nullptr);
    }
    ~LocalText() { sonivo_string_free(&s); }
    LocalText(const LocalText&) = delete;
    LocalText& operator=(const LocalText&) = delete;
    bool empty() const { return s.fill == 0; }
    const char* c_str() const { return s.fill ? s.data : ""; }
};

// Text of a stored string for a note (raw text carries no terminator).
const char* printable(const sonivo_string& s) { return s.fill > 0 && s.data[s.fill - 1] == 0 ? s.data : ""; }

bool starts_with_nocase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// ---- Frames ----

struct Frame {
    char id[5];
    const unsigned char* data;
    size_t size;
};

void text_frame(const Id3Target& t, const Frame& f)
{
    sonivo_text_entry* e = add_entry(t, LIST_TEXT);
    if (!e) {
        SV_ERROR(&t.diag, "Unable to attach new text!\n");
        return;
    }
    std::memcpy(e->id, f.id, 4);
    if (f.size == 0) return;
    const unsigned encoding = f.data[0];
    SV_NOTE(&t.diag, 3, "Note: Storing text from %s encoding\n", encoding_name(encoding));
    store_text_values(t, &e->text, encoding, f.data + 1, f.size - 1);
    SV_NOTE(&t.diag, 3, "Note: ID3v2 %c%c%c%c text frame: %s\n", f.id[0], f.id[1], f.id[2], f.id[3],
            printable(e->text));
}

// Comments, extra texts and pictures name their encoding first; an unknown
// one could not even be searched for its terminators, so the frame goes.
bool known_encoding(const Id3Target& t, const Frame& f)
{
    if (f.data[0] <= ID3_UTF8) return true;
    SV_ERROR(&t.diag, "Unknown text encoding %u, I take no chances, sorry!\n", unsigned(f.data[0]));
    return false;
}

bool too_small(const Id3Target& t, const Frame& f, size_t minimum)
{
    if (f.size >= minimum) return false;
    SV_ERROR(&t.diag, "Invalid frame size of %lu (too small for anything).\n", (unsigned long)f.size);
    return true;
}

int comment_rva_kind(const char* description)
{
    static const char* const track[] = {"rva", "rva_mix", "rva_track", "rva_radio"};
    static const char* const album[] = {"rva_album", "rva_audiophile", "rva_user"};
    for (const char* name : track)
        if (strcasecmp(description, name) == 0) return RVA_TRACK;
    for (const char* name : album)
        if (strcasecmp(description, name) == 0) return RVA_ALBUM;
    return -1;
}

void comment_rva(const Id3Target& t, unsigned encoding, const unsigned char* desc, size_t desc_size,
                 const unsigned char* text, size_t text_size)
{
    const LocalText description(encoding, desc, desc_size);
    const int kind = comment_rva_kind(description.c_str());
    if (kind < 0 || t.rva.level[kind] > RVA_FROM_COMMENT) return;
    const LocalText value(encoding, text, text_size);
    if (value.empty()) return;
    const double gain = std::strtod(value.c_str(), nullptr);
    if (!rva_value_usable(t.rva, t.diag, gain, false, value.c_str(), description.c_str())) return;
    t.rva.gain[kind] = float(gain);
    SV_NOTE(&t.diag, 2, "Note: RVA value %fdB\n", double(t.rva.gain[kind]));
    t.rva.peak[kind] = 0;
    t.rva.level[kind] = RVA_FROM_COMMENT;
}

// A comment or user text named iTunSMPB holds gapless values; the first
// readable one of a stream is kept.
void itunes_gapless(const Id3Target& t, unsigned encoding, const unsigned char* desc, size_t desc_size,
                    const unsigned char* text, size_t text_size)
{
    TagExtras& x = t.tags.extras;
    if (x.has_itunes) return;
    const LocalText description(encoding, desc, desc_size);
    if (std::strcmp(description.c_str(), "iTunSMPB") != 0) return;
    const LocalText value(encoding, text, text_size);
    const std::optional<ItunesGapless> g = parse_itunsmpb(value.c_str());
    if (!g) return;
    x.itunes = *g;
    x.has_itunes = true;
    SV_NOTE(&t.diag, 2, "Note: iTunSMPB: delay %lli, padding %lli, %lli samples\n", (long long)g->delay,
            (long long)g->padding, (long long)g->total);
}

// COMM and USLT: encoding, language, description, text.
void comment_frame(const Id3Target& t, const Frame& f, bool lyrics)
{
    if (too_small(t, f, 4) || !known_encoding(t, f)) return;
    const ListIndex list = lyrics ? LIST_TEXT : LIST_COMMENT;
    sonivo_text_entry* e = add_entry(t, list);
    if (!e) {
        SV_ERROR(&t.diag, "Unable to attach new comment!\n");
        return;
    }
    const unsigned encoding = f.data[0];
    SV_NOTE(&t.diag, 3, "Note: Storing comment from %s encoding\n", encoding_name(encoding));
    std::memcpy(e->lang, f.data + 1, 3);
    std::memcpy(e->id, f.id, 4);
    const unsigned char* desc = f.data + 4;
    const unsigned char* text = id3_find_terminator(desc, encoding, f.size - 4);
    if (!text) {
        SV_ERROR(&t.diag, "No comment text / valid description?\n");
        drop_last_entry(t, list);
        return;
    }
    const size_t desc_size = size_t(text - desc) - id3_char_width(encoding);
    const size_t text_size = f.size - size_t(text - f.data);
    store_text(t, &e->description, encoding, desc, desc_size);
    store_text(t, &e->text, encoding, text, text_size);
    SV_NOTE(&t.diag, 3, "Note: ID3 comm/uslt desc of length %lu.\n", (unsigned long)e->description.fill);
    SV_NOTE(&t.diag, 3, "Note: ID3 comm/uslt text of length %lu.\n", (unsigned long)e->text.fill);
    if (lyrics) return;
    comment_rva(t, encoding, desc, desc_size, text, text_size);
    itunes_gapless(t, encoding, desc, desc_size, text, text_size);
}

void replaygain_rva(const Id3Target& t, unsigned encoding, const unsigned char* desc, size_t desc_size,
                    const unsigned char* text, size_t text_size)
{
    const LocalText description(encoding, desc, desc_size);
    const LocalText value(encoding, text, text_size);
    replaygain_value(t.rva, t.diag, description.c_str(), value.c_str());
}

// TXXX: encoding, description, value.
void extra_frame(const Id3Target& t, const Frame& f)
{
    if (too_small(t, f, 1) || !known_encoding(t, f)) return;
    const unsigned encoding = f.data[0];
    const unsigned char* desc = f.data + 1;
    const unsigned char* text = id3_find_terminator(desc, encoding, f.size - 1);
    SV_NOTE(&t.diag, 3, "Note: Storing extra from %s encoding\n", encoding_name(encoding));
    if (!text) {
        SV_ERROR(&t.diag, "No extra frame text / valid description?\n");
        return;
    }
    sonivo_text_entry* e = add_entry(t, LIST_EXTRA);
    if (!e) {
        SV_ERROR(&t.diag, "Unable to attach new extra text!\n");
        return;
    }
    std::memcpy(e->id, f.id, 4);
    const size_t desc_size = size_t(text - desc) - id3_char_width(encoding);
    const size_t text_size = f.size - size_t(text - f.data);
    store_text(t, &e->description, encoding, desc, desc_size);
    store_text(t, &e->text, encoding, text, text_size);
    replaygain_rva(t, encoding, desc, desc_size, text, text_size);
    itunes_gapless(t, encoding, desc, desc_size, text, text_size);
}

// Where the master-volume entry of RVA2 channel data starts: each entry is
// its type, a 16-bit adjustment, a peak-bit count and the peak bytes.
// 0 when there is none (an entry always follows the identification).
size_t master_volume_entry(const unsigned char* data, size_t size, size_t first)
{
    constexpr unsigned char master_volume = 1;
    size_t at = first;
    while (at + 3 <= size) {
        if (data[at] == master_volume) return at;
        if (at + 4 > size) break;
        at += 4 + (size_t(data[at + 3]) + 7) / 8;
    }
    return 0;
}

// RVA2: identification, then per channel its type, a 16-bit adjustment in
// 1/512 dB and peak data. The master-volume entry is used, wherever it is.
void rva2_frame(const Id3Target& t, const Frame& f)
{
    const unsigned char* end = static_cast<const unsigned char*>(std::memchr(f.data, 0, f.size));
    const size_t ident_size = end ? size_t(end - f.data) : f.size;
    const std::string ident(reinterpret_cast<const char*>(f.data), ident_size);
    SV_NOTE(&t.diag, 2, "Note: RVA2 identification \"%s\"\n", ident.c_str());
    const char* id = ident.c_str();
    const int kind =
        starts_with_nocase(id, "album") || starts_with_nocase(id, "audiophile") || starts_with_nocase(id, "user")
            ? RVA_ALBUM
            : RVA_TRACK;
    if (!end || t.rva.level[kind] > RVA_FROM_RVA2) return;
    const size_t channel = master_volume_entry(f.data, f.size, ident_size + 1);
    if (channel == 0) return;
    const int16_t adjustment = int16_t(uint16_t(f.data[channel + 1] << 8 | f.data[channel + 2]));
    const double gain = adjustment / 512.0;
    const std::string text = std::to_string(gain);
    if (!rva_value_usable(t.rva, t.diag, gain, false, text.c_str(), "RVA2")) return;
    t.rva.gain[kind] = float(gain);
    SV_NOTE(&t.diag, 2, "Note: RVA value %fdB\n", double(t.rva.gain[kind]));
    t.rva.peak[kind] = 0;
    t.rva.level[kind] = RVA_FROM_RVA2;
}

// APIC: encoding, MIME type (Latin-1), picture type, description, data.
void picture_frame(const Id3Target& t, const Frame& f)
{
    if (!(t.flags & SONIVO_KEEP_PICTURES) || f.size == 0 || !known_encoding(t, f)) return;
    SV_NOTE(&t.diag, 3, "Note: Storing picture from APIC frame.\n");
    sonivo_id3v2& v2 = t.tags.id3v2;
    sonivo_picture* pic = append_element(v2.picture_entries, v2.picture_count, t.tags.capacity[LIST_PICTURE]);
    if (!pic) {
        SV_ERROR(&t.diag, "Unable to attach new picture!\n");
        return;
    }
    const unsigned encoding = f.data[0];
    const unsigned char* frame_end = f.data + f.size;
    const unsigned char* mime = f.data + 1;
    const unsigned char* type = id3_find_terminator(mime, ID3_LATIN1, f.size - 1);
    if (!type) {
        drop_last_picture(t);
        SV_ERROR(&t.diag, "Unable to get mime type for picture; skipping picture.\n");
        return;
    }
    id3_text_to_utf8(&pic->mime_type, ID3_LATIN1, mime, size_t(type - mime) - 1, report(t));
    pic->type = *type;
    const unsigned char* desc = type + 1;
    const unsigned char* picture = id3_find_terminator(desc, encoding, size_t(frame_end - desc));
    if (!picture) {
        SV_ERROR(&t.diag, "Unable to get description for picture; skipping picture.\n");
        drop_last_picture(t);
        return;
    }
    id3_text_to_utf8(&pic->description, encoding, desc, size_t(picture - desc) - id3_char_width(encoding), report(t));
    const size_t size = size_t(frame_end - picture);
    if (size == 0) {
        SV_ERROR(&t.diag, "No picture data defined; skipping picture.\n");
        drop_last_picture(t);
        return;
    }
    pic->data = static_cast<unsigned char*>(std::malloc(size));
    if (!pic->data) {
        SV_ERROR(&t.diag, "Unable to allocate memory for picture; skipping picture\n");
        drop_last_picture(t);
        return;
    }
    std::memcpy(pic->data, picture, size);
    pic->size = size;
    SV_NOTE(&t.diag, 3, "Note: ID3v2 APIC picture frame of type: %d\n", int(pic->type));
}

// CHAP and CTOC join the stream's chapter book.
void chapter_frame(const Id3Target& t, const Frame& f, bool toc)
{
    const std::span<const unsigned char> body(f.data, f.size);
    ChapterBook& book = t.tags.extras.book;
    const unsigned major = t.tags.id3v2.version;
    if (toc) {
        std::optional<TocFrame> frame = parse_toc_frame(body, major);
        if (!frame) {
            SV_WARNING(&t.diag, "ID3v2: skipping a malformed CTOC frame\n");
            return;
        }
        std::erase_if(book.tocs, [&](const TocFrame& old) { return old.id == frame->id; });
        book.tocs.push_back(std::move(*frame));
    } else {
        std::optional<ChapterFrame> c = parse_chapter_frame(body, major);
        if (!c) {
            SV_WARNING(&t.diag, "ID3v2: skipping a malformed CHAP frame\n");
            return;
        }
        SV_NOTE(&t.diag, 2, "Note: ID3v2 chapter %s from %lu ms to %lu ms\n", c->id.c_str(), (unsigned long)c->start_ms,
                (unsigned long)c->end_ms);
        // Element identifiers are unique: a tag read again replaces its chapters.
        std::erase_if(book.chapters, [&](const ChapterFrame& old) { return old.id == c->id; });
        book.chapters.push_back(std::move(*c));
    }
    chapter_book_link(book);
}

enum class FrameKind {
    comment,
    extra,
    rva2,
    lyrics,
    picture,
    chapter,
    toc,
    text,
    other
};

FrameKind kind_of(const char* id)
{
    if (std::strcmp(id, "COMM") == 0) return FrameKind::comment;
    if (std::strcmp(id, "TXXX") == 0) return FrameKind::extra;
    if (std::strcmp(id, "RVA2") == 0) return FrameKind::rva2;
    if (std::strcmp(id, "USLT") == 0) return FrameKind::lyrics;
    if (std::strcmp(id, "APIC") == 0) return FrameKind::picture;
    if (std::strcmp(id, "CHAP") == 0) return FrameKind::chapter;
    if (std::strcmp(id, "CTOC") == 0) return FrameKind::toc;
    if (id[0] == 'T') return FrameKind::text;
    return FrameKind::other;
}

void process_frame(const Id3Target& t, FrameKind kind, const Frame& f)
{
    switch (kind) {
    case FrameKind::text: text_frame(t, f); break;
    case FrameKind::comment: comment_frame(t, f, false); break;
    case FrameKind::lyrics: comment_frame(t, f, true); break;
    case FrameKind::extra: extra_frame(t, f); break;
    case FrameKind::rva2: rva2_frame(t, f); break;
    case FrameKind::picture: picture_frame(t, f); break;
    case FrameKind::chapter: chapter_frame(t, f, false); break;
    case FrameKind::toc: chapter_frame(t, f, true); break;
    case FrameKind::other: break;
    }
}

// Copies frame data, dropping each zero byte that follows a 0xff byte of
// the source; returns the new length. `out` may be `src`: the copy never
// gets ahead of the bytes still to be read.
size_t deunsynchronise(const unsigned char* src, size_t size, unsigned char* out)
{
    if (size == 0) return 0;
    size_t n = 0;
    out[n++] = src[0];
    for (size_t i = 1; i < size; ++i)
        if (!(src[i] == 0 && src[i - 1] == 0xff)) out[n++] = src[i];
    return n;
}

// Translates a version 2 identifier in place; false when it has no
// four-character form.
bool translate_v2_id(const Id3Target& t, char* id)
{
    for (const IdTranslation& tr : v2_translations) {
        if (std::memcmp(id, tr.v2, 3) != 0) continue;
        SV_NOTE(&t.diag, 2, "Translated ID3v2.2 frame %s to %s\n", tr.v2, tr.v3);
        std::memcpy(id, tr.v3, 5);
        return true;
    }
    SV_NOTE(&t.diag, 2, "Ignoring untranslated ID3v2.2 frame %c%c%c\n", id[0], id[1], id[2]);
    return false;
}

// Frame loop over a tag body of `length` bytes starting at `pos`. Returns
// where it stopped: the end of the last frame, or the start of padding or
// of a frame that ended the parsing.
size_t parse_frames(const Id3Target& t, const unsigned char* tag, size_t length, size_t pos, unsigned major,
                    unsigned flags)
{
    const size_t id_size = major == 2 ? 3 : 4;
    const size_t size_bytes = major == 2 ? 3 : 4;
    bool plain_sizes = false;
    while (pos + 10 < length) {
        const unsigned char* head = tag + pos;
        Frame f = {};
        for (size_t i = 0; i < id_size; ++i) {
            if (!valid_id_char(head[i])) return pos;  // padding reached
            f.id[i] = char(head[i]);
        }
        const unsigned char* size_field = head + id_size;
        uint64_t size = 0;
        if (major == 4 && !plain_sizes && choose_v24_size({tag, length}, pos) == SizeReading::plain) {
            // Some taggers write plain 32-bit sizes: once one proves so, the
            // rest of the tag is read that way.
            plain_sizes = true;
            SV_NOTE(&t.diag, 0,
                    "Note: ID3v2.4 frame sizes of this tag are not syncsafe; reading them as plain sizes.\n");
        }
        if (major == 4 && !plain_sizes) {
            if (!is_syncsafe(size_field)) {
                SV_ERROR(&t.diag, "ID3v2: non-syncsafe size of %s frame, skipping the remainder of tag\n", f.id);
                return pos;
            }
            size = syncsafe_value(size_field);
        } else {
            size = big_endian(size_field, int(size_bytes));
        }
        SV_NOTE(&t.diag, 2, "Note: ID3v2 %s frame of size %lu\n", f.id, (unsigned long)size);
        unsigned frame_flags = 0;
        uint64_t data_start = pos + id_size + size_bytes;
        if (major > 2) {
            frame_flags = unsigned(big_endian(tag + data_start, 2));
            data_start += 2;
        }
        if (data_start + size > length) {
            SV_ERROR(&t.diag, "Whoa! ID3v2 frame claims to be larger than the whole rest of the tag.\n");
            return pos;
        }
        pos = size_t(data_start + size);
        if (major == 2 && !translate_v2_id(t, f.id)) continue;
        if (frame_flags & frame_unsupported) {
            SV_WARNING(&t.diag, "ID3v2: skipping invalid/unsupported frame\n");
            continue;
        }
        const FrameKind kind = kind_of(f.id);
        if (kind == FrameKind::other) continue;
        f.data = tag + data_start;
        f.size = size_t(size);
        if (major == 4 && (frame_flags & frame_data_length)) {
            // The data length indicator is not part of the frame's content.
            if (f.size < data_length_size) continue;
            f.data += data_length_size;
            f.size -= data_length_size;
        }
        std::unique_ptr<unsigned char, decltype(&std::free)> plain(nullptr, &std::free);
        if ((major == 4 && (flags & tag_unsync)) || (frame_flags & frame_unsync)) {
            plain.reset(static_cast<unsigned char*>(std::malloc(f.size ? f.size : 1)));
            if (!plain) {
                SV_ERROR(&t.diag, "ID3v2: unable to allocate working buffer for de-unsync\n");
                continue;
            }
            f.size = deunsynchronise(f.data, f.size, plain.get());
            f.data = plain.get();
        }
        process_frame(t, kind, f);
    }
    return pos;
}

// Where the first frame starts: 0, or after the extended header. -1 for a
// bad extended header.
int64_t first_frame_offset(const Id3Target& t, const unsigned char* tag, size_t length, unsigned major, unsigned flags)
{
    if (!(flags & tag_extended_header)) return 0;
    if (length < 4) return -1;
    if (major == 3) return 4 + int64_t(big_endian(tag, 4));
    if (!is_syncsafe(tag)) {
        SV_ERROR(&t.diag, "Bad (non-synchsafe) tag offset: 0x%02x%02x%02x%02x\n", tag[0], tag[1], tag[2], tag[3]);
        return -1;
    }
    return syncsafe_value(tag);
}

// Reads the tag body and parses its frames: 1 done, 0 not stored,
// negative a reader error. `held` is what fed input holds of the body and
// after it (-1: input that is not fed). `frames_end` (when given) receives
// the offset in the body where the frames end (0 when unknown).
int read_and_parse(const TagInput& in, const Id3Target& t, unsigned major, unsigned flags, size_t length, int64_t held,
                   size_t* frames_end = nullptr)
{
    t.tags.id3v2.version = (unsigned char)major;
    // Fed input: wait until the whole tag, footer included, has arrived
    // before allocating room for it, so that a tag claiming a large size
    // costs nothing per push, and so that no read restarted for a missing
    // footer parses the frames a second time.
    const size_t footer = (flags & tag_footer) ? tag_header_size : 0;
    if (held >= 0 && uint64_t(held) < length + footer) return SONIVO_MSG_NEED_MORE;
    std::unique_ptr<unsigned char, decltype(&std::free)> tag(static_cast<unsigned char*>(std::malloc(length + 1)),
                                                             &std::free);
    if (!tag) {
        SV_ERROR(&t.diag,
                 "ID3v2: Arrg! Unable to allocate %lu bytes for interpreting ID3v2 data - trying to skip "
                 "instead.\n",
                 (unsigned long)length);
        const int64_t r = in.skip(in.context, int64_t(length));
        return r < 0 ? int(r) : 0;
    }
    const ptrdiff_t got = in.read(in.context, tag.get(), ptrdiff_t(length));
    if (got < 1) {
        if (length != 0 && got != SONIVO_MSG_NEED_MORE)
            SV_ERROR(&t.diag, "ID3v2: Duh, not able to read ID3v2 tag data.\n");
        return int(got);
    }
    // A stream cut inside the tag: parse what arrived.
    length = size_t(got);
    // Before version 4 the flag covers the whole tag, extended header and
    // frame headers included, and frame sizes count the restored bytes.
    const bool whole_tag_unsync = major < 4 && (flags & tag_unsync);
    if (whole_tag_unsync) length = deunsynchronise(tag.get(), length, tag.get());
    tag.get()[length] = 0;
    const int64_t start = first_frame_offset(t, tag.get(), length, major, flags);
    if (start < 0) return 0;
    const size_t stop = parse_frames(t, tag.get(), length, size_t(start), major, flags);
    // Offsets in restored bytes are not those of the input.
    if (frames_end && !whole_tag_unsync) *frames_end = stop;
    return 1;
}

bool parsable(const Id3Target& t, unsigned major, unsigned flags)
{
    return !(t.flags & SONIVO_DROP_ID3V2) && major >= 2 && major <= 4 && (flags & 0x0f) == 0;
}

// A tag whose size runs past the end of a seekable input: the size is
// wrong. Its frames are read from what the input holds, and the audio is
// looked for where they end (right after the header when that is unknown).
int read_cut_tag(const TagInput& in, const Id3Target& t, unsigned major, unsigned flags)
{
    const int64_t start = in.tell(in.context);
    size_t frames_end = 0;
    const size_t available = size_t(in.seekable_end - start);
    const int r = parsable(t, major, flags) ? read_and_parse(in, t, major, flags, available, -1, &frames_end) : 0;
    if (r < 0) return r;
    const int64_t now = in.tell(in.context);
    if (now < 0) return int(now);
    const int64_t back = in.skip(in.context, start + int64_t(frames_end) - now);
    return back < 0 ? int(back) : r;
}

// Whether `size` more bytes run past the end of a seekable input.
bool runs_past_end(const TagInput& in, uint64_t size)
{
    if (in.seekable_end < 0) return false;
    const int64_t now = in.tell(in.context);
    return now >= 0 && uint64_t(now) + size > uint64_t(in.seekable_end);
}

}  // namespace

bool rva_value_usable(RvaValues& rva, const DiagContext& diag, double value, bool peak, const char* text,
                      const char* source)
{
    const bool usable = peak ? std::isfinite(value) && value > 0
                             : std::isfinite(value) && value >= rva_min_gain && value <= rva_max_gain;
    if (!usable && !rva.warned) {
        rva.warned = true;
        SV_WARNING(&diag, "RVA: ignoring the value %s of %s (gains %g to %g dB, peaks above 0)\n", text, source,
                   rva_min_gain, rva_max_gain);
    }
    return usable;
}

void replaygain_value(RvaValues& rva, const DiagContext& diag, const char* name, const char* value)
{
    int kind = -1;
    if (starts_with_nocase(name, "replaygain_track_")) {
        SV_NOTE(&diag, 2, "Note: RVA ReplayGain track gain/peak\n");
        kind = RVA_TRACK;
    } else if (starts_with_nocase(name, "replaygain_album_")) {
        SV_NOTE(&diag, 2, "Note: RVA ReplayGain album gain/peak\n");
        kind = RVA_ALBUM;
    }
    if (kind < 0) return;
    const char* suffix = name + std::strlen("replaygain_track_");  // both prefixes are this long
    const bool peak = strcasecmp(suffix, "peak") == 0;
    const bool gain = strcasecmp(suffix, "gain") == 0;
    if ((!peak && !gain) || rva.level[kind] > RVA_FROM_REPLAYGAIN) return;
    if (!*value) return;
    const double parsed = std::strtod(value, nullptr);
    if (!rva_value_usable(rva, diag, parsed, peak, value, name)) return;
    const float number = float(parsed);
    if (peak) {
        rva.peak[kind] = number;
        SV_NOTE(&diag, 2, "Note: RVA peak %f\n", double(number));
    } else {
        rva.gain[kind] = number;
        SV_NOTE(&diag, 2, "Note: RVA gain %fdB\n", double(number));
    }
    rva.level[kind] = RVA_FROM_REPLAYGAIN;
}

const unsigned char* id3_find_terminator(const unsigned char* start, unsigned encoding, size_t limit)
{
    const size_t width = id3_char_width(encoding);
    for (size_t i = 0; i < limit; i += width) {
        if (start[i] != 0) continue;
        if (limit - i < width) return nullptr;
        bool all_zero = true;
        for (size_t k = 1; k < width; ++k) all_zero = all_zero && start[i + k] == 0;
        if (!all_zero) continue;
        const size_t after = i + width;
        return after < limit ? start + after : nullptr;
    }
    return nullptr;
}

int id3v2_read_tag(const TagInput& in, const Id3Target& t, uint32_t first_word, int64_t held)
{
    const unsigned major = first_word & 0xff;
    if (major == 0xff) return 0;
    unsigned char head[6];
    const ptrdiff_t got = in.read(in.context, head, 6);
    if (got < 0) return int(got);
    if (got < 6) return 0;
    const unsigned revision = head[0], flags = head[1];
    if (revision == 0xff) return 0;
    const unsigned char* size = head + 2;
    if (!is_syncsafe(size)) {
        SV_ERROR(&t.diag, "Bad tag length (not synchsafe): 0x%02x%02x%02x%02x; You got a bad ID3 tag here.\n", size[0],
                 size[1], size[2], size[3]);
        return 0;
    }
    const unsigned long length = syncsafe_value(size);
    SV_NOTE(&t.diag, 1, "Note: ID3v2.%i rev %i tag of %lu bytes\n", int(major), int(revision), length);

    if (runs_past_end(in, uint64_t(length) + ((flags & tag_footer) ? tag_header_size : 0))) {
        SV_WARNING(&t.diag,
                   "ID3v2: tag of %lu bytes runs past the end of the input, looking for audio after its frames\n",
                   length);
        return read_cut_tag(in, t, major, flags);
    }
    const bool drop = t.flags & SONIVO_DROP_ID3V2;
    if (parsable(t, major, flags)) {
        const int r = read_and_parse(in, t, major, flags, length, held < 0 ? -1 : held - 6);
        if (r <= 0) return r;
    } else {
        if (!drop)
            SV_WARNING(&t.diag,
                       "ID3v2: Won't parse the ID3v2 tag with major version %u and flags 0x%xu - some extra code "
                       "may be needed\n",
                       major, flags);
        else
            SV_NOTE(&t.diag, 2, "Note: Skipping ID3v2 tag per user request.\n");
        const int64_t r = in.skip(in.context, int64_t(length));
        if (r < 0) return int(r);
    }
    if (flags & tag_footer) {
        const int64_t r = in.skip(in.context, int64_t(tag_header_size));
        if (r < 0) return int(r);
    }
    return 1;
}

void id3v2_reset(TagStore& tags)
{
    sonivo_id3v2& v2 = tags.id3v2;
    for (size_t i = 0; i < v2.comment_count; ++i) free_entry(v2.comment_entries[i]);
    for (size_t i = 0; i < v2.text_count; ++i) free_entry(v2.text_entries[i]);
    for (size_t i = 0; i < v2.extra_count; ++i) free_entry(v2.extra_entries[i]);
    for (size_t i = 0; i < v2.picture_count; ++i) free_picture(v2.picture_entries[i]);
    std::free(v2.comment_entries);
    std::free(v2.text_entries);
    std::free(v2.extra_entries);
    std::free(v2.picture_entries);
    v2 = sonivo_id3v2{};
    for (size_t& c : tags.capacity) c = 0;
    tags.extras.book = ChapterBook{};
}

void id3v2_link_fields(sonivo_id3v2& v2)
{
    for (const Shortcut& s : shortcuts) v2.*s.field = nullptr;
    v2.comment = nullptr;
    for (size_t i = 0; i < v2.text_count; ++i) {
        sonivo_text_entry& e = v2.text_entries[i];
        for (const Shortcut& s : shortcuts)
            if (std::memcmp(e.id, s.id, 4) == 0) v2.*s.field = &e.text;
    }
    // Version 4 has no TYER: the recording time (TDRC, "yyyy-MM-ddTHH:mm:ss"
    // or shorter), which begins with the year, stands in for it.
    if (!v2.year)
        for (size_t i = 0; i < v2.text_count; ++i)
            if (std::memcmp(v2.text_entries[i].id, "TDRC", 4) == 0) v2.year = &v2.text_entries[i].text;
    for (size_t i = 0; i < v2.comment_count; ++i) {
        sonivo_text_entry& e = v2.comment_entries[i];
        if (e.description.fill == 0 || e.description.data[0] == 0) v2.comment = &e.text;
    }
    if (!v2.comment && v2.comment_count > 0) v2.comment = &v2.comment_entries[v2.comment_count - 1].text;
}

}  // namespace sonivo
