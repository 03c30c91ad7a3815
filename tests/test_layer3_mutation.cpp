// Damaged Layer III streams through the public API: randomly mutated copies
// of the conformance and encoder-made streams (bit flips, random bytes in
// frame bodies, huge part2_3_length and big_values, bad main_data_begin,
// random side information; fixed seeds) must decode to the end with finite
// float output, without crashing, hanging or touching memory they should
// not (run under the sanitizer build to see the last).
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode_helpers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path shared_dir = SONIVO_SHARED_DIR;

const char* const streams[] = {
    "vectors/l3-compl.bit",
    "vectors/l3-he_32khz.bit",
    "vectors/l3-he_44khz.bit",
    "vectors/l3-he_free.bit",
    "vectors/l3-he_mode.bit",
    "vectors/l3-hecommon.bit",
    "vectors/l3-si.bit",
    "vectors/encoded/l3_m2_22k_cbr064_js.mp3",
    "vectors/encoded/l3_m2_16k_mono_cbr048.mp3",
    "vectors/encoded/l3_m25_11k_cbr032_js.mp3",
    "vectors/encoded/l3_m25_8k_mono_cbr024.mp3",
    "vectors/encoded/l3_vbr_v2_js.mp3",
};

// Only the first frames of each stream are damaged and decoded, which keeps
// the sanitizer run short while reaching every stream's features.
constexpr int frames_kept = 60;
constexpr int variants_per_stream = 40;

