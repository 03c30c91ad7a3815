// Frames passed over without decoding (double speed) must still feed the
// Layer III bit reservoir: the next decoded frame's main data starts in the
// skipped frames, and without them it would be decoded as silence.
#include <gtest/gtest.h>

#include <string>

#include "decode_helpers.h"

using namespace sonivo::test;

TEST(Layer3Skip, SkippedFramesKeepTheReservoirFilled)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared conformance vectors";
    for (long speed : {2L, 3L}) {
        SCOPED_TRACE("double speed " + std::to_string(speed));
        HandlePtr h = make_handle(0);
        sonivo_set_param(h.get(), SONIVO_VERBOSE, 2, 0);
        sonivo_set_param(h.get(), SONIVO_DOUBLE_SPEED, speed, 0);
        ASSERT_EQ(sonivo_open_path(h.get(), (dir + "/vectors/l3-he_32khz.bit").c_str()), SONIVO_SUCCESS);
        testing::internal::CaptureStderr();
        Decoded d = decode_all(h.get());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.frames(), size_t(150 / speed));
        EXPECT_EQ(count_of(err, "missing"), 0u) << err;
    }
}
