// Input readers: stream, buffered, feed and closed readers, the buffer chain
// and the public open and push calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sonivo/sonivo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "handle.h"
#include "parse.h"
#include "positions.h"
#include "readers.h"
#include "chain.h"
#include "frame_reading.h"
#include "reading.h"

using namespace sonivo;

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is (i * 7 + seed) mod 256, so with seed 0 the data begins 0, 7, 14 and byte 37 is 259 -
// 256 = 3. As 7 is odd, 256 neighbouring bytes all differ and a read that is off by a few bytes
// shows. The pattern repeats after 256 bytes, so an error of a multiple of 256 does not.
Bytes counting_bytes(size_t n, unsigned seed = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) & 0xff);
    return b;
}

// The size and the leading "TAG" are what marks an ID3v1 tag at the end of a file; the fields hold
// spaces.
Bytes id3v1_tag()
{
    Bytes tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    return tag;
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pipe whose write end has been filled and closed: unseekable input.
int pipe_with(const Bytes& data)
{
    // The whole content is written before anybody reads, so it must fit into the pipe's own buffer
    // or write() would block for good. The callers stay at 30000 bytes or less. They own the
    // returned descriptor and close it.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = write(fds[1], data.data() + done, data.size() - done);
        if (r <= 0) break;
        done += size_t(r);
    }
    // With the write end closed, a reader that has emptied the pipe sees the end of input instead
    // of waiting for more.
    close(fds[1]);
    return fds[0];
}

// Gives each test its own handle and its own temporary directory. The tests look into the handle's
// reader state directly, and many open several inputs in turn on the one handle, so what an
// earlier open left behind would show in a later case.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sonivo_library_init();
        int err = 0;
        h = sonivo_create(nullptr, &err);
        ASSERT_NE(h, nullptr) << err;
        // Messages are off by default here; a test that checks the text on stderr has to remove
        // the flag first.
        sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "readers-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string has to be writable and the
        // directory name can be taken from it just after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // The handle goes after the test body has ended. A test whose local object is the input, or
    // has a cleanup function, must therefore close the stream itself while that object still
    // exists.
    void TearDown() override
    {
        sonivo_destroy(h);
        std::filesystem::remove_all(dir);
    }

    std::string write_file(const Bytes& data)
    {
        std::string path = (dir / ("f" + std::to_string(files++))).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the path returned names complete content.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }

    // Everything the active reader delivers from here to the end.
    Bytes read_rest()
    {
        // Pieces of 700 bytes do not divide the 4096-byte chain pieces or the 64 KiB read-ahead
        // block evenly, so long reads also cross their borders.
        Bytes all, piece(700);
        ptrdiff_t got;
        // An error ends the loop just as the end of input does, so callers compare the content and
        // not merely that the loop ended.
        while ((got = reader_bulk_read(h, piece.data(), ptrdiff_t(piece.size()))) > 0)
            all.insert(all.end(), piece.begin(), piece.begin() + got);
        return all;
    }

    // A short read gives a shorter vector and a failed one an empty vector, so one comparison with
    // the expected bytes checks count and content together.
    Bytes read_n(ptrdiff_t n)
    {
        Bytes b(static_cast<size_t>(n));
        ptrdiff_t got = reader_bulk_read(h, b.data(), n);
        b.resize(got > 0 ? size_t(got) : 0);
        return b;
    }

    Handle* h = nullptr;
    std::filesystem::path dir;
    int files = 0;
};

// ---------------------------------------------------------------------------
// Input length and trailing tag detection at open.

TEST_F(ReaderTest, InputLengthAndTrailingTagAtOpen)
{
    // `length` is the input length expected after the open, without the tag: 1000 bytes plus a
    // 128-byte tag give 1000. A file that is empty, or would be empty without its tag, counts as
    // unknown length (-1), is not seekable and has no trailing tag flagged.
    struct Case {
        const char* name;
        Bytes content;
        int64_t length;
        bool tag;
    };
    const Bytes audio = counting_bytes(1000);
    const Case cases[] = {
        {"empty file", {}, -1, false},
        {"nothing but a tag", id3v1_tag(), -1, false},
        {"audio then tag", concat(audio, id3v1_tag()), 1000, true},
        {"audio only", audio, 1000, false},
        {"128 bytes, no tag", counting_bytes(128), 128, false},
        {"shorter than a tag", counting_bytes(50), 50, false},
    };
    // The untagged audio follows the tagged one on the same handle, so tag flags left over from
    // the previous open would fail there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sonivo_open_path(h, write_file(c.content).c_str()), SONIVO_SUCCESS);
        EXPECT_EQ(h->rd.input_length, c.length);
        EXPECT_EQ(bool(h->rd.flags & RD_CAN_SEEK), c.length > 0);
        EXPECT_EQ(bool(h->rd.flags & RD_TRAILING_TAG), c.tag);
        EXPECT_EQ(bool(h->meta_flags & META_NEW_ID3), c.tag);
        if (c.tag) {
            EXPECT_EQ(0, std::memcmp(h->id3v1, "TAG", 3));
        }
        // The tag sits in the last 128 bytes, yet looking for it must leave the position at the
        // start.
        EXPECT_EQ(reader_tell(h), 0);
        // Every byte arrives, the tag included.
        EXPECT_EQ(read_rest(), c.content);
        // For the tagged file this is 1128 while the input length is 1000: the length does not
        // limit what the reader delivers.
        EXPECT_EQ(reader_tell(h), int64_t(c.content.size()));
    }
}

