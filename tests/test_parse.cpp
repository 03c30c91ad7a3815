// Frame headers and synchronisation: frame sizes and header fields, junk,
// tag and RIFF skipping, resynchronisation and its limits, the first-frame
// look-ahead, free format and the info frame.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// The arguments after the version are layer, bitrate index, sampling-rate code and channel mode.
// The size follows from 144 * 128000 / 44100 = 417.96, truncated to 417; offsets and limits in
// later tests are built on this number.
const FrameDesc cd_frame = mpeg_frame(Version::mpeg1, 3, 9, 0, 0);  // 128 kbit/s, 44100 Hz, 417 bytes

// Opens `bytes` as a regular (seekable) file and decodes everything.
struct FileRun {
    // When the file cannot be opened, result is -100 and no frames are recorded.
    Decoded d;
    std::string err;  // captured stderr when `capture` was set
    int last_error = 0;
};

// Each call uses its own temporary file and handle, so runs don't influence one another. The
// default flags silence the library; a test that checks messages must pass flags without
// SONIVO_SILENT as well as capture = true.
FileRun decode_file(const Bytes& bytes, long add_flags = SONIVO_SILENT, long verbosity = 0, long resync_limit = 1024,
                    bool capture = false)
{
    FileRun run;
    // Declared before the handle, so it is destroyed after it and the file object outlives the
    // decoder reading from it.
    TempFile file(bytes);
    HandlePtr h = make_handle(add_flags);
    // Both parameters are set before opening, so they apply from the first byte read.
    sonivo_set_param(h.get(), SONIVO_VERBOSE, verbosity, 0);
    sonivo_set_param(h.get(), SONIVO_RESYNC_LIMIT, resync_limit, 0);
    if (sonivo_open_path(h.get(), file.c_str()) != 0) {
        // Differs from the results these tests expect, so a failed open can't pass for a normal
        // end of stream.
        run.d.result = -100;
        return run;
    }
    // Starts after the open call, so messages printed while opening are not part of err. The early
    // return above lies before this point and therefore can't leave a capture running, which would
    // break the next one, as gtest permits one at a time.
    if (capture) testing::internal::CaptureStderr();
    run.d = decode_all(h.get());
    if (capture) run.err = testing::internal::GetCapturedStderr();
    // Has to be read while the handle still exists; it is destroyed on return.
    run.last_error = sonivo_last_error(h.get());
    return run;
}

Bytes frames(const FrameDesc& f, int count)
{
    StreamWriter w;
    w.frame(f, count);
    return w.data();
}

// A stream of whole-word headers with zero bodies, for header words the
// writer does not make itself.
Bytes raw_frames(uint32_t word, int length, int count)
{
    StreamWriter w;
    // length counts the 4-byte header, so 417 gives a header and 413 zero bytes. It must be at
    // least 4, because a negative difference would turn into a huge size_t.
    for (int i = 0; i < count; ++i) w.word(word).junk(size_t(length - 4));
    return w.data();
}

}  // namespace

