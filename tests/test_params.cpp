// Parameter sets, handle creation, parameter keys, state queries and the
// error texts.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>

#include <cstdlib>
#include <string>

#include "decode_helpers.h"

using namespace sonivo::test;

namespace {

// Pins down the library's configuration calls at two levels. On a bare parameter set,
// sonivo_params_set and sonivo_params_get return the error code itself; on a handle, the matching
// calls return SONIVO_FAILURE and the code is fetched with sonivo_last_error. Tables of literal
// inputs and expected results drive the larger tests, and new_params gives each table row that
// sets a key its own set, so no row sees a value stored by an earlier one. Library initialisation
// is shared by the whole process, which is why creation without it needs a test of its own kind.
ParamsPtr new_params()
{
    int err = -1;
    ParamsPtr p(sonivo_params_create(&err));
    EXPECT_EQ(err, 0);
    return p;
}

}  // namespace

// gtest runs all tests in one process and any of them may initialise the
// library, so a handle made before any init call is checked in a fresh
// process: the threadsafe death-test style re-executes this binary with only
// this test. The handle must decode the sample like any other.
TEST(LibraryInitDeathTest, CreateWithoutInitInitialisesTheLibrary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, where a failed EXPECT would not reach the parent's
    // results. The outcome is therefore gathered in `ok` and `total` and handed back as the exit
    // status: 0 only if no step failed and some audio bytes came out.
    EXPECT_EXIT(
        {
            int err = -1;
            sonivo_handle* h = sonivo_create(nullptr, &err);
            bool ok = h != nullptr && err == SONIVO_SUCCESS &&
                      sonivo_open_path(h, SONIVO_SOURCE_DIR "/samples/tone.mp3") == 0;
            size_t total = 0;
            for (int r = 0; ok && r != SONIVO_MSG_DONE;) {
                // Reset on each pass, so a call that returns without writing its outputs adds 0
                // bytes rather than the previous frame's count.
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                int64_t frame = 0;
                r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
                total += bytes;
                // A format message is normal progress here. Any other code, a request for more
                // input included, clears `ok` and so ends the loop; without that, a decoder that
                // keeps failing would spin forever.
                ok = r == SONIVO_SUCCESS || r == SONIVO_MSG_NEW_FORMAT || r == SONIVO_MSG_DONE;
            }
            sonivo_destroy(h);
            std::_Exit(ok && total > 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Library, InitIsRepeatableAndCreateThenWorks)
{
    EXPECT_EQ(sonivo_library_init(), 0);
    EXPECT_EQ(sonivo_library_init(), 0);
    int err = -1;
    HandlePtr h(sonivo_create(nullptr, &err));
    ASSERT_TRUE(h);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sonivo_last_error(h.get()), 0);
    EXPECT_EQ(sonivo_safe_buffer_size(), 73728u);
}

TEST(Library, UnknownDecoderNameGivesNoHandleAndCode9)
{
    sonivo_library_init();
    int err = -1;
    HandlePtr h(sonivo_create("no-such-decoder", &err));
    // With no handle there is nothing to pass to sonivo_last_error, so `err` is the one place
    // where the reason can be reported.
    EXPECT_FALSE(h);
    EXPECT_EQ(err, SONIVO_ERR_DECODER);
}

TEST(ErrorText, FixedTextsAndUnknownCodes)
{
    const std::string unknown = "I have no idea - an unknown error code!";
    // The rows sit on the edges of the known codes: -13 and -9 enclose the three messages -12 to
    // -10, -2 lies just below the generic -1, and 44 follows 43. The texts are not uniform: 33 and
    // 43 carry no "(code n)" suffix, unlike the rows from 0 to 32.
    const struct {
        int code;
        // A std::string rather than a char pointer, so that EXPECT_EQ compares the characters and
        // not two addresses.
        std::string text;
    } cases[] = {
        {-13, unknown},
        {-12, "Message: I am done with this track."},
        {-11, "Message: Prepare for a changed audio format (query the new one)!"},
        {-10, "Message: Feed me more input data!"},
        {-9, unknown},
        {-5, unknown},
        {-2, unknown},
        {-1, "A generic sonivo error."},
        {0, "No error... (code 0)"},
        {1, "Unable to set up output format! (code 1)"},
        {8, "You didn't initialize the library! (code 8)"},
        {14, "Not enough buffer space. (code 14)"},
        {27, "Lost track in the bytestream and did not attempt resync. (code 27)"},
        {28, "Failed to find valid MPEG data within limit on resync. (code 28)"},
        {32, "File position is screwed up, please do an absolute seek (code 32)"},
        {33, "Inappropriate NULL-pointer provided."},
        {43, "Overflow in integer conversion."},
        {44, unknown},
        {100000, unknown},
    };
    for (const auto& c : cases) {
        // Has to stop the test, since the comparison below would read through a null pointer.
        ASSERT_NE(sonivo_error_text(c.code), nullptr) << c.code;
        EXPECT_EQ(sonivo_error_text(c.code), c.text) << c.code;
    }
}

TEST(ParamsSet, DefaultsOfANewSet)
{
    ParamsPtr p = new_params();
    ASSERT_TRUE(p);
    const struct {
        int key;
        long value;
    } defaults[] = {
        {SONIVO_VERBOSE, 0},         {SONIVO_FLAGS, 0x8040},    {SONIVO_ADD_FLAGS, 0x8040},
        {SONIVO_FORCE_RATE, 0},      {SONIVO_DOWN_SAMPLE, 0},   {SONIVO_RVA, 0},
        {SONIVO_HALF_SPEED, 0},      {SONIVO_DOUBLE_SPEED, 0},  {SONIVO_ICY_INTERVAL, 0},
        {SONIVO_RESYNC_LIMIT, 1024}, {SONIVO_INDEX_SIZE, 1000}, {SONIVO_PREFRAMES, 4},
        {SONIVO_FEEDPOOL, 5},        {SONIVO_FEEDBUFFER, 4096},
    };
    for (const auto& d : defaults) {
        // A value that is no key's default, so a get that returns 0 without writing its output is
        // noticed.
        long v = -12345;
        EXPECT_EQ(sonivo_params_get(p.get(), d.key, &v, nullptr), 0) << "key " << d.key;
        EXPECT_EQ(v, d.value) << "key " << d.key;
    }
    long iv = 0;
    double rv = 0;
    // This key fills both outputs from one setting: the real scale 1.0 and the same scale in units
    // of 1/32768, hence 32768.
    EXPECT_EQ(sonivo_params_get(p.get(), SONIVO_OUTSCALE, &iv, &rv), 0);
    EXPECT_EQ(rv, 1.0);
    EXPECT_EQ(iv, 32768);

    // Every standard rate and listed encoding allowed in both channel counts,
    // 64-bit float in none.
    const long* rates = nullptr;
    size_t nrates = 0;
    const int* encodings = nullptr;
    size_t nenc = 0;
    sonivo_standard_rates(&rates, &nrates);
    sonivo_encoding_list(&encodings, &nenc);
    // The check answers 3 when both channel counts are allowed and 0 when neither is.
    for (size_t r = 0; r < nrates; ++r) {
        for (size_t e = 0; e < nenc; ++e)
            EXPECT_EQ(sonivo_params_format_check(p.get(), rates[r], encodings[e]), 3)
                << rates[r] << " 0x" << std::hex << encodings[e];
        EXPECT_EQ(sonivo_params_format_check(p.get(), rates[r], SONIVO_ENC_FLOAT_64), 0);
    }
}

// One key set on a fresh set: the code returned, and the value read back
// through `read_key` (the default stays when the set call fails).
TEST(ParamsSet, KeyRangesAndStoredValues)
{
    // Values out of range meet one of three treatments, depending on the key. rva -1 is refused
    // and the default stays, half_speed -3 is accepted but reads back as 0, and resync_limit -1 is
    // accepted and kept, because a negative limit has a meaning of its own: no limit.
    const struct {
        const char* what;
        int key;
        long value;
        int code;
        long read_back;
    } cases[] = {
        {"force_rate at the top", SONIVO_FORCE_RATE, 96000, 0, 96000},
        {"force_rate above the top", SONIVO_FORCE_RATE, 96001, SONIVO_ERR_RATE, 0},
        {"force_rate negative refused", SONIVO_FORCE_RATE, -5, SONIVO_ERR_RATE, 0},
        {"down_sample 2", SONIVO_DOWN_SAMPLE, 2, 0, 2},
        {"down_sample 3 (N-to-M goes through force_rate)", SONIVO_DOWN_SAMPLE, 3, SONIVO_ERR_RATE, 0},
        {"down_sample -1", SONIVO_DOWN_SAMPLE, -1, SONIVO_ERR_RATE, 0},
        {"rva 2", SONIVO_RVA, 2, 0, 2},
        {"rva 3", SONIVO_RVA, 3, SONIVO_ERR_RVA_MODE, 0},
        {"rva -1", SONIVO_RVA, -1, SONIVO_ERR_RVA_MODE, 0},
        {"half_speed negative stores 0", SONIVO_HALF_SPEED, -3, 0, 0},
        {"double_speed", SONIVO_DOUBLE_SPEED, 2, 0, 2},
        {"icy_interval negative stores 0", SONIVO_ICY_INTERVAL, -1, 0, 0},
        {"resync_limit negative kept", SONIVO_RESYNC_LIMIT, -1, 0, -1},
        {"index_size negative kept", SONIVO_INDEX_SIZE, -10, 0, -10},
        {"preframes 0", SONIVO_PREFRAMES, 0, 0, 0},
        {"preframes negative", SONIVO_PREFRAMES, -1, SONIVO_ERR_BAD_VALUE, 4},
        {"feed_pool 0", SONIVO_FEEDPOOL, 0, 0, 0},
        {"feed_pool negative", SONIVO_FEEDPOOL, -1, SONIVO_ERR_BAD_VALUE, 5},
        {"feed_block 0", SONIVO_FEEDBUFFER, 0, SONIVO_ERR_BAD_VALUE, 4096},
        {"feed_block 1", SONIVO_FEEDBUFFER, 1, 0, 1},
        {"verbosity", SONIVO_VERBOSE, 3, 0, 3},
    };
    for (const auto& c : cases) {
        ParamsPtr p = new_params();
        EXPECT_EQ(sonivo_params_set(p.get(), c.key, c.value, 0.0), c.code) << c.what;
        long v = -12345;
        EXPECT_EQ(sonivo_params_get(p.get(), c.key, &v, nullptr), 0) << c.what;
        EXPECT_EQ(v, c.read_back) << c.what;
    }
}

TEST(ParamsSet, FlagKeysReplaceAddAndRemove)
{
    // One set is carried through all the steps, so each expected value builds on the calls before
    // it and their order matters.
    ParamsPtr p = new_params();
    long v = 0;
    // Replaces the whole word: the default 0x8040 must be gone afterwards, not merged with the new
    // flag.
    EXPECT_EQ(sonivo_params_set(p.get(), SONIVO_FLAGS, SONIVO_SILENT, 0), 0);
    sonivo_params_get(p.get(), SONIVO_FLAGS, &v, nullptr);
    EXPECT_EQ(v, SONIVO_SILENT);
    EXPECT_EQ(sonivo_params_set(p.get(), SONIVO_ADD_FLAGS, SONIVO_STRICT_SYNC | SONIVO_ONLY_8BIT, 0), 0);
    // Reading through the add key gives the complete flag word, not just the flags added last.
    sonivo_params_get(p.get(), SONIVO_ADD_FLAGS, &v, nullptr);
    EXPECT_EQ(v, SONIVO_SILENT | SONIVO_STRICT_SYNC | SONIVO_ONLY_8BIT);
    // SONIVO_TRIM_GAPS was not set by the calls above. Removing it must change nothing, whereas an
    // implementation that toggled bits would switch it on.
    EXPECT_EQ(sonivo_params_set(p.get(), SONIVO_REMOVE_FLAGS, SONIVO_SILENT | SONIVO_TRIM_GAPS, 0), 0);
    sonivo_params_get(p.get(), SONIVO_FLAGS, &v, nullptr);
    EXPECT_EQ(v, SONIVO_STRICT_SYNC | SONIVO_ONLY_8BIT);
}

TEST(ParamsSet, OutputScaleFromIntegerOrReal)
{
    // An integer input is divided by 32768, so 16384 gives 0.5 and 1 gives 3.0517578125e-05. The
    // real input counts only when the integer is 0, and it is read back multiplied: 0.25 * 32768 =
    // 8192.
    const struct {
        long int_in;
        double real_in;
        double scale;
        long int_out;
    } cases[] = {
        {16384, 0.0, 0.5, 16384},      {16384, 0.25, 0.5, 16384},  // a non-zero integer wins
        {1, 0.0, 3.0517578125e-05, 1}, {0, 0.25, 0.25, 8192},
        {0, 1.7, 1.7, 55705},  // 1.7 * 32768 = 55705.6, truncated
    };
    for (const auto& c : cases) {
        ParamsPtr p = new_params();
        EXPECT_EQ(sonivo_params_set(p.get(), SONIVO_OUTSCALE, c.int_in, c.real_in), 0);
        long iv = -1;
        double rv = -1;
        EXPECT_EQ(sonivo_params_get(p.get(), SONIVO_OUTSCALE, &iv, &rv), 0);
        EXPECT_DOUBLE_EQ(rv, c.scale) << c.int_in << " " << c.real_in;
        EXPECT_EQ(iv, c.int_out) << c.int_in << " " << c.real_in;
    }
}

TEST(ParamsSet, UnknownAndWriteOnlyKeys)
{
    ParamsPtr p = new_params();
    for (int key : {8, 9, 19, -1, 1000}) EXPECT_EQ(sonivo_params_set(p.get(), key, 1, 0), SONIVO_ERR_PARAM_KEY) << key;
    // The timeout and the remove-flags key can be set but not read.
    EXPECT_EQ(sonivo_params_set(p.get(), SONIVO_TIMEOUT, 5, 0), 0);
    // The int casts give the braced list a single element type; a mix of enumerators and plain
    // integers would not deduce.
    for (int key : {8, 9, int(SONIVO_TIMEOUT), int(SONIVO_REMOVE_FLAGS), 19}) {
        long v = -7;
        EXPECT_EQ(sonivo_params_get(p.get(), key, &v, nullptr), SONIVO_ERR_PARAM_KEY) << key;
    }
    // Absent outputs are skipped.
    EXPECT_EQ(sonivo_params_get(p.get(), SONIVO_OUTSCALE, nullptr, nullptr), 0);
    EXPECT_EQ(sonivo_params_get(p.get(), SONIVO_FLAGS, nullptr, nullptr), 0);
}

TEST(ParamsSet, MissingSetGivesCode25)
{
    long v = 0;
    EXPECT_EQ(sonivo_params_set(nullptr, SONIVO_VERBOSE, 1, 0), SONIVO_ERR_PARAMS);
    EXPECT_EQ(sonivo_params_get(nullptr, SONIVO_VERBOSE, &v, nullptr), SONIVO_ERR_PARAMS);
    // Destroying a null set must simply return; the test would show a failure here only by
    // crashing.
    sonivo_params_destroy(nullptr);
}

TEST(HandleParams, FailuresStoreTheCodeAndSuccessKeepsIt)
{
    HandlePtr h = make_handle();
    ASSERT_TRUE(h);
    EXPECT_EQ(sonivo_set_param(h.get(), SONIVO_RVA, 3, 0), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_RVA_MODE);
    EXPECT_STREQ(sonivo_last_error_text(h.get()), "Invalid RVA mode. (code 12)");
    // A successful call does not clear the stored code.
    EXPECT_EQ(sonivo_set_param(h.get(), SONIVO_RVA, 1, 0), 0);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_RVA_MODE);

    long v = 0;
    // A later failure overwrites the stored code, so the RVA error gives way to the key error.
    EXPECT_EQ(sonivo_get_param(h.get(), SONIVO_TIMEOUT, &v, nullptr), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_PARAM_KEY);
    EXPECT_EQ(sonivo_get_param(h.get(), SONIVO_RVA, &v, nullptr), 0);
    EXPECT_EQ(v, 1);

    EXPECT_EQ(sonivo_set_param(nullptr, SONIVO_RVA, 1, 0), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_get_param(nullptr, SONIVO_RVA, &v, nullptr), SONIVO_FAILURE);
    // A null handle has nowhere to store a code, so the query itself answers with the
    // invalid-handle error.
    EXPECT_EQ(sonivo_last_error(nullptr), SONIVO_ERR_HANDLE);
    EXPECT_STREQ(sonivo_last_error_text(nullptr), "Invalid sonivo handle. (code 10)");
}

TEST(HandleParams, HandleCopiesTheSetAtCreation)
{
    sonivo_library_init();
    ParamsPtr p = new_params();
    sonivo_params_set(p.get(), SONIVO_PREFRAMES, 7, 0);
    int err = -1;
    HandlePtr h(sonivo_create_with_params(p.get(), nullptr, &err));
    ASSERT_TRUE(h);
    EXPECT_EQ(err, 0);
    // Changes made after creation are tried in both directions, with a different key for each. The
    // handle must still read 7 for the first, and the set must still read its default 1024 for the
    // second.
    sonivo_params_set(p.get(), SONIVO_PREFRAMES, 9, 0);
    sonivo_set_param(h.get(), SONIVO_RESYNC_LIMIT, 5, 0);

    long v = 0;
    sonivo_get_param(h.get(), SONIVO_PREFRAMES, &v, nullptr);
    EXPECT_EQ(v, 7);
    sonivo_params_get(p.get(), SONIVO_RESYNC_LIMIT, &v, nullptr);
    EXPECT_EQ(v, 1024);
}

TEST(HandleState, QueryStateKeys)
{
    HandlePtr h = make_handle();
    long v = -1;
    // Starts away from 0 so that the 0.0 expected below proves the real output was written.
    double r = -1;
    EXPECT_EQ(sonivo_query_state(h.get(), SONIVO_STATE_ACCURATE, &v, &r), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(sonivo_query_state(h.get(), SONIVO_STATE_FRANKENSTEIN, &v, &r), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(sonivo_query_state(h.get(), SONIVO_STATE_FEED_FILL, &v, &r), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(sonivo_query_state(h.get(), 5, &v, &r), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_STATE_KEY);
}

TEST(HandleState, FeedFillCountsUnreadBytes)
{
    HandlePtr h = make_handle();
    // The feeder has to be open before input is pushed, so a failure here ends the test.
    ASSERT_EQ(sonivo_open_feeder(h.get()), 0);
    const unsigned char junk[100] = {};
    // No decode call follows, so nothing is consumed and the fill must equal all 100 bytes pushed.
    ASSERT_EQ(sonivo_push_input(h.get(), junk, sizeof junk), 0);
    long v = -1;
    double r = -1;
    EXPECT_EQ(sonivo_query_state(h.get(), SONIVO_STATE_FEED_FILL, &v, &r), 0);
    EXPECT_EQ(v, 100);
}