// The file would be seekable with a trailing tag if opened plainly. An ICY interval set before the
// open selects the ICY reader instead, which gives up length, seeking and the tag search.
TEST_F(ReaderTest, IcyIntervalMakesRegularFileUnseekable)
{
    sonivo_set_param(h, SONIVO_ICY_INTERVAL, 16000, 0);
    ASSERT_EQ(sonivo_open_path(h, write_file(concat(counting_bytes(2000), id3v1_tag())).c_str()), SONIVO_SUCCESS);
    EXPECT_EQ(h->rd.ops, &icy_stream_reader);
    EXPECT_EQ(h->rd.input_length, -1);
    EXPECT_FALSE(h->rd.flags & (RD_CAN_SEEK | RD_TRAILING_TAG));
    EXPECT_FALSE(h->meta_flags & META_NEW_ID3);
    EXPECT_EQ(reader_skip(h, -1), -1);
    EXPECT_EQ(h->err, SONIVO_ERR_NO_SEEK);
}

TEST_F(ReaderTest, IoHandleInput)
{
    struct Memory {
        Bytes data;
        off_t pos = 0;
        int cleanups = 0;
    };
    // The functions are lambdas without captures, as the library takes plain function pointers;
    // the state arrives through the handle argument.
    static const auto mem_read = [](void* io, void* buf, size_t n) -> ssize_t {
        auto* m = static_cast<Memory*>(io);
        size_t k = std::min(n, m->data.size() - size_t(m->pos));
        std::memcpy(buf, m->data.data() + m->pos, k);
        m->pos += off_t(k);
        return ssize_t(k);
    };
    static const auto mem_seek = [](void* io, off_t off, int whence) -> off_t {
        auto* m = static_cast<Memory*>(io);
        off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : off_t(m->data.size());
        if (base + off < 0) return -1;
        return m->pos = base + off;
    };
    static const auto mem_cleanup = [](void* io) { ++static_cast<Memory*>(io)->cleanups; };

    Memory m{concat(counting_bytes(3000), id3v1_tag())};
    // This has to run before a reader is installed: a handle opened without one is refused.
    EXPECT_EQ(sonivo_open_io_handle(h, &m), SONIVO_FAILURE);
    EXPECT_EQ(h->err, SONIVO_ERR_NO_READER);

    ASSERT_EQ(sonivo_install_handle_reader(h, mem_read, mem_seek, mem_cleanup), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_open_io_handle(h, &m), SONIVO_SUCCESS);
    EXPECT_EQ(h->rd.input_length, 3000);
    EXPECT_TRUE(h->rd.flags & RD_TRAILING_TAG);
    EXPECT_EQ(reader_skip(h, 2500), 2500);
    // The 128 tag bytes count as data here: from offset 2500 there are 500 bytes of audio and then
    // the tag, 628 in all.
    EXPECT_EQ(read_rest(), Bytes(m.data.begin() + 2500, m.data.end()));
    sonivo_close_stream(h);
    EXPECT_EQ(m.cleanups, 1);

    // Without a seek function the length is unknown.
    ASSERT_EQ(sonivo_install_handle_reader(h, mem_read, nullptr, mem_cleanup), SONIVO_SUCCESS);
    // The first pass left the position at the end. Without a seek function the library cannot move
    // it, so without this reset the second pass would read nothing.
    m.pos = 0;
    ASSERT_EQ(sonivo_open_io_handle(h, &m), SONIVO_SUCCESS);
    EXPECT_EQ(h->rd.input_length, -1);
    EXPECT_FALSE(h->rd.flags & RD_CAN_SEEK);
    EXPECT_EQ(read_rest(), m.data);
    sonivo_close_stream(h);  // while `m` still lives
    // The counter runs on over both streams, one cleanup for each close.
    EXPECT_EQ(m.cleanups, 2);
}

