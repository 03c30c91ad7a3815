// The ICY metadata reader: a stream with metadata blocks read through the
// descriptor readers (buffered or not) with the interval of the fuzzer's
// choice, decoding frames and fetching the text after each.
//
// Input: 4 output-choice bytes, 1 reader-choice byte, then the stream.
//
// Facts checked: a text is zero-terminated within the largest block a
// length byte allows; the texts that came with a frame are fetched one at a
// time until none is new, and fetching the last one again gives the same text.
#include <cstring>

#include "fuzz_support.h"

namespace {

using namespace fuzz;

constexpr long intervals[] = {1, 16, 417, 1000, 4096, 16000, 3, 8192};

MemoryInput* input = nullptr;
ssize_t input_read(int, void* buffer, size_t count) { return memory_read(input, buffer, count); }

void run(sonivo_handle* h, Choices& c)
{
    const OutputChoice output = read_output_choice(c);
    const uint8_t choice = c.byte();
    MemoryInput in{c.rest(), 0, (choice & 0x40) ? 5 : 0, 0};
    input = &in;
    apply_output_choice(h, output);
    sonivo_set_param(h, choice & 0x08 ? SONIVO_REMOVE_FLAGS : SONIVO_ADD_FLAGS, SONIVO_BUFFER_UNSEEKABLE, 0);
    sonivo_set_param(h, SONIVO_ICY_INTERVAL, intervals[choice & 7], 0);
    sonivo_install_reader(h, input_read, nullptr);
    if (sonivo_open_descriptor(h, -1) != SONIVO_SUCCESS) return;
    for (int frames = 0; frames < max_frames_per_input; ++frames) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r != SONIVO_SUCCESS && r != SONIVO_MSG_NEW_FORMAT) break;
        check_block(h, audio, bytes);
        // Texts come one at a time: every one that came with the frame is
        // fetched (at most the 64 that wait), then the last one stays.
        char* text = nullptr;
        for (int waiting = 0; waiting <= 64 && (sonivo_meta_flags(h) & SONIVO_NEW_ICY); ++waiting) {
            FUZZ_CHECK(sonivo_get_icy(h, &text) == SONIVO_SUCCESS);
            if (text) FUZZ_CHECK(std::strlen(text) <= 16 * 255);
        }
        FUZZ_CHECK(!(sonivo_meta_flags(h) & SONIVO_NEW_ICY));
        FUZZ_CHECK(sonivo_get_icy(h, &text) == SONIVO_SUCCESS);
        if (text) {
            FUZZ_CHECK(std::strlen(text) <= 16 * 255);
            char* again = nullptr;
            FUZZ_CHECK(sonivo_get_icy(h, &again) == SONIVO_SUCCESS && again == text);
            if (choice & 0x10) sonivo_meta_release(h);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sonivo_handle* h = make_handle();
    if (!h) return 0;
    Choices c(data, size);
    run(h, c);
    sonivo_destroy(h);
    return 0;
}
