// The ICY metadata reader: audio bytes handed on without the metadata
// blocks, the stored text and its flags, and whole streams that decode like
// the plain file.
#include <gtest/gtest.h>

#include <sonivo/sonivo.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "handle.h"
#include "readers.h"
#include "reading.h"

using namespace sonivo;
using sonivo::test::decode_all;
using sonivo::test::make_handle;
using sonivo::test::Memory;
using sonivo::test::memory_read;
using sonivo::test::read_file;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text_block(const std::string& text)
{
    // The first byte gives the length in units of 16 bytes, rounded up, and the rest is filled
    // with zeros: "T" becomes 1 + 16 = 17 bytes. Text may be at most 16 x 255 = 4080 bytes, as the
    // unit count must fit one byte.
    const size_t units = (text.size() + 15) / 16;
    Bytes b(1 + 16 * units, 0);
    b[0] = static_cast<unsigned char>(units);
    std::memcpy(b.data() + 1, text.data(), text.size());
    return b;
}

Bytes audio_bytes(size_t n, unsigned char first)
{
    Bytes b(n);
    // Rising values, wrapping after 255, make a lost, repeated or swapped byte visible in a
    // comparison.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Interleaves `audio` with a block after every `interval` bytes.
Bytes interleave(const std::vector<uint8_t>& audio, size_t interval, const std::vector<std::string>& titles)
{
    Bytes out;
    size_t n = 0;
    for (size_t start = 0; start < audio.size(); start += interval) {
        const size_t end = std::min(audio.size(), start + interval);
        out.insert(out.end(), audio.begin() + ptrdiff_t(start), audio.begin() + ptrdiff_t(end));
        // A last piece shorter than the interval gets no block. The titles are used in turn, so
        // the list must not be empty; an empty title becomes a lone zero length byte.
        if (end - start == interval) {
            const std::string& t = titles[n++ % titles.size()];
            const Bytes block = t.empty() ? Bytes{0} : text_block(t);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    return out;
}

class IcyTest : public ::testing::Test {
protected:
    // Opens the memory as an unseekable I/O handle with the interval.
    void open(Bytes data, long interval, bool buffered = false)
    {
        mem.data = std::move(data);
        mem.pos = 0;
        // The flag is set or cleared on every call, because tests open several streams on one
        // handle and the earlier choice would otherwise persist.
        sonivo_set_param(h.get(), buffered ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_BUFFER_UNSEEKABLE, 0);
        ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_ICY_INTERVAL, interval, 0), SONIVO_SUCCESS);
        ASSERT_EQ(sonivo_install_handle_reader(h.get(), memory_read, nullptr, nullptr), SONIVO_SUCCESS);
        ASSERT_EQ(sonivo_open_io_handle(h.get(), &mem), SONIVO_SUCCESS);
    }

    Bytes read_n(ptrdiff_t n)
    {
        Bytes b(static_cast<size_t>(n));
        const ptrdiff_t got = reader_bulk_read(h.get(), b.data(), n);
        b.resize(got > 0 ? size_t(got) : 0);
        last_result = got;
        return b;
    }

    std::string icy_text()
    {
        char* text = nullptr;
        EXPECT_EQ(sonivo_get_icy(h.get(), &text), SONIVO_SUCCESS);
        // Stands in for a null pointer, so a missing text can be compared like any other. Fetching
        // also turns the new-text flag into the plain one, so flags have to be checked before this
        // call.
        return text ? text : "<none>";
    }

    sonivo::test::HandlePtr h = make_handle();
    Memory mem;
    ptrdiff_t last_result = 0;
};

TEST_F(IcyTest, AudioComesWithoutTheBlocksInAnyPieceSize)
{
    const Bytes a = audio_bytes(10, 0), b = audio_bytes(10, 100), c = audio_bytes(5, 200);
    const Bytes stream = join({a, text_block("StreamTitle='x';"), b, Bytes{0}, c});
    // The sizes fall below, on and above the interval of 10; 25 is all the audio in one read and
    // 100 asks for more than exists. The empty second block must leave the first title in place.
    for (ptrdiff_t piece : {1, 3, 7, 10, 11, 25, 100}) {
        SCOPED_TRACE(piece);
        open(stream, 10);
        Bytes got;
        for (Bytes p; !(p = read_n(piece)).empty();) got.insert(got.end(), p.begin(), p.end());
        EXPECT_EQ(last_result, 0);
        EXPECT_EQ(got, join({a, b, c}));
        EXPECT_EQ(icy_text(), "StreamTitle='x';");
    }
}

TEST_F(IcyTest, ReadEndingAtABoundaryLeavesTheLengthByte)
{
    open(join({audio_bytes(10, 0), text_block("T"), audio_bytes(10, 50)}), 10);
    EXPECT_EQ(read_n(10), audio_bytes(10, 0));
    // The reader stops right at the boundary. The 17 bytes of the block are taken only by the next
    // read, together with the one audio byte it asks for, which brings the position to 28.
    EXPECT_EQ(mem.pos, 10u);
    EXPECT_EQ(sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY, 0);
    EXPECT_EQ(read_n(1), audio_bytes(1, 50));
    EXPECT_EQ(mem.pos, 10u + 17u + 1u);
    EXPECT_NE(sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY, 0);
}

TEST_F(IcyTest, TextFlagsFetchTwiceZeroLengthAndRelease)
{
    open(join({audio_bytes(4, 0), text_block("first"), audio_bytes(4, 0), Bytes{0}, audio_bytes(4, 0),
               text_block("second"), audio_bytes(4, 0)}),
         4);
    // Four bytes reach the boundary and the fifth lies behind the block, so the block has to be
    // read on the way.
    read_n(5);
    EXPECT_EQ(sonivo_meta_flags(h.get()) & (SONIVO_NEW_ICY | SONIVO_ICY), SONIVO_NEW_ICY);
    EXPECT_EQ(icy_text(), "first");
    EXPECT_EQ(sonivo_meta_flags(h.get()) & (SONIVO_NEW_ICY | SONIVO_ICY), SONIVO_ICY);
    EXPECT_EQ(icy_text(), "first");  // fetched again: same text
    read_n(4);                       // past the empty block
    EXPECT_EQ(sonivo_meta_flags(h.get()) & (SONIVO_NEW_ICY | SONIVO_ICY), SONIVO_ICY);
    EXPECT_EQ(icy_text(), "first");
    // Takes the last 3 bytes of the third audio part, then the block with the second text, then 1
    // byte behind it.
    read_n(4);
    EXPECT_EQ(sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY, SONIVO_NEW_ICY);
    EXPECT_EQ(icy_text(), "second");
    sonivo_meta_release(h.get());
    EXPECT_EQ(icy_text(), "<none>");

    // This text is never fetched, which shows that closing the stream drops it as well.
    open(join({audio_bytes(4, 0), text_block("third"), audio_bytes(4, 0)}), 4);
    read_n(5);
    sonivo_close_stream(h.get());
    EXPECT_EQ(icy_text(), "<none>");
}

TEST_F(IcyTest, EndsOfInput)
{
    open(join({audio_bytes(4, 0), text_block("cut")}), 4);
    EXPECT_EQ(read_n(8), audio_bytes(4, 0));  // ends after the block: what came
    open(audio_bytes(4, 0), 4);
    EXPECT_EQ(read_n(8), audio_bytes(4, 0));  // ends at the length byte
    EXPECT_EQ(last_result, 4);
    Bytes cut = join({audio_bytes(4, 0), text_block("StreamTitle='long enough';")});
    // The text has 26 characters, so the block promises 32 bytes. Cutting 5 removes only zero
    // padding, yet the read fails as a whole and the 4 audio bytes before the block are not
    // reported.
    cut.resize(cut.size() - 5);
    open(cut, 4);
    read_n(8);
    EXPECT_EQ(last_result, -1);  // inside the metadata: an error
}

TEST_F(IcyTest, LargestBlocksAndNoInterval)
{
    // Fills the largest possible block completely. No padding zero follows the text, so its end
    // can only come from the length byte.
    const std::string longest(16 * 255, 'y');
    open(join({audio_bytes(3, 0), text_block(longest), audio_bytes(3, 9)}), 3);
    EXPECT_EQ(read_n(6), join({audio_bytes(3, 0), audio_bytes(3, 9)}));
    EXPECT_EQ(icy_text(), longest);
    // Interval 0: the block is audio like any other byte.
    const Bytes plain = join({audio_bytes(3, 0), text_block("T")});
    open(plain, 0);
    EXPECT_EQ(read_n(100), plain);
    EXPECT_EQ(icy_text(), "<none>");
}

TEST_F(IcyTest, WrongArguments)
{
    // Starts as a non-null value, so the null found at the end proves that the call wrote to it.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(sonivo_get_icy(nullptr, &text), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_get_icy(h.get(), nullptr), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_NULL_POINTER);
    EXPECT_EQ(sonivo_get_icy(h.get(), &text), SONIVO_SUCCESS);
    EXPECT_EQ(text, nullptr);
}

TEST_F(IcyTest, StreamDecodesLikeThePlainFile)
{
    const auto audio = read_file(SONIVO_SOURCE_DIR "/samples/tone.mp3");
    ASSERT_FALSE(audio.empty());
    Memory plain{Bytes(audio.begin(), audio.end())};
    sonivo_install_handle_reader(h.get(), memory_read, nullptr, nullptr);
    ASSERT_EQ(sonivo_open_io_handle(h.get(), &plain), SONIVO_SUCCESS);
    const auto expected = decode_all(h.get());
    // Guards against an empty or very short reference, which would make the comparisons below say
    // little.
    ASSERT_GT(expected.pcm.size(), 100000u);
    // With 16 bytes, blocks cut through the stream at very short distances; with 8192, long
    // stretches of audio pass between them. The titles mix a short text, an empty block and one of
    // the full 4080 bytes.
    for (size_t interval : {16, 417, 8192}) {
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(std::to_string(interval) + (buffered ? " buffered" : ""));
            open(interleave(audio, interval, {"StreamTitle='a';", "", std::string(4080, 'z')}), long(interval),
                 buffered);
            const auto got = decode_all(h.get());
            EXPECT_EQ(got.pcm, expected.pcm);
            EXPECT_NE(icy_text(), "<none>");
        }
    }
}