TEST_F(ReaderTest, OpenPathFailure)
{
    // The fixture silences the handle, and the message checked below would not be printed.
    sonivo_set_param(h, SONIVO_REMOVE_FLAGS, SONIVO_SILENT, 0);
    const std::string missing = (dir / "missing.mp3").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sonivo_open_path(h, missing.c_str()), SONIVO_FAILURE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h->err, SONIVO_ERR_FILE_ACCESS);
    EXPECT_NE(err.find("] error: Cannot open file " + missing + ": No such file or directory\n"), std::string::npos)
        << err;
    // rfind with position 0 matches at the start of the text alone, so this checks a prefix. The
    // prefix carries the name of the source file that reports the error and changes if that file
    // is renamed.
    EXPECT_EQ(err.rfind("[readers.cpp:", 0), 0u) << err;
}

// ---------------------------------------------------------------------------
// Operations on seekable and unseekable streams.

TEST_F(ReaderTest, HeaderReadAndShift)
{
    ASSERT_EQ(sonivo_open_path(h, write_file({0xff, 0xfb, 0x90, 0x64, 0x01}).c_str()), SONIVO_SUCCESS);
    uint32_t word = 0;
    // The header read packs four bytes with the first one highest. The shift drops the top byte
    // and appends the next input byte: 0xfffb9064 followed by 0x01 becomes 0xfb906401. At the end
    // of input the shift returns 0 and must leave the word as it was.
    EXPECT_EQ(reader_header_read(h, &word), 1);
    EXPECT_EQ(word, 0xfffb9064u);
    EXPECT_EQ(reader_header_shift(h, &word), 1);
    EXPECT_EQ(word, 0xfb906401u);
    EXPECT_EQ(reader_header_shift(h, &word), 0);
    EXPECT_EQ(word, 0xfb906401u);

    // Three bytes cannot fill a header, which counts as the end of input (0) and not as an error.
    ASSERT_EQ(sonivo_open_path(h, write_file({0xff, 0xfb, 0x90}).c_str()), SONIVO_SUCCESS);
    EXPECT_EQ(reader_header_read(h, &word), 0);
}

TEST_F(ReaderTest, TruncatedFrameBodyNeedsMoreEvenForRegularFile)
{
    const Bytes data = counting_bytes(100);
    ASSERT_EQ(sonivo_open_path(h, write_file(data).c_str()), SONIVO_SUCCESS);
    unsigned char body[100];
    EXPECT_EQ(reader_frame_body(h, body, 60), 60);
    EXPECT_EQ(0, std::memcmp(body, data.data(), 60));
    // 40 bytes are left for a request of 60. The short read uses them up, so the request for a
    // single byte after it finds nothing either; the feed reader, by contrast, steps back to its
    // first kept byte.
    EXPECT_EQ(reader_frame_body(h, body, 60), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(reader_frame_body(h, body, 1), SONIVO_MSG_NEED_MORE);
}

TEST_F(ReaderTest, SeekableSkipBackAndRewind)
{
    const Bytes data = counting_bytes(1000);
    ASSERT_EQ(sonivo_open_path(h, write_file(data).c_str()), SONIVO_SUCCESS);
    EXPECT_EQ(reader_skip(h, 100), 100);
    EXPECT_EQ(reader_back(h, 50), 0);
    EXPECT_EQ(reader_tell(h), 50);
    EXPECT_EQ(read_n(10), Bytes(data.begin() + 50, data.begin() + 60));
    // From 60, going back 61 would land at -1. The refused move must not change the position.
    EXPECT_EQ(reader_back(h, 61), -1);  // before the start
    EXPECT_EQ(reader_tell(h), 60);
    reader_rewind(h);
    EXPECT_EQ(reader_tell(h), 0);
    EXPECT_EQ(read_n(5), Bytes(data.begin(), data.begin() + 5));
}

// Internal file reads go through a 64 KiB read-ahead block: skips and steps
// back land on the right byte whether the target is inside the block, past
// it or before it, and reads that cross the block's end or are larger than
// it deliver the file's bytes in order.
TEST_F(ReaderTest, ReadAheadKeepsPositionsAcrossSkipsAndBlockEnds)
{
    Bytes data(300000);
    // Folding the higher bits of the offset in makes bytes 65536 apart differ. With counting_bytes
    // they would be equal, and a read that landed a whole block off would pass unseen.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i ^ (i >> 8) ^ (i >> 16)) * 131);
    struct Step {
        int64_t skip;    // relative move before the read
        ptrdiff_t read;  // bytes read after it
    };
    // The steps build on one another: the first read ends at 16, the skip of 1000 leads to 1016
    // and its read to 1032, and -500 then leads to 532. At 64548 a read of 3000 runs to 67548 and
    // so passes 65536. The step of -70016 undoes the 70000-byte read and the 16 bytes before it,
    // and reads those 16 again from 157564. Changing one step moves all that follow.
    const Step steps[] = {
        {0, 16},        // first block
        {1000, 16},     // forward inside the block
        {-500, 16},     // back inside the block
        {64000, 3000},  // read across the block's end
        {-10000, 16},   // back before the block's start
        {100000, 16},   // forward past the block
        {0, 70000},     // a read larger than the block
        {-70016, 16},   // far back
        {0, 140000},    // to the end of the input: the read comes up short
    };
    ASSERT_EQ(sonivo_open_path(h, write_file(data).c_str()), SONIVO_SUCCESS);
    // The expected position, kept apart from the reader's own so that an error in reader_tell
    // cannot hide itself.
    int64_t at = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(at + s.skip);
        at += s.skip;
        EXPECT_EQ(reader_skip(h, s.skip), at);
        EXPECT_EQ(reader_tell(h), at);
        const size_t end = std::min(data.size(), size_t(at + s.read));
        EXPECT_EQ(read_n(s.read), Bytes(data.begin() + at, data.begin() + ptrdiff_t(end)));
        at = int64_t(end);
        EXPECT_EQ(reader_tell(h), at);
    }
    reader_rewind(h);
    EXPECT_EQ(read_rest(), data);
}

