// Layer III Huffman decoding with folded requantisation: every decoded
// magnitude is turned into |v|^(4/3) times its band's gain as it is written,
// short-block values go straight to their interleaved positions, and the
// nonzero bands are recorded for the stereo processing and the filterbank.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "diag.h"
#include "getbits.h"
#include "layer3.h"
#include "tables.h"
#include "layer3_huffman.h"

namespace sonivo {

namespace {

// ---- Static tables ---------------------------------------------------------

// |v|^(4/3) for the magnitudes that are common; the rare larger escapes
// (up to 15 + 8191) are computed with the same expression when met, which
// keeps 28 KiB of table out of every process's memory.
constexpr int power_table_size = 1024;
float power43[power_table_size];

inline float power43_of(int v)
{
    if (v < power_table_size) [[likely]]
        return power43[v];
    return float(double(v) * std::cbrt(double(v)));
}

int pretab_rows[2][22];

// One step of the band walk: `pairs` value pairs starting at `start`, in
// short window `window` (3: long part, frequency order) of scale factor band
// `band`. Short and mixed entries consume one scale factor each, in order.
struct WalkEntry {
    int16_t pairs;
    int16_t start;
    int8_t window;
    int8_t band;
};

struct WalkLists {
    WalkEntry long_list[22];
    WalkEntry short_list[39];
    WalkEntry mixed_list[39];
    int mixed_count;
};
WalkLists walk_lists[9];

// Decoding tables of the big-value codes. An entry is a leaf, bits 0..7 the
// code length at this level, 8..11 y and 12..15 x, or (bit 31 set) a link to
// a subtable: bits 0..23 its offset, 24..27 its index width.
constexpr uint32_t link_flag = 0x80000000u;
constexpr int root_width_max = 8;
constexpr int sub_width_max = 6;

// The codes are also looked up with their sign bits, by the next
// `signed_width` bits: bits 0..7 the length of code and signs, 8..12 y and
// 16..20 x as indices into signed_power43 (the magnitude, plus 16 when
// negative), or `link_flag` where the code and its signs do not fit (those
// take the tables above). `escape_flag` marks a value of 15, an escape in a
// table with linbits, which takes them too (the linbits come before the
// sign).
constexpr int signed_width_max = 11;
constexpr uint32_t escape_flag = 0x40000000u;

struct PairTable {
    std::vector<uint32_t> entries;
    int root_width = 1;
    std::vector<uint32_t> signed_entries;
    int signed_width = 1;
};
PairTable pair_tables[tables::huffman_pair_table_count + 1];  // slot 0: the empty table

struct BigValueTable {
    const uint32_t* entries;
    int root_width;
    int linbits;
    const uint32_t* signed_entries;
    int signed_width;
};
BigValueTable big_value_tables[32];

// |v|^(4/3) for v = 0..15, then the same negated: a product with the band
// factor is then exactly the negated product.
float signed_power43[32];

// Count1 codes by their next 6 bits: bits 4..7 the length, 0..3 the flags of
// v, w, x, y.
uint8_t count1_tables[2][64];

// Count1 codes with their sign bits, by the next 10 bits (a code and its
// signs take at most 6 + 4): bits 8..11 the length of code and signs, the
// low byte an index into quad_values (bits 0..3 the flags of v, w, x, y,
// 4..7 their signs, v's the highest). quad_values holds v, w, x, y as 0, 1
// or -1, which times the band factor (positive) give the values exactly.
constexpr int quad_sign_width = 10;
uint16_t count1_sign_tables[2][1 << quad_sign_width];
alignas(16) float quad_values[256][4];

// Four floats in one register (plain C++ where the target has no vectors).
using Float4 = float __attribute__((vector_size(16)));

struct Code {
    uint32_t bits;
    int length;
    uint32_t leaf;
};

uint32_t leaf_entry(int x, int y, int length) { return uint32_t(x << 12 | y << 8 | length); }

// Builds the table level for `codes` (lengths relative to this level) at the
// end of `out` and returns its offset.
uint32_t build_level(std::vector<uint32_t>& out, const std::vector<Code>& codes, int width)
{
    const uint32_t offset = uint32_t(out.size());
    // Entries no code reaches consume the whole level and decode as (0, 0).
    out.resize(offset + (1u << width), leaf_entry(0, 0, width));
    std::vector<std::vector<Code>> groups(size_t(1) << width);
    for (const Code& c : codes) {
        if (c.length <= width) {
            uint32_t first = c.bits << (width - c.length);
            for (uint32_t i = 0; i < (1u << (width - c.length)); ++i)
                out[offset + first + i] = (c.leaf & ~0xffu) | uint32_t(c.length);
        } else {
            int rest = c.length - width;
            groups[c.bits >> rest].push_back({c.bits & ((1u << rest) - 1), rest, c.leaf});
        }
    }
    for (size_t prefix = 0; prefix < groups.size(); ++prefix) {
        if (groups[prefix].empty()) continue;
        int longest = 0;
        for (const Code& c : groups[prefix]) longest = std::max(longest, c.length);
        int sub_width = std::min(longest, sub_width_max);
        uint32_t sub = build_level(out, groups[prefix], sub_width);
        out[offset + prefix] = link_flag | uint32_t(sub_width) << 24 | sub;
    }
    return offset;
}

void build_pair_table(PairTable& t, const tables::HuffPairTable& src)
{
    std::vector<Code> codes;
    int longest = 1;
    for (int i = 0; i < src.count; ++i) {
        const tables::HuffPairCode& c = src.codes[i];
        codes.push_back({c.code, c.length, leaf_entry(c.x, c.y, 0)});
        longest = std::max(longest, int(c.length));
    }
    t.root_width = std::min(longest, root_width_max);
    t.entries.clear();
    build_level(t.entries, codes, t.root_width);

    // Codes with their signs (x's first, then y's, each only for a nonzero
    // value).
    const int width = std::min(longest + 2, signed_width_max);
    t.signed_width = width;
    t.signed_entries.assign(size_t(1) << width, link_flag);
    for (int i = 0; i < src.count; ++i) {
        const tables::HuffPairCode& c = src.codes[i];
        const int signs = (c.x != 0) + (c.y != 0);
        const int length = c.length + signs;
        if (length > width) continue;
        for (uint32_t sign = 0; sign < (1u << signs); ++sign) {
            // With two signs bit 1 is x's; with one it is the nonzero value's.
            const uint32_t x_negative = c.x != 0 ? (sign >> (signs - 1)) & 1 : 0;
            const uint32_t y_negative = c.y != 0 ? sign & 1 : 0;
            const uint32_t escape = c.x == 15 || c.y == 15 ? escape_flag : 0;
            const uint32_t entry = escape | (uint32_t(c.x) | x_negative << 4) << 16 |
                                   (uint32_t(c.y) | y_negative << 4) << 8 | uint32_t(length);
            const uint32_t first = (c.code << signs | sign) << (width - length);
            for (uint32_t j = 0; j < (1u << (width - length)); ++j) t.signed_entries[first + j] = entry;
        }
    }
}

void build_big_value_tables()
{
    // The empty table: one level of width 1 whose entries consume nothing.
    pair_tables[0].entries.assign(2, leaf_entry(0, 0, 0));
    pair_tables[0].root_width = 1;
    pair_tables[0].signed_entries.assign(2, 0);
    pair_tables[0].signed_width = 1;
    for (int i = 0; i < tables::huffman_pair_table_count; ++i)
        build_pair_table(pair_tables[i + 1], tables::huffman_pair_tables[i]);
    for (int sel = 0; sel < 32; ++sel) {
        const tables::HuffSelect& s = tables::huffman_select[sel];
        int slot = 0;
        for (int i = 0; i < tables::huffman_pair_table_count; ++i)
            if (s.code_table != 0 && tables::huffman_pair_tables[i].id == s.code_table) slot = i + 1;
        const PairTable& t = pair_tables[slot];
        big_value_tables[sel] = {t.entries.data(), t.root_width, s.linbits, t.signed_entries.data(), t.signed_width};
    }
}

void build_count1_table(uint8_t* lut, const tables::HuffQuadCode* codes)
{
    for (int i = 0; i < 16; ++i) {
        const tables::HuffQuadCode& c = codes[i];
        int flags = c.v << 3 | c.w << 2 | c.x << 1 | c.y;
        int first = c.code << (6 - c.length);
        for (int j = 0; j < (1 << (6 - c.length)); ++j) lut[first + j] = uint8_t(c.length << 4 | flags);
    }
}

void build_count1_sign_table(uint16_t* lut, const tables::HuffQuadCode* codes)
{
    for (int i = 0; i < 16; ++i) {
        const tables::HuffQuadCode& c = codes[i];
        const int flags = c.v << 3 | c.w << 2 | c.x << 1 | c.y;
        const int signs = std::popcount(unsigned(flags));
        const int length = c.length + signs;
        for (int s = 0; s < (1 << signs); ++s) {
            // The sign bits follow the code in the order v, w, x, y.
            int negative = 0, k = signs;
            for (int j = 0; j < 4; ++j)
                if (flags & (8 >> j)) negative |= ((s >> --k) & 1) << (3 - j);
            const int first = (c.code << signs | s) << (quad_sign_width - length);
            for (int j = 0; j < (1 << (quad_sign_width - length)); ++j)
                lut[first + j] = uint16_t(length << 8 | negative << 4 | flags);
        }
    }
}

void build_quad_values()
{
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 4; ++j) {
            const bool set = i & (8 >> j), negative = i & (128 >> j);
            quad_values[i][j] = set ? (negative ? -1.0f : 1.0f) : 0.0f;
        }
}

void build_walk_lists(WalkLists& w, int rate)
{
    const int16_t* lb = tables::band_long[rate];
    const int16_t* sb = tables::band_short[rate];
    for (int b = 0; b < 22; ++b) w.long_list[b] = {int16_t((lb[b + 1] - lb[b]) / 2), lb[b], 3, int8_t(b)};
    auto short_entries = [&](WalkEntry* out, int first_band) {
        int n = 0;
        for (int b = first_band; b < 13; ++b)
            for (int win = 0; win < 3; ++win)
                out[n++] = {int16_t((sb[b + 1] - sb[b]) / 2), int16_t(3 * sb[b] + win), int8_t(win), int8_t(b)};
        return n;
    };
    short_entries(w.short_list, 0);
    const int long_bands = layer3_mixed_long_bands(rate);
    for (int b = 0; b < long_bands; ++b) w.mixed_list[b] = w.long_list[b];
    w.mixed_count = long_bands + short_entries(w.mixed_list + long_bands, 3);
}

// ---- Bit window ------------------------------------------------------------

// The granule's bits are read through a 64-bit window whose top `n` bits are
// valid. `remaining` counts the granule's bits not yet loaded; the bits not
// yet consumed are remaining + n. The granule lies before the reader's end;
// the last word loaded may take up to three bytes after it (from the frame
// buffer's spare tail), but a code using them ends past the granule and is
// dropped or fails the granule, so their values never matter.
struct BitWindow {
    uint64_t w;
    int n;
    long remaining;
    const unsigned char* p;
};

inline void refill(BitWindow& b)
{
    if (b.n >= 32) return;
    uint64_t word = 0;
    if (b.remaining > 0) {
        word = detail::load_be32(b.p);
        b.p += 4;
    }
    b.w |= word << (32 - b.n);
    b.n += 32;
    b.remaining -= 32;
}

inline void consume(BitWindow& b, int k)
{
    b.w <<= k;
    b.n -= k;
}

inline long unread(const BitWindow& b) { return b.remaining + b.n; }

inline uint32_t decode_pair(BitWindow& b, const BigValueTable& t)
{
    int width = t.root_width;
    uint32_t e = t.entries[b.w >> (64 - width)];
    while (e & link_flag) {
        consume(b, width);
        width = int(e >> 24) & 15;
        e = t.entries[(e & 0xffffffu) + uint32_t(b.w >> (64 - width))];
    }
    consume(b, int(e & 0xff));
    return e;
}

// `x`, negated when `negative` (0 or 1) is. The sign bit is flipped rather
// than branched on: sign bits are as good as random, so a branch on them
// would be mispredicted every other time.
inline float negated_if(float x, uint32_t negative)
{
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ negative << 31);
}

