// State of the frame parser (parse unit): the frame record with its body buffers
// and bit reader, and the feed-mode reads paused for want of input.
#pragma once

#include <cstdint>

namespace sonivo {

// Frame body buffers: 512 bytes of look-back room for the Layer III bit
// reservoir, then up to 3456 body bytes and a spare tail. The bit reader
// stops at the end of the frame's bytes; the tail only lets the fast reads
// load a whole word at the end (a few bytes past it, never used).
inline constexpr int frame_lookback = 512;
inline constexpr int frame_max_body = 3456;
inline constexpr int frame_read_slack = 8192;
inline constexpr int frame_buffer_size = frame_lookback + frame_max_body + frame_read_slack;
static_assert(frame_read_slack >= 16, "the word loads at the end take up to 15 bytes past it");

// A bit reader over bytes that end at `end` (see getbits.h): `p` and `bit`
// are the next bit, `overrun` is set when bits past the end were consumed.
struct BitReader {
    const unsigned char* p = nullptr;
    int bit = 0;
    const unsigned char* end = nullptr;
    bool overrun = false;
};

// The header fields of the frame just read, its body and the bit reader.
struct FrameRecord {
    int version_lsf = 0;
    int version_25 = 0;
    int layer = 0;
    int crc_present = 0;
    int bitrate_index = 0;
    int rate_index = 0;
    int padding = 0;
    int extension = 0;
    int copyright = 0;
    int original = 0;
    int mode = 0;
    int mode_ext = 0;
    int emphasis = 0;
    int stereo = 0;
    int framesize = 0;
    int free_format = 0;
    int free_format_size = -1;
    int side_info_size = 0;
    int header_change = 2;
    uint32_t previous_header = 0;
    uint32_t first_header = 0;

    unsigned char frame_buffers[2][frame_buffer_size] = {};
    unsigned char* current_body = nullptr;
    unsigned char* previous_body = nullptr;
    int buffer_toggle = 0;
    int previous_framesize = 0;

    BitReader bits;
    unsigned crc_word = 0;

    long half_phase = 0;
    unsigned char saved_side_info[34] = {};

    // Set by the decoding loop for the layer decoders and synthesis.
    int channel_choice = -1;  // -1 both, 0 left, 1 right, 3 mix
    int synth_sblimit = 32;
    int down_sample = 0;  // rate mode 0..3

    int joint_bound = 32;   // Layer I/II
    int bit_reservoir = 0;  // Layer III: main-data bytes available from earlier frames
};

// A frame read in feed mode that ran out of pushed input: the input offset
// it goes on from and what it had counted, so that the next call carries on
// as if the input had been there all along instead of starting over.
struct PausedRead {
    int64_t position = -1;  // input offset to go on from; -1: nothing paused
    int search = 0;         // 0, or the header search (1 junk, 2 resync) whose next word is read there
    long junk = 0;          // junk bytes searched so far
    long tries = 0;         // bytes tried by the resync
    int guesses = 0;        // free-format guesses of the frame read
    int junk_guesses = 0;   // and of the junk search
    int silent_resync = 0;
    // The input offset up to which bytes must have been pushed before the
    // read can get further (0: not known); until then it is not tried again.
    int64_t ready_end = 0;
};

// A free-format frame size search in feed mode that ran out of pushed
// input: the header it measures, the input offset just after it, the bytes
// examined after it and the last four of them.
struct FreeFormatScan {
    int64_t after_header = -1;  // -1: none
    uint32_t header = 0;
    int bytes = 0;
    uint32_t word = 0;
};

}  // namespace sonivo
