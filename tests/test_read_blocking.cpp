// A read function that would block (-1 with EAGAIN or EWOULDBLOCK) makes the
// decoding call return SONIVO_MSG_NEED_MORE; the next call goes on where it
// stopped, so a decode that calls again gives the plain file decode byte for
// byte: blocks at the first read, inside a header, a frame body and an ID3v2
// tag, and at every few calls, through every kind of caller read and
// through a non-blocking pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "stream_writer.h"
#include "tag_builder.h"

using namespace sonivo::test;

namespace {

// Caller input that would block at chosen places: before the read call
// numbered in `block_calls` (counted from 1 after the open), every `every`th
// call, and once when a read reaches an offset of `block_at` (a read that
// would cross it stops just before it).
struct BlockingInput {
    Bytes data;
    int64_t pos = 0;
    int64_t most = 1 << 20;  // largest read handed out
    bool armed = false;      // set after the open
    int calls = 0;
    std::set<int> block_calls;
    int every = 0;
    std::set<int64_t> block_at;
    int blocks = 0;

    int64_t read(void* buffer, int64_t size)
    {
        if (armed) {
            ++calls;
            const bool by_call = block_calls.count(calls) || (every > 0 && calls % every == 0);
            if (by_call || block_at.count(pos)) {
                block_at.erase(pos);
                ++blocks;
                errno = (blocks % 2) ? EAGAIN : EWOULDBLOCK;
                return -1;
            }
        }
        int64_t n = std::min({size, most, int64_t(data.size()) - pos});
        if (armed)
            for (int64_t at : block_at)
                if (at > pos && at < pos + n) n = at - pos;
        std::memcpy(buffer, data.data() + pos, size_t(n));
        pos += n;
        return n;
    }
};

int64_t read64(void* user, void* buffer, int64_t size) { return static_cast<BlockingInput*>(user)->read(buffer, size); }
int64_t seek64(void* user, int64_t offset, int whence)
{
    auto* in = static_cast<BlockingInput*>(user);
    int64_t target = offset;
    if (whence == SEEK_CUR) target += in->pos;
    if (whence == SEEK_END) target += int64_t(in->data.size());
    if (target < 0 || target > int64_t(in->data.size())) return -1;
    return in->pos = target;
}
ssize_t handle_read(void* io, void* buffer, size_t count)
{
    return ssize_t(static_cast<BlockingInput*>(io)->read(buffer, int64_t(count)));
}
// The replaced read of a descriptor reads the input of the running case.
BlockingInput* replaced_input = nullptr;
ssize_t replaced_read(int, void* buffer, size_t count) { return ssize_t(replaced_input->read(buffer, int64_t(count))); }

// Decodes to the end, calling again after each SONIVO_MSG_NEED_MORE.
struct Outcome {
    int result = 0;
    int need_more = 0;
    Bytes pcm;
};
Outcome decode_calling_again(sonivo_handle* h)
{
    Outcome run;
    for (int calls = 0; calls < 200000; ++calls) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, nullptr, &audio, &bytes);
        if (r == 0 || r == SONIVO_MSG_NEW_FORMAT) {
            run.pcm.insert(run.pcm.end(), audio, audio + bytes);
            continue;
        }
        if (r == SONIVO_MSG_NEED_MORE) {
            EXPECT_EQ(sonivo_last_error(h), 0);
            ++run.need_more;
            continue;
        }
        run.result = r;
        break;
    }
    return run;
}

// An encoder stream behind an ID3v2 tag, with the offsets that matter.
struct TaggedStream {
    Bytes bytes;
    int64_t tag_size = 0;
    int64_t second_frame = 0;  // the second frame's header (after the info frame)
};
TaggedStream tagged_stream(const std::string& path)
{
    TaggedStream s;
    const Bytes tag =
        TagBuilder(3).frame("TIT2", text_payload(0, Bytes{'b', 'l', 'o', 'c', 'k', 'e', 'd'})).padding(300).build();
    const Bytes audio = read_file(path);
    s.tag_size = int64_t(tag.size());
    s.bytes = tag;
    s.bytes.insert(s.bytes.end(), audio.begin(), audio.end());
    // The first frame's size from its header, to find the second one.
    sonivo::test::HandlePtr h = make_handle();
    if (sonivo_open_feeder(h.get()) == 0 && sonivo_push_input(h.get(), audio.data(), audio.size()) == 0) {
        unsigned char* a = nullptr;
        size_t b = 0;
        sonivo_frame_info info{};
        while (sonivo_next_decoded_frame(h.get(), nullptr, &a, &b) == SONIVO_MSG_NEW_FORMAT) {
        }
        if (sonivo_frame_details(h.get(), &info) == 0) s.second_frame = s.tag_size + int64_t(info.framesize);
    }
    return s;
}

std::string temp_file(const Bytes& bytes)
{
    char name[] = "/tmp/sonivo_blocking_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return written ? name : std::string();
}

enum class Via {
    reader64_seekable,
    reader64_unseekable,
    reader64_buffered,
    handle_reader,
    replaced_read
};

}  // namespace