// A descriptor of the caller's is read ahead too, and left just after the
// bytes the decoder took when the stream is closed.
TEST_F(ReaderTest, ReadAheadLeavesCallerDescriptorAfterWhatWasTaken)
{
    const Bytes data = counting_bytes(5000);
    const int fd = ::open(write_file(data).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sonivo_open_descriptor(h, fd), SONIVO_SUCCESS);
    EXPECT_EQ(read_n(100), Bytes(data.begin(), data.begin() + 100));
    EXPECT_EQ(reader_skip(h, 50), 150);
    sonivo_close_stream(h);
    // The file is smaller than the read-ahead block, so the descriptor itself may stand well past
    // the 100 + 50 bytes taken until the close puts it back. That lseek works here also shows that
    // closing the stream leaves the caller's descriptor open.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 150);
    close(fd);
}

// Caller read functions without context: the tests share this record.
struct ScriptedSource {
    // Total number of bytes the source can give; `delivered` counts those already handed out, and
    // once they are equal reads return 0.
    size_t available = 0;
    size_t delivered = 0;
    // The size asked for in each read call, in order, including calls that failed or gave nothing.
    std::vector<size_t> requests;
    bool fail = false;
} source;

// The request is noted before the failure check, so a test can count failed calls as well.
ssize_t scripted_read(int, void* buf, size_t count)
{
    source.requests.push_back(count);
    if (source.fail) return -1;
    size_t n = std::min(count, source.available - source.delivered);
    std::memset(buf, 0x55, n);
    source.delivered += n;
    return ssize_t(n);
}

// A seek that fails makes the input unseekable at open, whatever the descriptor is.
off_t failing_seek(int, off_t, int) { return -1; }

TEST_F(ReaderTest, UnseekableForwardSkipReadsPiecesOfAtMost1024)
{
    struct Case {
        size_t available;
        int64_t skip;
        std::vector<size_t> requests;
        int64_t position;
    };
    // A skip of 3000 splits into 1024 + 1024 + 952. With 2000 bytes available the second request
    // gets 976, so the reader asks for the missing 48 and gets none. It then tries the remaining
    // 1000, gets none again and stops at 2000, the number of bytes really consumed.
    const Case cases[] = {
        {10000, 3000, {1024, 1024, 952}, 3000},
        {10000, 1024, {1024}, 1024},
        {2000, 3000, {1024, 1024, 48, 1000}, 2000},  // input ends inside the skip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        // The record is shared by the tests, so counts and requests of the previous case have to
        // go before the open.
        source = ScriptedSource{};
        source.available = c.available;
        ASSERT_EQ(sonivo_install_reader(h, scripted_read, failing_seek), SONIVO_SUCCESS);
        // scripted_read and failing_seek ignore the descriptor, so -1 serves as well as a real
        // one.
        ASSERT_EQ(sonivo_open_descriptor(h, -1), SONIVO_SUCCESS);
        ASSERT_FALSE(h->rd.flags & RD_CAN_SEEK);
        EXPECT_EQ(reader_skip(h, c.skip), c.position);
        // The record was cleared before the open, so an exact match also shows that opening read
        // nothing.
        EXPECT_EQ(source.requests, c.requests);
    }
}

TEST_F(ReaderTest, UnbufferedStreamCannotGoBack)
{
    int fd = pipe_with(counting_bytes(100));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sonivo_open_descriptor(h, fd), SONIVO_SUCCESS);
    EXPECT_EQ(h->rd.ops, &stream_reader);
    EXPECT_EQ(h->rd.input_length, -1);
    EXPECT_EQ(read_n(10).size(), 10u);
    // The 4 bytes were delivered a moment ago, but without buffering nothing is kept and even a
    // short step back fails.
    EXPECT_EQ(reader_back(h, 4), -1);
    EXPECT_EQ(h->err, SONIVO_ERR_NO_SEEK);
    sonivo_close_stream(h);
    close(fd);
}

