// The bit reader's end: a real frame of each layer is cut short at every
// byte of its data, and decoding it must
// - never let a byte at or past the end change the output (the bytes after
//   the cut are set to 0x00 in one decode and to 0xff in another: the two
//   outputs must be the same),
// - decode as the intact frame, without an overrun, when the cut is at or
//   after the last byte the intact decode consumed (reading ahead to the
//   end is not an overrun),
// - for Layers I and II, mark the overrun when the cut is before it.
// Run it under the sanitizer build to also see no read outside the buffer.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "getbits.h"
#include "handle.h"

namespace {

using sonivo::test::HandlePtr;
using Bytes = std::vector<unsigned char>;

struct Case {
    const char* file;  // under the shared folder
    int frame;         // the frame cut (0 the first)
};

const Case cases[] = {
    {"vectors/l1-fl1.bit", 3}, {"vectors/l2-fl10.bit", 3},  {"vectors/l2-fl16.bit", 2},
    {"vectors/l3-si.bit", 6},  {"vectors/l3-compl.bit", 5}, {"vectors/encoded/l3_m2_22k_cbr064_js.mp3", 8},
};

// Reads the next frame without decoding it; false at the end.
bool step(sonivo_handle* h)
{
    int r;
    while ((r = sonivo_step_frame(h)) == SONIVO_MSG_NEW_FORMAT) {
    }
    return r == 0;
}

Bytes decode_stepped(sonivo_handle* h)
{
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(sonivo_decode_stepped_frame(h, nullptr, &audio, &bytes), 0);
    return Bytes(audio, audio + bytes);
}

// A handle with the frames before `frame` decoded and `frame` read.
HandlePtr open_at(const std::string& path, int frame)
{
    HandlePtr h = sonivo::test::make_handle();
    EXPECT_EQ(sonivo_open_path(h.get(), path.c_str()), 0);
    for (int i = 0; i < frame; ++i) {
        EXPECT_TRUE(step(h.get()));
        decode_stepped(h.get());
    }
    EXPECT_TRUE(step(h.get()));
    return h;
}

struct Result {
    Bytes pcm;
    bool overrun = false;
};

// Decodes the frame read with its bytes ending `cut` bytes into the body,
// the bytes after the cut set to `fill`.
Result decode_cut(const std::string& path, int frame, int cut, unsigned char fill)
{
    HandlePtr h = open_at(path, frame);
    sonivo::FrameRecord& fr = h->fr;
    std::memset(fr.current_body + cut, fill, size_t(fr.framesize - cut));
    if (fr.layer == 3)
        fr.framesize = cut;  // the main data ends with the frame
    else
        fr.bits.end = fr.current_body + cut;
    Result r;
    r.pcm = decode_stepped(h.get());
    r.overrun = fr.bits.overrun;
    return r;
}

class BitReaderEnd : public testing::TestWithParam<Case> {};

TEST_P(BitReaderEnd, FrameCutAtEveryByteReadsNothingPastTheEnd)
{
    const std::string dir = sonivo::test::shared_dir();
    const std::string path = dir + "/" + GetParam().file;
    if (dir.empty() || sonivo::test::read_file(path).empty()) GTEST_SKIP() << path << " not found";
    const int frame = GetParam().frame;

    // The intact frame: its output, and how far into the body it read.
    HandlePtr h = open_at(path, frame);
    const int framesize = h->fr.framesize;
    const int layer = h->fr.layer;
    const int first_cut = layer == 3 ? h->fr.side_info_size : (h->fr.crc_present ? 2 : 0);
    const Bytes intact = decode_stepped(h.get());
    ASSERT_FALSE(h->fr.bits.overrun);
    const long used_bits = sonivo::bits_from(h->fr.bits, h->fr.current_body);
    const int used_end = int((used_bits + 7) / 8);
    ASSERT_FALSE(intact.empty());
    ASSERT_GT(used_end, first_cut);
    ASSERT_LE(used_end, framesize);

    for (int cut = first_cut; cut <= framesize; ++cut) {
        SCOPED_TRACE("cut at body byte " + std::to_string(cut) + " of " + std::to_string(framesize));
        const Result zeros = decode_cut(path, frame, cut, 0x00);
        const Result ones = decode_cut(path, frame, cut, 0xff);
        EXPECT_EQ(zeros.pcm, ones.pcm);
        EXPECT_EQ(zeros.pcm.size(), intact.size());
        if (cut >= used_end) {
            EXPECT_FALSE(zeros.overrun);
            EXPECT_EQ(zeros.pcm, intact);
        } else if (layer != 3) {
            EXPECT_TRUE(zeros.overrun);
        }
        if (testing::Test::HasFailure()) break;  // one cut's report is enough
    }
}

INSTANTIATE_TEST_SUITE_P(RealFrames, BitReaderEnd, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.file;
                             name = name.substr(name.rfind('/') + 1);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The reader alone: reads that reach the end exactly, and reads past it.
TEST(BitReader, ReadsUpToTheEndAndZerosPastIt)
{
    const unsigned char bytes[4] = {0xa5, 0xff, 0x3c, 0xee};  // 0xee lies past the end
    sonivo::BitReader r;
    sonivo::bits_start(r, bytes, bytes + 3);
    EXPECT_EQ(sonivo::getbits(r, 4), 0xau);
    EXPECT_EQ(sonivo::getbits(r, 12), 0x5ffu);
    EXPECT_EQ(sonivo::get1bit(r), 0u);
    EXPECT_EQ(sonivo::getbits(r, 7), 0x3cu);  // the last bit before the end
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(sonivo::bits_left(r), 0);
    EXPECT_EQ(sonivo::get1bit(r), 0u);
    EXPECT_TRUE(r.overrun);

    // Part real, part past the end: the real bits, then zeros; the reader
    // stops at the end.
    sonivo::bits_start(r, bytes, bytes + 3);
    sonivo::skipbits(r, 20);
    EXPECT_EQ(sonivo::getbits(r, 8), 0xc0u);
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(sonivo::bits_left(r), 0);
    EXPECT_EQ(sonivo::getbits(r, 16), 0u);

    // A skip past the end is consumption too.
    sonivo::bits_start(r, bytes, bytes + 3);
    sonivo::skipbits(r, 24);
    EXPECT_FALSE(r.overrun);
    sonivo::skipbits(r, 1);
    EXPECT_TRUE(r.overrun);
}

// The 64-bit window against the plain reader: from every start bit, runs of
// reads of every width (three per refill up to 16 bits, one of up to 56
// bits) return the same bits, and closing the window leaves the reader
// where the plain one stands.
TEST(BitReader, WindowReadsAsThePlainReader)
{
    std::vector<unsigned char> bytes(64 + 16);
    unsigned x = 12345;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
    const unsigned char* end = bytes.data() + 64;  // the last 16 bytes stand for the spare tail
    for (int start = 0; start < 8; ++start) {
        for (int width = 1; width <= 16; ++width) {
            SCOPED_TRACE(testing::Message() << "start bit " << start << ", width " << width);
            sonivo::BitReader plain, windowed;
            sonivo::bits_start(plain, bytes.data(), end);
            sonivo::skipbits(plain, start);
            windowed = plain;
            for (int run = 0; run < 8; ++run) {
                sonivo::BitWindow64 w = sonivo::window_open(windowed);
                for (int i = 0; i < 3; ++i) {
                    if (i == 0 || run % 2 == 0) sonivo::window_refill(w);
                    EXPECT_EQ(sonivo::window_read(w, width), sonivo::getbits(plain, width));
                }
                sonivo::window_close(w, windowed);
                EXPECT_EQ(windowed.p, plain.p);
                EXPECT_EQ(windowed.bit, plain.bit);
            }
        }
        sonivo::BitReader plain;
        sonivo::bits_start(plain, bytes.data(), end);
        sonivo::skipbits(plain, start);
        sonivo::BitReader windowed = plain;
        sonivo::BitWindow64 w = sonivo::window_open(windowed);
        sonivo::window_refill(w);
        ASSERT_GE(w.count, 56);
        const unsigned long long wide = w.bits >> 8;  // the top 56 bits
        unsigned long long expected = 0;
        for (int i = 0; i < 7; ++i) expected = expected << 8 | sonivo::getbits(plain, 8);
        EXPECT_EQ(wide, expected) << "start bit " << start;
        sonivo::window_skip(w, 56);
        sonivo::window_close(w, windowed);
        EXPECT_EQ(windowed.p, plain.p);
        EXPECT_EQ(windowed.bit, plain.bit);
    }
}

}  // namespace
