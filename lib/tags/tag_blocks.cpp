// APEv2 tags and Lyrics3v2 blocks. An APEv2 tag is its items between an
// optional 32-byte header and a 32-byte footer ("APETAGEX", version, size of
// items and footer, item count, flags), both little-endian. A Lyrics3v2
// block is "LYRICSBEGIN", fields of a three-letter name, a five-digit size
// and the value, then the six-digit size of all that and "LYRICS200".
#include "tag_blocks.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "diag.h"
#include "id3.h"

namespace sonivo {

namespace {

// The handle's reader operations, on its reader state.
[[maybe_unused]] int64_t input_tell(Handle* h) { return h->rd.ops->tell(h->io); }
[[maybe_unused]] int64_t input_skip(Handle* h, int64_t count) { return h->rd.ops->skip_bytes(h->io, count); }
[[maybe_unused]] ptrdiff_t input_read(Handle* h, unsigned char* buf, ptrdiff_t count)
{
    return h->rd.ops->bulk_read(h->io, buf, count);
}
[[maybe_unused]] int input_back(Handle* h, int64_t count) { return h->rd.ops->back_bytes(h->io, count); }

constexpr int64_t ape_frame_size = 32;  // header or footer
constexpr uint32_t ape_has_header = 0x80000000u;
constexpr uint32_t ape_is_header = 0x20000000u;
// Larger sizes are damage: no tag is that big.
constexpr uint32_t ape_max_size = 256u << 20;
constexpr int64_t lyrics_end_size = 15;  // six digits and "LYRICS200"
constexpr int64_t lyrics_max_size = 999999 + 11;
// Item values read for ReplayGain are short numbers.
constexpr uint32_t ape_max_gain_text = 63;
constexpr int64_t ape_max_key = 255;
// A first item met in the stream with a larger value is not taken for one
// (fed input would wait for all of the value before knowing).
constexpr uint32_t ape_first_value_limit = 1u << 16;
// Items and fields looked at: real tags hold a few dozen at most, and a
// fed block is walked again after every push that did not complete it.
constexpr uint32_t ape_max_items = 256;
constexpr int lyrics_max_fields = 32;
// Blocks stacked before the ID3v1 tag (Lyrics3v2 and APEv2, either order).
constexpr int max_stacked_blocks = 4;

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool digits(const unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

long decimal(const unsigned char* p, int n)
{
    long v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

bool upper_letters(const unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < 'A' || p[i] > 'Z') return false;
    return true;
}

// ---- Seekable input: blocks found from the end.

bool read_at(Handle* h, int64_t offset, unsigned char* buf, int64_t n)
{
    if (offset < 0 || h->rd.effective_seek(h->rd, off_t(offset), SEEK_SET) < 0) return false;
    return input_read(h, buf, ptrdiff_t(n)) == n;
}

// The start of a Lyrics3v2 block ending at `end`, or -1.
int64_t lyrics_block_before(Handle* h, int64_t end)
{
    unsigned char tail[lyrics_end_size];
    if (end < lyrics_end_size || !read_at(h, end - lyrics_end_size, tail, lyrics_end_size)) return -1;
    if (!digits(tail, 6) || std::memcmp(tail + 6, "LYRICS200", 9) != 0) return -1;
    const int64_t start = end - lyrics_end_size - decimal(tail, 6);
    unsigned char begin[11];
    if (!read_at(h, start, begin, 11) || std::memcmp(begin, "LYRICSBEGIN", 11) != 0) return -1;
    return start;
}

// ReplayGain text items of an APEv2 tag whose items lie in [at, stop).
void read_ape_gains(Handle* h, int64_t at, int64_t stop, uint32_t count)
{
    unsigned char head[8 + ape_max_key + 1];
    for (uint32_t i = 0; i < std::min(count, ape_max_items) && at + 8 < stop; ++i) {
        const int64_t n = std::min<int64_t>(sizeof head, stop - at);
        if (!read_at(h, at, head, n)) return;
        const uint32_t size = le32(head);
        const uint32_t flags = le32(head + 4);
        const unsigned char* key = head + 8;
        const void* key_end = std::memchr(key, 0, size_t(n - 8));
        if (!key_end) return;
        const int64_t value_at = at + 8 + (static_cast<const unsigned char*>(key_end) - key) + 1;
        if (size > uint64_t(stop - value_at)) return;
        const bool text = ((flags >> 1) & 3) == 0;
        const char* name = reinterpret_cast<const char*>(key);
        if (text && size <= ape_max_gain_text && strncasecmp(name, "replaygain_", 11) == 0) {
            char value[ape_max_gain_text + 1] = {};
            if (!read_at(h, value_at, reinterpret_cast<unsigned char*>(value), size)) return;
            replaygain_value(h, name, value);
        }
        at = value_at + size;
    }
}

// The start of an APEv2 tag whose footer ends at `end`, or -1; takes its
// ReplayGain values.
int64_t ape_tag_before(Handle* h, int64_t end)
{
    unsigned char footer[ape_frame_size];
    if (end < ape_frame_size || !read_at(h, end - ape_frame_size, footer, ape_frame_size)) return -1;
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return -1;
    const uint32_t size = le32(footer + 12), count = le32(footer + 16), flags = le32(footer + 20);
    if ((flags & ape_is_header) || size < ape_frame_size || size > ape_max_size) return -1;
    const int64_t items = end - int64_t(size);
    const int64_t start = items - ((flags & ape_has_header) ? ape_frame_size : 0);
    if (start < 0) return -1;
    read_ape_gains(h, items, end - ape_frame_size, count);
    return start;
}

// ---- Blocks met by the frame parser.

bool can_go_back(const Handle* h) { return h->rd.flags & (RD_CAN_SEEK | RD_BUFFERED); }

// Gives back `n` bytes consumed in vain, where the reader can.
int not_a_block(Handle* h, int64_t n)
{
    if (n > 0 && can_go_back(h)) input_back(h, n);
    return 0;
}

// After "APET": the rest of an APEv2 header (then the items and footer
// are skipped) or footer.
int skip_ape(Handle* h)
{
    unsigned char rest[ape_frame_size - 4];
    const ptrdiff_t got = input_read(h, rest, sizeof rest);
    if (got < 0) return int(got);
    if (got < ptrdiff_t(sizeof rest) || std::memcmp(rest, "AGEX", 4) != 0) return not_a_block(h, got);
    const uint32_t size = le32(rest + 8), flags = le32(rest + 16);
    if (flags & ape_is_header) {
        if (size > ape_max_size) return not_a_block(h, got);
        const int64_t r = input_skip(h, size);
        if (r < 0) return int(r);
    }
    SV_NOTE(h, 2, "Note: Skipped APEv2 tag.\n");
    return 1;
}

// An APEv2 tag without header, met from its first item on: items of a
// value size, flags (read-only bit and type only), a key of 2 to 255
// printable characters with a zero, and the value, up to the footer. Only
// tried where the reader can give the bytes back when it is none.
int skip_ape_items(Handle* h, uint32_t size)
{
    unsigned char b[ape_frame_size];
    int64_t consumed = 0;
    auto read = [&](unsigned char* into, int64_t n) {
        const ptrdiff_t got = input_read(h, into, ptrdiff_t(n));
        if (got > 0) consumed += got;
        return got < 0 ? int(got) : got == n ? 1 : 0;
    };
    int r = 0;
    for (uint32_t item = 0; item < ape_max_items && consumed <= int64_t(ape_max_size); ++item) {
        if ((r = read(b, 4)) <= 0) break;
        if (le32(b) > 7) break;  // item flags
        int key = 0;
        for (; key <= ape_max_key; ++key) {
            if ((r = read(b, 1)) <= 0) break;
            if (b[0] == 0 || b[0] < 0x20 || b[0] > 0x7e) break;
        }
        if (r <= 0 || b[0] != 0 || key < 2) break;
        const int64_t skipped = input_skip(h, size);
        if (skipped < 0) return int(skipped);
        consumed += size;
        if ((r = read(b, 8)) <= 0) break;
        if (std::memcmp(b, "APETAGEX", 8) == 0) {
            if ((r = read(b + 8, ape_frame_size - 8)) <= 0) break;
            SV_NOTE(h, 2, "Note: Skipped APEv2 tag.\n");
            return 1;
        }
        size = le32(b);
        if (le32(b + 4) > 7) break;
        input_back(h, 4);  // the flags are read again at the loop's top
        consumed -= 4;
    }
    if (r < 0) return r;
    return not_a_block(h, consumed);
}

// After "LYRI": the rest of "LYRICSBEGIN", then field after field up to the
// closing size and "LYRICS200".
int skip_lyrics(Handle* h)
{
    unsigned char piece[8];
    int64_t consumed = 0;
    auto read = [&](int64_t n) {
        const ptrdiff_t got = input_read(h, piece, ptrdiff_t(n));
        if (got > 0) consumed += got;
        return got < 0 ? int(got) : got == n ? 1 : 0;
    };
    int r = read(7);
    if (r <= 0 || std::memcmp(piece, "CSBEGIN", 7) != 0) return r < 0 ? r : not_a_block(h, consumed);
    for (int field = 0; field <= lyrics_max_fields && consumed <= lyrics_max_size; ++field) {
        if ((r = read(8)) <= 0) return r < 0 ? r : not_a_block(h, consumed);
        if (digits(piece, 6) && std::memcmp(piece + 6, "LY", 2) == 0) {
            if ((r = read(7)) < 0) return r;
            if (r == 0 || std::memcmp(piece, "RICS200", 7) != 0) return not_a_block(h, consumed);
            SV_NOTE(h, 2, "Note: Skipped Lyrics3v2 block.\n");
            return 1;
        }
        if (!upper_letters(piece, 3) || !digits(piece + 3, 5)) return not_a_block(h, consumed);
        const long size = decimal(piece + 3, 5);
        const int64_t skipped = input_skip(h, size);
        if (skipped < 0) return int(skipped);
        consumed += size;
    }
    return not_a_block(h, consumed);
}

}  // namespace

int64_t find_tag_blocks(Handle* h, int64_t end)
{
    for (int i = 0; i < max_stacked_blocks; ++i) {
        int64_t start = lyrics_block_before(h, end);
        if (start < 0) start = ape_tag_before(h, end);
        if (start < 0) break;
        end = start;
    }
    return end;
}

int skip_tag_block(Handle* h, uint32_t word)
{
    const auto starts = [word](const char* four) {
        return word == (uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 |
                        uint32_t(uint8_t(four[2])) << 8 | uint8_t(four[3]));
    };
    if (starts("APET")) return skip_ape(h);
    if (starts("LYRI")) return skip_lyrics(h);
    // A value size below 2^24 (little-endian) may begin the first item.
    const uint32_t size = (word >> 24) | ((word >> 8) & 0xff00) | ((word << 8) & 0xff0000);
    if ((word & 0xff) == 0 && size <= ape_first_value_limit && can_go_back(h)) return skip_ape_items(h, size);
    return 0;
}

}  // namespace sonivo