// Header fields and frame sizes of the first frame, from sonivo_frame_details
// and sonivo_raw_frame.
TEST(FrameHeader, SizesAndFieldsOfTheFirstFrame)
{
    // In Layer III padding adds one byte, hence 418 against 417 in the table.
    FrameDesc padded = cd_frame;
    padded.padding = true;
    // Sets the header's flag bits together with emphasis and mode extension, so a field read from
    // the wrong bit position shows up. The CRC lies within the frame and does not lengthen it: 144
    // * 256000 / 48000 = 768.
    FrameDesc flagged = mpeg_frame(Version::mpeg1, 2, 12, 1, 1);  // 256 kbit/s, 48000, joint
    flagged.crc = true;
    flagged.copyright = true;
    flagged.private_bit = true;
    flagged.original = true;
    flagged.emphasis = 1;
    flagged.mode_ext = 2;

    const struct {
        const char* what;
        FrameDesc f;
        int version;
        long rate;
        int bitrate;
        int framesize;  // with the header
        int samples;
        int flags;
    } cases[] = {
        {"MPEG-1 III 128k 44100", cd_frame, 0, 44100, 128, 417, 1152, 0},
        {"same with padding", padded, 0, 44100, 128, 418, 1152, 0},
        {"MPEG-1 II 256k 48000 with all flag bits", flagged, 0, 48000, 256, 768, 1152,
         SONIVO_FRAME_CRC | SONIVO_FRAME_COPYRIGHT | SONIVO_FRAME_PRIVATE | SONIVO_FRAME_ORIGINAL},
        {"MPEG-1 I 448k 32000", mpeg_frame(Version::mpeg1, 1, 14, 2, 2), 0, 32000, 448, 672, 384, 0},
        {"MPEG-1 I 32k 44100 mono", mpeg_frame(Version::mpeg1, 1, 1, 0, 3), 0, 44100, 32, 32, 384, 0},
        {"MPEG-2 III 64k 22050", mpeg_frame(Version::mpeg2, 3, 8, 0, 0), 1, 22050, 64, 208, 576, 0},
        {"MPEG-2 I 256k 24000", mpeg_frame(Version::mpeg2, 1, 14, 1, 0), 1, 24000, 256, 512, 384, 0},
        {"MPEG-2 II 160k 16000", mpeg_frame(Version::mpeg2, 2, 14, 2, 3), 1, 16000, 160, 1440, 1152, 0},
        {"MPEG-2.5 III 8k 8000 mono", mpeg_frame(Version::mpeg25, 3, 1, 2, 3), 2, 8000, 8, 72, 576, 0},
        {"MPEG-2.5 II 160k 12000", mpeg_frame(Version::mpeg25, 2, 14, 1, 0), 2, 12000, 160, 1920, 1152, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(frame_length(c.f), c.framesize);  // the writer agrees with the known sizes
        HandlePtr h = make_handle();
        // Three copies, because a first header is accepted only when a compatible header follows
        // its frame.
        const Bytes stream = frames(c.f, 3);
        ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
        ASSERT_EQ(sonivo_push_input(h.get(), stream.data(), stream.size()), 0);
        // The first step parses the frame and announces the format in place of returning 0; the
        // frame's details can be read from here on.
        ASSERT_EQ(sonivo_step_frame(h.get()), SONIVO_MSG_NEW_FORMAT);

        sonivo_frame_info info{};
        ASSERT_EQ(sonivo_frame_details(h.get(), &info), 0);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.layer, c.f.layer);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.mode, c.f.mode);
        EXPECT_EQ(info.mode_ext, c.f.mode_ext);
        EXPECT_EQ(info.framesize, c.framesize);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.emphasis, c.f.emphasis);
        EXPECT_EQ(info.bitrate, c.bitrate);
        EXPECT_EQ(info.vbr_kind, 0);
        EXPECT_EQ(sonivo_samples_per_frame(h.get()), c.samples);

        unsigned long header = 0;
        unsigned char* body = nullptr;
        size_t bytes = 0;
        ASSERT_EQ(sonivo_raw_frame(h.get(), &header, &body, &bytes), 0);
        EXPECT_EQ(header, header_word(c.f));
        // The raw body leaves out the header, which is returned separately: 417 gives 413 bytes.
        EXPECT_EQ(bytes, size_t(c.framesize - 4));
        ASSERT_NE(body, nullptr);
        // Frame bodies are written as zeros. A pointer that wrongly started at the header would
        // show the sync byte 0xFF here.
        EXPECT_EQ(body[0], 0);
    }
}

TEST(FrameHeader, MissingRecordOrHandle)
{
    HandlePtr h = make_handle();
    // A missing record is reported through the handle, whereas the null handle below can only give
    // the return value -1.
    EXPECT_EQ(sonivo_frame_details(h.get(), nullptr), -1);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NULL_STORAGE);
    EXPECT_EQ(sonivo_samples_per_frame(nullptr), -1);
    unsigned long header = 0;
    EXPECT_EQ(sonivo_raw_frame(h.get(), &header, nullptr, nullptr), -1);  // no frame ready
}

// Version bits 01 (reserved) are read as MPEG-2.5, like 00.
TEST(FrameHeader, VersionBits01DecodeAsMpeg25)
{
    const FrameDesc f = mpeg_frame(Version::mpeg25, 3, 8, 0, 0);  // 64k at 11025: 417 bytes
    // Bit 19 is the lower of the two version bits, so 00 becomes 01 and the word changes from
    // 0xFFE38000 to 0xFFEB8000. The other fields stay the same, and with them the frame length.
    const uint32_t word = header_word(f) | (1u << 19);
    const FileRun run = decode_file(raw_frames(word, frame_length(f), 4));
    EXPECT_EQ(run.d.frames(), 4u);
    EXPECT_EQ(run.d.rate, 11025);

    // The file run above shows that the frames decode; this second pass through the feeder stops
    // at the first frame to inspect its header fields.
    HandlePtr h = make_handle();
    const Bytes stream = raw_frames(word, frame_length(f), 3);
    sonivo_open_feeder(h.get());
    sonivo_push_input(h.get(), stream.data(), stream.size());
    ASSERT_EQ(sonivo_step_frame(h.get()), SONIVO_MSG_NEW_FORMAT);
    sonivo_frame_info info{};
    sonivo_frame_details(h.get(), &info);
    // Version 2 is the value the header table also expects for MPEG-2.5.
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.framesize, 417);
}

