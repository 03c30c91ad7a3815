// Test-side builder of MPEG audio byte streams: frame headers of any version,
// layer, bitrate, rate and mode with zero bodies of the right length (a zero
// body is a valid silent frame in all three layers), broken headers,
// free-format frames, junk, ID3v2 / ID3v1 tags, RIFF/WAVE headers and
// Xing/Info frames. Plus a temporary file that removes itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonivo::test {

using Bytes = std::vector<uint8_t>;

enum class Version {
    mpeg1,
    mpeg2,
    mpeg25
};

// Everything a frame header carries. The defaults describe an MPEG-1
// Layer III stereo frame at 128 kbit/s and 44100 Hz (417 bytes).
struct FrameDesc {
    Version version = Version::mpeg1;
    int layer = 3;          // 1..3
    int bitrate_index = 9;  // 0 free format, 1..14
    int rate_code = 0;      // sampling code 0..2 (0: 44100/22050/11025)
    bool padding = false;
    bool crc = false;  // protection bit clear: a CRC word follows
    bool private_bit = false;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_ext = 0;
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    int free_body = 0;  // free format: body bytes after the header, without padding

    bool lsf() const { return version != Version::mpeg1; }
    int channels() const { return mode == 3 ? 1 : 2; }
};

// Convenience constructors for the common cases.
FrameDesc mpeg_frame(Version v, int layer, int bitrate_index, int rate_code = 0, int mode = 0);

// Facts of a frame description, from the standard's tables.
long sample_rate(const FrameDesc& f);
int bitrate_kbps(const FrameDesc& f);
int samples_per_frame(const FrameDesc& f);
// Whole frame length including the 4 header bytes.
int frame_length(const FrameDesc& f);
// Layer III side information bytes without the CRC word (where an info
// header starts in the body).
int side_info_length(const FrameDesc& f);

uint32_t header_word(const FrameDesc& f);

// The ways a header can be broken on purpose.
enum class Breakage {
    bitrate15,
    rate3,
    layer0,
    sync
};
uint32_t broken_header_word(const FrameDesc& f, Breakage b);

// Header plus zero body.
Bytes frame_bytes(const FrameDesc& f);

// Fields of a Xing/Info header and its optional encoder extension.
struct InfoDesc {
    bool xing = true;  // "Xing", else "Info"
    std::optional<uint32_t> frames;
    std::optional<uint32_t> bytes;
    std::optional<std::array<uint8_t, 100>> toc;
    std::optional<uint32_t> quality;
    // Encoder extension, written when `encoder` is not empty.
    std::string encoder;  // up to 9 characters, e.g. "LAME3.99r"
    int revision = 0;
    int vbr_method = 0;
    uint16_t radio_gain = 0;  // raw 16-bit ReplayGain fields
    uint16_t album_gain = 0;
    int abr_rate = 0;
    int delay = 0;  // 12 bits each
    int padding = 0;
};

// A Layer III frame (the frame must be Layer III and long enough) whose body
// holds the info header at the side-information offset.
Bytes info_frame_bytes(const FrameDesc& f, const InfoDesc& info);

// Appends pieces of a stream in order.
class StreamWriter {
public:
    StreamWriter& frame(const FrameDesc& f, int count = 1);
    StreamWriter& broken_frame(const FrameDesc& f, Breakage b);
    StreamWriter& info_frame(const FrameDesc& f, const InfoDesc& info);
    StreamWriter& word(uint32_t w);  // 4 bytes big-endian
    StreamWriter& bytes(std::span<const uint8_t> b);
    StreamWriter& text(const std::string& s);  // the characters, no terminator
    StreamWriter& junk(size_t count, uint8_t value = 0);
    // ID3v2 tag: `content_size` bytes of zero padding as content; the size
    // field is synchsafe. A footer repeats the header as "3DI".
    StreamWriter& id3v2(size_t content_size, int major = 4, int flags = 0, bool footer = false);
    // 128-byte ID3v1 block: "TAG", title, artist, album, year, comment, genre.
    StreamWriter& id3v1(const std::string& title = "", const std::string& artist = "");
    // RIFF/WAVE header with a format chunk and a "data" chunk header of
    // `data_size` bytes (the data itself is what follows).
    StreamWriter& riff_wave(uint32_t data_size);

    const Bytes& data() const { return buf_; }
    size_t size() const { return buf_.size(); }

private:
    Bytes buf_;
};

// A file in $TMPDIR (or /tmp) holding some bytes; removed on destruction.
class TempFile {
public:
    explicit TempFile(std::span<const uint8_t> content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace sonivo::test