TEST_F(ReaderTest, BufferedStreamGoesBackAsFarAsTheChainHolds)
{
    const Bytes data = counting_bytes(10000);
    int fd = pipe_with(data);
    ASSERT_GE(fd, 0);
    sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_BUFFER_UNSEEKABLE, 0);
    ASSERT_EQ(sonivo_open_descriptor(h, fd), SONIVO_SUCCESS);
    EXPECT_EQ(h->rd.ops, &buffered_stream_reader);
    EXPECT_TRUE(h->rd.flags & RD_BUFFERED);
    // Buffered input starts with length 0, whereas the same kind of pipe without buffering has -1.
    EXPECT_EQ(h->rd.input_length, 0);

    EXPECT_EQ(read_n(5000), Bytes(data.begin(), data.begin() + 5000));
    // Until reader_forget is called the chain keeps all it has delivered, so the way back to the
    // start is open even across a piece border.
    EXPECT_EQ(reader_back(h, 5000), 0);
    EXPECT_EQ(reader_tell(h), 0);
    EXPECT_EQ(reader_skip(h, -1), -1);
    EXPECT_EQ(h->err, SONIVO_ERR_NO_SEEK);
    EXPECT_EQ(read_n(4500), Bytes(data.begin(), data.begin() + 4500));

    // Forget drops the wholly consumed 4096-byte piece: going back into it fails.
    reader_forget(h);
    EXPECT_EQ(reader_tell(h), 4500);
    // At position 4500 the piece up to 4096 is gone. Going back 405 would need byte 4095, while
    // 404 leads exactly to 4096, the first byte still held.
    EXPECT_EQ(reader_back(h, 405), -1);
    EXPECT_EQ(reader_back(h, 404), 0);
    EXPECT_EQ(read_rest(), Bytes(data.begin() + 4096, data.end()));
    EXPECT_EQ(reader_tell(h), 10000);
    sonivo_close_stream(h);
    close(fd);
}

// ---------------------------------------------------------------------------
// Timeouts.

// Refused either way; the reason is said unless the handle is silent.
TEST_F(ReaderTest, TimeoutRefusedWithCallerReadFunctions)
{
    static const auto handle_read = [](void*, void*, size_t) -> ssize_t { return 0; };
    // The two kinds of caller read function. The second entry takes out the plain reader first, so
    // that the refusal comes from the handle reader alone.
    const std::function<int()> opens[] = {
        [&] {
            sonivo_install_reader(h, scripted_read, failing_seek);
            return sonivo_open_descriptor(h, -1);
        },
        [&] {
            sonivo_install_reader(h, nullptr, nullptr);
            sonivo_install_handle_reader(h, handle_read, nullptr, nullptr);
            return sonivo_open_io_handle(h, nullptr);
        },
    };
    sonivo_set_param(h, SONIVO_TIMEOUT, 1, 0);
    // The flag is set or removed anew in each round, since it stays on the handle between opens.
    for (const bool silent : {true, false}) {
        sonivo_set_param(h, silent ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_SILENT, 0);
        for (const auto& open : opens) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(open(), SONIVO_FAILURE);
            EXPECT_EQ(sonivo_last_error(h), SONIVO_ERR_NO_TIMEOUT);
            const std::string err = testing::internal::GetCapturedStderr();
            if (silent)
                EXPECT_EQ(err, "");
            else
                EXPECT_NE(err.find("] error: Timeout reading does not work with user-provided read function. "
                                   "Implement it yourself!\n"),
                          std::string::npos)
                    << err;
        }
    }
}

TEST_F(ReaderTest, TimeoutReadDeliversAvailableData)
{
    const Bytes data = counting_bytes(3000);
    int fd = pipe_with(data);
    ASSERT_GE(fd, 0);
    sonivo_set_param(h, SONIVO_TIMEOUT, 5, 0);
    ASSERT_EQ(sonivo_open_descriptor(h, fd), SONIVO_SUCCESS);
    EXPECT_TRUE(h->rd.flags & RD_NONBLOCKING);
    // The flag is set on the descriptor the caller passed in, so other users of that descriptor
    // see non-blocking reads too.
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    // The pipe's write end is already closed, so the read finishes at the end of input and does
    // not wait for the timeout.
    EXPECT_EQ(read_rest(), data);
    sonivo_close_stream(h);
    close(fd);
}

// ---------------------------------------------------------------------------
// Feed mode.

