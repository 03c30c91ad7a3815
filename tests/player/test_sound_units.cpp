// Sound output and the buffer process at unit level: ring and preload
// sizes, a device write that takes nothing, and a real buffer process
// playing into a pipe that the test drains at its own pace (preload level,
// pause and resume, discard, playing out at the end).
#include "output/audio.h"
#include "output/buffer.h"
#include "output/legacy_module.h"
#include "settings.h"

#include <sonivo/sonivo.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace player;

constexpr long block = 73728;

TEST(BufferSizes, RingIsWholeBlocksAndAtLeastTwo)
{
    struct ring_case {
        long kib;
        bool quiet;
        size_t size;
        const char* note;
    };
    const ring_case cases[] = {
        {10, false, 2 * block, "Note: raising buffer to minimal size 144KiB\n"},
        {10, true, 2 * block, ""},
        {1000, false, 13 * block, ""},
        {144, false, 2 * block, ""},
        {71, false, 2 * block, "Note: raising buffer to minimal size 144KiB\n"},
        {1024, false, 14 * block, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(buffer_ring_size(c.kib, block, c.quiet), c.size) << c.kib;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.note) << c.kib;
    }
}

TEST(BufferSizes, PreloadLevel)
{
    EXPECT_EQ(preload_level(2 * block, 0.1), 14745u);
    EXPECT_EQ(preload_level(2 * block, 1.0), size_t(2 * block));
    EXPECT_EQ(preload_level(2 * block, 3.0), size_t(2 * block));
    EXPECT_EQ(preload_level(2 * block, -0.5), 0u);
    // Raised to an eighth of the ring and to one device write at the start.
    EXPECT_EQ(playing_level(2 * block, 0.1), 32768u);
    EXPECT_EQ(playing_level(14 * block, 0.0), size_t(14 * block / 8));
    EXPECT_EQ(playing_level(14 * block, 0.5), size_t(7 * block));
    // A whole ring starts playing an eighth (at least one device write)
    // before it is full.
    EXPECT_EQ(start_level(2 * block, 1.0), size_t(2 * block - 32768));
    EXPECT_EQ(start_level(2 * block, 0.1), 14745u);
    EXPECT_EQ(playing_level(14 * block, 1.0), size_t(14 * block - 14 * block / 8));
}

// A device that takes at most `per_write` bytes a call (0: nothing ever).
size_t per_write = 0;
size_t calls = 0;
ssize_t limited_write(audio_output_t*, unsigned char*, size_t count)
{
    ++calls;
    return ssize_t(std::min(count, per_write));
}

