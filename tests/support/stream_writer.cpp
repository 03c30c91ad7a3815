/*
 * Builds MPEG audio streams byte by byte: frames with valid headers and zeroed bodies, info
 * frames, tags and a RIFF header. A frame description yields both its header word and its length,
 * the length resting on a bitrate table computed at compile time. The writer appends such pieces
 * to one buffer in call order, and its calls return the writer so that they chain. A temporary
 * file holds finished bytes on disk for as long as its object lives.
 */
#include "stream_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace sonivo::test {

namespace {

// The bitrates and sampling rates are worked out here from how the standard
// builds its tables, not copied from the decoder, so that a wrong entry in
// either shows as a disagreement.

// MPEG-1 Layer III: a series of quarter octaves from 32 kbit/s (32, 40, 48,
// 56, then twice that, ...), bitrate index 1 its first value.
constexpr int quarter_octave(int base, int step) { return (base << (step / 4)) * (4 + step % 4) / 4; }

// kbit/s of bitrate index i (1..14) by [lsf][layer - 1].
constexpr int standard_bitrate(int lsf, int layer, int i)
{
    // Layer II runs one step ahead of Layer III: index 2 gives 32 * 6 / 4 = 48, and index 14 gives
    // (32 << 3) * 6 / 4 = 384.
    if (!lsf) {
        if (layer == 1) return 32 * i;                     // 32 .. 448 in steps of 32
        if (layer == 3) return quarter_octave(32, i - 1);  // 32, 40, 48, .. 256, 320
        return i == 1 ? 32 : quarter_octave(32, i);        // Layer II: 40 left out, 384 added
    }
    // Layer I: 32, 48, 56 as in MPEG-1 Layer II, then 64 .. 192 in steps of 16, then 224, 256.
    if (layer == 1) return i <= 3 ? (i == 1 ? 32 : quarter_octave(32, i)) : (i <= 12 ? 16 * i : 32 * (i - 6));
    return i <= 8 ? 8 * i : 64 + 16 * (i - 8);  // Layers II and III: 8 .. 64, then 80 .. 160
}

// Sixteen entries per row let the whole four-bit header index serve as subscript.
struct BitrateTable {
    int kbps[2][3][16] = {};
};

// Index 0 (free format) and 15 (forbidden) stay 0.
constexpr BitrateTable make_bitrate_table()
{
    BitrateTable t;
    for (int lsf = 0; lsf < 2; ++lsf)
        for (int layer = 1; layer <= 3; ++layer)
            for (int i = 1; i < 15; ++i) t.kbps[lsf][layer - 1][i] = standard_bitrate(lsf, layer, i);
    return t;
}

constexpr BitrateTable bitrates = make_bitrate_table();

// The spot checks of the standard's tables: last and middle entries.
static_assert(bitrates.kbps[0][0][14] == 448 && bitrates.kbps[0][1][14] == 384 && bitrates.kbps[0][2][14] == 320);
static_assert(bitrates.kbps[0][1][2] == 48 && bitrates.kbps[0][2][2] == 40 && bitrates.kbps[0][2][9] == 128);
static_assert(bitrates.kbps[1][0][14] == 256 && bitrates.kbps[1][0][3] == 56 && bitrates.kbps[1][0][12] == 192);
static_assert(bitrates.kbps[1][1][14] == 160 && bitrates.kbps[1][2][8] == 64 && bitrates.kbps[1][2][9] == 80);

// Hz by version (MPEG-1, 2, 2.5) and sampling code: MPEG-2 halves the MPEG-1
// rates and MPEG-2.5 quarters them.
constexpr long mpeg1_rates[3] = {44100, 48000, 32000};
// The version is the shift count, so it must be 0, 1 or 2 in that order: 44100 >> 1 = 22050 and
// 44100 >> 2 = 11025.
constexpr long standard_rate(int version, int code) { return mpeg1_rates[code] >> version; }

// The two version bits (20 and 19) of the header.
uint32_t version_bits(Version v)
{
    // The header codes differ from the shift counts used for the rates, hence this mapping. Code 1
    // is reserved and is not produced.
    switch (v) {
    case Version::mpeg1: return 3;
    case Version::mpeg2: return 2;
    case Version::mpeg25: return 0;
    }
    return 3;
}

// Overwrites in place, so `b` must already hold at least `at` + 4 bytes.
void put_be32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

void append_le32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void append_le16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void append_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A text field of fixed width, zero-filled.
void append_field(Bytes& b, const std::string& s, size_t width)
{
    // Longer text is cut without a terminator, so the fields after it keep their offsets.
    for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

void append_synchsafe(Bytes& b, size_t v)
{
    // Seven bits go in each byte and the top bit stays clear: 300 = 2 * 128 + 44 becomes 00 00 02
    // 2C. Bits above the 28th are dropped.
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back(uint8_t((v >> shift) & 0x7f));
}

}  // namespace

FrameDesc mpeg_frame(Version v, int layer, int bitrate_index, int rate_code, int mode)
{
    FrameDesc f;
    f.version = v;
    f.layer = layer;
    f.bitrate_index = bitrate_index;
    f.rate_code = rate_code;
    f.mode = mode;
    return f;
}

// The forbidden code 3 wraps to the first rate, so a length can still be worked out, while
// header_word writes the 3 unchanged.
long sample_rate(const FrameDesc& f) { return standard_rate(int(f.version), f.rate_code % 3); }

// The layer must be 1 to 3, as it is used as a subscript unchecked.
int bitrate_kbps(const FrameDesc& f) { return bitrates.kbps[f.lsf() ? 1 : 0][f.layer - 1][f.bitrate_index & 15]; }

int samples_per_frame(const FrameDesc& f)
{
    if (f.layer == 1) return 384;
    if (f.layer == 2) return 1152;
    return f.lsf() ? 576 : 1152;
}

int frame_length(const FrameDesc& f)
{
    const int pad = f.padding ? 1 : 0;
    // Free format: the body size is chosen; padding adds one byte as the
    // decoder counts it.
    if (f.bitrate_index == 0) return 4 + f.free_body + pad;
    const long br = bitrate_kbps(f);
    const long rate = sample_rate(f);
    switch (f.layer) {
    case 1: return int((br * 12000 / rate + pad) * 4);
    case 2: return int(br * 144000 / rate + pad);
    // Low-rate Layer III frames hold half the samples, so the rate is doubled: 64 kbit/s at 22050
    // Hz gives 208 bytes. MPEG-1 at 128 kbit/s and 44100 Hz gives 417.
    default: return int(br * 144000 / (f.lsf() ? rate * 2 : rate) + pad);
    }
}

// These lengths hold for Layer III only; info_frame_bytes uses them to place its header.
int side_info_length(const FrameDesc& f)
{
    if (f.lsf()) return f.channels() == 1 ? 9 : 17;
    return f.channels() == 1 ? 17 : 32;
}

uint32_t header_word(const FrameDesc& f)
{
    // Starts from the eleven sync bits. MPEG-1 Layer III without CRC, at bitrate index 9 and rate
    // code 0, gives 0xFFFB9000 when the remaining fields are zero.
    uint32_t w = 0xFFE00000u;
    w |= version_bits(f.version) << 19;
    w |= uint32_t((4 - f.layer) & 3) << 17;
    // The bit is set when there is no CRC. Asking for one only clears it; the checksum bytes in
    // the body stay zero.
    w |= uint32_t(f.crc ? 0 : 1) << 16;
    w |= uint32_t(f.bitrate_index & 15) << 12;
    w |= uint32_t(f.rate_code & 3) << 10;
    w |= uint32_t(f.padding ? 1 : 0) << 9;
    w |= uint32_t(f.private_bit ? 1 : 0) << 8;
    w |= uint32_t(f.mode & 3) << 6;
    w |= uint32_t(f.mode_ext & 3) << 4;
    w |= uint32_t(f.copyright ? 1 : 0) << 3;
    w |= uint32_t(f.original ? 1 : 0) << 2;
    w |= uint32_t(f.emphasis & 3);
    return w;
}

uint32_t broken_header_word(const FrameDesc& f, Breakage b)
{
    const uint32_t w = header_word(f);
    // Setting or clearing all bits of a field gives the bad value whatever the field held before,
    // and leaves the other fields as described.
    switch (b) {
    case Breakage::bitrate15: return w | 0x0000F000u;
    case Breakage::rate3: return w | 0x00000C00u;
    case Breakage::layer0: return w & ~0x00060000u;
    case Breakage::sync: return w & ~0x00200000u;  // lowest sync bit cleared
    }
    return w;
}

Bytes frame_bytes(const FrameDesc& f)
{
    Bytes b(size_t(frame_length(f)), 0);
    put_be32(b, 0, header_word(f));
    return b;
}

Bytes info_frame_bytes(const FrameDesc& f, const InfoDesc& info)
{
    if (f.layer != 3) throw std::invalid_argument("info frames are Layer III frames");
    Bytes b = frame_bytes(f);
    Bytes h;
    append_text(h, info.xing ? "Xing" : "Info");
    const uint32_t flags =
        (info.frames ? 1u : 0u) | (info.bytes ? 2u : 0u) | (info.toc ? 4u : 0u) | (info.quality ? 8u : 0u);
    // Makes room for the flags behind the four-letter tag, since put_be32 does not grow the
    // buffer.
    h.resize(8, 0);
    put_be32(h, 4, flags);
    auto append_be32 = [&h](uint32_t v) {
        h.resize(h.size() + 4);
        put_be32(h, h.size() - 4, v);
    };
    // The optional fields carry no labels. A reader locates them from the flags, so they must
    // follow in this order and match the bits set above.
    if (info.frames) append_be32(*info.frames);
    if (info.bytes) append_be32(*info.bytes);
    if (info.toc) h.insert(h.end(), info.toc->begin(), info.toc->end());
    if (info.quality) append_be32(*info.quality);
    // The encoder part takes 24 bytes and is left out as a whole when the name is empty.
    if (!info.encoder.empty()) {
        append_field(h, info.encoder, 9);
        h.push_back(uint8_t((info.revision & 15) << 4 | (info.vbr_method & 15)));
        h.push_back(0);           // lowpass
        h.insert(h.end(), 4, 0);  // peak
        h.push_back(uint8_t(info.radio_gain >> 8));
        h.push_back(uint8_t(info.radio_gain));
        h.push_back(uint8_t(info.album_gain >> 8));
        h.push_back(uint8_t(info.album_gain));
        h.push_back(0);  // encoding flags
        h.push_back(uint8_t(info.abr_rate));
        // Delay and padding share three bytes, twelve bits each: 576 (0x240) and 1105 (0x451)
        // become 24 04 51. Higher bits are lost.
        h.push_back(uint8_t(info.delay >> 4));
        h.push_back(uint8_t((info.delay & 15) << 4 | ((info.padding >> 8) & 15)));
        h.push_back(uint8_t(info.padding));
    }
    // The info header sits where the main data would begin, at byte 36 for MPEG-1 stereo. No room
    // is counted for a CRC.
    const size_t at = 4 + size_t(side_info_length(f));
    // The frame is not enlarged, since its length has to agree with its header word.
    if (at + h.size() > b.size()) throw std::invalid_argument("frame too short for the info header");
    std::copy(h.begin(), h.end(), b.begin() + long(at));
    return b;
}

StreamWriter& StreamWriter::frame(const FrameDesc& f, int count)
{
    const Bytes one = frame_bytes(f);
    for (int i = 0; i < count; ++i) buf_.insert(buf_.end(), one.begin(), one.end());
    return *this;
}

StreamWriter& StreamWriter::broken_frame(const FrameDesc& f, Breakage b)
{
    // The length comes from the intact description and only the word is replaced, so the next
    // frame starts where it would have without the damage.
    Bytes one = frame_bytes(f);
    put_be32(one, 0, broken_header_word(f, b));
    return bytes(one);
}

StreamWriter& StreamWriter::info_frame(const FrameDesc& f, const InfoDesc& info)
{
    return bytes(info_frame_bytes(f, info));
}

StreamWriter& StreamWriter::word(uint32_t w)
{
    buf_.resize(buf_.size() + 4);
    put_be32(buf_, buf_.size() - 4, w);
    return *this;
}

StreamWriter& StreamWriter::bytes(std::span<const uint8_t> b)
{
    // `b` must not point into `buf_`, whose storage may move as it grows.
    buf_.insert(buf_.end(), b.begin(), b.end());
    return *this;
}

StreamWriter& StreamWriter::text(const std::string& s)
{
    append_text(buf_, s);
    return *this;
}

StreamWriter& StreamWriter::junk(size_t count, uint8_t value)
{
    buf_.insert(buf_.end(), count, value);
    return *this;
}

StreamWriter& StreamWriter::id3v2(size_t content_size, int major, int flags, bool footer)
{
    if (footer) flags |= 0x10;
    // Header and footer differ only in their magic. The size covers the content alone, so a tag
    // with footer takes `content_size` + 20 bytes.
    auto header = [&](const char* magic) {
        append_text(buf_, magic);
        buf_.push_back(uint8_t(major));
        buf_.push_back(0);  // revision
        buf_.push_back(uint8_t(flags));
        append_synchsafe(buf_, content_size);
    };
    header("ID3");
    buf_.insert(buf_.end(), content_size, 0);
    if (footer) header("3DI");
    return *this;
}

StreamWriter& StreamWriter::id3v1(const std::string& title, const std::string& artist)
{
    // The fields add up to the fixed 128 bytes of the tag: 3 + 30 + 30 + 30 + 4 + 30 + 1.
    append_text(buf_, "TAG");
    append_field(buf_, title, 30);
    append_field(buf_, artist, 30);
    append_field(buf_, "", 30);  // album
    append_field(buf_, "", 4);   // year
    append_field(buf_, "", 30);  // comment
    buf_.push_back(255);         // genre: none
    return *this;
}

StreamWriter& StreamWriter::riff_wave(uint32_t data_size)
{
    append_text(buf_, "RIFF");
    // Counts everything after this field: "WAVE", the fmt chunk with its header, the data chunk's
    // header and the data. 1000 data bytes give 1036. The data itself is for the caller to append.
    append_le32(buf_, 4 + 8 + 16 + 8 + data_size);
    append_text(buf_, "WAVE");
    append_text(buf_, "fmt ");
    append_le32(buf_, 16);
    append_le16(buf_, 0x55);   // MPEG Layer III
    append_le16(buf_, 2);      // channels
    append_le32(buf_, 44100);  // rate
    append_le32(buf_, 16000);  // bytes per second
    append_le16(buf_, 1);      // block align
    append_le16(buf_, 0);      // bits per sample
    append_text(buf_, "data");
    append_le32(buf_, data_size);
    return *this;
}

TempFile::TempFile(std::span<const uint8_t> content)
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp replaces the X's in place, so `pattern` then holds
    // the real name.
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/sonivo_test_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed for " + pattern);
    path_ = pattern;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // A destructor does not run for an object whose constructor throws, so the descriptor and
        // the file are released here.
        if (n <= 0) {
            ::close(fd);
            ::unlink(path_.c_str());
            throw std::runtime_error("write failed for " + path_);
        }
        // A write may take only part of the content; the loop goes on from there.
        done += size_t(n);
    }
    ::close(fd);
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

}  // namespace sonivo::test
