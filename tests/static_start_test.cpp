// Decodes a stream from a static constructor, before the library's own
// static objects are necessarily built, with the AVX2 engine switched off
// (SONIVO_NO_AVX2, the path of a processor without it). The routine table
// the handle starts from must never hold a null routine.
#include <sonivo/sonivo.h>

#include <cstdio>
#include <cstdlib>

namespace {

long frames_decoded = -1;

long decode_all(const char* path)
{
    sonivo_library_init();
    int err = 0;
    sonivo_handle* h = sonivo_create(nullptr, &err);
    if (!h) return -2;
    if (sonivo_open_path(h, path) != SONIVO_SUCCESS) {
        sonivo_destroy(h);
        return -3;
    }
    long frames = 0;
    for (;;) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) break;
        ++frames;
    }
    sonivo_destroy(h);
    return frames;
}

struct DecodeAtStart {
    DecodeAtStart()
    {
        setenv("SONIVO_NO_AVX2", "1", 1);
        frames_decoded = decode_all(SONIVO_SAMPLE_STREAM);
    }
} decode_at_start;

}  // namespace

int main()
{
    std::printf("frames decoded from a static constructor: %ld\n", frames_decoded);
    return frames_decoded > 0 ? 0 : 1;
}
