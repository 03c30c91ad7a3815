// The public decoding calls: result codes and their order, output sizes,
// the output buffer, speed settings and feed mode in pieces.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// Most tests here feed this frame: MPEG-1 Layer III, 44100 Hz, two channels. The mono and 48000 Hz
// variants below differ from it only in the last and the second-last argument. An unpadded Layer
// III frame of 128 kbit/s at this rate takes 144 * 128000 / 44100 = 417 bytes, which is why piece
// sizes of 416, 417 and 418 are tried further down.
const FrameDesc cd_frame = mpeg_frame(Version::mpeg1, 3, 9, 0, 0);  // 4608 output bytes per frame in s16
// 1152 samples for each of 2 channels at 2 bytes each, 4608 bytes. It holds only at full rate with
// 16-bit output.
constexpr size_t cd_frame_output = 1152 * 2 * 2;

// Returns the bytes by value, so they outlive the local writer.
Bytes frames(const FrameDesc& f, int count)
{
    StreamWriter w;
    w.frame(f, count);
    return w.data();
}

// A handle reading `bytes` from a temporary file that lives as long as it.
struct FileHandle {
    // Declared before `h`, so it is created first and destroyed last: the handle is gone before
    // the file it reads from. Swapping the two members would also break the constructor, which
    // opens the file through `h`.
    TempFile file;
    HandlePtr h;

    // Passing 0 as `add_flags` leaves out SONIVO_SILENT, which a test needs when it checks the
    // printed diagnostics. A failed open is reported with EXPECT because the ASSERT macros contain
    // a return and cannot be used in a constructor; the test body then still runs.
    explicit FileHandle(const Bytes& bytes, long add_flags = SONIVO_SILENT) : file(bytes), h(make_handle(add_flags))
    {
        EXPECT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    }
    sonivo_handle* get() const { return h.get(); }
};

// The whole stream is pushed before any decoding call, so a test using this handle sees no request
// for input until the complete frames are used up.
HandlePtr feed_handle(const Bytes& bytes)
{
    HandlePtr h = make_handle();
    EXPECT_EQ(sonivo_open_feeder(h.get()), 0);
    EXPECT_EQ(sonivo_push_input(h.get(), bytes.data(), bytes.size()), 0);
    return h;
}

// What one sonivo_next_decoded_frame call reported. The audio pointer is left out, so tests that
// check where the samples lie call the library directly.
struct Next {
    int result;
    int64_t frame;
    size_t bytes;
};

Next next_frame(sonivo_handle* h)
{
    // The frame number and size start at values no test expects, so a check such as `bytes == 0`
    // passes only if the call really wrote the field.
    Next n{0, -99, 999};
    unsigned char* audio = nullptr;
    n.result = sonivo_next_decoded_frame(h, &n.frame, &audio, &n.bytes);
    return n;
}

// Pushes `data` in pieces of `chunk` bytes through sonivo_push_and_pull and
// collects every output byte; stops at the first unexpected result.
struct FedRun {
    // Output of all pieces in order, including bytes that came together with a message or an
    // error.
    std::vector<uint8_t> pcm;
    int new_formats = 0;
    int bad_result = 0;  // a result other than 0, -10 and -11
};

// Each piece is handed over once and then drained until the decoder asks for more. With 2502 bytes
// and a `chunk` of 1000 the pieces are 1000, 1000 and 502 bytes. `chunk` must not be 0, or `at`
// would never advance; empty data gives an empty run with no error.
FedRun feed_in_chunks(const Bytes& data, size_t chunk)
{
    FedRun run;
    HandlePtr h = make_handle();
    if (sonivo_open_feeder(h.get()) != 0) {
        // A marker of this helper for a feeder that would not open, so that the caller's check for
        // 0 fails.
        run.bad_result = -100;
        return run;
    }
    std::vector<unsigned char> out(5000);  // a bit more than one frame, so reads split frames
    for (size_t at = 0; at < data.size() && !run.bad_result; at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        const unsigned char* in = data.data() + at;
        size_t in_size = n;
        // Only the first call of this loop carries input. The later ones pass null and size 0,
        // otherwise the same piece would be pushed again on every read.
        for (;;) {
            size_t done = 0;
            const int r = sonivo_push_and_pull(h.get(), in, in_size, out.data(), out.size(), &done);
            in = nullptr;
            in_size = 0;
            // Appended before the result is looked at, so bytes delivered along with a message are
            // not lost. `done` may be less than the buffer size, and only that many bytes are
            // valid.
            run.pcm.insert(run.pcm.end(), out.begin(), out.begin() + long(done));
            if (r == SONIVO_MSG_NEED_MORE) break;
            if (r == SONIVO_MSG_NEW_FORMAT) {
                ++run.new_formats;
                continue;
            }
            if (r != SONIVO_SUCCESS) {
                // The break leaves only the inner loop; the nonzero value stored here is what
                // stops the outer one.
                run.bad_result = r;
                break;
            }
        }
    }
    return run;
}