TEST_F(ReaderTest, PushInputArguments)
{
    ASSERT_EQ(sonivo_push_input(h, "x", 1), SONIVO_FAILURE);  // not in feed mode
    EXPECT_EQ(h->err, SONIVO_ERR_NO_STREAM);

    ASSERT_EQ(sonivo_open_feeder(h), SONIVO_SUCCESS);
    // A push of no bytes succeeds with or without a pointer and adds nothing to the chain; a null
    // pointer is refused once the size is not 0.
    EXPECT_EQ(sonivo_push_input(h, "abc", 0), SONIVO_SUCCESS);
    EXPECT_EQ(sonivo_push_input(h, nullptr, 0), SONIVO_SUCCESS);
    EXPECT_EQ(chain_unread(h->rd.chain), 0u);
    EXPECT_EQ(sonivo_push_input(h, nullptr, 4), SONIVO_FAILURE);
    EXPECT_EQ(h->err, SONIVO_ERR_NULL_BUFFER);

    h->err = SONIVO_ERR_READ;  // a read that ran dry is forgiven by new data
    EXPECT_EQ(sonivo_push_input(h, "abcd", 4), SONIVO_SUCCESS);
    EXPECT_EQ(h->err, 0);
    EXPECT_EQ(chain_unread(h->rd.chain), 4u);
}

TEST_F(ReaderTest, FeederRefusesIcy)
{
    sonivo_set_param(h, SONIVO_REMOVE_FLAGS, SONIVO_SILENT, 0);
    // The interval has to be set before the open, as the open is what refuses it.
    sonivo_set_param(h, SONIVO_ICY_INTERVAL, 8192, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sonivo_open_feeder(h), SONIVO_FAILURE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("] error: Feed reader cannot do ICY parsing!\n"),
              std::string::npos);
}

