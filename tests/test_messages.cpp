// The handle's messages through the caller's callback, standard error and the
// silent flag; the reason of the last failure; the error code after calls
// that succeed.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "stream_writer.h"

using namespace sonivo::test;

namespace {

struct Said {
    int level;
    std::string unit;
    int line;
    int code;
    std::string text;
    std::string printed;
};

void collect(void* user, const sonivo_message* m)
{
    static_cast<std::vector<Said>*>(user)->push_back({m->level, m->unit, m->line, m->code, m->text, m->printed});
}

// 50 joint-stereo Layer II frames whose stereo bound (16) lies above the
// sideband limit of their allocation table (8 subbands at 32 kbit/s, 48 kHz).
Bytes bound_above_limit_stream()
{
    FrameDesc f = mpeg_frame(Version::mpeg1, 2, 1, 1, 1);
    f.mode_ext = 3;
    StreamWriter w;
    w.frame(f, 50);
    return w.data();
}

constexpr const char* truncating = "Truncating stereo boundary to sideband limit.\n";

}  // namespace

TEST(Messages, FailedOpenSaysWhyThroughTheCallbackOrStandardError)
{
    const char* path = "/nonexistent/sonivo-test.mp3";
    const std::string why = "Cannot open file /nonexistent/sonivo-test.mp3: No such file or directory\n";

    HandlePtr h = make_handle(0);
    std::vector<Said> said;
    ASSERT_EQ(sonivo_set_message_callback(h.get(), collect, &said), SONIVO_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sonivo_open_path(h.get(), path), SONIVO_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, SONIVO_LEVEL_ERROR);
    EXPECT_EQ(said[0].unit, "readers.cpp");
    EXPECT_EQ(said[0].code, SONIVO_ERR_FILE_ACCESS);
    EXPECT_EQ(said[0].text, why);
    EXPECT_EQ(said[0].printed, "[readers.cpp:" + std::to_string(said[0].line) + "] error: " + why);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_FILE_ACCESS);
    EXPECT_STREQ(sonivo_last_error_detail(h.get()), "No such file or directory");

    // Without the callback the same bytes go to standard error.
    ASSERT_EQ(sonivo_set_message_callback(h.get(), nullptr, nullptr), SONIVO_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sonivo_open_path(h.get(), path), SONIVO_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said[0].printed);

    // Silent: nothing anywhere, callback or not; the reason is still kept.
    sonivo_set_param(h.get(), SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    sonivo_set_message_callback(h.get(), collect, &said);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sonivo_open_path(h.get(), path), SONIVO_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(said.size(), 1u);
    EXPECT_STREQ(sonivo_last_error_detail(h.get()), "No such file or directory");

    // A failure without a system reason has no detail.
    EXPECT_EQ(sonivo_open_path(h.get(), nullptr), SONIVO_FAILURE);
    EXPECT_STREQ(sonivo_last_error_detail(h.get()), "");
    EXPECT_EQ(sonivo_last_error_detail(nullptr), nullptr);
    EXPECT_EQ(sonivo_set_message_callback(nullptr, collect, &said), SONIVO_FAILURE);
}

// The bound is truncated in every frame; it is said once per stream, and not
// at all on a silent handle.
TEST(Messages, FrameByFrameMessageSaidOncePerStream)
{
    TempFile file(bound_above_limit_stream());
    struct Case {
        const char* what;
        bool callback;
        bool silent;
    };
    const Case cases[] = {
        {"callback", true, false},
        {"standard error", false, false},
        {"silent with callback", true, true},
        {"silent", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlePtr h = make_handle(c.silent ? SONIVO_SILENT : 0);
        std::vector<Said> said;
        if (c.callback) sonivo_set_message_callback(h.get(), collect, &said);
        testing::internal::CaptureStderr();
        for (int stream = 0; stream < 2; ++stream) {
            ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
            const Decoded d = decode_all(h.get());
            EXPECT_EQ(d.result, SONIVO_MSG_DONE);
            EXPECT_EQ(d.frames(), 50u);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t expected = c.silent ? 0 : 2;  // once in each of the two streams
        if (c.callback) {
            EXPECT_EQ(err, "");
            ASSERT_EQ(said.size(), expected);
            for (const Said& s : said) {
                EXPECT_EQ(s.level, SONIVO_LEVEL_WARNING);
                EXPECT_EQ(s.unit, "layer2.cpp");
                EXPECT_EQ(s.text, truncating);
                EXPECT_EQ(s.printed, truncating);
            }
        } else {
            EXPECT_EQ(err, c.silent ? "" : std::string(truncating) + truncating);
        }
    }
}

// Junk between frames: the notes about it come through the callback at any
// verbosity, as printed (no prefix); more verbosity adds the other notes
// (the tag's).
TEST(Messages, NotesComeThroughTheCallback)
{
    StreamWriter w;
    w.id3v2(20).frame(mpeg_frame(Version::mpeg1, 3, 9), 3).junk(10, 0x11).frame(mpeg_frame(Version::mpeg1, 3, 9), 3);
    TempFile file(w.data());
    size_t quiet_count = 0;
    for (const long verbosity : {0L, 4L}) {
        SCOPED_TRACE(verbosity);
        HandlePtr h = make_handle(0);
        std::vector<Said> said;
        sonivo_set_message_callback(h.get(), collect, &said);
        sonivo_set_param(h.get(), SONIVO_VERBOSE, verbosity, 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(sonivo_open_path(h.get(), file.c_str()), SONIVO_SUCCESS);
        decode_all(h.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        bool skipped = false;
        for (const Said& s : said) {
            if (s.level != SONIVO_LEVEL_NOTE) continue;
            EXPECT_EQ(s.printed, s.text);
            skipped = skipped || s.text == "Note: Skipped 10 bytes in input.\n";
        }
        EXPECT_TRUE(skipped);
        if (verbosity == 0)
            quiet_count = said.size();
        else
            EXPECT_GT(said.size(), quiet_count);
    }
}

// A whole decode to the end, and a call that succeeds after a failure,
// leave no error code behind.
TEST(Messages, SucceedingCallsLeaveNoStaleErrorCode)
{
    std::vector<std::string> files;
    TempFile made(bound_above_limit_stream());
    files.push_back(made.path());
    const std::string shared = shared_dir();
    if (!shared.empty()) {
        files.push_back(shared + "/vectors/encoded/l3_vbr_v2_js.mp3");
        files.push_back(shared + "/vectors/encoded/l2_free_st_200.mp2");
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        HandlePtr h = make_handle();
        EXPECT_EQ(sonivo_open_path(h.get(), "/nonexistent/file.mp3"), SONIVO_FAILURE);
        EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_FILE_ACCESS);
        ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), SONIVO_SUCCESS);
        EXPECT_EQ(sonivo_last_error(h.get()), 0);
        const Decoded d = decode_all(h.get());
        EXPECT_EQ(d.result, SONIVO_MSG_DONE);
        EXPECT_GT(d.frames(), 0u);
        EXPECT_EQ(sonivo_last_error(h.get()), 0) << sonivo_last_error_text(h.get());
        // A failing seek stores its code; the next seek that works clears it.
        EXPECT_EQ(sonivo_seek_to_frame(h.get(), 0, 99), SONIVO_FAILURE);
        EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_WHENCE);
        EXPECT_EQ(sonivo_seek_to_frame(h.get(), 1, SEEK_SET), 1);
        EXPECT_EQ(sonivo_last_error(h.get()), 0);
    }
}