// One decoded magnitude (with escape and sign) times the band factor.
// `Escapes` is whether the table has linbits: without them 15 is a plain
// magnitude, and the test for an escape is compiled out.
template <bool Escapes>
inline float big_value(BitWindow& b, int v, int linbits, float f)
{
    float magnitude;
    if (Escapes && v == 15) {
        refill(b);
        v += int(b.w >> (64 - linbits));
        consume(b, linbits);
        magnitude = power43_of(v);
    } else {
        if (v == 0) return 0.0f;
        magnitude = power43[v];
    }
    const uint32_t negative = uint32_t(b.w >> 63);
    consume(b, 1);
    return negated_if(magnitude * f, negative);
}

// ---- Granule decoding ------------------------------------------------------

struct Regions {
    int pairs[3];
    int quads;
};

Regions split_regions(const GranuleInfo& gi)
{
    const int bv = gi.big_values, r1 = gi.region1_start, r2 = gi.region2_start;
    Regions r{};
    if (bv <= r1) {
        r.pairs[0] = bv;
    } else if (bv <= r2) {
        r.pairs[0] = r1;
        r.pairs[1] = bv - r1;
    } else {
        r.pairs[0] = r1;
        r.pairs[1] = r2 - r1;
        r.pairs[2] = bv - r2;
    }
    r.quads = (288 - bv) / 2;
    return r;
}