uint32_t seed_for(const std::string& name)
{
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Where a Layer III frame sits and where its side information starts.
struct FrameSpan {
    size_t start, length, side_info;
    bool lsf;
    int channels;
};

// Walks the frames with a known bitrate (free-format frames end the walk).
std::vector<FrameSpan> find_frames(const Bytes& d)
{
    static const int kbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const long rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    std::vector<FrameSpan> frames;
    size_t pos = 0;
    while (pos + 4 <= d.size()) {
        uint32_t w = uint32_t(d[pos]) << 24 | uint32_t(d[pos + 1]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 3];
        bool valid = (w & 0xffe00000u) == 0xffe00000u && ((w >> 17) & 3) == 1 && ((w >> 12) & 15) != 15 &&
                     ((w >> 12) & 15) != 0 && ((w >> 10) & 3) != 3 && ((w >> 19) & 3) != 1;
        if (!valid) {
            ++pos;
            continue;
        }
        int version = (w >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        bool lsf = version != 3;
        int row = version == 3 ? 0 : version == 2 ? 1 : 2;
        long rate = rates[row][(w >> 10) & 3];
        size_t length = size_t(kbps[lsf][(w >> 12) & 15] * (lsf ? 72000 : 144000) / rate + ((w >> 9) & 1));
        int channels = ((w >> 6) & 3) == 3 ? 1 : 2;
        bool crc = !((w >> 16) & 1);
        if (length < 40 || pos + length > d.size()) break;
        frames.push_back({pos, length, pos + 4 + (crc ? 2 : 0), lsf, channels});
        pos += length;
    }
    return frames;
}

// Writes `bits` of `value` at bit offset `bit` from `p`, most significant first.
void put_bits(uint8_t* p, long bit, uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i, ++bit) {
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((value >> i) & 1)
            p[bit / 8] |= mask;
        else
            p[bit / 8] &= uint8_t(~mask);
    }
}

// Bit offset of a granule's part2_3_length in the side information.
long granule_offset(const FrameSpan& f, int granule_channel)
{
    long head = f.lsf ? 8 + f.channels : 9 + (f.channels == 1 ? 5 : 3) + 4 * f.channels;
    return head + long(granule_channel) * (f.lsf ? 63 : 59);
}

enum class Damage {
    bit_flips,
    random_body_bytes,
    huge_part2_3_length,
    bad_main_data_begin,
    random_side_info
};
constexpr int damage_kinds = 5;

Bytes mutate(const Bytes& original, const std::vector<FrameSpan>& frames, Damage damage, std::mt19937& rng)
{
    Bytes data = original;
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int hits = 1 + int(rng() % 8);
    for (int k = 0; k < hits; ++k) {
        const FrameSpan& f = frames[pick(frames.size())];
        uint8_t* side = data.data() + f.side_info;
        const int granules = (f.lsf ? 1 : 2) * f.channels;
        switch (damage) {
        case Damage::bit_flips:
            for (int i = 0; i < 8; ++i) data[pick(data.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case Damage::random_body_bytes: {
            size_t body = f.side_info - f.start;
            size_t start = f.start + body + pick(f.length - body);
            size_t length = std::min(f.start + f.length - start, size_t(1 + rng() % 64));
            for (size_t i = 0; i < length; ++i) data[start + i] = uint8_t(rng());
            break;
        }
        case Damage::huge_part2_3_length: {
            long at = granule_offset(f, int(rng() % unsigned(granules)));
            put_bits(side, at, 4095, 12);
            if (rng() % 2) put_bits(side, at + 12, 511, 9);  // big_values too
            break;
        }
        case Damage::bad_main_data_begin:
            put_bits(side, 0, f.lsf ? 255 : 511 - uint32_t(rng() % 64), f.lsf ? 8 : 9);
            break;
        case Damage::random_side_info: {
            size_t side_bytes = f.lsf ? (f.channels == 1 ? 9 : 17) : (f.channels == 1 ? 17 : 32);
            for (size_t i = 0; i < side_bytes; ++i)
                if (rng() % 3 == 0) side[i] = uint8_t(rng());
            break;
        }
        }
    }
    return data;
}

struct DecodeResult {
    long frames = 0;
    bool finished = false;
    bool finite = true;
};

// Feeds the whole input and decodes it to float until the input is used up.
DecodeResult decode_all(const Bytes& input)
{
    DecodeResult result;
    sonivo_handle* h = sonivo_create(nullptr, nullptr);
    if (!h) return result;
    sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    // Every frame is handed out: gapless trimming would skip a leading frame.
    sonivo_set_param(h, SONIVO_REMOVE_FLAGS, SONIVO_TRIM_GAPS, 0);
    sonivo::test::allow_only_encoding(h, SONIVO_ENC_FLOAT_32);
    if (sonivo_open_feeder(h) == SONIVO_SUCCESS && sonivo_push_input(h, input.data(), input.size()) == SONIVO_SUCCESS) {
        // The cap turns a decoding loop that never ends into a failure.
        for (int step = 0; step < 20000; ++step) {
            int64_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
            if (r == SONIVO_MSG_NEW_FORMAT) continue;
            if (r != SONIVO_SUCCESS) {
                result.finished = true;
                break;
            }
            ++result.frames;
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                float v;
                std::memcpy(&v, audio + i, 4);
                if (!std::isfinite(v)) result.finite = false;
            }
        }
    }
    sonivo_destroy(h);
    return result;
}

class Layer3MutationTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!fs::exists(shared_dir / GetParam()))
            GTEST_SKIP() << "stream " << GetParam() << " not found under " << shared_dir;
        ASSERT_EQ(sonivo_library_init(), SONIVO_SUCCESS);
        Bytes whole = read_file(shared_dir / GetParam());
        ASSERT_FALSE(whole.empty());
        frames = find_frames(whole);
        if (frames.size() < 2) {
            // Free format: the frames are not walked, the file is damaged as one.
            original = whole;
            frames = {{0, original.size(), 4, false, 2}};
            return;
        }
        if (frames.size() > size_t(frames_kept)) frames.resize(frames_kept);
        original.assign(whole.begin(), whole.begin() + long(frames.back().start + frames.back().length));
    }
    Bytes original;
    std::vector<FrameSpan> frames;
};

TEST_P(Layer3MutationTest, IntactPrefixDecodesEveryFrame)
{
    DecodeResult r = decode_all(original);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.finite);
    EXPECT_GE(r.frames, long(frames.size()) - 1);
}

TEST_P(Layer3MutationTest, DamagedCopiesDecodeToTheEnd)
{
    std::mt19937 rng(seed_for(GetParam()));
    for (int v = 0; v < variants_per_stream; ++v) {
        Damage damage = Damage(v % damage_kinds);
        Bytes data = mutate(original, frames, damage, rng);
        DecodeResult r = decode_all(data);
        EXPECT_TRUE(r.finished) << "variant " << v << " damage " << int(damage);
        EXPECT_TRUE(r.finite) << "variant " << v << " damage " << int(damage);
    }
}

std::string stream_name(const testing::TestParamInfo<const char*>& info)
{
    std::string name = fs::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3MutationTest, testing::ValuesIn(streams), stream_name);

}  // namespace