// The frame numbers of a stream, and the input offset where each frame's
// data ends (where the next one starts; the input's size for the last).
struct FrameEnds {
    std::vector<int64_t> numbers;
    std::vector<int64_t> ends;
};

FrameEnds frame_ends(sonivo_handle* h, int64_t input_size)
{
    FrameEnds f;
    for (;;) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) break;
        if (!f.numbers.empty()) f.ends.push_back(sonivo_frame_input_offset(h));
        f.numbers.push_back(number);
    }
    f.ends.push_back(input_size);
    return f;
}

struct Delivery {
    int64_t frame;
    std::string text;
    bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) { return out << d.frame << ":" << d.text; }

// Decodes frame by frame and fetches, after each frame, every ICY text that
// came with it, as a caller that shows each one does.
std::vector<Delivery> deliveries(sonivo_handle* h)
{
    std::vector<Delivery> got;
    for (;;) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) break;
        for (int guard = 0; (sonivo_meta_flags(h) & SONIVO_NEW_ICY) && guard < 1000; ++guard) {
            char* text = nullptr;
            EXPECT_EQ(sonivo_get_icy(h, &text), SONIVO_SUCCESS);
            got.push_back({number, text ? text : "<none>"});
        }
        sonivo_meta_release(h);
    }
    return got;
}