// Where the writing stands: the walk entry in use and its band factor.
struct Cursor {
    const WalkEntry* entry;  // next entry to take
    const WalkEntry* end;
    float* out;
    int step;
    int pairs_left;
    int window;
    int band;
    float f;
};

struct GainContext {
    const float* gains;
    const int* sf;
    const int* pretab;
    int shift;
    const GranuleInfo* gi;
};

// Long lists: the band factor with preemphasis.
inline void take_long_entry(Cursor& c, const GainContext& g)
{
    const WalkEntry& e = *c.entry++;
    c.band = e.band;
    c.pairs_left = e.pairs;
    c.f = g.gains[g.gi->long_gain + ((g.sf[e.band] + g.pretab[e.band]) << g.shift)];
}

// Short and mixed lists: scale factors are consumed one per entry.
inline bool take_short_entry(Cursor& c, const GainContext& g, const float* spectrum, const int*& sf)
{
    if (c.entry == c.end) return false;
    const WalkEntry& e = *c.entry++;
    c.band = e.band;
    c.pairs_left = e.pairs;
    c.window = e.window;
    c.out = const_cast<float*>(spectrum) + e.start;
    int base = e.window == 3 ? g.gi->long_gain : g.gi->window_gain[e.window];
    c.step = e.window == 3 ? 1 : 3;
    c.f = g.gains[base + (*sf++ << g.shift)];
    return true;
}

