// Calls made wrongly: each is refused with -1 (or its documented result) or
// handled without overflow (the sanitizer build catches the overflows), and
// none takes long.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

// A handle on a short Layer III file, first frame decoded.
struct Opened {
    // Declared before the handle, so it is built first and destroyed last: the file outlives the
    // handle that reads it.
    TempFile file{StreamWriter().frame(mpeg_frame(Version::mpeg1, 3, 9), 40).data()};
    HandlePtr h = make_handle();
    Opened()
    {
        sonivo_open_path(h.get(), file.c_str());
        long rate = 0;
        int channels = 0, encoding = 0;
        // Opening alone reads no frame. Asking for the format makes the handle parse up to the
        // first one, so the cases start from a handle that knows its stream.
        sonivo_query_format(h.get(), &rate, &channels, &encoding);
    }
};

}  // namespace

TEST(Misuse, RefusedOrHandledWithoutOverflow)
{
    struct Case {
        const char* what;
        // Returns true when the call behaved as required. The lambdas capture nothing, so a case
        // depends on the handle it is given and on nothing from its neighbours.
        std::function<bool(sonivo_handle*)> right;
    };
    const Case cases[] = {
        {"pull_output to NULL",
         [](sonivo_handle* h) {
             // Starts at 1 so that a call which leaves the count untouched cannot pass for one
             // that reported zero bytes.
             size_t done = 1;
             const int r = sonivo_pull_output(h, nullptr, 100, &done);
             return r != SONIVO_SUCCESS || done == 0;
         }},
        {"open_descriptor(-1)",
         [](sonivo_handle* h) {
             return sonivo_open_descriptor(h, -1) == SONIVO_FAILURE && sonivo_last_error(h) == SONIVO_ERR_FILE_ACCESS;
         }},
        {"format_allow with unknown encoding bits",
         [](sonivo_handle* h) {
             return sonivo_format_allow(h, 44100, 2, 0x40000000) == SONIVO_FAILURE &&
                    sonivo_last_error(h) == SONIVO_ERR_BAD_VALUE;
         }},
        {"FORCE_RATE -1",
         [](sonivo_handle* h) {
             return sonivo_set_param(h, SONIVO_FORCE_RATE, -1, 0) == SONIVO_FAILURE &&
                    sonivo_last_error(h) == SONIVO_ERR_RATE;
         }},
        {"INDEX_SIZE LONG_MIN",
         [](sonivo_handle* h) {
             sonivo_set_param(h, SONIVO_INDEX_SIZE, LONG_MIN, 0);
             return true;  // the sanitizer build reports an overflow
         }},
        {"progress with INT64_MIN",
         [](sonivo_handle* h) {
             int64_t frame = 0, left = 0;
             double s = 0, sl = 0;
             sonivo_progress(h, INT64_MIN, 0, &frame, &left, &s, &sl);
             return true;
         }},
        {"set_frame_index with step INT64_MAX",
         [](sonivo_handle* h) {
             // Multiplying this step by any index above 1 already overflows int64_t, so the call
             // has to refuse it before doing such arithmetic.
             const int64_t entries[4] = {0, 1000, 2000, 3000};
             return sonivo_set_frame_index(h, entries, INT64_MAX, 4) == SONIVO_FAILURE &&
                    sonivo_last_error(h) == SONIVO_ERR_INDEX_ARGS;
         }},
        {"seconds_to_frames NaN and 1e300",
         [](sonivo_handle* h) {
             // The error code is read between the two conversions, while it still belongs to the
             // NaN call. NaN is refused, whereas a finite value that is too large saturates at
             // INT64_MAX.
             return sonivo_seconds_to_frames(h, std::nan("")) == SONIVO_FAILURE &&
                    sonivo_last_error(h) == SONIVO_ERR_BAD_VALUE && sonivo_seconds_to_frames(h, 1e300) == INT64_MAX;
         }},
        {"reset_equalizer(NULL)", [](sonivo_handle*) { return sonivo_reset_equalizer(nullptr) == SONIVO_FAILURE; }},
        {"push_and_pull with nothing to push or pull",
         [](sonivo_handle* h) {
             size_t done = 1;
             return sonivo_push_and_pull(h, nullptr, 0, nullptr, 0, &done) == SONIVO_MSG_NEED_MORE && done == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file and handle for each case, so an error code or parameter left by one cannot
        // decide the next.
        Opened o;
        EXPECT_TRUE(c.right(o.h.get()));
    }
}

// The seek's cost does not grow with the half-speed factor.
TEST(Misuse, HugeHalfSpeedSeeksAtOnce)
{
    Opened o;
    ASSERT_EQ(sonivo_set_param(o.h.get(), SONIVO_HALF_SPEED, LONG_MAX, 0), SONIVO_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    // The returned position is the requested frame itself, not one scaled by the speed factor.
    EXPECT_EQ(sonivo_seek_to_frame(o.h.get(), 30, SEEK_SET), 30);
    // Sample 1152 x 20 = 23040 lies well inside the 40 frames. Just the absence of a failure is
    // checked, not the exact position.
    EXPECT_GE(sonivo_seek_to_sample(o.h.get(), 1152 * 20, SEEK_SET), 0);
    // Generous: a bounded seek takes microseconds; the unbounded one minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