// Every text reaches the caller once, in order, with the frame whose data
// holds the audio byte that follows the text's block, whether the reader
// reads ahead (buffered) or not, and with two or more blocks in one frame.
TEST_F(IcyTest, EveryTextReachesTheCallerWithItsFrame)
{
    const auto audio = read_file(SONIVO_SOURCE_DIR "/samples/tone.mp3");
    ASSERT_FALSE(audio.empty());
    Memory plain{Bytes(audio.begin(), audio.end())};
    sonivo_install_handle_reader(h.get(), memory_read, nullptr, nullptr);
    ASSERT_EQ(sonivo_open_io_handle(h.get(), &plain), SONIVO_SUCCESS);
    const FrameEnds frames = frame_ends(h.get(), int64_t(audio.size()));
    ASSERT_GT(frames.numbers.size(), 50u);
    for (size_t interval : {1000, 417, 150}) {
        std::vector<std::string> titles;
        std::vector<Delivery> expected;
        size_t frame = 0;
        for (size_t k = 1; k <= audio.size() / interval; ++k) {  // a block after every full interval
            titles.push_back("StreamTitle='title " + std::to_string(k) + "';");
            const int64_t offset = int64_t(k * interval);  // the audio byte after the block
            while (frame + 1 < frames.ends.size() && frames.ends[frame] <= offset) ++frame;
            if (frames.ends[frame] > offset) expected.push_back({frames.numbers[frame], titles.back()});
        }
        ASSERT_GT(expected.size(), 20u);
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(std::to_string(interval) + (buffered ? " buffered" : " plain"));
            open(interleave(audio, interval, titles), long(interval), buffered);
            EXPECT_EQ(deliveries(h.get()), expected);
        }
    }
}

