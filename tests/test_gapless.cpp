// Info frames and gapless trimming: what the Xing/Info header and its LAME
// extension set, how many samples the caller receives with and without
// trimming, the notes and warnings, streams that disagree with their info
// frame, and streams made by a real encoder checked against the signal
// length it encoded and against independent reference decodes.
#include <gtest/gtest.h>
#include <sonivo/sonivo.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "gapless.h"
#include "handle.h"
#include "stream_writer.h"

using namespace sonivo::test;
namespace fs = std::filesystem;

namespace {

// 48000 Hz, 128 kbit/s: 384-byte frames of 1152 samples.
const FrameDesc frame48 = mpeg_frame(Version::mpeg1, 3, 9, 1);
// Bytes per sample of 16-bit stereo output, 2 channels x 2 bytes. Dividing a byte count by it
// gives samples per channel, the unit of the delays, paddings and totals below.
constexpr size_t stereo_s16 = 4;

// Builds an "Info" header for a stream with the given frame count, delay and padding, the last two
// in samples. The encoder string is one that gets no ReplayGain preamp, so tests of that rule
// overwrite it.
InfoDesc lame_info(uint32_t frames, int delay, int padding)
{
    InfoDesc info;
    info.xing = false;
    info.frames = frames;
    info.encoder = "LAME3.99r";
    info.delay = delay;
    info.padding = padding;
    return info;
}

// The info frame comes first and carries no audio, so the stream holds frames + 1 frames: 100
// audio frames make 101 x 384 = 38784 bytes but decode to 100 x 1152 samples. The count inside
// info is independent of frames, which lets tests make the two disagree.
Bytes tagged_stream(const InfoDesc& info, int frames)
{
    StreamWriter w;
    w.info_frame(frame48, info).frame(frame48, frames);
    return w.data();
}

// Trimming is on by default, so a test turns it off by passing SONIVO_TRIM_GAPS in remove_flags.
// Both flag changes are made before the open. The open is checked with EXPECT because the fatal
// ASSERT macros cannot be used in a function that returns a value.
HandlePtr open_bytes(const TempFile& file, long add_flags, long remove_flags = 0)
{
    HandlePtr h = make_handle(add_flags);
    if (remove_flags) sonivo_set_param(h.get(), SONIVO_REMOVE_FLAGS, remove_flags, 0);
    EXPECT_EQ(sonivo_open_path(h.get(), file.c_str()), 0);
    return h;
}

// ---------------------------------------------------------------------------
// Lengths with and without trimming.

TEST(GaplessLengths, DeliveredAndReportedSamples)
{
    // 115200 - 576 - 1728 = 112896 samples. The cut runs from 576 + 529 = 1105 to 115200 - 1728 +
    // 529 = 114001: the 529 samples of decoder delay shift both ends, so they drop out of the
    // length.
    constexpr int64_t trimmed = 100 * 1152 - 576 - 1728;
    struct Case {
        const char* what;
        uint32_t info_frames;
        long add_flags, remove_flags;
        int64_t delivered;
        int64_t total;  // -1: an estimate from the input length, not checked
    };
    // The last two rows sit on either side of a limit: 932067 x 1152 = 1073741184 is just below
    // 2^30, and one more frame goes past it. With the accepted count the announced end lies far
    // beyond the 100 real frames, so the end cut is never reached and only 1105 samples go.
    const Case cases[] = {
        {"trimmed", 100, 0, 0, trimmed, trimmed},
        {"trimming off", 100, 0, SONIVO_TRIM_GAPS, 115200, 115200},
        {"lengths ignored: no trimming", 100, SONIVO_IGNORE_STREAMLENGTH, 0, 115200, -1},
        {"frame count too large: absent", 932068, 0, 0, 115200, -1},
        {"largest frame count: only the begin is cut", 932067, 0, 0, 115200 - 1105, 932067LL * 1152 - 576 - 1728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(tagged_stream(lame_info(c.info_frames, 576, 1728), 100));
        HandlePtr h = open_bytes(file, SONIVO_SILENT | c.add_flags, c.remove_flags);
        // Asked before decode_all, so the total has to come from the info frame and not from
        // samples already counted.
        if (c.total >= 0) {
            EXPECT_EQ(sonivo_total_samples(h.get()), c.total);
        }
        const Decoded d = decode_all(h.get());
        EXPECT_EQ(d.result, SONIVO_MSG_DONE);
        EXPECT_EQ(int64_t(d.pcm.size() / stereo_s16), c.delivered);
        ASSERT_FALSE(d.frame_numbers.empty());
        EXPECT_EQ(d.frame_numbers.front(), 0) << "the info frame must not count";
    }
}

// ---------------------------------------------------------------------------
// Fields of the info header and its encoder extension.

uint16_t gain_field(unsigned name, unsigned originator, bool negative, unsigned tenths)
{
    // Packs a gain into 16 bits: name in bits 13-15, originator in 10-12, sign in 9, tenths of a
    // dB in 0-8. For example name 1, originator 3, +3.1 dB gives 8192 + 3072 + 31 = 0x2C1F.
    // Nothing is masked, so tenths must stay below 512 or it runs into the sign bit.
    return uint16_t(name << 13 | originator << 10 | (negative ? 1u << 9 : 0u) | tenths);
}

// Each row writes one header and checks what a single step leaves in the handle. The method
// decides the bitrate kind when there is an extension, and the Xing or Info tag decides it only
// without one. Old LAME versions add 6 dB to a gain set by the encoder (3.1 becomes 9.1), while
// the artist's -5.5 stays as it is.
TEST(InfoFrame, FieldsOfTheHeaderAndExtension)
{
    struct Case {
        const char* what;
        bool xing;
        std::string encoder;  // empty: no extension
        int method;
        uint16_t radio, album;
        int vbr_kind, abr_rate;
        int radio_level, album_level;  // a field left unset gives no value (-1)
        float radio_db, album_db;
    };
    const uint16_t radio31 = gain_field(1, 3, false, 31);  // +3.1 dB, set by the encoder
    const uint16_t album55 = gain_field(2, 1, true, 55);   // -5.5 dB, set by an artist
    const Case cases[] = {
        {"Xing alone: variable", true, "", 0, 0, 0, 1, 0, -1, -1, 0, 0},
        {"Info alone: constant", false, "", 0, 0, 0, 0, 0, -1, -1, 0, 0},
        {"Xing, method 1: constant", true, "LAME3.99r", 1, 0, 0, 0, 0, -1, -1, 0, 0},
        {"Info, method 8: constant", false, "LAME3.99r", 8, 0, 0, 0, 0, -1, -1, 0, 0},
        {"method 2: average", true, "LAME3.99r", 2, 0, 0, 2, 160, -1, -1, 0, 0},
        {"method 9: average", false, "LAME3.99r", 9, 0, 0, 2, 160, -1, -1, 0, 0},
        {"Info, method 4: variable", false, "LAME3.99r", 4, 0, 0, 1, 0, -1, -1, 0, 0},
        {"old LAME: preamp on encoder gains", true, "LAME3.94", 3, radio31, album55, 1, 0, 0, 0, 9.1f, -5.5f},
        {"LAME 2: old", true, "LAME2.90", 3, radio31, 0, 1, 0, 0, -1, 9.1f, 0},
        {"current LAME", true, "LAME3.99r", 3, radio31, album55, 1, 0, 0, 0, 3.1f, -5.5f},
        {"unreadable version", true, "LAMEx.yz", 3, radio31, 0, 1, 0, 0, -1, 3.1f, 0},
        {"another encoder", true, "Lavc58.1", 3, radio31, 0, 1, 0, 0, -1, 3.1f, 0},
        {"unset and unnamed gains ignored", true, "LAME3.99r", 3, gain_field(1, 0, false, 31),
         gain_field(3, 1, false, 40), 1, 0, -1, -1, 0, 0},
        {"names, not positions, choose the slot", true, "LAME3.99r", 3, album55, radio31, 1, 0, 0, 0, 3.1f, -5.5f},
        {"out of range: ignored", true, "LAME3.99r", 3, gain_field(1, 3, false, 400), album55, 1, 0, -1, 0, 0, -5.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InfoDesc info;
        info.xing = c.xing;
        info.frames = 10;
        info.encoder = c.encoder;
        info.vbr_method = c.method;
        info.radio_gain = c.radio;
        info.album_gain = c.album;
        // Written in all rows but reported only for methods 2 and 9; the other rows expect 0, so
        // the field must not leak into constant or variable streams.
        info.abr_rate = 160;
        TempFile file(tagged_stream(info, 10));
        HandlePtr h = open_bytes(file, SONIVO_SILENT);
        // One step is enough: it reads the info frame and stops at the new format, before any
        // audio is asked for. The header fields can then be checked in the handle.
        ASSERT_EQ(sonivo_step_frame(h.get()), SONIVO_MSG_NEW_FORMAT);
        sonivo_frame_info fi{};
        ASSERT_EQ(sonivo_frame_details(h.get(), &fi), 0);
        EXPECT_EQ(fi.vbr_kind, c.vbr_kind);
        EXPECT_EQ(fi.abr_rate, c.abr_rate);
        EXPECT_EQ(h->rva.level[0], c.radio_level);
        EXPECT_EQ(h->rva.level[1], c.album_level);
        // A tolerance is needed because the gain is computed in floating point from tenths and,
        // for old LAME, a preamp. Where the level is -1 the gain must have stayed 0.
        EXPECT_NEAR(h->rva.gain[0], c.radio_db, 1e-5);
        EXPECT_NEAR(h->rva.gain[1], c.album_db, 1e-5);
        EXPECT_EQ(h->track_frames, 10);
    }
}

// The byte count fills in an unknown input length; the table of contents is kept.
TEST(InfoFrame, ByteCountAndTableOfContents)
{
    InfoDesc info = lame_info(10, 576, 0);
    // Deliberately far from the real size of 11 x 384 = 4224 bytes, so the checks can tell which
    // of the two lengths was used.
    info.bytes = 123456;
    std::array<uint8_t, 100> toc{};
    for (int i = 0; i < 100; ++i) toc[size_t(i)] = uint8_t(i * 2);
    info.toc = toc;
    const Bytes data = tagged_stream(info, 10);

    // A feeder has no file to take a length from, so input_length can only come from the header's
    // byte count.
    HandlePtr feed = make_handle();
    ASSERT_EQ(sonivo_open_feeder(feed.get()), 0);
    ASSERT_EQ(sonivo_push_input(feed.get(), data.data(), data.size()), 0);
    sonivo_step_frame(feed.get());
    EXPECT_EQ(feed->rd.input_length, 123456);
    ASSERT_NE(feed->info_extras.xing_toc, nullptr);
    EXPECT_EQ(std::memcmp(feed->info_extras.xing_toc, toc.data(), 100), 0);

    // A file's own length wins over the count.
    TempFile file(data);
    HandlePtr h = open_bytes(file, SONIVO_SILENT);
    sonivo_step_frame(h.get());
    EXPECT_EQ(h->rd.input_length, int64_t(data.size()));
}

// Notes at verbosity 3 and the size warning, as printed.
TEST(InfoFrame, NotesAndWarnings)
{
    struct Case {
        const char* what;
        InfoDesc info;
        long flags;
        std::vector<std::string> lines;
    };
    // Combines an old version with an encoder-set gain of 3.1 dB, so the preamp note appears and
    // the radio gain is printed as 9.1dB. The album gain is unset and prints as 0.0dB.
    InfoDesc old_lame = lame_info(100, 576, 1728);
    old_lame.encoder = "LAME3.94";
    old_lame.radio_gain = gain_field(1, 3, false, 31);
    InfoDesc wrong_size = lame_info(100, 576, 1728);
    // The percentage is taken from the real size: 784 / 38784 = 2.021452 %, which is above the 1 %
    // that triggers the warning.
    wrong_size.bytes = 38000;  // the file holds 101 x 384 = 38784 bytes: 2.02 % off
    const Case cases[] = {
        {"old LAME",
         old_lame,
         0,
         {"Note: Xing/Lame/Info header detected\n", "Note: Xing: 100 frames\n", "Note: Info: Encoder: LAME3.94\n",
          "Note: Info: Old LAME detected, using ReplayGain preamp of 6.000000 dB.\n",
          "Note: Info: Radio Gain = 9.1dB\n", "Note: Info: Audiophile Gain = 0.0dB\n",
          "Note: Encoder delay = 576; padding = 1728\n"}},
        {"byte count off",
         wrong_size,
         0,
         {"Note: Xing stream size 38000 differs by 2.021452% from determined/given file size!\n",
          "Warning: Xing stream size off by more than 1%, fuzzy seeking may be even more fuzzy than by design!\n",
          "Note: Xing: 38000 bytes\n"}},
        {"lengths ignored",
         wrong_size,
         SONIVO_IGNORE_STREAMLENGTH,
         {"Note: Ignoring Xing frames because of SONIVO_IGNORE_STREAMLENGTH\n",
          "Note: Ignoring Xing bytes because of SONIVO_IGNORE_STREAMLENGTH\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(tagged_stream(c.info, 100));
        HandlePtr h = open_bytes(file, c.flags);
        // Must come before the first step, since that step reads the info frame and prints the
        // notes. Capture starts just before it for the same reason.
        sonivo_set_param(h.get(), SONIVO_VERBOSE, 3, 0);
        testing::internal::CaptureStderr();
        sonivo_step_frame(h.get());
        const std::string err = testing::internal::GetCapturedStderr();
        // Each line is searched for on its own, so other output and a different order do not fail
        // the test. A failure prints the missing line and all that was captured.
        for (const std::string& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << line << "in:\n" << err;
    }
}

// ---------------------------------------------------------------------------
// Streams that disagree with their info frame.

TEST(Frankenstein, MoreFramesThanAnnouncedAreOutputWhole)
{
    // Announces 50 frames but holds 100. The announced end is 50 x 1152 - 1728 + 529 = 56401, and
    // the audio after frame 49 must not be cut. The handle is opened without SONIVO_SILENT because
    // the warning is checked.
    TempFile file(tagged_stream(lame_info(50, 576, 1728), 100));
    HandlePtr h = open_bytes(file, 0);
    testing::internal::CaptureStderr();
    const Decoded d = decode_all(h.get());
    const std::string err = testing::internal::GetCapturedStderr();
    // Frames 0..49 trimmed as announced (56401 - 1105 samples), frames 50..99 whole.
    EXPECT_EQ(int64_t(d.pcm.size() / stereo_s16), 56401 - 1105 + 50 * 1152);
    long state = 0;
    ASSERT_EQ(sonivo_query_state(h.get(), SONIVO_STATE_FRANKENSTEIN, &state, nullptr), 0);
    EXPECT_EQ(state, 2);
    EXPECT_NE(err.find("Warning: Encountered more data after announced end of track (frame 50/50). Frankenstein!"),
              std::string::npos)
        << err;
}

TEST(Frankenstein, FewerFramesThanAnnouncedSwitchTrimmingOff)
{
    // Announces 150 frames but holds 100, so the announced end of 150 x 1152 - 1728 + 529 = 171601
    // is past the real 115200 samples. The full scan finds this out before any output, so the
    // begin is not cut either and the later decode delivers all 115200.
    TempFile file(tagged_stream(lame_info(150, 576, 1728), 100));
    HandlePtr h = open_bytes(file, 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(sonivo_full_scan(h.get()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_diagnostic(err, "frame", "error",
                               "End sample count smaller than gapless end! (115200 < 171601). Disabling gapless "
                               "mode from now on."))
        << err;
    EXPECT_NE(err.find("\nWarning: Real sample count differs from given gapless sample count. Frankenstein stream?\n"),
              std::string::npos);
    EXPECT_EQ(sonivo_total_samples(h.get()), 115200);
    const Decoded d = decode_all(h.get());
    EXPECT_EQ(d.pcm.size() / stereo_s16, 115200u);
}

// ---------------------------------------------------------------------------
// Streams made by a real encoder: trimming gives back exactly the encoded signal.

class TempDir {
public:
    // mkdtemp replaces the X characters in the string's own storage, so pattern holds the real
    // name afterwards. On failure path_ stays empty, which the test must check before using the
    // folder.
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sonivo-gapless-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor, and
        // the empty check skips the removal when no folder was made.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Decodes a whole file and returns its bytes. With keep set, the handle is released to the caller,
// who then owns it and can still query totals and offsets after the decode; otherwise it is freed
// on return.
std::vector<uint8_t> decode_pcm(const std::string& path, long remove_flags, sonivo_handle** keep = nullptr)
{
    HandlePtr h = make_handle();
    if (remove_flags) sonivo_set_param(h.get(), SONIVO_REMOVE_FLAGS, remove_flags, 0);
    EXPECT_EQ(sonivo_open_path(h.get(), path.c_str()), 0);
    Decoded d = decode_all(h.get());
    EXPECT_EQ(d.result, SONIVO_MSG_DONE);
    if (keep) *keep = h.release();
    return d.pcm;
}

TEST(EncodedStreams, TrimmedOutputIsTheEncodedSignal)
{
#ifndef SONIVO_MAKE_ENCODED
    GTEST_SKIP() << "the encoder library was not found at configure time: no encoder-made streams";
#else
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char* name;
        int rate, channels;
        double seconds;
        const char* mode;
        int vbr_kind, abr_rate;
    };
    const Case cases[] = {
        {"cbr", 44100, 2, 2.0, "--cbr 128", 0, 0},   {"vbr", 44100, 2, 2.0, "--vbr 4", 1, 0},
        {"abr", 44100, 2, 2.0, "--abr 160", 2, 160}, {"mpeg2_mono", 22050, 1, 1.5, "--cbr 64", 0, 0},
        {"mpeg25", 11025, 2, 1.0, "--cbr 32", 0, 0}, {"vbr_48k_mono", 48000, 1, 1.0, "--vbr 2", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path() + "/" + c.name + ".mp3";
        const std::string cmd = std::string(SONIVO_MAKE_ENCODED) + " " + out + " --rate " + std::to_string(c.rate) +
                                " --channels " + std::to_string(c.channels) + " --seconds " +
                                std::to_string(c.seconds) + " " + c.mode;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Samples per channel, for example 22050 x 1.5 = 33075. Rounding guards against a product
        // that lands just below a whole number.
        const int64_t signal = int64_t(std::lround(c.rate * c.seconds));
        const size_t unit = size_t(c.channels) * 2;

        sonivo_handle* raw = nullptr;
        const std::vector<uint8_t> trimmed = decode_pcm(out, 0, &raw);
        // Takes ownership at once, before any check that could leave the test early and leak the
        // handle.
        HandlePtr h(raw);
        EXPECT_EQ(int64_t(trimmed.size() / unit), signal);
        EXPECT_EQ(sonivo_total_samples(h.get()), signal);
        sonivo_frame_info fi{};
        sonivo_frame_details(h.get(), &fi);
        EXPECT_EQ(fi.vbr_kind, c.vbr_kind);
        EXPECT_EQ(fi.abr_rate, c.abr_rate);

        // The cut output is the middle of the whole decode: begin = delay + 529.
        const std::vector<uint8_t> whole = decode_pcm(out, SONIVO_TRIM_GAPS);
        const size_t begin = size_t(h->gapless.begin) * unit;
        // Has to be fatal: the comparison below reads trimmed.size() bytes of whole from begin on
        // and would run past its end if whole were shorter.
        ASSERT_GE(whole.size(), begin + trimmed.size());
        EXPECT_TRUE(std::equal(trimmed.begin(), trimmed.end(), whole.begin() + ptrdiff_t(begin)));
    }
#endif
}

// Independent reference decodes of encoder-made streams, trimmed the same way.
TEST(EncodedStreams, MatchTheTrimmedReferenceDecodes)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/vectors/encoded")) {
        const fs::path p = entry.path();
        if (p.extension() != ".mp3") continue;
        SCOPED_TRACE(p.filename().string());
        // Each .mp3 is paired with a .f32 file of the same stem, holding the expected samples as
        // raw 32-bit floats. The decoder is therefore limited to float output before the open, so
        // that the bytes can be compared value by value.
        const std::vector<uint8_t> ref_bytes = read_file(fs::path(p).replace_extension(".f32").string());
        HandlePtr h = make_handle();
        allow_only_encoding(h.get(), SONIVO_ENC_FLOAT_32);
        ASSERT_EQ(sonivo_open_path(h.get(), p.c_str()), 0);
        const Decoded d = decode_all(h.get());
        // Checks the trimmed length and also protects the loop, which uses the same index in both
        // buffers.
        ASSERT_EQ(d.pcm.size(), ref_bytes.size());
        double worst = 0;
        for (size_t i = 0; i + 4 <= d.pcm.size(); i += 4) {
            float a = 0, b = 0;
            std::memcpy(&a, &d.pcm[i], 4);
            std::memcpy(&b, &ref_bytes[i], 4);
            worst = std::max(worst, double(std::fabs(a - b)));
        }
        // The largest single difference counts, not an average. 1/16384 equals 2/32768, or two
        // steps of a 16-bit sample where full scale is 1.0.
        EXPECT_LE(worst, 1.0 / 16384);
        ++checked;
    }
    // Without this, a folder with no .mp3 files would pass with nothing compared.
    EXPECT_GT(checked, 0);
}

// The begin cut moves the bytes to the start of a caller's buffer.
TEST(EncodedStreams, CutsInACallersBuffer)
{
    const std::string dir = shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data folder not found";
    const std::string path = dir + "/vectors/encoded/l3_vbr_v2_js.mp3";
    const std::vector<uint8_t> own = decode_pcm(path, 0);
    // Declared before the handle so that it is destroyed after it; the handle writes its output
    // here.
    std::vector<unsigned char> buffer(SONIVO_SAFE_BUFFER);
    HandlePtr h = make_handle();
    ASSERT_EQ(sonivo_use_output_buffer(h.get(), buffer.data(), buffer.size()), 0);
    ASSERT_EQ(sonivo_open_path(h.get(), path.c_str()), 0);
    const Decoded d = decode_all(h.get());
    EXPECT_EQ(d.pcm, own);
    // The fixed length, 882000 bytes, catches a trimming error that both decodes share and that
    // the comparison above would miss.
    EXPECT_EQ(d.pcm.size(), 220500u * 4);
}

// The cut of one frame's output at the gapless offsets, on the offsets
// alone: the end of the last frame (frames after it lose all), the
// beginning of the first (done once), both in a one-frame stream, and a
// beginning cut larger than the output.
TEST(GaplessCut, BytesKeptAndDropped)
{
    struct Case {
        const char* what;
        int64_t frame, first, last;  // frame number, first and last frame (-1 none)
        int64_t begin_cut, end_cut;  // samples
        size_t fill;                 // bytes before the cut
        size_t kept, dropped;        // bytes after it, bytes dropped at the front
        int64_t begin_cut_after;
    };
    // begin_cut is how many samples to drop, but end_cut is the position where output stops: 50
    // keeps 50 x 4 = 200 bytes. With both in one frame the end is cut first, to 300 x 4 = 1200
    // bytes, then 400 go from the front and 800 stay. A begin cut of 2000 exceeds the frame's 1152
    // samples and empties it; the rest is not carried over.
    const Case cases[] = {
        {"a middle frame", 5, 0, 9, 100, 50, 4608, 4608, 0, 100},
        {"the last frame", 9, 0, 9, 0, 50, 4608, 200, 0, 0},
        {"past the last frame", 10, 0, 9, 0, 50, 4608, 0, 0, 0},
        {"the first frame", 0, 0, 9, 100, 50, 4608, 4208, 400, 0},
        {"first and last at once", 0, 0, 0, 100, 300, 4608, 800, 400, 0},
        {"a beginning cut past the output", 0, 0, -1, 2000, 0, 4608, 0, 0, 0},
        {"no cuts", 0, 0, -1, 0, 0, 4608, 4608, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row because gapless_cut changes it: begin_cut becomes 0 once the
        // first frame is cut, so the cut cannot happen twice. A middle frame leaves it at 100.
        sonivo::GaplessOffsets g;
        g.begin_cut = c.begin_cut;
        g.end_cut = c.end_cut;
        const sonivo::OutputCut cut = sonivo::gapless_cut(g, c.frame, c.first, c.last, c.fill, stereo_s16,
                                                          sonivo::DiagContext{true, 0, nullptr, nullptr});
        EXPECT_EQ(cut.fill, c.kept);
        EXPECT_EQ(cut.drop, c.dropped);
        EXPECT_EQ(g.begin_cut, c.begin_cut_after);
    }
}

}  // namespace
