// The ID3v2 parser through the public API: the fuzzer's bytes become the
// body of a tag at the start of a stream of a few silent frames; the stream
// is decoded (from memory, or through feed mode in small pieces) and every
// stored record is walked and checked: each string ends inside its fill,
// the shortcuts point at stored entries, pictures hold their bytes, the
// chapters come in time order with ended texts.
//
// Input: 1 choice byte, the tag's version, revision and flags bytes, then
// the tag body (its size field is the body length unless the choice byte
// asks for the fuzzer's own size, taken from the next 4 bytes).
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace fuzz;

// One MPEG-1 Layer III mono frame at 128 kbit/s and 44100 Hz: 417 bytes; a
// zero body decodes to silence.
constexpr uint8_t silent_header[4] = {0xff, 0xfb, 0x90, 0xc4};
constexpr size_t silent_frame_bytes = 417;
constexpr int silent_frames = 3;

std::vector<uint8_t> build_stream(Choices& c, bool own_size)
{
    const uint8_t version = c.byte(), revision = c.byte(), flags = c.byte();
    uint32_t size = 0;
    if (own_size) {
        for (int i = 0; i < 4; ++i) size = size << 8 | c.byte();
    }
    const auto body = c.rest();
    if (!own_size) size = uint32_t(body.size());
    std::vector<uint8_t> s = {'I', 'D', '3', version, revision, flags};
    // The size field is four 7-bit groups; an own size keeps its raw bytes,
    // high bits included.
    if (own_size) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(size >> shift));
    } else {
        for (int shift = 21; shift >= 0; shift -= 7) s.push_back(uint8_t((size >> shift) & 0x7f));
    }
    s.insert(s.end(), body.begin(), body.end());
    for (int f = 0; f < silent_frames; ++f) {
        s.insert(s.end(), silent_header, silent_header + 4);
        s.resize(s.size() + silent_frame_bytes - 4, 0);
    }
    return s;
}

// Raw text (SONIVO_RAW_ID3_TEXT) keeps its stored bytes without a
// terminator; converted text ends in one.
bool raw_text = false;

void check_string(const sonivo_string& s)
{
    FUZZ_CHECK(s.fill <= s.size);
    if (s.fill == 0) return;
    FUZZ_CHECK(s.data != nullptr);
    volatile unsigned char sink = (unsigned char)(s.data[0] ^ s.data[s.fill - 1]);
    (void)sink;
    if (!raw_text) FUZZ_CHECK(s.data[s.fill - 1] == 0);
}

void check_entries(const sonivo_text_entry* entries, size_t count)
{
    FUZZ_CHECK(count == 0 || entries != nullptr);
    for (size_t i = 0; i < count; ++i) {
        check_string(entries[i].description);
        check_string(entries[i].text);
    }
}

// True when `field` is null or the text of one of the entries.
bool points_into(const sonivo_string* field, const sonivo_text_entry* entries, size_t count)
{
    if (!field) return true;
    for (size_t i = 0; i < count; ++i)
        if (field == &entries[i].text) return true;
    return false;
}

void check_tags(sonivo_handle* h)
{
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    if (sonivo_get_id3(h, &v1, &v2) != SONIVO_SUCCESS || !v2) return;
    check_entries(v2->comment_entries, v2->comment_count);
    check_entries(v2->text_entries, v2->text_count);
    check_entries(v2->extra_entries, v2->extra_count);
    for (size_t i = 0; i < v2->picture_count; ++i) {
        const sonivo_picture& p = v2->picture_entries[i];
        check_string(p.description);
        check_string(p.mime_type);
        FUZZ_CHECK(p.size == 0 || p.data != nullptr);
        if (p.size) {
            volatile unsigned char sink = p.data[0] ^ p.data[p.size - 1];
            (void)sink;
        }
    }
    for (const sonivo_string* field : {v2->title, v2->artist, v2->album, v2->year, v2->genre})
        FUZZ_CHECK(points_into(field, v2->text_entries, v2->text_count));
    FUZZ_CHECK(points_into(v2->comment, v2->comment_entries, v2->comment_count));
}

void check_text(const char* text)
{
    if (!text) return;
    volatile size_t sink = std::strlen(text);
    (void)sink;
}

// Every chapter and table of contents has an identifier; all texts end.
void check_chapters(sonivo_handle* h)
{
    const sonivo_chapter* chapters = nullptr;
    const sonivo_chapter_toc* tocs = nullptr;
    size_t count = 0, toc_count = 0;
    FUZZ_CHECK(sonivo_get_chapters(h, &chapters, &count, &tocs, &toc_count) == SONIVO_SUCCESS);
    FUZZ_CHECK(count == 0 || chapters != nullptr);
    FUZZ_CHECK(toc_count == 0 || tocs != nullptr);
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(chapters[i].id != nullptr);
        check_text(chapters[i].id);
        check_text(chapters[i].title);
        check_text(chapters[i].subtitle);
        if (i > 0) FUZZ_CHECK(chapters[i - 1].start_ms <= chapters[i].start_ms);
    }
    for (size_t i = 0; i < toc_count; ++i) {
        FUZZ_CHECK(tocs[i].id != nullptr);
        check_text(tocs[i].id);
        check_text(tocs[i].title);
        FUZZ_CHECK(tocs[i].child_count == 0 || tocs[i].children != nullptr);
        for (size_t k = 0; k < tocs[i].child_count; ++k) {
            FUZZ_CHECK(tocs[i].children[k] != nullptr);
            check_text(tocs[i].children[k]);
        }
    }
}

void decode_memory(sonivo_handle* h, MemoryInput& in)
{
    sonivo_install_handle_reader(
        h, [](void* io, void* b, size_t n) { return memory_read(static_cast<MemoryInput*>(io), b, n); },
        [](void* io, off_t o, int w) { return memory_seek(static_cast<MemoryInput*>(io), o, w); }, nullptr);
    if (sonivo_open_io_handle(h, &in) != SONIVO_SUCCESS) return;
    for (int calls = 0; calls < 16; ++calls) {
        int64_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
        if (r != SONIVO_SUCCESS && r != SONIVO_MSG_NEW_FORMAT) break;
    }
}

void decode_fed(sonivo_handle* h, std::span<const uint8_t> stream, size_t piece)
{
    if (sonivo_open_feeder(h) != SONIVO_SUCCESS) return;
    size_t pos = 0;
    for (size_t calls = 0; calls < 2 * stream.size() / piece + 32; ++calls) {
        int64_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
        if (r == SONIVO_SUCCESS || r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_MSG_NEED_MORE || pos >= stream.size()) break;
        const size_t n = std::min(piece, stream.size() - pos);
        sonivo_push_input(h, stream.data() + pos, n);
        pos += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sonivo_handle* h = make_handle();
    if (!h) return 0;
    Choices c(data, size);
    const uint8_t choice = c.byte();
    if (choice & 1) sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_KEEP_PICTURES, 0);
    raw_text = choice & 2;
    if (raw_text) sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_RAW_ID3_TEXT, 0);
    const bool fed = choice & 4;
    const std::vector<uint8_t> stream = build_stream(c, choice & 8);
    if (fed) {
        decode_fed(h, stream, 1 + (choice >> 4) * 61);
    } else {
        MemoryInput in{stream, 0, 0, 0};
        decode_memory(h, in);
    }
    check_tags(h);
    check_chapters(h);
    // Releasing the tag data must leave an empty, still readable record.
    sonivo_meta_release(h);
    check_tags(h);
    check_chapters(h);
    sonivo_destroy(h);
    return 0;
}
