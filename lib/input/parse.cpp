// Frame header parsing: a header word's tests and fields, the frame size it
// gives, the size of a free-format frame learnt from the distance to the
// next matching header, and the rates of a frame record. The frame read that
// uses them (junk, tags, resync, the info frame) is the core's.
#include "parse.h"

#include "diag.h"

namespace sonivo {

namespace {

// kbit/s by [version_lsf][layer - 1][bitrate_index].
constexpr int bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

constexpr long sampling_rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

constexpr uint32_t same_stream_mask = 0xFFFE0C00;
constexpr uint32_t free_format_mask = 0xFFFEFCF0;
constexpr int free_format_max_guesses = 5;

int layer3_side_info_size(const FrameRecord& fr)
{
    int size = fr.version_lsf ? (fr.stereo == 1 ? 9 : 17) : (fr.stereo == 1 ? 17 : 32);
    return size + (fr.crc_present ? 2 : 0);
}

}  // namespace

// Learns the size of a free-format frame from the distance to the next
// header that matches this one under the free-format mask.
int guess_free_format_size(ReaderIo& io, FrameRecord& fr, FreeFormatScan& scan, bool feeding, uint32_t header,
                           int* guesses)
{
    if (++*guesses > free_format_max_guesses) {
        SV_NOTE(io, 2, "[%s:%d] error: You fooled me too often. Refusing to guess free format frame size _again_.\n",
                SV_FILE, __LINE__);
        return 0;
    }
    auto failed = [&io](int line) {
        SV_NOTE(io, 2, "[%s:%d] error: Encountered free format header, but failed to guess frame size.\n", SV_FILE,
                line);
    };
    if (!(io.rd.flags & (RD_CAN_SEEK | RD_BUFFERED))) {
        SV_ERROR(io, "Cannot look for freeformat frame size with non-seekable and non-buffered stream!\n");
        failed(__LINE__);
        return 0;
    }
    // A guess that runs out of fed input is made again, whole, once more
    // input is there: it does not count as one of the guesses.
    auto short_of_input = [&](int r) {
        if (r == SONIVO_MSG_NEED_MORE)
            --*guesses;
        else
            failed(__LINE__);
        return r;
    };
    // Fed input: a scan of this header that ran out of input goes on where
    // it stopped instead of examining the same bytes again.
    const int64_t after_header = io.rd.ops->tell(io);
    const bool resume = feeding && scan.after_header == after_header && scan.header == header;
    uint32_t word = 0;
    int i = 4;
    int r = 1;
    if (resume && io.rd.ops->skip_bytes(io, scan.bytes) >= 0) {
        word = scan.word;
        i = scan.bytes;
    } else {
        r = io.rd.ops->header_read(io, &word);
        if (r <= 0) return short_of_input(r);
    }
    scan = {};
    for (; i < 3460; ++i) {
        r = io.rd.ops->header_shift(io, &word);
        if (r <= 0) {
            if (r == SONIVO_MSG_NEED_MORE && feeding) scan = {after_header, header, i, word};
            return short_of_input(r);
        }
        if ((word & free_format_mask) == (header & free_format_mask)) {
            io.rd.ops->back_bytes(io, i + 1);
            fr.framesize = i - 3;
            fr.free_format_size = fr.framesize - fr.padding;
            SV_NOTE(io, 1, "Note: free format frame size %li\n", long(fr.free_format_size));
            return 1;
        }
    }
    io.rd.ops->back_bytes(io, 3460);
    failed(__LINE__);
    return 0;
}

void header_fields(FrameRecord& fr, uint32_t word)
{
    if (word & (1u << 20)) {
        fr.version_lsf = (word & (1u << 19)) ? 0 : 1;
        fr.version_25 = 0;
    } else {
        fr.version_lsf = 1;
        fr.version_25 = 1;
    }
    // Layer and rate come from every header: a stream that changes either
    // mid-way (concatenated files) must not be decoded with the old values.
    fr.layer = 4 - int((word >> 17) & 3);
    int rate_code = int((word >> 10) & 3);
    fr.rate_index = fr.version_25 ? rate_code + 6 : rate_code + 3 * fr.version_lsf;
    fr.crc_present = ((word >> 16) & 1) ^ 1;
    fr.bitrate_index = int((word >> 12) & 0xf);
    fr.padding = int((word >> 9) & 1);
    fr.extension = int((word >> 8) & 1);
    fr.mode = int((word >> 6) & 3);
    fr.mode_ext = int((word >> 4) & 3);
    fr.copyright = int((word >> 3) & 1);
    fr.original = int((word >> 2) & 1);
    fr.emphasis = int(word & 3);
    fr.free_format = fr.bitrate_index == 0;
    fr.stereo = fr.mode == 3 ? 1 : 2;
}

bool header_frame_size(FrameRecord& fr)
{
    long rate = sampling_rates[fr.rate_index];
    long kbps = bitrates[fr.version_lsf][fr.layer - 1][fr.bitrate_index];
    if (!fr.free_format) {
        switch (fr.layer) {
        case 1: fr.framesize = int((kbps * 12000 / rate + fr.padding) * 4 - 4); break;
        case 2: fr.framesize = int(kbps * 144000 / rate + fr.padding - 4); break;
        default: fr.framesize = int(kbps * 144000 / (fr.version_lsf ? rate * 2 : rate) + fr.padding - 4); break;
        }
    }
    if (fr.layer == 3) fr.side_info_size = layer3_side_info_size(fr);
    return fr.framesize <= frame_max_body;
}

bool header_valid(uint32_t h)
{
    if ((h & 0xffe00000u) != 0xffe00000u) return false;
    if (((h >> 17) & 3) == 0) return false;
    if (((h >> 12) & 0xf) == 0xf) return false;
    if (((h >> 10) & 3) == 3) return false;
    return true;
}

bool headers_compatible(uint32_t a, uint32_t b)
{
    return (a & same_stream_mask) == (b & same_stream_mask) && (((a >> 6) & 3) == 3) == (((b >> 6) & 3) == 3);
}

long frame_rate(int rate_index) { return sampling_rates[rate_index]; }

int frame_bitrate(const FrameRecord& fr) { return bitrates[fr.version_lsf][fr.layer - 1][fr.bitrate_index]; }

int samples_per_frame(const FrameRecord& fr)
{
    if (fr.layer == 1) return 384;
    if (fr.layer == 2) return 1152;
    return fr.version_lsf ? 576 : 1152;
}

double frame_mean_bytes(const FrameRecord& fr)
{
    double kbps = bitrates[fr.version_lsf][fr.layer - 1][fr.bitrate_index];
    double rate = double(sampling_rates[fr.rate_index]);
    switch (fr.layer) {
    case 1: return kbps * 48000.0 / rate;
    case 2: return kbps * 144000.0 / rate;
    default: return kbps * 144000.0 / (fr.version_lsf ? 2 * rate : rate);
    }
}

}  // namespace sonivo
