// Small helpers for tests that drive a decoder handle through the public API.
#pragma once

#include <sonivo/sonivo.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonivo::test {

struct HandleDeleter {
    void operator()(sonivo_handle* h) const { sonivo_destroy(h); }
};
using HandlePtr = std::unique_ptr<sonivo_handle, HandleDeleter>;

struct ParamsDeleter {
    void operator()(sonivo_params* p) const { sonivo_params_destroy(p); }
};
using ParamsPtr = std::unique_ptr<sonivo_params, ParamsDeleter>;

// Initialises the library and creates a handle with the default parameters
// plus `add_flags` (silent by default, so tests stay quiet).
HandlePtr make_handle(long add_flags = SONIVO_SILENT);

// Clears the handle's formats and allows every standard rate, mono and
// stereo, in `encoding` alone.
void allow_only_encoding(sonivo_handle* h, int encoding);

// What a run of sonivo_next_decoded_frame produced.
struct Decoded {
    int result = 0;                      // the call that ended the run
    int new_formats = 0;                 // -11 messages seen
    std::vector<int64_t> frame_numbers;  // one per decoded frame
    std::vector<size_t> frame_bytes;     // output bytes per decoded frame
    std::vector<uint8_t> pcm;            // all output
    long rate = 0;                       // format after the last -11
    int channels = 0;
    int encoding = 0;

    size_t frames() const { return frame_numbers.size(); }
};

// Calls sonivo_next_decoded_frame until it returns neither 0 nor -11 (or
// `max_calls` is reached), querying the format at each -11.
Decoded decode_all(sonivo_handle* h, int max_calls = 100000);

// True when `err` holds the line "[unit.cpp:LINE] kind: text" (text without
// its newline), as the library's diagnostics print it.
bool has_diagnostic(const std::string& err, const std::string& unit, const std::string& kind, const std::string& text);
// Occurrences of `needle` in `hay`.
size_t count_of(const std::string& hay, const std::string& needle);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// A pipe filled with `data` (under the pipe's capacity) and closed: the read
// end, unseekable input; -1 when no pipe could be made.
int pipe_with(const std::vector<uint8_t>& data);

// The shared test data folder, or empty when it is absent.
std::string shared_dir();

// Caller input in memory that counts how far it was read: the I/O handle of
// sonivo_open_io_handle with memory_read installed as the handle reader.
struct Memory {
    std::vector<unsigned char> data;
    size_t pos = 0;
};
ssize_t memory_read(void* io, void* buffer, size_t count);

}  // namespace sonivo::test
