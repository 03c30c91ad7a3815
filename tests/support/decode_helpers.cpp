/*
 * Drives a decoder handle through the public API and supplies its input. A test makes a handle,
 * may narrow its output formats, opens a stream, and lets the decode loop gather frames, format
 * changes and PCM into one record. Input can come from a file's bytes, a pipe or a memory block
 * read through a callback. The text searches work on captured diagnostics.
 */
#include "decode_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sonivo::test {

HandlePtr make_handle(long add_flags)
{
    sonivo_library_init();
    int err = -1;
    HandlePtr h(sonivo_create(nullptr, &err));
    // Skipped for a null handle, so a failed creation reaches the caller as an empty pointer.
    if (h && add_flags) sonivo_set_param(h.get(), SONIVO_ADD_FLAGS, add_flags, 0.0);
    return h;
}

void allow_only_encoding(sonivo_handle* h, int encoding)
{
    sonivo_formats_clear(h);
    const long* rates = nullptr;
    size_t count = 0;
    sonivo_standard_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, encoding);
}

Decoded decode_all(sonivo_handle* h, int max_calls)
{
    Decoded d;
    // A format message uses up one of the calls too, and at the limit the result is simply that of
    // the last call.
    for (int call = 0; call < max_calls; ++call) {
        int64_t num = -1;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        d.result = sonivo_next_decoded_frame(h, &num, &audio, &bytes);
        if (d.result == SONIVO_MSG_NEW_FORMAT) {
            ++d.new_formats;
            sonivo_query_format(h, &d.rate, &d.channels, &d.encoding);
            continue;
        }
        if (d.result != SONIVO_SUCCESS) break;
        // Number and size are stored even for a frame without output, so both lists stay the same
        // length.
        d.frame_numbers.push_back(num);
        d.frame_bytes.push_back(bytes);
        if (bytes) d.pcm.insert(d.pcm.end(), audio, audio + bytes);
    }
    return d;
}

bool has_diagnostic(const std::string& err, const std::string& unit, const std::string& kind, const std::string& text)
{
    const std::string prefix = "[" + unit + ".cpp:";
    const std::string tail = "] " + kind + ": " + text;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
            size_t digits = prefix.size();
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            // At least one digit must follow the colon, and the rest must match to the end of the
            // line: "[a.cpp:12] error: x" matches text "x" but not "x y".
            if (digits > prefix.size() && line.substr(digits) == tail) return true;
        }
        start = end + 1;
    }
    return false;
}

size_t count_of(const std::string& hay, const std::string& needle)
{
    size_t n = 0;
    // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int pipe_with(const std::vector<uint8_t>& data)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = write(fds[1], data.data() + done, data.size() - done);
        if (r <= 0) break;
        done += size_t(r);
    }
    // With the write end closed, the reader gets end of file after the data instead of blocking.
    // The caller owns the returned descriptor.
    close(fds[1]);
    return fds[0];
}

std::string shared_dir()
{
#ifdef SONIVO_SHARED_DIR
    struct stat st {};
    if (::stat(SONIVO_SHARED_DIR, &st) == 0 && S_ISDIR(st.st_mode)) return SONIVO_SHARED_DIR;
#endif
    return {};
}

ssize_t memory_read(void* io, void* buffer, size_t count)
{
    auto* m = static_cast<Memory*>(io);
    // With 10 bytes, position 8 and a count of 4 this gives 2; the next call gives 0, the end of
    // input.
    const size_t n = std::min(count, m->data.size() - m->pos);
    std::memcpy(buffer, m->data.data() + m->pos, n);
    m->pos += n;
    return ssize_t(n);
}

}  // namespace sonivo::test
