// The bit reader over a frame's bytes (most significant bit first).
//
// The reader knows where its bytes end: it never reads a byte at or past
// `end`. Bits asked for past the end read as zero and set `overrun`, which
// the layer decoders check to treat the frame as damaged. Reading ahead to
// the end itself is not an overrun: only bits consumed past it are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "parse_state.h"

namespace sonivo {

// Places the reader on bit 0 of `begin`, with bytes up to `end` (exclusive).
inline void bits_start(BitReader& r, const unsigned char* begin, const unsigned char* end)
{
    r.p = begin;
    r.bit = 0;
    r.end = end;
    r.overrun = false;
}

// Bits left before the end (negative never: an overrun stops at the end).
inline long bits_left(const BitReader& r) { return long(r.end - r.p) * 8 - r.bit; }

namespace detail {

// The big-endian 32- and 64-bit words at p (any alignment).
inline uint32_t load_be32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t load_be64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The reader's next three bytes, zero where they lie at or past the end.
inline unsigned next_three_bytes_bounded(const BitReader& r)
{
    const long room = r.end - r.p;
    unsigned v = 0;
    for (long i = 0; i < 3; ++i) v = (v << 8) | (i < room ? unsigned(r.p[i]) : 0u);
    return v;
}

// Moves the reader by n >= 0 bits; past the end it stops there and marks
// the overrun.
inline void advance_bounded(BitReader& r, long n)
{
    if (n > bits_left(r)) {
        r.p = r.end;
        r.bit = 0;
        r.overrun = true;
        return;
    }
    const long pos = r.bit + n;
    r.p += pos >> 3;
    r.bit = int(pos & 7);
}

}  // namespace detail

// Reads n bits, 0 <= n <= 16 (bit offset plus n fit in three bytes).
inline unsigned getbits(BitReader& r, int n)
{
    if (n == 0) return 0;
    unsigned v;
    if (r.end - r.p >= 4) [[likely]] {
        v = (detail::load_be32(r.p) << r.bit) >> 8;
        r.bit += n;
        r.p += r.bit >> 3;
        r.bit &= 7;
    } else {
        v = (detail::next_three_bytes_bounded(r) << r.bit) & 0xffffffu;
        detail::advance_bounded(r, n);
    }
    return v >> (24 - n);
}

// getbits for a run of reads the caller has checked to lie before the end
// (bits_left at least their sum): no test per read. Its four-byte word may
// take up to three bytes after the end, from the frame buffer's spare tail
// (frame_read_slack); bits from them are never returned.
inline unsigned getbits_checked_run(BitReader& r, int n)
{
    if (n == 0) return 0;
    const unsigned v = (detail::load_be32(r.p) << r.bit) >> 8;
    r.bit += n;
    r.p += r.bit >> 3;
    r.bit &= 7;
    return v >> (24 - n);
}

// ---- Checked runs through a 64-bit window ----------------------------------
//
// For long runs of reads the caller has checked to lie before the reader's
// end. The bits sit at the top of a 64-bit word; a refill tops it up to at
// least 56 bits with one big-endian word load, so three reads of up to 16
// bits (or one of up to 56) follow each refill without a test. A load may
// take up to 15 bytes after the next unread byte, past the end from the
// frame buffer's spare tail (frame_read_slack); bits from there are never
// consumed. Bits below the count are zero or the stream's own, so that a
// refill's OR leaves them right.
struct BitWindow64 {
    uint64_t bits = 0;
    int count = 0;                     // valid bits at the top of `bits`
    const unsigned char* p = nullptr;  // first byte not yet wholly loaded
};

inline void window_refill(BitWindow64& w)
{
    w.bits |= detail::load_be64(w.p) >> w.count;
    w.p += (63 - w.count) >> 3;
    w.count |= 56;
}

// The next n bits, 1 <= n <= count, left in the window.
inline unsigned window_peek(const BitWindow64& w, int n) { return unsigned(w.bits >> (64 - n)); }

inline void window_skip(BitWindow64& w, int n)
{
    w.bits <<= n;
    w.count -= n;
}

// Reads n bits, 1 <= n <= count.
inline unsigned window_read(BitWindow64& w, int n)
{
    const unsigned v = window_peek(w, n);
    window_skip(w, n);
    return v;
}

// A window on the reader's next bit, refilled.
inline BitWindow64 window_open(const BitReader& r)
{
    BitWindow64 w;
    w.p = r.p;
    window_refill(w);
    window_skip(w, r.bit);
    return w;
}

// Moves the reader to the window's next bit (the window is then done with).
inline void window_close(const BitWindow64& w, BitReader& r)
{
    r.p = w.p - ((w.count + 7) >> 3);
    r.bit = -w.count & 7;
}

inline unsigned get1bit(BitReader& r)
{
    if (r.p >= r.end) {
        r.overrun = true;
        return 0;
    }
    const unsigned v = (r.p[0] >> (7 - r.bit)) & 1u;
    r.p += (r.bit + 1) >> 3;
    r.bit = (r.bit + 1) & 7;
    return v;
}

// Moves the reader by n bits (negative goes back, never before the start
// it was given by the caller's own bookkeeping).
inline void skipbits(BitReader& r, long n)
{
    if (n > 0) {
        detail::advance_bounded(r, n);
        return;
    }
    const long pos = r.bit + n;
    r.p += pos >> 3;  // arithmetic shift: floor division
    r.bit = int(pos & 7);
}

// Bits consumed since the given byte position (bit 0 of `start`).
inline long bits_from(const BitReader& r, const unsigned char* start) { return long(r.p - start) * 8 + r.bit; }

// The same on the frame record's reader, for the layer decoders.
inline unsigned getbits(FrameRecord& fr, int n) { return getbits(fr.bits, n); }
inline unsigned get1bit(FrameRecord& fr) { return get1bit(fr.bits); }
inline void skipbits(FrameRecord& fr, long n) { skipbits(fr.bits, n); }
inline long bits_from(const FrameRecord& fr, const unsigned char* start) { return bits_from(fr.bits, start); }

}  // namespace sonivo