// The frame numbers sonivo_next_decoded_frame gives for `data` pushed one
// byte whenever it asks for more, with the speed settings given.
std::vector<int64_t> frames_fed_byte_by_byte(const Bytes& data, long half, long twice)
{
    HandlePtr h = make_handle();
    sonivo_set_param(h.get(), SONIVO_HALF_SPEED, half, 0);
    sonivo_set_param(h.get(), SONIVO_DOUBLE_SPEED, twice, 0);
    EXPECT_EQ(sonivo_open_feeder(h.get()), 0);
    std::vector<int64_t> numbers;
    size_t fed = 0;
    // Ends when input is asked for after the last byte was pushed, or on an unexpected result:
    // both reach the last branch. A format message matches none of the branches and simply leads
    // to the next call.
    for (;;) {
        int64_t num = -1;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h.get(), &num, &audio, &bytes);
        if (r == SONIVO_SUCCESS) {
            numbers.push_back(num);
        } else if (r == SONIVO_MSG_NEED_MORE && fed < data.size()) {
            // `fed` advances only on a request for input, so a frame that is repeated or skipped
            // by the speed settings does not disturb the feeding position.
            EXPECT_EQ(sonivo_push_input(h.get(), data.data() + fed++, 1), 0);
        } else if (r != SONIVO_MSG_NEW_FORMAT) {
            break;
        }
    }
    return numbers;
}

}  // namespace

// The message comes without audio, so four frames take five calls, and the numbering still starts
// at 0.
TEST(DecodeLoop, FirstCallAnnouncesTheFormatThenAudio)
{
    FileHandle f(frames(cd_frame, 4));
    const Next first = next_frame(f.get());
    EXPECT_EQ(first.result, SONIVO_MSG_NEW_FORMAT);
    EXPECT_EQ(first.bytes, 0u);
    for (int64_t i = 0; i < 4; ++i) {
        const Next n = next_frame(f.get());
        EXPECT_EQ(n.result, 0);
        EXPECT_EQ(n.frame, i);
        EXPECT_EQ(n.bytes, cd_frame_output);
    }
    EXPECT_EQ(next_frame(f.get()).result, SONIVO_MSG_DONE);
    // The end is a lasting state: asking again gives the same answer, not an error.
    EXPECT_EQ(next_frame(f.get()).result, SONIVO_MSG_DONE);
}