TEST(ReadBlocking, CallingAgainGivesTheFileDecode)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const TaggedStream s = tagged_stream(dir + "/vectors/encoded/l3_vbr_v2_js.mp3");
    ASSERT_GT(s.second_frame, s.tag_size);
    const std::string file = temp_file(s.bytes);
    ASSERT_FALSE(file.empty());
    HandlePtr ref_handle = make_handle();
    ASSERT_EQ(sonivo_open_path(ref_handle.get(), file.c_str()), 0);
    const Outcome ref = decode_calling_again(ref_handle.get());
    std::remove(file.c_str());
    ASSERT_EQ(ref.result, SONIVO_MSG_DONE);
    ASSERT_GT(ref.pcm.size(), 100000u);

    struct Where {
        const char* what;
        std::set<int> calls;
        int every;
        std::set<int64_t> offsets;
        int64_t most;
    };
    const int64_t header = s.second_frame;
    const Where places[] = {
        {"first call", {1}, 0, {}, 1 << 20},
        {"inside the ID3v2 header", {}, 0, {5}, 1 << 20},
        {"inside the ID3v2 frames", {}, 0, {40}, 1 << 20},
        {"inside a frame header", {}, 0, {header + 2}, 1 << 20},
        {"inside a frame body", {}, 0, {header + 4 + 100}, 1 << 20},
        {"at several places", {}, 0, {3, 40, header + 1, header + 300, 20000}, 1 << 20},
        {"every third call", {}, 3, {}, 1 << 20},
        {"every second call, short reads", {}, 2, {}, 97},
        {"every call but the odd, one byte reads", {}, 2, {}, 1},
    };
    const Via vias[] = {Via::reader64_seekable, Via::reader64_unseekable, Via::reader64_buffered, Via::handle_reader,
                        Via::replaced_read};
    for (const Via via : vias) {
        for (const Where& w : places) {
            SCOPED_TRACE(std::string(w.what) + ", via " + std::to_string(int(via)));
            BlockingInput in;
            in.data = s.bytes;
            in.most = w.most;
            in.block_calls = w.calls;
            in.every = w.every;
            in.block_at = w.offsets;
            HandlePtr h = make_handle(SONIVO_SILENT | (via == Via::reader64_buffered ? SONIVO_BUFFER_UNSEEKABLE : 0));
            int opened = SONIVO_FAILURE;
            switch (via) {
            case Via::reader64_seekable:
                opened = sonivo_open_reader64(h.get(), read64, seek64, nullptr, nullptr, nullptr, &in);
                break;
            case Via::reader64_unseekable:
            case Via::reader64_buffered:
                opened = sonivo_open_reader64(h.get(), read64, nullptr, nullptr, nullptr, nullptr, &in);
                break;
            case Via::handle_reader:
                ASSERT_EQ(sonivo_install_handle_reader(h.get(), handle_read, nullptr, nullptr), 0);
                opened = sonivo_open_io_handle(h.get(), &in);
                break;
            case Via::replaced_read:
                replaced_input = &in;
                ASSERT_EQ(sonivo_install_reader(h.get(), replaced_read, nullptr), 0);
                opened = sonivo_open_descriptor(h.get(), -1);
                break;
            }
            ASSERT_EQ(opened, 0);
            in.armed = true;
            const Outcome run = decode_calling_again(h.get());
            EXPECT_EQ(run.result, SONIVO_MSG_DONE);
            EXPECT_GT(in.blocks, 0);
            EXPECT_EQ(run.need_more, in.blocks + ref.need_more);
            EXPECT_EQ(run.pcm.size(), ref.pcm.size());
            EXPECT_TRUE(run.pcm == ref.pcm);
            replaced_input = nullptr;
        }
    }
}

// A read function that fails without EAGAIN still fails the decode.
TEST(ReadBlocking, OtherReadErrorsStillFail)
{
    static const auto failing = [](void*, void*, int64_t) -> int64_t {
        errno = EIO;
        return -1;
    };
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_open_reader64(h.get(), failing, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const Outcome run = decode_calling_again(h.get());
    EXPECT_EQ(run.result, SONIVO_FAILURE);
    EXPECT_EQ(run.need_more, 0);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_READ);
}

// A non-blocking pipe opened as a descriptor: the writer puts in a piece
// each time the decoder asks for more, in pieces that end anywhere.
TEST(ReadBlocking, NonBlockingPipeDescriptor)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const std::string path = dir + "/vectors/encoded/l3_m2_22k_cbr064_js.mp3";
    HandlePtr ref_handle = make_handle();
    ASSERT_EQ(sonivo_open_path(ref_handle.get(), path.c_str()), 0);
    const Outcome ref = decode_calling_again(ref_handle.get());
    ASSERT_EQ(ref.result, SONIVO_MSG_DONE);

    const Bytes data = read_file(path);
    for (const size_t piece : {size_t(1000), size_t(4096), size_t(333)}) {
        SCOPED_TRACE(piece);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
        HandlePtr h = make_handle();
        ASSERT_EQ(sonivo_open_descriptor(h.get(), fds[0]), 0);
        size_t written = 0;
        Outcome run;
        for (int calls = 0; calls < 100000; ++calls) {
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int r = sonivo_next_decoded_frame(h.get(), nullptr, &audio, &bytes);
            if (r == 0 || r == SONIVO_MSG_NEW_FORMAT) {
                run.pcm.insert(run.pcm.end(), audio, audio + bytes);
                continue;
            }
            if (r != SONIVO_MSG_NEED_MORE || written == data.size()) {
                run.result = r;
                if (r != SONIVO_MSG_NEED_MORE) break;
                continue;  // the cut last frame of a file: call again for the end
            }
            ++run.need_more;
            const size_t n = std::min(piece, data.size() - written);
            ASSERT_EQ(::write(fds[1], data.data() + written, n), ssize_t(n));
            written += n;
            if (written == data.size()) ::close(fds[1]);
        }
        EXPECT_EQ(run.result, SONIVO_MSG_DONE);
        EXPECT_GT(run.need_more, 0);
        EXPECT_EQ(run.pcm.size(), ref.pcm.size());
        EXPECT_TRUE(run.pcm == ref.pcm);
        ::close(fds[0]);
    }
}