TEST_F(ReaderTest, FeedReadRunningDryRetriesFromFirstKeptPosition)
{
    ASSERT_EQ(sonivo_open_feeder(h), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_push_input(h, "ABCDEFGH", 8), SONIVO_SUCCESS);
    unsigned char buf[16];
    uint32_t word = 0;

    EXPECT_EQ(reader_bulk_read(h, buf, 4), 4);
    // Four of the eight bytes are missing. Instead of giving the four it has, the reader goes back
    // to the first kept byte, so the caller must repeat everything since the last forget, here the
    // read of "ABCD" as well.
    EXPECT_EQ(reader_bulk_read(h, buf, 8), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(reader_tell(h), 0);  // back at the start: nothing was forgotten yet

    EXPECT_EQ(reader_bulk_read(h, buf, 4), 4);
    EXPECT_EQ(0, std::memcmp(buf, "ABCD", 4));
    // Moves the point of return to 4: the later reads that run dry go back there and no longer to
    // 0.
    reader_forget(h);
    EXPECT_EQ(reader_header_read(h, &word), 1);
    EXPECT_EQ(word, 0x45464748u);  // "EFGH"
    // The header took the last four bytes and the shift needs one more. The position falls from 8
    // back to 4, so the header itself is read again later.
    EXPECT_EQ(reader_header_shift(h, &word), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(reader_tell(h), 4);
    // Skipping obeys the same rule: 4 bytes are unread and 5 are wanted, so nothing is skipped.
    EXPECT_EQ(reader_skip(h, 5), SONIVO_MSG_NEED_MORE);
    EXPECT_EQ(reader_tell(h), 4);

    ASSERT_EQ(sonivo_push_input(h, "IJKL", 4), SONIVO_SUCCESS);
    EXPECT_EQ(reader_frame_body(h, buf, 8), 8);
    EXPECT_EQ(0, std::memcmp(buf, "EFGHIJKL", 8));
    EXPECT_EQ(reader_frame_body(h, buf, 1), SONIVO_MSG_NEED_MORE);
    // The feed reader refuses a frame seek, as it has no input of its own that it could move.
    EXPECT_EQ(reader_seek_frame(h, 0), -1);
}

TEST_F(ReaderTest, FeedBackStopsAtDroppedBlocks)
{
    // Sets the block size, and it has to come before the push, which cuts the data into blocks.
    sonivo_set_param(h, SONIVO_FEEDBUFFER, 16, 0);
    ASSERT_EQ(sonivo_open_feeder(h), SONIVO_SUCCESS);
    const Bytes data = counting_bytes(40);
    ASSERT_EQ(sonivo_push_input(h, data.data(), data.size()), SONIVO_SUCCESS);  // blocks of 16, 16, 8

    EXPECT_EQ(read_n(20), Bytes(data.begin(), data.begin() + 20));
    EXPECT_EQ(reader_back(h, 21), -1);
    EXPECT_EQ(reader_back(h, 20), 0);
    EXPECT_EQ(reader_skip(h, 20), 20);
    EXPECT_EQ(reader_back(h, -4), 0);  // negative back goes forward
    EXPECT_EQ(reader_tell(h), 24);
    EXPECT_EQ(reader_back(h, 4), 0);

    // Position 20 lies in the second block, bytes 16 to 31, so that block stays whole. Going back
    // 5 would need byte 15 from the dropped block, while going back 4 reaches 16. Positions remain
    // those of the whole input and do not restart at the first kept byte.
    reader_forget(h);  // drops the first block only
    EXPECT_EQ(reader_tell(h), 20);
    EXPECT_EQ(h->rd.input_position, 20);
    EXPECT_EQ(reader_back(h, 5), -1);
    EXPECT_EQ(reader_back(h, 4), 0);
    EXPECT_EQ(read_n(24), Bytes(data.begin() + 16, data.end()));

    reader_rewind(h);  // to the first byte still held
    EXPECT_EQ(reader_tell(h), 16);
}

TEST(BufferChain, SetPosition)
{
    // `result` is the input offset from which the caller has to go on feeding. For an offset
    // inside the held bytes that is their end: 1050 gives 1100 with 50 bytes unread. For one
    // outside, the chain is emptied and the result is the offset itself.
    struct Case {
        int64_t offset;
        int64_t result;
        size_t unread;
    };
    // The chain holds input bytes 1000..1099.
    const Case cases[] = {
        {1000, 1100, 100}, {1050, 1100, 50}, {1099, 1100, 1}, {1100, 1100, 0},  // just past the data: emptied
        {999, 999, 0},     {5000, 5000, 0},
    };
    const Bytes data = counting_bytes(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        BufferChain bc;
        chain_init(bc, 2, 64);
        // On an empty chain this sets the input offset that the next appended byte will have.
        chain_set_position(bc, 1000);
        ASSERT_EQ(chain_append(bc, data.data(), data.size()), 0);
        EXPECT_EQ(chain_set_position(bc, c.offset), c.result);
        EXPECT_EQ(chain_unread(bc), c.unread);
        if (c.unread > 0) {
            unsigned char b = 0;
            EXPECT_EQ(chain_give(bc, &b, 1), 1);
            // The unread count alone would not show a wrong place, so the next byte is compared
            // too: for offset 1050 it must be data[50].
            EXPECT_EQ(b, data[size_t(c.offset - 1000)]);
        } else {
            // An emptied chain has to remember the new offset, or the data fed next would be
            // counted from the wrong place.
            EXPECT_EQ(bc.fileoff, c.offset);
        }
        chain_destroy(bc);
    }
}

TEST(BufferChain, PoolKeepsAtMostItsLimit)
{
    BufferChain bc;
    chain_init(bc, 2, 8);
    ASSERT_EQ(chain_fill_pool(bc), 0);
    EXPECT_EQ(bc.pool_fill, 2u);
    const Bytes data = counting_bytes(40);
    // The two pooled blocks are used up before a block for the remaining 24 bytes is allocated.
    ASSERT_EQ(chain_append(bc, data.data(), data.size()), 0);  // 8 + 8 pooled, then one of 24
    EXPECT_EQ(bc.pool_fill, 0u);
    Bytes out(40);
    ASSERT_EQ(chain_give(bc, out.data(), 40), 40);
    EXPECT_EQ(out, data);
    // All 40 bytes are consumed, so all blocks leave the chain. Two go back to the pool, which is
    // its limit, and the file offset moves on to 40 so that positions stay right.
    chain_forget(bc);
    EXPECT_EQ(bc.size, 0u);
    EXPECT_EQ(bc.fileoff, 40);
    EXPECT_EQ(bc.pool_fill, 2u);
    // After the limit is lowered, filling the pool must also bring it down from 2 blocks to 1.
    chain_set_limits(bc, 1, 8);
    ASSERT_EQ(chain_fill_pool(bc), 0);
    EXPECT_EQ(bc.pool_fill, 1u);
    chain_destroy(bc);
}

// ---------------------------------------------------------------------------
// Closed reader and missing handles.

TEST_F(ReaderTest, ClosedReaderFailsWithNoStream)
{
    // Nothing has been opened on the handle yet, and it must already have a reader whose calls
    // fail in an orderly way.
    ASSERT_EQ(h->rd.ops, &closed_reader);
    unsigned char buf[4];
    uint32_t word = 0;
    const std::function<int64_t()> ops[] = {
        [&] { return int64_t(reader_bulk_read(h, buf, 4)); },   [&] { return int64_t(reader_header_read(h, &word)); },
        [&] { return int64_t(reader_header_shift(h, &word)); }, [&] { return reader_skip(h, 1); },
        [&] { return int64_t(reader_frame_body(h, buf, 4)); },  [&] { return int64_t(reader_back(h, 1)); },
        [&] { return int64_t(reader_seek_frame(h, 1)); },       [&] { return reader_tell(h); },
    };
    for (size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        // Cleared each time so that every call has to set the error itself and cannot pass on the
        // one before it.
        h->err = 0;
        EXPECT_EQ(ops[i](), -1);
        EXPECT_EQ(h->err, SONIVO_ERR_NO_STREAM);
    }
    // Closing and rewinding have no result to report and must not raise an error without a stream
    // either.
    h->err = 0;
    reader_close(h);
    reader_rewind(h);
    EXPECT_EQ(h->err, 0);
    EXPECT_EQ(h->rd.ops->forget, nullptr);
}

TEST(ReaderCalls, WithoutHandleFail)
{
    // With no handle there is nowhere to store an error code, so the return value is all that can
    // be checked.
    const std::function<int()> calls[] = {
        [] { return sonivo_install_reader(nullptr, nullptr, nullptr); },
        [] { return sonivo_install_handle_reader(nullptr, nullptr, nullptr, nullptr); },
        [] { return sonivo_open_path(nullptr, "x"); },
        [] { return sonivo_open_descriptor(nullptr, 0); },
        [] { return sonivo_open_io_handle(nullptr, nullptr); },
        [] { return sonivo_open_feeder(nullptr); },
        [] { return sonivo_push_input(nullptr, "x", 1); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), SONIVO_FAILURE);
}

// ---------------------------------------------------------------------------
// Frame seek over real streams: the reader's jump through the frame index,
// then the frames up to the target read (positions unit).

class FrameSeekTest : public ReaderTest {
protected:
    std::string vector_path(const char* name) { return std::string(SONIVO_SHARED_DIR) + "/vectors/" + name; }

    // The input offset of every frame, read front to back.
    std::vector<int64_t> frame_offsets(const std::string& path)
    {
        // The index in this list is the frame number, which makes it the reference for seeks. A
        // failed open gives an empty list, and the size check in the test then stops it.
        std::vector<int64_t> offsets;
        if (sonivo_open_path(h, path.c_str()) != SONIVO_SUCCESS) return offsets;
        while (sonivo::read_frame(h) == 1) offsets.push_back(h->frame_input_offset);
        return offsets;
    }
};

TEST_F(FrameSeekTest, LandsOnTheFrameSequentialReadingFinds)
{
    const std::string path = vector_path("l2-fl10.bit");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "conformance vectors not found at " << path;
    const std::vector<int64_t> offsets = frame_offsets(path);
    // The largest target below is 39, so this also keeps the index into `offsets` in range.
    ASSERT_GT(offsets.size(), 40u);

    ASSERT_EQ(sonivo_open_path(h, path.c_str()), SONIVO_SUCCESS);
    // The second 5 asks for the frame the handle is already at, which must give the same number
    // and offset again.
    for (int64_t target : {30, 5, 5, 0, 39}) {  // forward, back through the index, repeat
        SCOPED_TRACE(target);
        ASSERT_EQ(sonivo::seek_to_frame(h, target), 0);
        EXPECT_EQ(h->frame_number, target);
        EXPECT_EQ(h->frame_input_offset, offsets[size_t(target)]);
    }
    // Past the end: stops at the last frame and succeeds.
    EXPECT_EQ(sonivo::seek_to_frame(h, 100000), 0);
    EXPECT_EQ(h->frame_number, int64_t(offsets.size()) - 1);
}

TEST_F(FrameSeekTest, UnseekableStreamCannotSeekBackwards)
{
    const std::string path = vector_path("l2-fl10.bit");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "conformance vectors not found at " << path;
    std::ifstream in(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Nobody reads while the pipe is filled, so the data is cut to an amount the pipe can hold; it
    // still has to contain the first frames up to number 10.
    int fd = pipe_with(Bytes(data.begin(), data.begin() + std::min<size_t>(data.size(), 30000)));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sonivo_open_descriptor(h, fd), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo::seek_to_frame(h, 10), 0);
    EXPECT_EQ(h->frame_number, 10);
    // Going forward works by reading on, but frame 3 lies behind the present position and its
    // bytes are gone. The seek fails with an error instead of stopping at some other frame.
    EXPECT_EQ(sonivo::seek_to_frame(h, 3), -1);
    EXPECT_EQ(h->err, SONIVO_ERR_NO_SEEK);
    sonivo_close_stream(h);
    close(fd);
}

TEST_F(FrameSeekTest, PersistentReadErrorEndsTheSeek)
{
    source = ScriptedSource{};
    source.fail = true;
    ASSERT_EQ(sonivo_install_reader(h, scripted_read, failing_seek), SONIVO_SUCCESS);
    ASSERT_EQ(sonivo_open_descriptor(h, -1), SONIVO_SUCCESS);
    // Cleared so that the error checked below must come from the seek and not from the open.
    h->err = 0;
    EXPECT_EQ(sonivo::seek_to_frame(h, 50), -1);
    EXPECT_NE(h->err, 0);
    // The failed read consumed nothing: retrying could only fail the same way.
    EXPECT_EQ(source.requests.size(), 1u);
}

}  // namespace
