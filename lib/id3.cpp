// ID3v2 tags. For now every tag is validated and skipped whole; the frames
// of a tag are not yet stored.
#include "id3.h"

#include "diag.h"

namespace sonivo {

int id3v2_read_tag(Handle* h, uint32_t first_word)
{
    unsigned major = first_word & 0xff;
    if (major == 0xff) return 0;
    unsigned char head[6];
    ptrdiff_t got = h->reader->bulk_read(h, head, 6);
    if (got < 0) return int(got);
    if (got < 6) return 0;
    unsigned revision = head[0], flags = head[1];
    if (revision == 0xff) return 0;
    const unsigned char* size = head + 2;
    if ((size[0] | size[1] | size[2] | size[3]) & 0x80) {
        SV_ERROR(h, "Bad tag length (not synchsafe): 0x%02x%02x%02x%02x; You got a bad ID3 tag here.\n", size[0],
                 size[1], size[2], size[3]);
        return 0;
    }
    unsigned long length = (unsigned long)size[0] << 21 | size[1] << 14 | size[2] << 7 | size[3];
    SV_NOTE(h, 1, "Note: ID3v2.%i rev %i tag of %lu bytes\n", int(major), int(revision), length);
    int64_t r = h->reader->skip_bytes(h, int64_t(length));
    if (r < 0) return int(r);
    if (flags & 0x10) {
        r = h->reader->skip_bytes(h, 10);
        if (r < 0) return int(r);
    }
    return 1;
}

}  // namespace sonivo
