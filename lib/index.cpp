// The frame index: header offsets of every step-th frame. When it is full it
// either grows or is thinned out (every second entry dropped, step doubled),
// so it covers the whole stream with bounded memory.
#include "index.h"

#include <new>

#include "diag.h"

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

int resize_entries(FrameIndex& fi, size_t m)
{
    if (m == fi.data.size()) return 0;
    while (m > 0 && fi.fill > m) thin_out(fi);
    try {
        fi.data.resize(m);
        fi.data.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        if (m > 0) {
            SV_ERROR_ALWAYS("failed to resize index!\n");
            return -1;
        }
    }
    if (fi.fill > m) fi.fill = m;
    fi.next = int64_t(fi.fill) * fi.step;
    return 0;
}

}  // namespace

int index_resize(FrameIndex& fi, long index_size)
{
    if (index_size < 0) {
        fi.grow = -index_size;
        if (fi.data.size() < size_t(fi.grow)) return resize_entries(fi, size_t(fi.grow));
        return 0;
    }
    fi.grow = 0;
    return resize_entries(fi, size_t(index_size));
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
        if (!(fi.grow > 0 && resize_entries(fi, fi.data.size() + size_t(fi.grow)) == 0)) thin_out(fi);
        if (fi.next != wanted) return;
    }
    if (fi.fill < fi.data.size()) {
        fi.data[fi.fill++] = offset;
        fi.next = int64_t(fi.fill) * fi.step;
    }
}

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

}  // namespace sonivo