// A caller that fetches no text for a long time gets the latest 64 of them
// afterwards, in order; memory stays bounded.
TEST_F(IcyTest, UnfetchedTextsKeepTheLatest)
{
    const auto audio = read_file(SONIVO_SOURCE_DIR "/samples/tone.mp3");
    ASSERT_FALSE(audio.empty());
    const size_t interval = 97;  // the last block has audio after it
    ASSERT_NE(audio.size() % interval, 0u);
    std::vector<std::string> titles;
    for (size_t k = 1; k * interval < audio.size(); ++k) titles.push_back("t" + std::to_string(k));
    ASSERT_GT(titles.size(), 100u);
    open(interleave(audio, interval, titles), long(interval), true);
    decode_all(h.get());
    std::vector<std::string> got;
    for (int guard = 0; (sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY) && guard < 1000; ++guard)
        got.push_back(icy_text());
    const std::vector<std::string> latest(titles.end() - 64, titles.end());  // as many as sonivo.h promises
    EXPECT_EQ(got, latest);
}

}  // namespace

// Two responses of one stream, as a reconnecting read function serves them:
// the first cut after `cut` bytes, then the second with its own interval,
// announced with sonivo_icy_restart before its first byte is handed on.
struct Reconnected {
    sonivo_handle* h = nullptr;
    Bytes first, second;
    long second_interval = 0;
    size_t pos = 0;
    bool switched = false;
};

ssize_t reconnected_read(void* io, void* buffer, size_t count)
{
    auto* r = static_cast<Reconnected*>(io);
    if (!r->switched && r->pos == r->first.size()) {
        r->switched = true;
        r->pos = 0;
        if (sonivo_icy_restart(r->h, r->second_interval) != SONIVO_SUCCESS) return -1;
    }
    const Bytes& from = r->switched ? r->second : r->first;
    const size_t n = std::min(count, from.size() - r->pos);
    std::memcpy(buffer, from.data() + r->pos, n);
    r->pos += n;
    return ssize_t(n);
}