// Count1 quadruple code; returns its flags, or -1 when the code does not end
// inside the granule (the quadruple is dropped and reading stops at the end).
inline int read_quad(BitWindow& b, const uint8_t* lut)
{
    refill(b);
    int e = lut[b.w >> 58];
    consume(b, e >> 4);
    if (unread(b) <= 0) {
        b.n = int(-b.remaining);
        return -1;
    }
    return e & 15;
}

// A count1 value of magnitude 1 with its sign; false when the sign bit lies
// beyond the granule.
inline bool quad_value(BitWindow& b, bool set, float f, float& out)
{
    if (!set) {
        out = 0.0f;
        return true;
    }
    if (unread(b) <= 0) return false;
    out = negated_if(f, uint32_t(b.w >> 63));
    consume(b, 1);
    return true;
}

// How the values of a granule are laid out. The long walk writes them one
// after the other and keeps one highest band; the short (and mixed) walk
// writes each window's values three apart, takes one scale factor per list
// entry and keeps the highest band of each window (entry 3 the long part).
// next_entry() is false when the list is used up. The long walk's step is a
// constant, so the loops below are compiled for each kind of walk.
struct LongWalk {
    Cursor& c;
    const GainContext& g;
    int& max_band;
    bool next_entry()
    {
        take_long_entry(c, g);
        return true;
    }
    static constexpr int step() { return 1; }
    void nonzero() { max_band = c.band; }
};

struct ShortWalk {
    Cursor& c;
    const GainContext& g;
    const float* spectrum;
    const int*& sf;
    int* max_band;
    bool next_entry() { return take_short_entry(c, g, spectrum, sf); }
    int step() const { return c.step; }
    void nonzero() { max_band[c.window] = c.band; }
};

// `n` big-value pairs that lie in one list entry, written `step` apart from
// `out` with band factor `f`. Returns the position after them; `any` gets
// the bits of the decoded x and y, nonzero when some value was.
template <bool Escapes>
inline float* read_pair_run(BitWindow& b, const BigValueTable& t, float* out, int step, float f, int n, uint32_t& any)
{
    uint32_t seen = 0;
    uint32_t seen_signed = 0;
    for (; n > 0; --n) {
        refill(b);
        {
            // Code and signs in one lookup where they fit.
            constexpr uint32_t slow = Escapes ? link_flag | escape_flag : link_flag;
            const uint32_t e = t.signed_entries[b.w >> (64 - t.signed_width)];
            if (!(e & slow)) [[likely]] {
                consume(b, int(e & 0xff));
                out[0] = f * signed_power43[(e >> 16) & 31];
                out[step] = f * signed_power43[(e >> 8) & 31];
                out += 2 * step;
                seen_signed |= e;
                continue;
            }
        }
        const uint32_t e = decode_pair(b, t);
        out[0] = big_value<Escapes>(b, int(e >> 12) & 15, t.linbits, f);
        out[step] = big_value<Escapes>(b, int(e >> 8) & 15, t.linbits, f);
        out += 2 * step;
        seen |= e;
    }
    any = (seen & 0xff00u) | (seen_signed & 0x1f1f00u);
    return out;
}

