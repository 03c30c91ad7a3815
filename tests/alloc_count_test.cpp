// Counts the allocations of a whole-stream decode: after the first decoded
// frame, decoding must allocate nothing (the output buffer, tables and
// frame buffers are made once; only a change of output format, such as
// mono frames inside a stereo stream, may rebuild the output buffer, and
// the frames that announce one are not counted). Every operator new and every malloc,
// calloc and realloc of the process is counted.
//
// With --fine-rate HZ the streams after it are decoded at that rate through
// the band-limited resampler (its filter and history are made at set-up).
//
//   alloc_count_test [--fine-rate HZ] STREAM...
#include <sonivo/sonivo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SONIVO_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONIVO_COUNT_MALLOC 0
#endif
#endif
#ifndef SONIVO_COUNT_MALLOC
#if defined(__GLIBC__)
#define SONIVO_COUNT_MALLOC 1
#else
#define SONIVO_COUNT_MALLOC 0
#endif
#endif

namespace {
std::atomic<long> allocations{0};
}

#if SONIVO_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    ++allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    ++allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    ++allocations;
    return __libc_realloc(p, n);
}
}
#endif

void* operator new(size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Frames decoded and allocations made after the first frame; -1 frames
// when the stream cannot be opened.
struct Count {
    long frames = -1;
    long after_first = 0;
};

Count decode(const char* path, long fine_rate)
{
    Count c;
    int err = 0;
    sonivo_handle* h = sonivo_create(nullptr, &err);
    if (!h) return c;
    sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    if (fine_rate) {
        sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_FINE_RESAMPLE, 0);
        sonivo_set_param(h, SONIVO_FORCE_RATE, fine_rate, 0);
    }
    if (sonivo_open_path(h, path) != SONIVO_SUCCESS) {
        sonivo_destroy(h);
        return c;
    }
    c.frames = 0;
    bool format_change = false;
    for (;;) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const long before = allocations.load();
        const int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) {
            format_change = true;
            continue;
        }
        if (r != SONIVO_SUCCESS) break;
        if (++c.frames > 1 && !format_change) c.after_first += allocations.load() - before;
        format_change = false;
    }
    sonivo_close_stream(h);
    sonivo_destroy(h);
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    sonivo_library_init();
    if (!SONIVO_COUNT_MALLOC) std::printf("note: malloc is not counted in this build (operator new only)\n");
    int failures = 0;
    long fine_rate = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fine-rate") == 0 && i + 1 < argc) {
            fine_rate = std::atol(argv[++i]);
            continue;
        }
        const Count c = decode(argv[i], fine_rate);
        if (c.frames < 0) {
            std::printf("SKIP %s: cannot open\n", argv[i]);
            continue;
        }
        const bool ok = c.frames > 1 && c.after_first == 0;
        std::printf("%s %s: %ld frames, %ld allocations after the first frame\n", ok ? "PASS" : "FAIL", argv[i],
                    c.frames, c.after_first);
        failures += !ok;
    }
    return failures ? 1 : 0;
}
