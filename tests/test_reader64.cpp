// Input through the 64-bit callbacks: decoding and seeking equal the file's
// with any set of callbacks and with short reads; no seek function makes
// the input unseekable; the cleanup runs once.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// Input held in memory for the callbacks below, together with a record of what was done to it. The
// callbacks get it back as their user pointer, so it has to outlive the stream: the test declares
// it before the handle, and an early return then destroys the handle first.
struct Memory64 {
    Bytes data;
    int64_t pos = 0;
    int64_t most = 1 << 20;  // largest read handed out
    int cleanups = 0;
    bool seek_set_only = false;
    // Set by seek64 on a whence other than SEEK_SET and not cleared again, so one such call
    // anywhere in a case shows at the check.
    bool other_whence = false;
};

// Hands out the smallest of the request, `most` and what is left: with `most` at 7, a request for
// 4096 bytes gets 7. At the end nothing is left and it returns 0.
int64_t read64(void* user, void* buffer, int64_t size)
{
    auto* m = static_cast<Memory64*>(user);
    const int64_t n = std::min({size, m->most, int64_t(m->data.size()) - m->pos});
    std::memcpy(buffer, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}

// A target outside 0..size is refused and leaves `pos` as it was, which keeps the remaining count
// in read64 from going negative. The size itself is a valid target and means the end.
int64_t seek64(void* user, int64_t offset, int whence)
{
    auto* m = static_cast<Memory64*>(user);
    int64_t target = offset;
    if (whence != SEEK_SET) m->other_whence = true;
    if (whence == SEEK_CUR) target += m->pos;
    if (whence == SEEK_END) target += int64_t(m->data.size());
    if (target < 0 || target > int64_t(m->data.size())) return -1;
    return m->pos = target;
}

int64_t tell64(void* user) { return static_cast<Memory64*>(user)->pos; }
int64_t length64(void* user) { return int64_t(static_cast<Memory64*>(user)->data.size()); }
void cleanup64(void* user) { ++static_cast<Memory64*>(user)->cleanups; }

}  // namespace

TEST(Reader64, DecodesAndSeeksAsTheFile)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const std::string path = dir + "/vectors/encoded/l3_vbr_v2_js.mp3";
    HandlePtr ref_handle = make_handle();
    ASSERT_EQ(sonivo_open_path(ref_handle.get(), path.c_str()), 0);
    const Decoded ref = decode_all(ref_handle.get());
    ASSERT_EQ(ref.result, SONIVO_MSG_DONE);

    struct Case {
        const char* what;
        bool seek, tell, length;
        int64_t most;
    };
    const Case cases[] = {
        {"all callbacks", true, true, true, 1 << 20},
        {"seek alone", true, false, false, 1 << 20},
        {"seek and length, short reads", true, true, true, 7},
        {"no seek", false, false, false, 1 << 20},
        {"no seek, one byte at a time", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Memory64 m;
        m.data = read_file(path);
        m.most = c.most;
        HandlePtr h = make_handle();
        ASSERT_EQ(sonivo_open_reader64(h.get(), read64, c.seek ? seek64 : nullptr, c.tell ? tell64 : nullptr,
                                       c.length ? length64 : nullptr, cleanup64, &m),
                  0);
        const Decoded got = decode_all(h.get());
        EXPECT_EQ(got.result, SONIVO_MSG_DONE);
        EXPECT_EQ(got.pcm, ref.pcm);
        // A stream that can ask for position and length directly has no need of SEEK_CUR or
        // SEEK_END, so the whence is checked just when both callbacks were given.
        if (c.tell && c.length) {
            EXPECT_FALSE(m.other_whence) << "seeks other than SEEK_SET";
        }
        const int64_t target = 100000;
        if (c.seek) {
            ASSERT_EQ(sonivo_seek_to_sample(h.get(), target, SEEK_SET), target);
            std::vector<uint8_t> after;
            const Decoded rest = decode_all(h.get());
            // The comparison counts 4 bytes of PCM per sample, so sample 100000 starts at byte
            // 400000 of the reference. A shorter reference would put the start iterator past its
            // end.
            ASSERT_GE(ref.pcm.size(), size_t(target) * 4);
            EXPECT_TRUE(std::equal(rest.pcm.begin(), rest.pcm.end(), ref.pcm.begin() + target * 4));
            // std::equal runs over the length of `rest` alone, so output that stops early would
            // still match as a prefix; the size comparison catches that.
            EXPECT_EQ(rest.pcm.size(), ref.pcm.size() - size_t(target) * 4);
        } else {
            // Even sample 0 is refused after the decode, since going back there needs the seek
            // function.
            EXPECT_EQ(sonivo_seek_to_sample(h.get(), 0, SEEK_SET), SONIVO_FAILURE);
            EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NO_SEEK);
        }
        // Neither reaching the end nor seeking may run the cleanup; closing the stream does.
        EXPECT_EQ(m.cleanups, 0);
        sonivo_close_stream(h.get());
        EXPECT_EQ(m.cleanups, 1);
    }
}

TEST(Reader64, RefusedWithoutReadFunctionAndReadErrorsFail)
{
    HandlePtr h = make_handle();
    // The other callbacks do not make up for a missing read function. The same handle is opened
    // again below, so the refusal must leave it usable.
    EXPECT_EQ(sonivo_open_reader64(h.get(), nullptr, seek64, tell64, length64, nullptr, nullptr), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NO_READER);
    EXPECT_EQ(sonivo_open_reader64(nullptr, read64, nullptr, nullptr, nullptr, nullptr, nullptr), SONIVO_FAILURE);

    static const auto failing = [](void*, void*, int64_t) -> int64_t { return -1; };
    ASSERT_EQ(sonivo_open_reader64(h.get(), failing, nullptr, nullptr, nullptr, nullptr, nullptr), SONIVO_SUCCESS);
    const Decoded d = decode_all(h.get());
    EXPECT_EQ(d.result, SONIVO_FAILURE);
    EXPECT_EQ(d.frames(), 0u);
}
