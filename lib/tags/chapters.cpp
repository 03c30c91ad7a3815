// ID3v2 chapter frames: CHAP (element identifier, start and end time, start
// and end byte offset, embedded frames) and CTOC (element identifier,
// flags, the identifiers of its entries, embedded frames). Of the embedded
// frames TIT2 (title) and TIT3 (subtitle) are kept.
#include <algorithm>
#include <cstring>

#include "tag_bytes.h"
#include "tag_extras.h"
#include "text.h"

namespace sonivo {

namespace {

using Span = std::span<const unsigned char>;

// An embedded frame header is a four-byte identifier, a four-byte size and two flag bytes.
constexpr size_t frame_header_size = 10;
constexpr unsigned ctoc_top_level = 0x02;
constexpr unsigned ctoc_ordered = 0x01;
// Frame flags of an embedded frame whose content cannot be read as it is:
// compression, encryption, unsynchronisation (both versions' bits).
constexpr unsigned v3_unreadable = 0x00c0;
constexpr unsigned v4_unreadable = 0x000e;
constexpr unsigned v4_data_length = 0x0001;

// A zero-terminated Latin-1 text at `pos`: its UTF-8 form, `pos` moved past
// the terminator; none when there is no terminator.
std::optional<std::string> terminated_text(Span body, size_t& pos)
{
    // `pos` must not exceed the body size. The callers keep to this because they move it only past
    // a terminator found here or past bytes they have checked for.
    const auto end = std::find(body.begin() + std::ptrdiff_t(pos), body.end(), 0);
    if (end == body.end()) return std::nullopt;
    const size_t size = size_t(end - body.begin()) - pos;
    sonivo_string s = {};
    id3_text_to_utf8(&s, ID3_LATIN1, body.data() + pos, size, nullptr);
    // The data is read only when the conversion stored something, so a failed or empty conversion
    // gives an empty text, not a missing one.
    std::string text = s.fill ? std::string(s.data) : std::string();
    sonivo_string_free(&s);
    // With "ch1" and its zero at position 0, `size` is 3 and `pos` becomes 4.
    pos += size + 1;
    return text;
}

// A text frame's first value in UTF-8 (encoding byte first).
std::string text_value(Span data)
{
    if (data.empty() || data[0] > ID3_UTF8) return {};
    const unsigned encoding = data[0];
    const size_t width = id3_char_width(encoding);
    size_t n = 1;
    // Stepping by whole characters keeps zeros of two neighbours from passing as a terminator: in
    // the two-byte units 01 00, 00 41 the adjacent zeros belong to different characters. Without a
    // terminator the text runs to the last whole character, so an odd trailing byte is dropped.
    while (n + width <= data.size()) {
        bool zero = true;
        for (size_t k = 0; k < width; ++k) zero = zero && data[n + k] == 0;
        if (zero) break;
        n += width;
    }
    const unsigned char* text = data.data() + 1;
    size_t size = n - 1;
    if (encoding == ID3_UTF8 && size >= 3 && text[0] == 0xef && text[1] == 0xbb && text[2] == 0xbf) {
        text += 3;
        size -= 3;
    }
    sonivo_string s = {};
    id3_text_to_utf8(&s, encoding, text, size, nullptr);
    std::string value = s.fill ? std::string(s.data) : std::string();
    sonivo_string_free(&s);
    return value;
}

// Calls `use(id, data)` for each embedded frame of `frames`.
template <typename Use>
void for_each_embedded(Span frames, unsigned major, Use use)
{
    size_t pos = 0;
    while (pos + frame_header_size <= frames.size()) {
        const unsigned char* head = frames.data() + pos;
        for (int i = 0; i < 4; ++i)
            if (!valid_id_char(head[i])) return;
        uint64_t size = be32(head + 4);
        // The reading is chosen anew for each frame. Size bytes 00 00 01 00 mean 128 as syncsafe
        // and 256 as plain. Syncsafe is also the answer when neither reading fits, so the bytes
        // still need the check below.
        if (major == 4 && choose_v24_size(frames, pos) == SizeReading::syncsafe) {
            if (!is_syncsafe(head + 4)) return;
            size = syncsafe_value(head + 4);
        }
        const unsigned flags = unsigned(head[8]) << 8 | head[9];
        const size_t start = pos + frame_header_size;
        // The loop condition guarantees that `start` is within `frames`, so the subtraction cannot
        // wrap. An oversized frame ends the walk, but frames already passed to `use` stay in
        // effect.
        if (size > frames.size() - start) return;
        // The position moves on before the checks that skip a frame, otherwise `continue` would
        // meet the same frame forever.
        pos = start + size_t(size);
        Span data = frames.subspan(start, size_t(size));
        if (flags & (major == 4 ? v4_unreadable : v3_unreadable)) continue;
        if (major == 4 && (flags & v4_data_length)) {
            if (data.size() < 4) continue;
            data = data.subspan(4);
        }
        use(std::string_view(reinterpret_cast<const char*>(head), 4), data);
    }
}

}  // namespace

std::optional<ChapterFrame> parse_chapter_frame(Span body, unsigned major)
{
    size_t pos = 0;
    ChapterFrame c;
    const auto id = terminated_text(body, pos);
    // Four 32-bit numbers must follow the identifier; the embedded frames start right after those
    // 16 bytes and may be absent.
    if (!id || body.size() - pos < 16) return std::nullopt;
    c.id = *id;
    const unsigned char* times = body.data() + pos;
    c.start_ms = be32(times);
    c.end_ms = be32(times + 4);
    c.start_offset = be32(times + 8);
    c.end_offset = be32(times + 12);
    // A repeated frame overwrites the earlier one. The has_ flags are set even when the text comes
    // out empty, so an empty title stays distinct from no title.
    for_each_embedded(body.subspan(pos + 16), major, [&](std::string_view frame, Span data) {
        if (frame == "TIT2") {
            c.title = text_value(data);
            c.has_title = true;
        } else if (frame == "TIT3") {
            c.subtitle = text_value(data);
            c.has_subtitle = true;
        }
    });
    return c;
}

std::optional<TocFrame> parse_toc_frame(Span body, unsigned major)
{
    size_t pos = 0;
    TocFrame t;
    const auto id = terminated_text(body, pos);
    if (!id || body.size() - pos < 2) return std::nullopt;
    t.id = *id;
    const unsigned flags = body[pos];
    const unsigned entries = body[pos + 1];
    pos += 2;
    t.top_level = flags & ctoc_top_level;
    t.ordered = flags & ctoc_ordered;
    for (unsigned i = 0; i < entries; ++i) {
        const auto child = terminated_text(body, pos);
        // An entry count larger than the identifiers present rejects the whole frame, not just the
        // missing entries.
        if (!child) return std::nullopt;
        t.children.push_back(*child);
    }
    for_each_embedded(body.subspan(pos), major, [&](std::string_view frame, Span data) {
        if (frame != "TIT2") return;
        t.title = text_value(data);
        t.has_title = true;
    });
    return t;
}

// The shown lists hold pointers into the strings of `chapters` and `tocs`, so this must run again
// after either vector changes, as `chapter_frame` does.
void chapter_book_link(ChapterBook& book)
{
    // Sorting comes first because moving a chapter can move its characters and leave earlier
    // pointers dangling. Chapters with equal start times keep their order.
    std::stable_sort(book.chapters.begin(), book.chapters.end(),
                     [](const ChapterFrame& a, const ChapterFrame& b) { return a.start_ms < b.start_ms; });
    book.shown_chapters.clear();
    for (const ChapterFrame& c : book.chapters)
        book.shown_chapters.push_back({c.id.c_str(), c.has_title ? c.title.c_str() : nullptr,
                                       c.has_subtitle ? c.subtitle.c_str() : nullptr, c.start_ms, c.end_ms,
                                       c.start_offset, c.end_offset});
    book.shown_tocs.clear();
    // All child lists exist before the loop, and each is filled completely before its `data()` is
    // taken, since a later `push_back` could reallocate it.
    book.shown_children.assign(book.tocs.size(), {});
    for (size_t i = 0; i < book.tocs.size(); ++i) {
        const TocFrame& t = book.tocs[i];
        for (const std::string& child : t.children) book.shown_children[i].push_back(child.c_str());
        book.shown_tocs.push_back({t.id.c_str(), t.has_title ? t.title.c_str() : nullptr, t.top_level ? 1 : 0,
                                   t.ordered ? 1 : 0, t.children.size(), book.shown_children[i].data()});
    }
}

}  // namespace sonivo