// The query has to read the first frame to know the format, yet that frame must stay available:
// the next call returns frame 0 with result 0 instead of the message.
TEST(DecodeLoop, QueryFormatReadsTheFirstFrameAndClearsTheMessage)
{
    FileHandle f(frames(cd_frame, 3));
    long rate = 0;
    int channels = 0, encoding = 0;
    ASSERT_EQ(sonivo_query_format(f.get(), &rate, &channels, &encoding), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(encoding, SONIVO_ENC_SIGNED_16);
    // Null is accepted for values the caller does not want, and a repeated query does not move on
    // in the stream.
    EXPECT_EQ(sonivo_query_format(f.get(), nullptr, nullptr, nullptr), 0);
    const Next n = next_frame(f.get());
    EXPECT_EQ(n.result, 0);
    EXPECT_EQ(n.frame, 0);

    // After the message, a query and then decoding give no second message.
    FileHandle g(frames(cd_frame, 3));
    EXPECT_EQ(next_frame(g.get()).result, SONIVO_MSG_NEW_FORMAT);
    EXPECT_EQ(sonivo_query_format(g.get(), &rate, &channels, &encoding), 0);
    EXPECT_EQ(next_frame(g.get()).frame, 0);
}

// A header of a different kind mid-stream re-plans the output and announces
// the new format. Without strict sync the rate of a header with the same
// version bits is taken over from the previous frame, so a rate change is
// only seen with SONIVO_STRICT_SYNC.
TEST(DecodeLoop, FormatChangeMidStreamIsAnnouncedAgain)
{
    const FrameDesc mono = mpeg_frame(Version::mpeg1, 3, 9, 0, 3);
    const FrameDesc at48 = mpeg_frame(Version::mpeg1, 3, 9, 1, 0);
    const struct {
        const char* what;
        FrameDesc second;
        long flags;
        long rate;
        int channels;
    } cases[] = {
        {"stereo to mono", mono, 0, 44100, 1},
        {"44100 to 48000 with strict sync", at48, SONIVO_STRICT_SYNC, 48000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamWriter w;
        w.frame(cd_frame, 3).frame(c.second, 3);
        FileHandle f(w.data(), SONIVO_SILENT | c.flags);
        const Decoded d = decode_all(f.get());
        // One message for the start of the stream and one for the change. The rate and channels
        // checked below are those of the second half.
        EXPECT_EQ(d.new_formats, 2);
        EXPECT_EQ(d.frames(), 6u);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.result, SONIVO_MSG_DONE);
    }
}

// Output bytes of one silent frame per layer, version, channels,
// down-sampling and encoding.
TEST(DecodeLoop, OutputSizePerFrame)
{
    // `bytes` is the output after down-sampling and encoding, while `samples` stays the frame's
    // own count. For the quartered Layer III case, 1152 / 4 = 288 samples * 2 channels * 2 bytes =
    // 1152 bytes, but sonivo_samples_per_frame still gives 1152.
    const struct {
        const char* what;
        FrameDesc f;
        int down_sample;
        long flags;
        size_t bytes;
        int samples;
    } cases[] = {
        {"MPEG-1 I stereo", mpeg_frame(Version::mpeg1, 1, 12, 0, 0), 0, 0, 384 * 2 * 2, 384},
        {"MPEG-1 II stereo", mpeg_frame(Version::mpeg1, 2, 12, 1, 0), 0, 0, 1152 * 2 * 2, 1152},
        {"MPEG-1 III stereo", cd_frame, 0, 0, 1152 * 2 * 2, 1152},
        {"MPEG-1 III mono", mpeg_frame(Version::mpeg1, 3, 9, 0, 3), 0, 0, 1152 * 2, 1152},
        {"MPEG-2 I mono", mpeg_frame(Version::mpeg2, 1, 8, 0, 3), 0, 0, 384 * 2, 384},
        {"MPEG-2 II stereo", mpeg_frame(Version::mpeg2, 2, 12, 1, 0), 0, 0, 1152 * 2 * 2, 1152},
        {"MPEG-2 III stereo", mpeg_frame(Version::mpeg2, 3, 8, 0, 0), 0, 0, 576 * 2 * 2, 576},
        {"MPEG-2.5 III mono", mpeg_frame(Version::mpeg25, 3, 8, 0, 3), 0, 0, 576 * 2, 576},
        {"MPEG-1 III stereo halved", cd_frame, 1, 0, 576 * 2 * 2, 1152},
        {"MPEG-1 III stereo quartered", cd_frame, 2, 0, 288 * 2 * 2, 1152},
        {"MPEG-1 I stereo quartered", mpeg_frame(Version::mpeg1, 1, 12, 0, 0), 2, 0, 96 * 2 * 2, 384},
        {"MPEG-1 II stereo float", mpeg_frame(Version::mpeg1, 2, 12, 1, 0), 0, SONIVO_ONLY_FLOAT, 1152 * 2 * 4, 1152},
        {"MPEG-1 III stereo 8 bit", cd_frame, 0, SONIVO_ONLY_8BIT, 1152 * 2, 1152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle(SONIVO_SILENT | c.flags);
        if (c.down_sample) sonivo_set_param(h.get(), SONIVO_DOWN_SAMPLE, c.down_sample, 0);
        const Bytes stream = frames(c.f, 3);
        sonivo_open_feeder(h.get());
        sonivo_push_input(h.get(), stream.data(), stream.size());
        EXPECT_EQ(sonivo_output_block_size(h.get()), 73728u);  // no format yet
        const Decoded d = decode_all(h.get());
        // All three frames must come out although no input follows the third one.
        ASSERT_EQ(d.frames(), 3u);
        for (size_t b : d.frame_bytes) EXPECT_EQ(b, c.bytes);
        EXPECT_EQ(sonivo_output_block_size(h.get()), c.bytes);
        EXPECT_EQ(sonivo_samples_per_frame(h.get()), c.samples);
    }
}

// The query fixes the format before the small buffer is set, so the shortage shows up as
// SONIVO_ERR_NO_SPACE, which can be recovered from. The next test sets the buffer first and gets a
// general failure instead.
TEST(DecodeLoop, BufferSmallerThanTheBlockSize)
{
    FileHandle f(frames(cd_frame, 3));
    ASSERT_EQ(sonivo_query_format(f.get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(sonivo_output_block_size(f.get()), cd_frame_output);

    std::vector<unsigned char> small(100), big(SONIVO_SAFE_BUFFER);
    ASSERT_EQ(sonivo_use_output_buffer(f.get(), small.data(), small.size()), 0);
    EXPECT_EQ(next_frame(f.get()).result, SONIVO_ERR_NO_SPACE);
    size_t done = 7;
    // A pull into 100 bytes fails too, because the frame must first be decoded whole into the
    // output buffer, which is just as small. `done` starts at 7 to prove that it is reset.
    EXPECT_EQ(sonivo_pull_output(f.get(), small.data(), small.size(), &done), SONIVO_ERR_NO_SPACE);
    EXPECT_EQ(done, 0u);

    // Nothing was consumed: the frame is still there.
    ASSERT_EQ(sonivo_use_output_buffer(f.get(), big.data(), big.size()), 0);
    int64_t num = -1;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(sonivo_next_decoded_frame(f.get(), &num, &audio, &bytes), 0);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(bytes, cd_frame_output);
    // The returned pointer is the caller's own buffer: the frame was decoded straight into it.
    EXPECT_EQ(audio, big.data());
}

TEST(DecodeLoop, TooSmallCallerBufferFailsTheFirstFrame)
{
    // Flags of 0 keep the diagnostics on, as the error text is part of what is checked.
    FileHandle f(frames(cd_frame, 3), 0);
    std::vector<unsigned char> small(100);
    ASSERT_EQ(sonivo_use_output_buffer(f.get(), small.data(), small.size()), 0);
    testing::internal::CaptureStderr();
    const int r = next_frame(f.get()).result;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(f.get()), SONIVO_ERR_BUFFER);
    EXPECT_TRUE(has_diagnostic(err, "frame", "error", "have external buffer of size 100, need 4608")) << err;
}

TEST(DecodeLoop, HalfAndDoubleSpeed)
{
    // A half speed of n gives each frame n times, a double speed of n keeps the first of every n
    // frames, and 0 and 1 both mean normal speed. With 10 frames and a double speed of 3, frames
    // 0, 3, 6 and 9 remain.
    const struct {
        long half, twice;
        std::vector<int64_t> frames;
    } cases[] = {
        {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 2, {0, 2, 4, 6, 8}},
        {0, 3, {0, 3, 6, 9}},
        {2, 0, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},
        {3, 0, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "half " << c.half << " double " << c.twice);
        FileHandle f(frames(cd_frame, 10));
        sonivo_set_param(f.get(), SONIVO_HALF_SPEED, c.half, 0);
        sonivo_set_param(f.get(), SONIVO_DOUBLE_SPEED, c.twice, 0);
        const Decoded d = decode_all(f.get());
        EXPECT_EQ(d.frame_numbers, c.frames);
        EXPECT_EQ(d.result, SONIVO_MSG_DONE);
        for (size_t b : d.frame_bytes) EXPECT_EQ(b, cd_frame_output);
        // Fed byte by byte, where nearly every call finds the frame incomplete.
        EXPECT_EQ(frames_fed_byte_by_byte(frames(cd_frame, 10), c.half, c.twice), c.frames);
    }
}

// Stepping reads a frame and decoding it is a separate call. Four steps' worth of state is
// followed here: frame 0 is decoded, frame 1 passed over and frame 2 decoded.
TEST(DecodeLoop, StepAndDecodeSteppedFrame)
{
    HandlePtr h = feed_handle(frames(cd_frame, 4));
    int64_t num = -1;
    unsigned char* audio = nullptr;
    size_t bytes = 99;
    // The format message takes the place of 0 here, but the step has been made: frame 0 is ready
    // to decode without another step.
    EXPECT_EQ(sonivo_step_frame(h.get()), SONIVO_MSG_NEW_FORMAT);
    EXPECT_EQ(sonivo_decode_stepped_frame(h.get(), &num, &audio, &bytes), 0);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(bytes, cd_frame_output);
    // Decoded already: nothing more until the next step.
    EXPECT_EQ(sonivo_decode_stepped_frame(h.get(), &num, &audio, &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(sonivo_step_frame(h.get()), 0);
    // A stepped frame may be passed over without decoding.
    EXPECT_EQ(sonivo_step_frame(h.get()), 0);
    EXPECT_EQ(sonivo_decode_stepped_frame(h.get(), &num, &audio, &bytes), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(bytes, cd_frame_output);
}

// With a null handle the calls answer in three ways: SONIVO_FAILURE, SONIVO_ERR_HANDLE, or a plain
// default value where the return type is a size or a count.
TEST(DecodeLoop, MissingHandleOrArguments)
{
    int64_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0, done = 0;
    unsigned char buf[16];
    EXPECT_EQ(sonivo_next_decoded_frame(nullptr, &num, &audio, &bytes), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_push_and_pull(nullptr, nullptr, 0, buf, sizeof buf, &done), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_pull_output(nullptr, buf, sizeof buf, &done), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_step_frame(nullptr), SONIVO_ERR_HANDLE);
    EXPECT_EQ(sonivo_decode_stepped_frame(nullptr, &num, &audio, &bytes), SONIVO_ERR_HANDLE);
    EXPECT_EQ(sonivo_query_format(nullptr, nullptr, nullptr, nullptr), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_use_output_buffer(nullptr, buf, sizeof buf), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_output_block_size(nullptr), 73728u);
    EXPECT_EQ(sonivo_clipped_samples(nullptr), 0);

    HandlePtr h = make_handle();
    // No stream is open yet, so these results show that the missing pointers are noticed before
    // the missing stream.
    EXPECT_EQ(sonivo_decode_stepped_frame(h.get(), &num, nullptr, &bytes), SONIVO_ERR_NULL_STORAGE);
    EXPECT_EQ(sonivo_decode_stepped_frame(h.get(), &num, &audio, nullptr), SONIVO_ERR_NULL_STORAGE);
    EXPECT_EQ(sonivo_use_output_buffer(h.get(), nullptr, 100), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_BUFFER);
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    // Null input is an error only together with a nonzero size; null with size 0 is the normal way
    // to read on without new input.
    EXPECT_EQ(sonivo_push_and_pull(h.get(), nullptr, 10, buf, sizeof buf, &done), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NULL_BUFFER);
    EXPECT_EQ(sonivo_clipped_samples(h.get()), 0);
}

// Without an output buffer the messages still come through; nothing is copied.
TEST(DecodeLoop, PushAndPullWithoutOutputBuffer)
{
    const Bytes stream = frames(cd_frame, 3);
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    size_t done = 9;
    EXPECT_EQ(sonivo_push_and_pull(h.get(), nullptr, 0, nullptr, 0, &done), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(done, 0u);
    // 300 bytes are less than one frame, so not even the format can be announced yet.
    EXPECT_EQ(sonivo_push_and_pull(h.get(), stream.data(), 300, nullptr, 0, &done), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(sonivo_push_and_pull(h.get(), stream.data() + 300, stream.size() - 300, nullptr, 0, &done),
              SONIVO_MSG_NEW_FORMAT);
    EXPECT_EQ(done, 0u);
    std::vector<unsigned char> out(3 * cd_frame_output);
    // The buffer holds exactly three frames, so the pull fills it and returns 0. Only the next
    // call finds the input used up.
    EXPECT_EQ(sonivo_pull_output(h.get(), out.data(), out.size(), &done), 0);
    EXPECT_EQ(done, 3 * cd_frame_output);
    EXPECT_EQ(sonivo_push_and_pull(h.get(), nullptr, 0, nullptr, 0, &done), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(done, 0u);

    // The same sequence on a file, where the end is reported as SONIVO_MSG_DONE because no more
    // input can come.
    FileHandle f(stream);
    EXPECT_EQ(sonivo_pull_output(f.get(), nullptr, 0, &done), SONIVO_MSG_NEW_FORMAT);
    EXPECT_EQ(sonivo_pull_output(f.get(), out.data(), out.size(), &done), 0);
    EXPECT_EQ(done, 3 * cd_frame_output);
    EXPECT_EQ(sonivo_pull_output(f.get(), out.data(), out.size(), &done), SONIVO_MSG_DONE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(sonivo_pull_output(f.get(), nullptr, 0, &done), SONIVO_MSG_DONE);
    EXPECT_EQ(done, 0u);
}

// Feeding a stream in pieces of any size gives the same output as feeding
// it whole: a read that runs out of input is retried from its start.
TEST(DecodeLoop, FeedInPiecesLosesNothing)
{
    StreamWriter w;
    w.id3v2(300).junk(100).frame(cd_frame, 4).id3v1("between").frame(mpeg_frame(Version::mpeg1, 3, 9, 0, 0), 2);
    const Bytes& stream = w.data();
    // The reference run: the piece is as long as the stream, so everything is pushed at once. The
    // tags and junk must add no output, leaving 4 + 2 = 6 frames and a single format message.
    const FedRun whole = feed_in_chunks(stream, stream.size());
    ASSERT_EQ(whole.bad_result, 0);
    EXPECT_EQ(whole.pcm.size(), 6 * cd_frame_output);
    EXPECT_EQ(whole.new_formats, 1);
    // Pieces below 4 bytes split every frame header, those around 417 bytes drift slowly against
    // the frame boundaries, and 4096 spans several frames.
    for (size_t chunk : std::vector<size_t>{1, 2, 3, 4, 5, 7, 100, 416, 417, 418, 1000, 4096}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
        const FedRun run = feed_in_chunks(stream, chunk);
        EXPECT_EQ(run.bad_result, 0);
        EXPECT_EQ(run.new_formats, 1);
        EXPECT_EQ(run.pcm.size(), whole.pcm.size());
    }
}

// The same with an encoder-made file (info frame, real audio): the output in
// pieces equals the output of the file opened as a whole.
TEST(DecodeLoop, FeedInPiecesMatchesFileDecodingOfARealStream)
{
    const std::string path = std::string(SONIVO_SOURCE_DIR) + "/samples/tone.mp3";
    const Bytes stream = read_file(path);
    if (stream.empty()) GTEST_SKIP() << "sample stream not found: " << path;

    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), 0);
    const Decoded file = decode_all(h.get());
    ASSERT_EQ(file.result, SONIVO_MSG_DONE);
    // Without this check an empty reference would match an empty run, and the comparison below
    // would prove nothing.
    ASSERT_GT(file.pcm.size(), 0u);

    for (size_t chunk : {size_t(1), size_t(13), size_t(4096), size_t(1) << 20}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
        const FedRun run = feed_in_chunks(stream, chunk);
        EXPECT_EQ(run.bad_result, 0);
        EXPECT_EQ(run.pcm.size(), file.pcm.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print the sample vectors; the
        // size check above already gives useful numbers.
        EXPECT_TRUE(run.pcm == file.pcm);
    }
}