// A broken header is never taken for a frame, at the start or between frames.
TEST(Sync, InvalidHeaderFieldsAreNeverAccepted)
{
    const struct {
        const char* what;
        Breakage b;
    } cases[] = {
        {"bitrate index 15", Breakage::bitrate15},
        {"sampling code 3", Breakage::rate3},
        {"layer code 0", Breakage::layer0},
        {"bad sync", Breakage::sync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With nothing but broken headers the search runs to the end of the input, which counts as
        // a normal end and not as a failure.
        StreamWriter only_broken;
        for (int i = 0; i < 5; ++i) only_broken.broken_frame(cd_frame, c.b);
        const FileRun none = decode_file(only_broken.data());
        EXPECT_EQ(none.d.frames(), 0u);
        EXPECT_EQ(none.d.result, SONIVO_MSG_DONE);

        // One broken frame between good ones. Exactly six frames means that the resync neither
        // accepts the broken header nor loses the good frame right after it; the default limit of
        // 1024 bytes is enough to cross the 417-byte gap.
        StreamWriter between;
        between.frame(cd_frame, 3).broken_frame(cd_frame, c.b).frame(cd_frame, 3);
        const FileRun six = decode_file(between.data());
        EXPECT_EQ(six.d.frames(), 6u);
        EXPECT_EQ(six.d.result, SONIVO_MSG_DONE);
    }
}

// Decodes a file as the header's usage example does: a resync-limit failure
// is counted and decoding goes on with the next call.
struct GoingOnRun {
    size_t frames = 0;
    int limit_failures = 0;
    int result = 0;  // the call that ended the run
};

GoingOnRun decode_going_on(const Bytes& bytes, long resync_limit)
{
    GoingOnRun run;
    TempFile file(bytes);
    HandlePtr h = make_handle();
    sonivo_set_param(h.get(), SONIVO_RESYNC_LIMIT, resync_limit, 0);
    if (sonivo_open_path(h.get(), file.c_str()) != 0) return run;
    for (int round = 0; round < 100; ++round) {
        const Decoded d = decode_all(h.get());
        run.frames += d.frames();
        run.result = d.result;
        if (d.result != SONIVO_FAILURE || sonivo_last_error(h.get()) != SONIVO_ERR_RESYNC_LIMIT) break;
        ++run.limit_failures;
    }
    return run;
}

// Junk before the first frame: searched through for at least 65536 bytes
// even with a smaller resync limit (a negative limit means no limit). Each
// stretch of that many junk bytes is one resync-limit failure, and the next
// call searches on from the first byte not yet examined.
TEST(Sync, JunkAtTheStart)
{
    const struct {
        size_t junk;
        long resync_limit;
        int limit_failures;
    } cases[] = {
        {1000, 1024, 0},  {65535, 1024, 0},   {65536, 1024, 1}, {65537, 1024, 1},  {65538, 1024, 1},
        {70000, 1024, 1}, {70000, 100000, 0}, {70000, -1, 0},   {140000, 1024, 2}, {3000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.junk << " bytes, limit " << c.resync_limit);
        StreamWriter w;
        w.junk(c.junk).frame(cd_frame, 5);
        const GoingOnRun run = decode_going_on(w.data(), c.resync_limit);
        EXPECT_EQ(run.frames, 5u);
        EXPECT_EQ(run.limit_failures, c.limit_failures);
        EXPECT_EQ(run.result, SONIVO_MSG_DONE);
    }
    // Only junk: one failure for each full stretch, then the end.
    const GoingOnRun junk_only = decode_going_on(Bytes(140000, 0), 1024);
    EXPECT_EQ(junk_only.frames, 0u);
    EXPECT_EQ(junk_only.limit_failures, 2);
    EXPECT_EQ(junk_only.result, SONIVO_MSG_DONE);
}

TEST(Sync, JunkMessages)
{
    StreamWriter w;
    w.junk(1000).frame(cd_frame, 3);
    const FileRun noted = decode_file(w.data(), 0, 2, 1024, true);
    EXPECT_EQ(noted.d.frames(), 3u);
    EXPECT_EQ(count_of(noted.err, "Note: Junk at the beginning (0x00000000)\n"), 1u) << noted.err;

    const FileRun quiet = decode_file(w.data(), 0, 1, 1024, true);
    EXPECT_EQ(quiet.err, "");

    StreamWriter too_much;
    too_much.junk(70000).frame(cd_frame, 3);
    const FileRun gave_up = decode_file(too_much.data(), 0, 0, 1024, true);
    EXPECT_EQ(gave_up.d.frames(), 0u);
    EXPECT_EQ(gave_up.d.result, SONIVO_FAILURE);
    EXPECT_EQ(gave_up.last_error, SONIVO_ERR_RESYNC_LIMIT);
    EXPECT_TRUE(has_diagnostic(gave_up.err, "parse", "error",
                               "Giving up searching valid MPEG header after 65536 bytes of junk."))
        << gave_up.err;
}

TEST(Sync, TagsAndRiffAreSkipped)
{
    const Bytes five = frames(cd_frame, 5);
    const struct {
        const char* what;
        StreamWriter w;
        size_t frames;
    } cases[] = {
        {"ID3v2 at the start", StreamWriter().id3v2(1000).bytes(five), 5},
        {"ID3v2.3 with footer", StreamWriter().id3v2(300, 4, 0, true).bytes(five), 5},
        {"ID3v2 between frames", StreamWriter().bytes(five).id3v2(200, 3).bytes(five), 10},
        {"RIFF/WAVE header", StreamWriter().riff_wave(uint32_t(five.size())).bytes(five), 5},
        {"ID3v1 between frames", StreamWriter().bytes(five).id3v1("between").bytes(five), 10},
        {"ID3v1 at the end", StreamWriter().bytes(five).id3v1("end", "artist"), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileRun run = decode_file(c.w.data());
        EXPECT_EQ(run.d.frames(), c.frames);
        EXPECT_EQ(run.d.result, SONIVO_MSG_DONE);
        // Skipping a tag in the middle of the stream must not announce the unchanged format again.
        EXPECT_EQ(run.d.new_formats, 1);
    }
}

TEST(Sync, RiffNotes)
{
    StreamWriter w;
    // The data size given to the header matches the audio that follows: 5 frames of 417 bytes.
    w.riff_wave(5 * 417).frame(cd_frame, 5);
    const FileRun run = decode_file(w.data(), 0, 2, 1024, true);
    EXPECT_EQ(run.d.frames(), 5u);
    // Searched as one string, so the two notes must follow each other directly; other output
    // around them is allowed.
    EXPECT_NE(run.err.find("Note: Looks like a RIFF header.\nNote: Skipped RIFF header!\n"), std::string::npos)
        << run.err;
}

// A RIFF header as its chunks lay it out: the form type, then each chunk's
// name and little-endian size (odd sizes get a pad byte), then `after`.
Bytes riff_layout(std::initializer_list<std::pair<const char*, size_t>> chunks, const Bytes& after)
{
    StreamWriter w;
    w.text("RIFF").word(0x00100000).text("WAVE");
    for (const auto& [name, size] : chunks) {
        w.text(name).word(__builtin_bswap32(uint32_t(size))).junk(size + (size & 1), 0x5a);
    }
    w.bytes(after);
    return w.data();
}

// The frames decoded from a regular file, a pipe (buffered and not) and fed input.
struct RiffRuns {
    size_t file = 0, pipe = 0, unbuffered_pipe = 0, fed = 0;
};

size_t decoded_from_pipe(const Bytes& bytes, bool look_back)
{
    HandlePtr h = make_handle();
    sonivo_set_param(h.get(), look_back ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_BUFFER_UNSEEKABLE, 0);
    const int fd = pipe_with(bytes);
    if (fd < 0 || sonivo_open_descriptor(h.get(), fd) != 0) return 0;
    const size_t frames = decode_all(h.get()).frames();
    sonivo_close_stream(h.get());
    close(fd);
    return frames;
}

RiffRuns decode_everywhere(const Bytes& bytes)
{
    RiffRuns r;
    r.file = decode_file(bytes).d.frames();
    r.pipe = decoded_from_pipe(bytes, true);
    r.unbuffered_pipe = decoded_from_pipe(bytes, false);
    HandlePtr h = make_handle();
    sonivo_open_feeder(h.get());
    // Pushed in pieces: a walk that runs out of input goes on with the next one.
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        sonivo_push_input(h.get(), bytes.data() + at, std::min<size_t>(1000, bytes.size() - at));
        r.fed += decode_all(h.get()).frames();
    }
    return r;
}

// The chunks before "data" are passed by their sizes; without a "data"
// chunk (or with a size that runs past the input) the frames are searched
// for from just after the RIFF header.
TEST(Sync, RiffChunksAreWalkedByTheirSizes)
{
    const Bytes five = frames(cd_frame, 5);
    StreamWriter data_chunk;
    data_chunk.text("data").word(__builtin_bswap32(uint32_t(five.size()))).bytes(five);
    const struct {
        const char* what;
        Bytes bytes;
        size_t frames;           // from a file and a pipe
        size_t fed;              // from fed input, which may yet bring the rest of a chunk
        size_t unbuffered_pipe;  // from a pipe without look-back buffer, which cannot go back
    } cases[] = {
        {"fmt, an odd-sized LIST with its pad byte, data", riff_layout({{"fmt ", 16}, {"LIST", 33}}, data_chunk.data()),
         5, 5, 5},
        {"a 40000-byte chunk before data", riff_layout({{"fmt ", 16}, {"JUNK", 40000}}, data_chunk.data()), 5, 5, 5},
        // The walk has read the first frame's first 8 bytes when it finds no
        // chunk there.
        {"frames right after the RIFF header", riff_layout({}, five), 5, 5, 4},
        {"chunks, then frames without a data chunk", riff_layout({{"fmt ", 16}, {"LIST", 20}}, five), 5, 5, 4},
        {"a chunk size of 4 GiB",
         riff_layout({{"fmt ", 16}}, StreamWriter().text("LIST").word(0x00ffffff).bytes(five).data()), 5, 5, 5},
        {"a chunk size past the end",
         riff_layout({{"fmt ", 16}}, StreamWriter().text("LIST").word(__builtin_bswap32(100000)).bytes(five).data()), 5,
         0, 0},
        {"cut inside the RIFF header", Bytes{'R', 'I', 'F', 'F', 0, 1}, 0, 0, 0},
        {"cut inside a chunk", riff_layout({{"fmt ", 16}}, Bytes{'L', 'I', 'S', 'T', 0xff, 0xff}), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RiffRuns r = decode_everywhere(c.bytes);
        EXPECT_EQ(r.file, c.frames);
        EXPECT_EQ(r.pipe, c.frames);
        EXPECT_EQ(r.fed, c.fed);
        EXPECT_EQ(r.unbuffered_pipe, c.unbuffered_pipe);
    }
}

// The walk moves by chunk sizes: a large chunk before "data" costs a seek,
// not a read per byte.
size_t reads_done = 0;
ssize_t counting_read(int fd, void* buffer, size_t count)
{
    ++reads_done;
    return read(fd, buffer, count);
}

TEST(Sync, RiffChunkOfAMegabyteIsSkippedWithoutReadingIt)
{
    const Bytes five = frames(cd_frame, 5);
    StreamWriter data_chunk;
    data_chunk.text("data").word(__builtin_bswap32(uint32_t(five.size()))).bytes(five);
    TempFile file(riff_layout({{"fmt ", 16}, {"JUNK", 1 << 20}}, data_chunk.data()));
    HandlePtr h = make_handle();
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sonivo_install_reader(h.get(), counting_read, nullptr), 0);
    ASSERT_EQ(sonivo_open_descriptor(h.get(), fd), 0);
    reads_done = 0;
    EXPECT_EQ(decode_all(h.get()).frames(), 5u);
    EXPECT_LT(reads_done, 1000u);
    sonivo_close_stream(h.get());
    close(fd);
}

// A bad header between frames: resync within the limit, or the failure
// codes of strict sync (27) and of an exhausted limit (28).
TEST(Sync, ResyncAndItsLimits)
{
    StreamWriter w;
    w.frame(cd_frame, 3).broken_frame(cd_frame, Breakage::bitrate15).frame(cd_frame, 3);
    // Crossing the broken frame takes about 417 bytes, which 1024 and -1 (no limit) permit but 100
    // and 0 don't. In the failing rows the three frames before the break are still delivered.
    // Strict sync fails despite a sufficient limit, because it never starts a search.
    const struct {
        const char* what;
        long flags;
        long limit;
        size_t frames;
        int result;
        // 0 means that the stored error is not examined for this row.
        int code;
    } cases[] = {
        {"default resync", 0, 1024, 6, SONIVO_MSG_DONE, 0},
        {"unlimited resync", 0, -1, 6, SONIVO_MSG_DONE, 0},
        {"limit shorter than the broken frame", 0, 100, 3, SONIVO_FAILURE, SONIVO_ERR_RESYNC_LIMIT},
        {"limit 0", 0, 0, 3, SONIVO_FAILURE, SONIVO_ERR_RESYNC_LIMIT},
        {"strict sync", SONIVO_STRICT_SYNC, 1024, 3, SONIVO_FAILURE, SONIVO_ERR_LOST_SYNC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileRun run = decode_file(w.data(), SONIVO_SILENT | c.flags, 0, c.limit);
        EXPECT_EQ(run.d.frames(), c.frames);
        EXPECT_EQ(run.d.result, c.result);
        if (c.code) {
            EXPECT_EQ(run.last_error, c.code);
        }
    }
}

TEST(Sync, ResyncMessages)
{
    StreamWriter w;
    w.frame(cd_frame, 2).broken_frame(cd_frame, Breakage::bitrate15).frame(cd_frame, 2);
    const uint32_t bad = broken_header_word(cd_frame, Breakage::bitrate15);
    char illegal[128];
    // The offset is where the broken header starts: after two frames of 417 bytes, 2 * 417 = 834.
    snprintf(illegal, sizeof illegal, "Note: Illegal Audio-MPEG-Header 0x%08x at offset 834.\n", bad);

    // A limit of 0 gives up at the first step, which the message reports as 1 byte. Both texts
    // must appear at verbosity 0.
    const FileRun limited = decode_file(w.data(), 0, 0, 0, true);
    EXPECT_EQ(limited.last_error, SONIVO_ERR_RESYNC_LIMIT);
    EXPECT_NE(limited.err.find(illegal), std::string::npos) << limited.err;
    EXPECT_TRUE(has_diagnostic(limited.err, "parse", "error",
                               "Giving up resync after 1 bytes - your stream is not nice... "
                               "(maybe increasing resync limit could help)."))
        << limited.err;

    const FileRun strict = decode_file(w.data(), SONIVO_STRICT_SYNC, 0, 1024, true);
    EXPECT_EQ(strict.last_error, SONIVO_ERR_LOST_SYNC);
    EXPECT_TRUE(has_diagnostic(strict.err, "parse", "error", "not attempting to resync...")) << strict.err;

    // SONIVO_SILENT wins over verbosity 3: even the error text of the strict failure is
    // suppressed.
    const FileRun silent = decode_file(w.data(), SONIVO_SILENT | SONIVO_STRICT_SYNC, 3, 1024, true);
    EXPECT_EQ(silent.err, "");
}

// A first header whose frame is not followed by a compatible header is
// dropped, and the search resumes one byte after its start. Here the byte
// 0xFF and the first real header form a valid MPEG-1 Layer I header
// (FF FF E3 80) whose frame would end inside the real stream's second frame.
TEST(Sync, FirstHeaderWithoutFollowerIsRejected)
{
    const FrameDesc real = mpeg_frame(Version::mpeg25, 3, 8, 0, 0);  // FF E3 80 00, 417 bytes
    // The false header depends on these exact bytes, so the test stops if the writer produces
    // anything else.
    ASSERT_EQ(header_word(real), 0xFFE38000u);
    StreamWriter w;
    // The false header at offset 0 has bitrate 448k, 44100 Hz and padding: 12 * 448000 / 44100
    // gives 121 slots, plus 1, times 4 = 488 bytes. The real frames start at 1, 418 and 835, so
    // offset 488 falls into a zero body and no header is found there.
    w.junk(1, 0xFF).frame(real, 4);
    const FileRun run = decode_file(w.data());
    // Four frames prove that the search went on at offset 1. Resuming after the 488 bytes of the
    // false frame would have lost the first two.
    EXPECT_EQ(run.d.frames(), 4u);
    EXPECT_EQ(run.d.rate, 11025);
    // The rejected header must not announce its own 44100 Hz format.
    EXPECT_EQ(run.d.new_formats, 1);
}

// A lone frame has no following header to confirm it, so it is dropped with a warning and the
// stream ends normally.
TEST(Sync, OneFrameStreamEnds)
{
    const FileRun run = decode_file(frames(cd_frame, 1), 0, 0, 1024, true);
    EXPECT_EQ(run.d.frames(), 0u);
    EXPECT_EQ(run.d.result, SONIVO_MSG_DONE);
    EXPECT_TRUE(has_diagnostic(run.err, "parse", "warning", "Cannot read next header, a one-frame stream? Duh..."))
        << run.err;
}

TEST(FreeFormat, SizeIsLearnedOnASeekableFile)
{
    FrameDesc f = cd_frame;
    // Index 0 marks free format: the header gives no bitrate, so the size has to be found from the
    // distance to the next matching header. With a body of 500 bytes a frame takes 504, or 505
    // when padded.
    f.bitrate_index = 0;
    f.free_body = 500;
    FrameDesc padded = f;
    padded.padding = true;
    StreamWriter w;
    // Even frames are plain and odd ones padded, so the padding byte has to be accounted for
    // separately in each frame.
    for (int i = 0; i < 6; ++i) w.frame(i % 2 ? padded : f);
    const FileRun run = decode_file(w.data());
    EXPECT_EQ(run.d.frames(), 6u);
    EXPECT_EQ(run.d.result, SONIVO_MSG_DONE);

    // A second pass, stepping through the same stream by hand, because decode_file does not expose
    // the frame details.
    HandlePtr h = make_handle();
    TempFile file(w.data());
    ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    ASSERT_EQ(sonivo_step_frame(h.get()), SONIVO_MSG_NEW_FORMAT);
    sonivo_frame_info info{};
    sonivo_frame_details(h.get(), &info);
    EXPECT_EQ(info.framesize, 504);
    EXPECT_EQ(info.bitrate, 0);
    // 0 and not SONIVO_MSG_NEW_FORMAT, since a different frame size alone does not change the
    // output format.
    ASSERT_EQ(sonivo_step_frame(h.get()), 0);
    sonivo_frame_details(h.get(), &info);
    EXPECT_EQ(info.framesize, 505);
}

// Free-format headers with no matching header within reach: five guesses
// fail, the sixth and later ones in the same frame read are refused.
TEST(FreeFormat, SixthGuessIsRefused)
{
    StreamWriter w;
    // Each round writes 500 bytes: a 4-byte header and 496 zeros. i = 0 to 3 gives mode 0 with
    // extensions 0 to 3, and i = 4 to 6 gives mode 1 with extensions 0 to 2.
    for (int i = 0; i < 7; ++i) {
        FrameDesc f = cd_frame;
        f.bitrate_index = 0;
        f.mode = i / 4;      // every header differs from the others in mode or
        f.mode_ext = i % 4;  // mode extension, so none matches another
        w.word(header_word(f)).junk(496);
    }
    w.junk(4000);  // the searches stay inside the stream
    // The limit of -1 keeps the search from stopping early, so the seven headers are all reached.
    const FileRun run = decode_file(w.data(), 0, 3, -1, true);
    EXPECT_EQ(run.d.frames(), 0u);
    EXPECT_EQ(run.d.result, SONIVO_MSG_DONE);
    EXPECT_EQ(count_of(run.err, "Encountered free format header, but failed to guess frame size.\n"), 5u) << run.err;
    // Seven headers less the five guesses leave two refusals.
    EXPECT_EQ(count_of(run.err, "You fooled me too often. Refusing to guess free format frame size _again_.\n"), 2u)
        << run.err;
}

TEST(FreeFormat, UnseekableUnbufferedStreamCannotGuess)
{
    FrameDesc f = cd_frame;
    f.bitrate_index = 0;
    f.free_body = 500;
    const Bytes stream = frames(f, 4);
    int fds[2];
    // A pipe can't seek, so the decoder has no way to look ahead for the next header and then
    // return to the frame.
    ASSERT_EQ(pipe(fds), 0);
    // Nothing reads from the pipe yet, so the stream must fit into its buffer or this write would
    // block forever. Four frames of 504 bytes make 2016.
    ASSERT_EQ(write(fds[1], stream.data(), stream.size()), ssize_t(stream.size()));
    // Closing the write end lets the reader see the end of the input; otherwise decoding would
    // wait for more data.
    close(fds[1]);
    // Passes 0 as flags so that the error text is not silenced.
    HandlePtr h = make_handle(0);
    ASSERT_EQ(sonivo_open_descriptor(h.get(), fds[0]), 0);
    testing::internal::CaptureStderr();
    const Decoded d = decode_all(h.get());
    const std::string err = testing::internal::GetCapturedStderr();
    close(fds[0]);
    EXPECT_EQ(d.frames(), 0u);
    EXPECT_TRUE(has_diagnostic(err, "parse", "error",
                               "Cannot look for freeformat frame size with non-seekable and non-buffered stream!"))
        << err;
}

// The info frame at the start is read, not decoded or counted.
TEST(InfoFrame, IsNotCountedUnlessSkipped)
{
    InfoDesc info;
    info.frames = 5;
    StreamWriter w;
    // The info frame comes first and is followed by the five audio frames its count announces.
    w.info_frame(cd_frame, info).frame(cd_frame, 5);
    const struct {
        long flags;
        size_t frames;
    } cases[] = {{SONIVO_SILENT, 5}, {SONIVO_SILENT | SONIVO_SKIP_INFO_FRAME, 6}};
    // With the skip flag the info frame is treated as an ordinary frame, giving 5 + 1 = 6.
    // Numbering starts at 0 in both runs, so an info frame that was recognised takes no number.
    for (const auto& c : cases) {
        const FileRun run = decode_file(w.data(), c.flags);
        EXPECT_EQ(run.d.frames(), c.frames);
        ASSERT_FALSE(run.d.frame_numbers.empty());
        EXPECT_EQ(run.d.frame_numbers.front(), 0);
    }
}

// Conformance bitstreams: the frames found in each (its README counts the
// headers) and the stream's rate and channels.
TEST(Sync, ConformanceStreamsFrameCounts)
{
    const std::string dir = shared_dir();
    // The streams are stored outside the test binary, so a missing folder skips the test and does
    // not fail it.
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const struct {
        const char* name;
        size_t frames;
        long rate;
        int channels;  // of the first frame
        // Counts the announcement consumed by the format query too, so a stream with one format
        // throughout has 1.
        int new_formats;
        int result;
    } cases[] = {
        {"l1-fl1", 49, 32000, 2, 1, SONIVO_MSG_DONE},
        {"l1-fl2", 49, 44100, 2, 1, SONIVO_MSG_DONE},
        {"l1-fl4", 49, 32000, 1, 1, SONIVO_MSG_DONE},
        {"l1-fl5", 49, 48000, 2, 1, SONIVO_MSG_DONE},
        {"l1-fl7", 63, 44100, 2, 1, SONIVO_MSG_DONE},
        {"l2-fl10", 49, 32000, 2, 1, SONIVO_MSG_DONE},
        {"l2-fl12", 49, 48000, 2, 1, SONIVO_MSG_DONE},
        {"l2-fl13", 49, 32000, 1, 1, SONIVO_MSG_DONE},
        {"l2-fl14", 16, 48000, 2, 1, SONIVO_MSG_DONE},
        {"l2-fl16", 63, 48000, 2, 1, SONIVO_MSG_DONE},
        // The last frame is cut short in the file: more input is asked for.
        {"l3-compl", 216, 48000, 1, 1, SONIVO_MSG_NEED_MORE},
        {"l3-he_32khz", 150, 32000, 1, 1, SONIVO_MSG_DONE},
        {"l3-he_44khz", 410, 44100, 1, 1, SONIVO_MSG_DONE},
        {"l3-he_free", 68, 44100, 2, 1, SONIVO_MSG_DONE},
        {"l3-hecommon", 30, 44100, 2, 1, SONIVO_MSG_DONE},
        {"l3-si", 118, 44100, 1, 1, SONIVO_MSG_DONE},
        // mono, then two channels (dual, stereo, joint), then mono again
        {"l3-he_mode", 128, 44100, 1, 3, SONIVO_MSG_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/vectors/" + c.name + ".bit";
        HandlePtr h = make_handle();
        ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), 0);
        long rate = 0;
        int channels = 0, encoding = 0;
        // Asking for the format reads ahead to the first frame and uses up its new-format message,
        // but the frame itself stays to be decoded, so the frame count below is still complete.
        ASSERT_EQ(sonivo_query_format(h.get(), &rate, &channels, &encoding), 0);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        const Decoded d = decode_all(h.get());
        EXPECT_EQ(d.frames(), c.frames);
        EXPECT_EQ(d.result, c.result);
        // For l3-he_mode the query takes the first of three announcements and decode_all sees the
        // other two: 2 + 1 = 3.
        EXPECT_EQ(d.new_formats + 1, c.new_formats);  // the first was taken by the query
    }
}
