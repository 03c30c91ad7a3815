// Every output encoding of a real stream against the signed 16-bit output:
// the wider encodings must agree with it to within rounding, the unsigned
// forms must be the signed ones offset by half the range, and the 24-bit
// forms must be packed three bytes per sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decode_helpers.h"

using namespace sonivo::test;

namespace {

// Decodes a conformance stream with only `encoding` allowed.
Decoded decode_as(const std::string& path, int encoding)
{
    HandlePtr h = make_handle();
    allow_only_encoding(h.get(), encoding);
    EXPECT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS);
    return decode_all(h.get());
}

// Reads sample i of an encoding as a value on the 16-bit scale.
double sample16(const Decoded& d, size_t i)
{
    const uint8_t* p = d.pcm.data();
    switch (d.encoding) {
    case SONIVO_ENC_SIGNED_16: {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    }
    case SONIVO_ENC_UNSIGNED_16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return double(v) - 32768.0;
    }
    case SONIVO_ENC_SIGNED_32: {
        int32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        return v / 65536.0;
    }
    case SONIVO_ENC_UNSIGNED_32: {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        return (double(v) - 2147483648.0) / 65536.0;
    }
    case SONIVO_ENC_FLOAT_32: {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v * 32768.0;
    }
    case SONIVO_ENC_SIGNED_24:
    case SONIVO_ENC_UNSIGNED_24: {
        const uint8_t* s = p + 3 * i;
        uint32_t u = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        if (d.encoding == SONIVO_ENC_UNSIGNED_24) return (double(u) - 8388608.0) / 256.0;
        int32_t v = int32_t(u << 8) >> 8;
        return v / 256.0;
    }
    case SONIVO_ENC_SIGNED_8: return double(int8_t(p[i])) * 256.0;
    case SONIVO_ENC_UNSIGNED_8: return (double(p[i]) - 128.0) * 256.0;
    }
    return NAN;
}

struct EncodingCase {
    const char* name;
    int encoding;
    double tolerance;  // on the 16-bit scale
};

class EncodingsAgree : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingsAgree, WithSigned16OutputOfConformanceStreams)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared conformance vectors";
    const EncodingCase c = GetParam();
    for (const char* stream : {"l1-fl2.bit", "l2-fl13.bit", "l3-compl.bit", "l3-he_mode.bit"}) {
        SCOPED_TRACE(stream);
        const std::string path = dir + "/vectors/" + stream;
        Decoded ref = decode_as(path, SONIVO_ENC_SIGNED_16);
        Decoded got = decode_as(path, c.encoding);
        ASSERT_EQ(got.encoding, c.encoding);
        ASSERT_EQ(got.frames(), ref.frames());
        const size_t samples = ref.pcm.size() / 2;
        ASSERT_EQ(got.pcm.size(), samples * size_t(sonivo_encoding_bytes(c.encoding)));
        double worst = 0;
        for (size_t i = 0; i < samples; ++i) worst = std::max(worst, std::fabs(sample16(got, i) - sample16(ref, i)));
        EXPECT_LE(worst, c.tolerance);
    }
}

// The 24-bit forms are exactly the upper three bytes of each sample of the
// 32-bit forms, in order, for every sample: stereo and mono streams, and
// resampled output, whose frames' sample counts vary (not all multiples of 4).
TEST(EncodingsAgree, TwentyFourBitIsTheUpperThreeBytesOfThirtyTwoBit)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared conformance vectors";
    auto decode = [&](const char* stream, long rate, int encoding) {
        HandlePtr h = make_handle();
        if (rate) sonivo_set_param(h.get(), SONIVO_FORCE_RATE, rate, 0);
        allow_only_encoding(h.get(), encoding);
        if (rate) sonivo_format_allow(h.get(), rate, SONIVO_CH_MONO | SONIVO_CH_STEREO, encoding);
        EXPECT_EQ(sonivo_open_path(h.get(), (dir + "/vectors/" + stream).c_str()), SONIVO_SUCCESS);
        return decode_all(h.get());
    };
    const std::pair<int, int> forms[] = {{SONIVO_ENC_SIGNED_24, SONIVO_ENC_SIGNED_32},
                                         {SONIVO_ENC_UNSIGNED_24, SONIVO_ENC_UNSIGNED_32}};
    const std::pair<const char*, long> streams[] = {{"l3-compl.bit", 0}, {"l1-fl1.bit", 0}, {"l3-compl.bit", 47000}};
    for (auto [stream, rate] : streams) {
        for (auto [narrow, wide] : forms) {
            SCOPED_TRACE(std::string(stream) + " rate " + std::to_string(rate) + " " + std::to_string(narrow));
            const Decoded w = decode(stream, rate, wide);
            const Decoded n = decode(stream, rate, narrow);
            ASSERT_EQ(n.pcm.size() * 4, w.pcm.size() * 3);
            ASSERT_FALSE(n.pcm.empty());
            if (rate) {
                bool uneven = false;
                for (size_t bytes : n.frame_bytes) uneven |= bytes % 12 != 0;
                EXPECT_TRUE(uneven);
            }
            size_t differ = 0;
            for (size_t i = 0; i < w.pcm.size() / 4; ++i)
                differ += std::memcmp(&n.pcm[3 * i], &w.pcm[4 * i + 1], 3) != 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

// 16-bit rounding is half a step away from the exact value, the other
// encodings as fine or finer: at most a little over half a step apart.
// 8-bit keeps the top byte of the 16-bit value.
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingsAgree,
    testing::Values(EncodingCase{"u16", SONIVO_ENC_UNSIGNED_16, 0.0}, EncodingCase{"s32", SONIVO_ENC_SIGNED_32, 0.51},
                    EncodingCase{"u32", SONIVO_ENC_UNSIGNED_32, 0.51}, EncodingCase{"s24", SONIVO_ENC_SIGNED_24, 0.51},
                    EncodingCase{"u24", SONIVO_ENC_UNSIGNED_24, 0.51}, EncodingCase{"f32", SONIVO_ENC_FLOAT_32, 0.51},
                    EncodingCase{"s8", SONIVO_ENC_SIGNED_8, 256.0}, EncodingCase{"u8", SONIVO_ENC_UNSIGNED_8, 256.0}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

}  // namespace