TEST_F(IcyTest, RestartAfterADropCountsTheNewResponse)
{
    // First response: 10 audio, a block, 10 audio, a block, ...; cut at each
    // kind of place. Second: interval 6, with its own titles.
    const Bytes a = audio_bytes(10, 0), b = audio_bytes(10, 50);
    const Bytes block1 = text_block("StreamTitle='one';"), block2 = text_block("StreamTitle='two';");
    const Bytes first = join({a, block1, b, block2});
    const Bytes c = audio_bytes(6, 100), d = audio_bytes(6, 150), e = audio_bytes(4, 200);
    const Bytes second = join({c, text_block("StreamTitle='three';"), d, Bytes{0}, e});
    struct Case {
        size_t cut;          // bytes of the first response served
        size_t first_audio;  // audio of the first response before the cut
        int texts;           // texts complete before the cut
    };
    const Case cases[] = {
        {5, 5, 0},                        // inside the audio
        {10, 10, 0},                      // at a boundary, before the length byte
        {11, 10, 0},                      // after the length byte
        {15, 10, 0},                      // inside the text
        {10 + block1.size(), 10, 1},      // after the whole block
        {10 + block1.size() + 3, 13, 1},  // audio of the second interval
    };
    for (const Case& k : cases) {
        for (bool buffered : {false, true}) {
            for (ptrdiff_t piece : {1, 4, 64}) {
                SCOPED_TRACE("cut " + std::to_string(k.cut) + (buffered ? " buffered" : "") + " piece " +
                             std::to_string(piece));
                Reconnected r{h.get(), Bytes(first.begin(), first.begin() + ptrdiff_t(k.cut)), second, 6};
                sonivo_set_param(h.get(), buffered ? SONIVO_ADD_FLAGS : SONIVO_REMOVE_FLAGS, SONIVO_BUFFER_UNSEEKABLE,
                                 0);
                ASSERT_EQ(sonivo_set_param(h.get(), SONIVO_ICY_INTERVAL, 10, 0), SONIVO_SUCCESS);
                ASSERT_EQ(sonivo_install_handle_reader(h.get(), reconnected_read, nullptr, nullptr), SONIVO_SUCCESS);
                ASSERT_EQ(sonivo_open_io_handle(h.get(), &r), SONIVO_SUCCESS);
                Bytes expected(first.begin(), first.begin() + 10);
                if (k.first_audio > 10)
                    expected.insert(expected.end(), b.begin(), b.begin() + ptrdiff_t(k.first_audio - 10));
                expected.resize(k.first_audio);
                expected = join({expected, c, d, e});
                Bytes got;
                std::vector<std::string> texts;
                for (;;) {
                    const Bytes part = read_n(piece);
                    if (sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY) texts.push_back(icy_text());
                    got.insert(got.end(), part.begin(), part.end());
                    if (ptrdiff_t(part.size()) < piece) break;
                }
                while (sonivo_meta_flags(h.get()) & SONIVO_NEW_ICY) texts.push_back(icy_text());
                EXPECT_GE(last_result, 0);
                EXPECT_EQ(got, expected);
                std::vector<std::string> wanted;
                if (k.texts > 0) wanted.push_back("StreamTitle='one';");
                wanted.push_back("StreamTitle='three';");
                EXPECT_EQ(texts, wanted);
                sonivo_close_stream(h.get());
            }
        }
    }
}

TEST_F(IcyTest, RestartIsRefusedWithoutMetadata)
{
    EXPECT_EQ(sonivo_icy_restart(nullptr, 8), SONIVO_FAILURE);
    open(audio_bytes(20, 0), 0);
    EXPECT_EQ(sonivo_icy_restart(h.get(), 8), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_last_error(h.get()), SONIVO_ERR_BAD_VALUE);
    open(audio_bytes(20, 0), 10);
    EXPECT_EQ(sonivo_icy_restart(h.get(), 0), SONIVO_FAILURE);
    EXPECT_EQ(sonivo_icy_restart(h.get(), 8), SONIVO_SUCCESS);
}