// The `pairs` big-value pairs of one region, decoded in runs that end where
// a list entry or the region ends: the run loop keeps the write position,
// step and band factor in registers and the end of the entry is checked
// once per run, not once per pair. False when the walk runs out of entries.
template <bool Escapes, class Walk>
bool read_region(BitWindow& b, const BigValueTable& t, int pairs, Cursor& c, Walk& w)
{
    for (int left = pairs; left > 0;) {
        if (c.pairs_left == 0 && !w.next_entry()) return false;
        const int n = std::min(left, c.pairs_left);
        uint32_t any;
        c.out = read_pair_run<Escapes>(b, t, c.out, w.step(), c.f, n, any);
        c.pairs_left -= n;
        left -= n;
        if (any) w.nonzero();
    }
    return true;
}

// The big-value pairs of the first `regions` regions (three for long blocks,
// two for short ones); false when the walk runs out of list entries.
template <class Walk>
bool read_big_values(BitWindow& b, const GranuleInfo& gi, const Regions& reg, int regions, Cursor& c, Walk& w)
{
    for (int r = 0; r < regions; ++r) {
        const BigValueTable t = big_value_tables[gi.table_select[r]];
        const bool ok =
            t.linbits ? read_region<true>(b, t, reg.pairs[r], c, w) : read_region<false>(b, t, reg.pairs[r], c, w);
        if (!ok) return false;
    }
    return true;
}

// The count1 quadruples up to the end of the granule's bits; false when the
// walk runs out of list entries. The loop keeps the write position and band
// factor in locals (a float store could otherwise change them in the cursor)
// and hands them back to the cursor around each list entry taken. In the
// long walk a quadruple that lies in one band and whose code and signs end
// before the granule's end is read with one lookup; the others value by
// value.
template <class Walk>
bool read_count1(BitWindow& b, const GranuleInfo& gi, const Regions& reg, Cursor& c, Walk& w)
{
    if (reg.quads <= 0 || unread(b) <= 0) return true;
    const uint8_t* lut = count1_tables[gi.count1table_select];
    [[maybe_unused]] const uint16_t* sign_lut = count1_sign_tables[gi.count1table_select];
    float* out = c.out;
    float f = c.f;
    for (int q = reg.quads; q > 0 && unread(b) > 0; --q) {
        if constexpr (std::is_same_v<Walk, LongWalk>) {
            refill(b);
            const uint32_t e = sign_lut[b.w >> (64 - quad_sign_width)];
            if (int(e >> 8) < unread(b) && c.pairs_left >= 2) [[likely]] {
                consume(b, int(e >> 8));
                Float4 v;
                std::memcpy(&v, quad_values[e & 0xff], sizeof v);
                v *= f;
                std::memcpy(out, &v, sizeof v);
                out += 4;
                c.pairs_left -= 2;
                if (e & 15) w.nonzero();
                continue;
            }
        }
        int flags = read_quad(b, lut);
        if (flags < 0) break;
        bool complete = true;
        for (int j = 0; j < 4 && complete; ++j) {
            if ((j & 1) == 0) {
                if (c.pairs_left == 0) {
                    c.out = out;
                    if (!w.next_entry()) return false;
                    out = c.out;
                    f = c.f;
                }
                --c.pairs_left;
            }
            bool set = flags & (8 >> j);
            if (set) w.nonzero();
            complete = quad_value(b, set, f, *out);
            if (complete) out += w.step();
        }
        if (!complete) break;
    }
    c.out = out;
    return true;
}

void decode_long(BitWindow& b, float* spectrum, const GainContext& g, const WalkLists& lists, int rate,
                 const Layer3State& l3, GranuleInfo& gi)
{
    const Regions reg = split_regions(gi);
    Cursor c{lists.long_list, lists.long_list + 22, spectrum, 1, 0, 3, 0, 0.0f};
    int m = -1;
    LongWalk walk{c, g, m};
    read_big_values(b, gi, reg, 3, c, walk);
    read_count1(b, gi, reg, c, walk);
    std::fill(c.out, spectrum + 576, 0.0f);
    gi.last_band_long = m + 1;
    gi.active_subbands = l3.long_subband_limit[rate][m + 1];
}

