// The frame index: header offsets of every step-th frame. When it is full it
// either grows or is thinned out (every second entry dropped, step doubled),
// so it covers the whole stream with bounded memory.
#include "index.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace sonivo {

namespace {

void thin_out(FrameIndex& fi)
{
    if (fi.fill < 2) return;
    fi.step *= 2;
    fi.fill /= 2;
    for (size_t k = 0; k < fi.fill; ++k) fi.data[k] = fi.data[2 * k];
    fi.next = int64_t(fi.fill) * fi.step;
}

}  // namespace

int index_resize_entries(FrameIndex& fi, size_t m)
{
    if (m == fi.data.size()) return 0;
    while (m > 0 && fi.fill > m) thin_out(fi);
    try {
        fi.data.resize(m);
        fi.data.shrink_to_fit();
    } catch (const std::exception&) {  // out of memory, or a count no vector can hold
        if (m > 0) return -1;
    }
    if (fi.fill > m) fi.fill = m;
    fi.next = int64_t(fi.fill) * fi.step;
    return 0;
}

int index_resize(FrameIndex& fi, long index_size)
{
    if (index_size < 0) {
        // LONG_MIN has no negation: the largest growth instead (which fails).
        fi.grow = index_size == LONG_MIN ? LONG_MAX : -index_size;
        if (fi.data.size() < size_t(fi.grow)) return index_resize_entries(fi, size_t(fi.grow));
        return 0;
    }
    fi.grow = 0;
    return index_resize_entries(fi, size_t(index_size));
}

void index_clear(FrameIndex& fi)
{
    fi.fill = 0;
    fi.step = 1;
    fi.next = 0;
}

void index_add(FrameIndex& fi, int64_t offset)
{
    if (fi.fill == fi.data.size()) {
        int64_t wanted = int64_t(fi.fill) * fi.step;
        if (!(fi.grow > 0 && index_resize_entries(fi, fi.data.size() + size_t(fi.grow)) == 0)) thin_out(fi);
        if (fi.next != wanted) return;
    }
    if (fi.fill < fi.data.size()) {
        fi.data[fi.fill++] = offset;
        fi.next = int64_t(fi.fill) * fi.step;
    }
}

namespace {

// The indexed frame at or before `frame`: its offset and number (offset 0
// and frame 0 when the index is empty).
int64_t index_find(const FrameIndex& fi, int64_t frame, int64_t* found_frame)
{
    if (fi.fill == 0 || frame < 0) {
        *found_frame = 0;
        return 0;
    }
    size_t i = size_t(frame / fi.step);
    if (i >= fi.fill) i = fi.fill - 1;
    *found_frame = int64_t(i) * fi.step;
    return fi.data[i];
}

// Table of contents entry t holds the position of t percent of the track in
// 1/256 of the input length.
FrameSpot guess_from_toc(const SeekGuessFacts& s, int64_t frame)
{
    const double frames = double(s.track_frames);
    const int64_t t = int64_t(double(frame) * 100.0 / frames);
    FrameSpot g{0, 0, SpotKind::guessed};
    if (t < 0) {
        g.offset = int64_t(double(s.input_length) / 256.0 * s.xing_toc[0]);
        return g;
    }
    const int64_t entry = t >= 100 ? 99 : t;
    g.frame = t >= 100 ? int64_t(frames * 0.99) : int64_t(double(t) * (frames * 0.01));
    g.offset = int64_t(double(s.input_length) / 256.0 * s.xing_toc[entry]);
    return g;
}

// The VBRI table: entry t = frame / frames per entry (the last entry for
// frames past the table) starts at frame t x frames per entry, the given
// bytes after the first audio frame.
FrameSpot guess_from_vbri(const SeekGuessFacts& s, int64_t frame)
{
    const InfoExtras& x = *s.extras;
    const int64_t last = int64_t(x.vbri_offsets.size()) - 1;
    const int64_t t = std::clamp<int64_t>(frame / x.vbri_frames_per_entry, 0, last);
    return {s.audio_start + x.vbri_offsets[size_t(t)], t * x.vbri_frames_per_entry, SpotKind::guessed};
}

// A guessed reading position for a frame beyond the index; the first audio
// frame when nothing gives one.
FrameSpot fuzzy_guess(const SeekGuessFacts& s, int64_t frame)
{
    if (s.xing_toc && s.track_frames > 0 && s.input_length > 0) return guess_from_toc(s, frame);
    if (s.extras && !s.extras->vbri_offsets.empty() && s.extras->vbri_frames_per_entry > 0)
        return guess_from_vbri(s, frame);
    if (s.mean_framesize > 0)
        return {s.audio_start + int64_t(s.mean_framesize * double(frame)), frame, SpotKind::guessed};
    return {s.audio_start, 0, SpotKind::audio_start};
}

// Guessing pays off only this many frames past the last index entry; nearer
// targets are reached exactly by reading forward from the entry.
constexpr int64_t guess_distance = 10;

}  // namespace

FrameSpot index_lookup(const FrameIndex& fi, int64_t frame, bool approx, const SeekGuessFacts& facts)
{
    if (fi.fill == 0) {
        if (approx) return fuzzy_guess(facts, frame);
        return {0, 0, SpotKind::stream_start};
    }
    const int64_t last_indexed = int64_t(fi.fill - 1) * fi.step;
    if (approx && frame / fi.step >= int64_t(fi.fill) && frame - last_indexed > guess_distance) {
        // A guess at or before the last entry is worse than the entry, which is exact.
        const FrameSpot g = fuzzy_guess(facts, frame);
        if (g.offset > facts.audio_start && g.frame > last_indexed) return g;
    }
    FrameSpot spot{0, 0, SpotKind::indexed};
    spot.offset = index_find(fi, frame, &spot.frame);
    return spot;
}

}  // namespace sonivo
