// The player's equalizer file reader: the input is the file's text (after
// one choice byte for the output encoding), written to a temporary file.
// The reader loads it into a decoder handle, whose factors are then read
// back, and a few silent frames
// are decoded with that equalizer (unreadable, huge or not-a-number factors
// must not make the conversion to integer samples misbehave).
#include <unistd.h>

#include <string>
#include <vector>

#include "equalizer.h"
#include "fuzz_support.h"
#include "settings.h"

namespace {

using namespace fuzz;

// A new temporary file holding the bytes; empty when that fails. The
// caller removes it (the fuzzer may end the process without running
// destructors, so nothing is left for the end).
std::string temporary_file(std::span<const uint8_t> bytes)
{
    char name[] = "/tmp/sonivo_fuzz_eq_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    if (done != bytes.size()) {
        unlink(name);
        return "";
    }
    return name;
}

// Three silent MPEG-1 Layer III stereo frames (128 kbit/s, 44100 Hz).
std::vector<uint8_t> silent_stream()
{
    std::vector<uint8_t> s;
    for (int f = 0; f < 3; ++f) {
        const uint8_t header[4] = {0xff, 0xfb, 0x90, 0x04};
        s.insert(s.end(), header, header + 4);
        s.resize(s.size() + 413, 0);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Choices c(data, size);
    static constexpr int encodings[] = {SONIVO_ENC_SIGNED_16, SONIVO_ENC_FLOAT_32, SONIVO_ENC_UNSIGNED_8,
                                        SONIVO_ENC_SIGNED_32};
    const int encoding = encodings[c.byte() % std::size(encodings)];
    const std::string path = temporary_file(c.rest());
    if (path.empty()) return 0;
    sonivo_handle* h = make_handle();
    if (!h) {
        unlink(path.c_str());
        return 0;
    }
    player::globals.equalizer_file = path;
    const int read = player::read_equalizer_file(h);
    unlink(path.c_str());
    FUZZ_CHECK(read == 0);
    for (int band = 0; band < 32; ++band)
        for (int channel : {SONIVO_LEFT, SONIVO_RIGHT}) sonivo_get_equalizer(h, channel, band);

    sonivo_formats_clear(h);
    sonivo_format_allow(h, 44100, SONIVO_CH_STEREO, encoding);
    static const std::vector<uint8_t> stream = silent_stream();
    if (sonivo_open_feeder(h) == SONIVO_SUCCESS && sonivo_push_input(h, stream.data(), stream.size()) == 0) {
        for (int calls = 0; calls < 8; ++calls) {
            int64_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
            if (r != SONIVO_SUCCESS && r != SONIVO_MSG_NEW_FORMAT) break;
        }
    }
    sonivo_destroy(h);
    player::globals.equalizer_file.clear();
    return 0;
}