// Short and mixed blocks; false on a write cursor overflow.
bool decode_short(const DiagContext& diag, const Layer3State& l3, BitWindow& b, float* spectrum, const GainContext& g,
                  const WalkLists& lists, int rate, GranuleInfo& gi)
{
    const Regions reg = split_regions(gi);
    const bool mixed = gi.mixed_block_flag != 0;
    const WalkEntry* list = mixed ? lists.mixed_list : lists.short_list;
    const int count = mixed ? lists.mixed_count : 39;
    Cursor c{list, list + count, spectrum, 1, 0, 3, 0, 0.0f};
    const int* sf = g.sf;
    int m[4] = {mixed ? 2 : -1, mixed ? 2 : -1, mixed ? 2 : -1, -1};
    std::fill(spectrum, spectrum + 576, 0.0f);
    ShortWalk walk{c, g, spectrum, sf, m};
    if (!read_big_values(b, gi, reg, 2, c, walk) || !read_count1(b, gi, reg, c, walk)) {
        SV_ERROR(&diag, "attempted xrpnt overflow (%p !< %p)\n", static_cast<void*>(c.out),
                 static_cast<void*>(spectrum + 576));
        return false;
    }
    for (int w = 0; w < 3; ++w) gi.last_band_short[w] = m[w] + 1;
    gi.last_band_long = m[3] + 1;
    int r = std::max({m[0], m[1], m[2]});
    gi.active_subbands = r >= 0 ? l3.short_subband_limit[rate][r + 1] : l3.long_subband_limit[rate][m[3] + 1];
    return true;
}

}  // namespace

void layer3_init_huffman_tables()
{
    for (int n = 0; n < power_table_size; ++n) power43[n] = float(double(n) * std::cbrt(double(n)));
    for (int n = 0; n < 16; ++n) {
        signed_power43[n] = power43[n];
        signed_power43[n + 16] = -power43[n];
    }
    for (int b = 0; b < 22; ++b) {
        pretab_rows[0][b] = 0;
        pretab_rows[1][b] = tables::layer3_pretab[b];
    }
    for (int r = 0; r < 9; ++r) build_walk_lists(walk_lists[r], r);
    build_big_value_tables();
    build_count1_table(count1_tables[0], tables::huffman_quad_a);
    build_count1_table(count1_tables[1], tables::huffman_quad_b);
    build_count1_sign_table(count1_sign_tables[0], tables::huffman_quad_a);
    build_count1_sign_table(count1_sign_tables[1], tables::huffman_quad_b);
    build_quad_values();
}

int layer3_decode_spectrum(BitReader& bits, const Layer3State& l3, const DiagContext& diag, float* spectrum,
                           const int* sf, GranuleInfo& gi, int rate_index, int part2_bits)
{
    const int rate = std::clamp(rate_index, 0, 8);
    const unsigned char* const start = bits.p;
    const int start_bit = bits.bit;
    // The granule ends before the reader's end (the caller clamps
    // part2_3_length to the main data; this holds it for any caller).
    const long granule_bits = std::min(long(gi.part2_3_length) - part2_bits, bits_left(bits));

    // A granule may not claim bits past the reader's end (the caller clamps
    // part2_3_length to the main data, so this is damage it missed).

    // Load the bits up to the next byte boundary (a byte at the end itself
    // comes from the spare tail and is never used: the granule is empty).
    BitWindow b;
    b.n = 8 - start_bit;
    b.w = uint64_t(start[0] & (0xffu >> start_bit)) << (64 - b.n);
    b.p = start + 1;
    b.remaining = granule_bits - b.n;

    const GainContext g{l3.gain_table, sf, pretab_rows[gi.preflag & 1], gi.scalefac_scale + 1, &gi};
    const WalkLists& lists = walk_lists[rate];
    int result = 0;
    if (gi.block_type == 2) {
        if (!decode_short(diag, l3, b, spectrum, g, lists, rate, gi)) result = 2;
    } else {
        decode_long(b, spectrum, g, lists, rate, l3, gi);
    }

    // Leave the reader at the granule's end, or where decoding stopped when
    // the data ran past it.
    const long consumed = granule_bits - unread(b);
    bits.p = start;
    bits.bit = start_bit;
    if (result == 0 && unread(b) < 0) result = 1;
    skipbits(bits, result == 0 ? granule_bits : consumed);
    return result;
}

}  // namespace sonivo
