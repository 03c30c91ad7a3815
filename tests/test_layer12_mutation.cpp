// Damaged Layer I and II streams through the public API: randomly mutated
// copies of the conformance streams (bit flips, random bytes, saturated
// runs, truncation; fixed seeds) must decode to the end without crashing,
// hanging or touching memory they should not (run under the sanitizer
// build to see the last).
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path shared_dir = SONIVO_SHARED_DIR;

struct Stream {
    const char* file;
    int frames;  // frames of the whole stream
};

const Stream streams[] = {
    {"vectors/l1-fl1.bit", 49},
    {"vectors/l1-fl2.bit", 49},
    {"vectors/l1-fl4.bit", 49},
    {"vectors/l1-fl5.bit", 49},
    {"vectors/l1-fl7.bit", 63},
    {"vectors/l2-fl10.bit", 49},
    {"vectors/l2-fl12.bit", 49},
    {"vectors/l2-fl13.bit", 49},
    {"vectors/l2-fl14.bit", 16},
    {"vectors/l2-fl16.bit", 63},
    {"vectors/encoded/l2_m2_24k_js_096.mp2", 105},
    {"vectors/encoded/l2_free_st_200.mp2", 192},
};

// A fixed seed per stream (FNV-1a of its name), the same on every platform.
uint32_t seed_for(const char* name)
{
    uint32_t h = 2166136261u;
    for (; *name; ++name) h = (h ^ uint8_t(*name)) * 16777619u;
    return h;
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct DecodeResult {
    long frames = 0;
    bool finished = false;  // reached the end of the input or gave up with an error
};

// Feeds the whole input at once and decodes until the input is used up.
DecodeResult decode_all(const Bytes& input)
{
    DecodeResult result;
    sonivo_handle* h = sonivo_create(nullptr, nullptr);
    if (!h) return result;
    sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    if (sonivo_open_feeder(h) == SONIVO_SUCCESS && sonivo_push_input(h, input.data(), input.size()) == SONIVO_SUCCESS) {
        // No stream of these sizes holds more than a few thousand frames;
        // the cap turns a decoding loop that never ends into a failure.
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
        }
    }
    sonivo_destroy(h);
    return result;
}

// The ways a copy is damaged.
enum class Damage {
    bit_flips,
    random_bytes,
    saturated_run,
    truncation
};

Bytes mutate(const Bytes& original, Damage damage, std::mt19937& rng)
{
    Bytes data = original;
    auto position = [&](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(rng); };
    switch (damage) {
    case Damage::bit_flips: {
        int flips = std::uniform_int_distribution<int>(1, 64)(rng);
        for (int i = 0; i < flips; ++i) data[position(data.size())] ^= uint8_t(1u << (rng() % 8));
        break;
    }
    case Damage::random_bytes: {
        size_t start = position(data.size());
        size_t length = std::min(data.size() - start, size_t(1 + rng() % 512));
        for (size_t i = 0; i < length; ++i) data[start + i] = uint8_t(rng());
        break;
    }
    case Damage::saturated_run: {
        // All ones: the largest allocations, scale factor 63 and the
        // forbidden grouped codes, promising far more bits than a frame has.
        // The run starts past a header so that the frame is still decoded.
        size_t start = position(data.size());
        size_t length = std::min(data.size() - start, size_t(16 + rng() % 2048));
        for (size_t i = 0; i < length; ++i) data[start + i] = 0xff;
        if (start >= 4) {
            // Keep the header the run started in (if any) intact.
            for (size_t i = 0; i < 4 && start + i < data.size(); ++i) data[start + i] = original[start + i];
        }
        break;
    }
    case Damage::truncation: data.resize(position(data.size())); break;
    }
    return data;
}

class Layer12MutationTest : public testing::TestWithParam<Stream> {
protected:
    void SetUp() override
    {
        if (!fs::exists(shared_dir / GetParam().file))
            GTEST_SKIP() << "conformance stream " << GetParam().file << " not found under " << shared_dir;
        ASSERT_EQ(sonivo_library_init(), SONIVO_SUCCESS);
        original = read_file(shared_dir / GetParam().file);
        ASSERT_FALSE(original.empty());
    }
    Bytes original;
};

// The undamaged stream decodes every frame: the harness itself works.
TEST_P(Layer12MutationTest, IntactStreamDecodesAllFrames)
{
    DecodeResult r = decode_all(original);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.frames, GetParam().frames);
}

TEST_P(Layer12MutationTest, DamagedCopiesDecodeSafely)
{
    // Long streams are cut to their first 24 KiB: damage and recovery
    // happen within a few frames, and the cut is a truncation of its own.
    Bytes base(original.begin(), original.begin() + long(std::min<size_t>(original.size(), 24 * 1024)));
    std::mt19937 rng(seed_for(GetParam().file));
    const Damage kinds[] = {Damage::bit_flips, Damage::random_bytes, Damage::saturated_run, Damage::truncation};
    for (int copy = 0; copy < 32; ++copy) {
        Damage damage = kinds[copy % 4];
        Bytes damaged = mutate(base, damage, rng);
        DecodeResult r = decode_all(damaged);
        EXPECT_TRUE(r.finished) << "copy " << copy << " (damage " << int(damage) << ") did not end";
    }
}

INSTANTIATE_TEST_SUITE_P(ConformanceStreams, Layer12MutationTest, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<Stream>& info) {
                             std::string name = fs::path(info.param.file).stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