TEST(OutputWrite, DeviceThatTakesNothingIsAWriteErrorAfterAFewTries)
{
    reset_settings();
    constexpr output_operations limited{.write = limited_write};
    audio_output_t ao;
    ao.ops = &limited;
    std::vector<unsigned char> bytes(4608);
    per_write = 0;
    calls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(output_write(&ao, bytes.data(), bytes.size()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error: Error in writing audio ("), std::string::npos) << err;
    EXPECT_LE(calls, 4u);

    per_write = 1000;  // short writes are fine: the rest follows
    calls = 0;
    EXPECT_EQ(output_write(&ao, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    EXPECT_EQ(calls, 5u);
}

// Every row of the module registry can be chosen by its name and has the
// operations the output layer calls without asking (open, write, close, and
// the format query that registration makes).
TEST(OutputModules, EveryRowIsCompleteAndFoundByName)
{
    std::string names;
    for (const output_module& m : compiled_modules()) {
        ASSERT_NE(m.operations, nullptr) << m.name;
        EXPECT_NE(m.operations->open, nullptr) << m.name;
        EXPECT_NE(m.operations->query_formats, nullptr) << m.name;
        EXPECT_NE(m.operations->write, nullptr) << m.name;
        EXPECT_NE(m.operations->close, nullptr) << m.name;
        EXPECT_NE(std::string(m.description), "") << m.name;
        EXPECT_EQ(find_module("output", m.name), &m);
        if (!names.empty()) names += ',';
        names += m.name;
    }
    EXPECT_EQ(default_module_list(), names);
    EXPECT_NE(names.find("oss"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_module("output", "nosuch"), nullptr);
    EXPECT_EQ(find_module("input", "oss"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open requested module 'nosuch'."), std::string::npos) << err;
    EXPECT_NE(err.find("Unable to open module type 'input'."), std::string::npos) << err;
}

// A buffer process that writes raw samples into a pipe.
class BufferProcess : public testing::Test {
protected:
    void SetUp() override
    {
        reset_settings();
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        settings.output_mode = OUTPUT_FILE;
        settings.quiet = 1;
        globals.raw_output_fd = fds[1];
    }

    void start(long kib, double preload)
    {
        settings.buffer = kib;
        settings.preload = preload;
        ASSERT_EQ(output_start(&ao), 0);
        EXPECT_EQ(ao, nullptr);  // the buffer process owns the output
        buffer_end_queries();
        ::close(fds[1]);  // only the buffer process writes now
        fds[1] = -1;
    }

    void TearDown() override
    {
        output_shutdown(ao, 1);
        if (fds[1] >= 0) ::close(fds[1]);
        ::close(fds[0]);
        reset_settings();
    }

    void put(size_t count)
    {
        std::vector<unsigned char> bytes(count);
        for (auto& b : bytes) b = static_cast<unsigned char>(sent++ * 7 + 3);
        ASSERT_EQ(output_write(ao, bytes.data(), count), ssize_t(count));
    }

    // Everything still buffered, kicking the buffer process below its preload.
    size_t take_all(size_t want)
    {
        size_t got = 0;
        for (int round = 0; round < 200 && got < want; ++round) {
            buffer_kick();
            got += take(want - got, 50);
        }
        return got;
    }

    // What arrives within the time, reading until `want` bytes came.
    size_t take(size_t want, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t got = 0;
        while (got < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) break;
            unsigned char chunk[65536];
            const ssize_t n = ::read(fds[0], chunk, std::min(sizeof chunk, want - got));
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (chunk[i] != static_cast<unsigned char>((received + size_t(i)) * 7 + 3)) ++mismatches;
            received += size_t(n);
            got += size_t(n);
        }
        return got;
    }

    int fds[2] = {-1, -1};
    audio_output_t* ao = nullptr;
    size_t sent = 0;
    size_t received = 0;
    size_t mismatches = 0;
};

TEST_F(BufferProcess, PreloadOfOneTenthStartsAt32768Bytes)
{
    start(10, 0.1);  // ring 147456: preload max(14745, 18432, 32768)
    put(32767);
    EXPECT_EQ(take(1, 300), 0u);
    put(1);
    EXPECT_EQ(take(32768, 5000), 32768u);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(BufferProcess, FullPreloadStartsBeforeTheWriterWaitsAndPlaysOnUntilAnUnderrun)
{
    start(10, 1.0);  // ring 147456: starts at 114688 bytes, no wait for room needed
    put(114687);
    EXPECT_EQ(take(1, 300), 0u);
    put(1);
    // Three device writes; the fourth would leave less than one device
    // write, an underrun: the last 16384 bytes wait for the next refill.
    EXPECT_EQ(take(98304, 5000), 98304u);
    EXPECT_EQ(take(1, 300), 0u);
    EXPECT_EQ(buffer_used(), 16384u);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(BufferProcess, PauseKeepsTheBufferedAudioAndResumePlaysIt)
{
    start(10, 0.1);
    put(32768);
    EXPECT_EQ(take(32768, 5000), 32768u);
    output_pause(ao);
    put(100000);
    EXPECT_EQ(take(1, 300), 0u);  // held
    EXPECT_EQ(buffer_used(), 100000u);
    output_unpause(ao);
    EXPECT_EQ(take_all(100000), 100000u);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(BufferProcess, DiscardDropsTheBufferedAudio)
{
    start(1024, 1.0);  // nothing plays until the ring is full or kicked
    put(100000);
    EXPECT_EQ(take(1, 300), 0u);
    buffer_discard();
    EXPECT_EQ(buffer_used(), 0u);
    buffer_kick();
    EXPECT_EQ(take(1, 300), 0u);
    // Later data plays once kicked; the dropped bytes never come.
    received = 100000;
    put(1000);
    EXPECT_EQ(take_all(1000), 1000u);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(BufferProcess, GentleShutdownPlaysEverythingAndTheProcessEnds)
{
    start(1024, 1.0);
    put(300000);
    // The reader takes what the buffer process plays out on a gentle end.
    std::thread drain([&] { take(300000, 10000); });
    output_shutdown(ao, 0);
    drain.join();
    EXPECT_EQ(received, 300000u);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(buffer_memory(), nullptr);
}

TEST_F(BufferProcess, FormatQueriesAreAnsweredInOneExchangeEach64)
{
    settings.buffer = 10;
    settings.preload = 1.0;
    ASSERT_EQ(output_start(&ao), 0);
    // More entries than the table holds: answered in two exchanges.
    std::vector<format_entry> asked;
    for (int i = 0; i < 70; ++i) asked.push_back({8000 + 1000 * i, 1 + i % 2, 0});
    ASSERT_EQ(buffer_query_formats(asked), 0);
    buffer_end_queries();
    ::close(fds[1]);
    fds[1] = -1;
    // Raw output takes every encoding at every rate and channel count.
    for (const auto& e : asked) EXPECT_EQ(e.encodings, asked[0].encodings) << e.rate;
    EXPECT_GT(asked[0].encodings, 0);
}

volatile sig_atomic_t test_interrupt = 0;

TEST_F(BufferProcess, InterruptEndsAWaitForRoom)
{
    start(10, 1.0);
    buffer_set_interrupt_flag(&test_interrupt);
    test_interrupt = 0;
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test_interrupt = 1;
    });
    // Nobody reads the pipe: ring and pipe fill up, then a block must wait
    // until the interrupt ends the wait.
    std::vector<unsigned char> block(4608);
    int result = 0;
    size_t written = 0;
    while (result == 0 && written < 1000) {
        result = buffer_write(block.data(), block.size());
        if (result == 0) ++written;
    }
    later.join();
    EXPECT_EQ(result, 2);
    EXPECT_LT(written, 1000u);
    buffer_set_interrupt_flag(nullptr);
}

// Hardware pitch during playback, on a raw output that takes every rate.
class Pitch : public testing::Test {
protected:
    void SetUp() override
    {
        reset_settings();
        settings.output_mode = OUTPUT_FILE;
        settings.quiet = 1;
        null_fd = ::open("/dev/null", O_WRONLY);
        globals.raw_output_fd = null_fd;
        ASSERT_EQ(sonivo_library_init(), SONIVO_SUCCESS);
        int code = 0;
        decoder = sonivo_create(nullptr, &code);
        ASSERT_NE(decoder, nullptr);
    }

    void TearDown() override
    {
        output_shutdown(ao, 0);
        if (decoder) sonivo_destroy(decoder);
        ::close(null_fd);
        reset_settings();
    }

    // Starts the output and decodes up to the first format of the sample.
    void play_sample()
    {
        ASSERT_EQ(output_start(&ao), 0);
        register_output_formats(ao, decoder);
        ASSERT_EQ(sonivo_open_path(decoder, SONIVO_SOURCE_DIR "/samples/tone.mp3"), SONIVO_SUCCESS);
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        ASSERT_EQ(sonivo_next_decoded_frame(decoder, nullptr, &audio, &bytes), SONIVO_MSG_NEW_FORMAT);
        sonivo_query_format(decoder, &rate, &channels, &encoding);
    }

    int null_fd = -1;
    sonivo_handle* decoder = nullptr;
    audio_output_t* ao = nullptr;
    long rate = 0;
    int channels = 0, encoding = 0;
};

TEST_F(Pitch, WithoutFormatIsRefused)
{
    ASSERT_EQ(output_start(&ao), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply_pitch(decoder, ao, 0.05), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("There is no current audio format, cannot apply pitch."),
              std::string::npos);
}

TEST_F(Pitch, SetsTheDeviceRateAndStopsAtMinus99Percent)
{
    play_sample();
    ASSERT_EQ(rate, 44100);
    EXPECT_EQ(apply_pitch(decoder, ao, 0.05), 1);
    EXPECT_EQ(ao->rate, 46305);
    EXPECT_EQ(ao->encoding, encoding);
    EXPECT_EQ(apply_pitch(decoder, ao, -2), 1);
    EXPECT_DOUBLE_EQ(settings.pitch, -0.99);
    EXPECT_EQ(ao->rate, 441);
}

TEST_F(Pitch, RefusedWithTheBuffer)
{
    settings.buffer = 200;
    play_sample();
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply_pitch(decoder, ao, 0.05), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No runtime pitch change with output buffer, sorry."),
              std::string::npos);
    EXPECT_DOUBLE_EQ(settings.pitch, 0.0);
}

}  // namespace
