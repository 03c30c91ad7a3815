// State of the ICY metadata reader (icy unit).
#pragma once

#include <cstdint>

namespace sonivo {

// A metadata text read from the stream, waiting for the caller: it belongs
// to the audio after `offset` bytes (counted without the metadata blocks).
struct IcyPending {
    int64_t offset = 0;
    char* text = nullptr;  // malloc, zero-terminated, as sent
};

// ICY metadata (icy unit): the interval and countdown of the open stream,
// the text the caller sees and the texts read ahead of the decoder. A text
// becomes the caller's once the decoder has read past its offset and the
// caller has fetched the one before, so that each text reaches the caller,
// in order, with the frame it came in.
struct IcyState {
    static constexpr int queue_size = 64;  // texts held for a caller that does not fetch them
    int64_t interval = 0;
    int64_t countdown = 0;
    int64_t audio_read = 0;  // audio bytes handed on since the stream opened
    char* text = nullptr;    // the caller's text (malloc, zero-terminated, as sent)
    IcyPending queue[queue_size];
    int queue_first = 0;
    int queue_count = 0;
    // A read function that switched to a new response (sonivo_icy_restart):
    // the bytes of its next read begin a new count of `restart_interval`.
    bool restart_pending = false;
    int64_t restart_interval = 0;
    // The first bytes of the new response, read where the old count was
    // still running, held until the reader takes them again (malloc).
    unsigned char* held = nullptr;
    int64_t held_size = 0;
    int64_t held_used = 0;
};

}  // namespace sonivo
