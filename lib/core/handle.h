// The decoder handle: all state of one input stream, in plain groups.
// Every unit of the library works on this structure; the groups that belong
// to one unit (layer decoders, synthesis) are declared in that unit's header.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <cstdint>

#include "index.h"
#include "layer12.h"
#include "layer3.h"
#include "ntom.h"
#include "synth.h"

struct sonivo_handle_struct;
using Handle = sonivo_handle_struct;

namespace sonivo {

// Channel counts x rate indices (9 standard + the forced rate) x encodings.
inline constexpr int format_rates = 10;
inline constexpr int format_encodings = 12;

}  // namespace sonivo

struct sonivo_params_struct {
    int verbosity = 0;
    long flags = SONIVO_TRIM_GAPS | SONIVO_RATE_FALLBACK;
    long force_rate = 0;
    int down_sample = 0;
    int rva = 0;
    long half_speed = 0;
    long double_speed = 0;
    long timeout = 0;
    unsigned char formats[2][sonivo::format_rates][sonivo::format_encodings] = {};
    long icy_interval = 0;
    double output_scale = 1.0;
    long resync_limit = 1024;
    long index_size = 1000;
    long preframes = 4;
    long feed_pool = 5;
    long feed_block = 4096;
};
using Params = sonivo_params_struct;

namespace sonivo {

// Frame body buffers: 512 bytes of look-back room for the Layer III bit
// reservoir, then up to 3456 body bytes. The tail is slack so that a layer
// decoder fed a corrupt frame (allocations or Huffman data promising more
// bits than the frame holds) stays inside the buffer: no decoder reads more
// than `frame_read_slack` bytes past the body start beyond the body itself.
inline constexpr int frame_lookback = 512;
inline constexpr int frame_max_body = 3456;
inline constexpr int frame_read_slack = 8192;
inline constexpr int frame_buffer_size = frame_lookback + frame_max_body + frame_read_slack;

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

    unsigned char* byte_pointer = nullptr;
    int bit_index = 0;
    unsigned crc_word = 0;

    long half_phase = 0;
    unsigned char saved_side_info[34] = {};

    // Set by the decoding loop for the layer decoders and synthesis.
    int channel_choice = -1;  // -1 both, 0 left, 1 right, 3 mix
    int synth_sblimit = 32;
    int down_sample = 0;      // rate mode 0..3

    int joint_bound = 32;     // Layer I/II
    int bit_reservoir = 0;    // Layer III: main-data bytes available from earlier frames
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

// One block of the buffer chain used in buffered and feed modes.
struct ChainBlock {
    unsigned char* data = nullptr;
    size_t used = 0;
    size_t allocated = 0;
    ChainBlock* next = nullptr;
};

struct BufferChain {
    ChainBlock* first = nullptr;
    ChainBlock* last = nullptr;
    size_t size = 0;       // bytes held
    size_t pos = 0;        // read position from the start of the first block
    size_t firstpos = 0;   // where a failed read rewinds to
    int64_t fileoff = 0;   // input offset of the first block's first byte
    size_t block_size = 4096;
    size_t pool_limit = 5;
    size_t pool_fill = 0;
    ChainBlock* pool = nullptr;
    // The block a read last started in and its offset from the start of the
    // first block, so that reads need not walk the chain from its start.
    ChainBlock* cursor = nullptr;
    size_t cursor_start = 0;
};

enum ReaderFlags {
    RD_OWN_DESCRIPTOR = 0x1,
    RD_TRAILING_TAG = 0x2,
    RD_CAN_SEEK = 0x4,
    RD_BUFFERED = 0x8,
    RD_NONBLOCKING = 0x20,
    RD_IO_HANDLE = 0x40,
};

// The twelve reader operations.
struct ReaderOps {
    int (*init)(Handle*);
    void (*close)(Handle*);
    ptrdiff_t (*bulk_read)(Handle*, unsigned char* buf, ptrdiff_t count);
    int (*header_read)(Handle*, uint32_t* word);
    int (*header_shift)(Handle*, uint32_t* word);
    int64_t (*skip_bytes)(Handle*, int64_t count);
    int (*read_frame_body)(Handle*, unsigned char* buf, int count);
    int (*back_bytes)(Handle*, int64_t count);
    int (*seek_frame)(Handle*, int64_t frame);
    int64_t (*tell)(Handle*);
    void (*rewind)(Handle*);
    void (*forget)(Handle*);
};

struct ReaderState {
    int64_t input_length = -1;
    int64_t input_position = 0;
    int fd = -1;
    void* io_handle = nullptr;
    int flags = 0;
    long timeout = 0;
    ptrdiff_t (*raw_read)(Handle*, void* buf, size_t count) = nullptr;
    sonivo_read_fn caller_read = nullptr;
    sonivo_seek_fn caller_seek = nullptr;
    sonivo_handle_read_fn handle_read = nullptr;
    sonivo_handle_seek_fn handle_seek = nullptr;
    sonivo_cleanup_fn handle_cleanup = nullptr;
    // Seekable input: its size, and the APEv2/Lyrics3v2 blocks found before
    // the ID3v1 tag or at the end (start and end offsets; -1 none).
    int64_t input_end = -1;
    int64_t blocks_start = -1;
    int64_t blocks_end = -1;
    sonivo_read_fn effective_read = nullptr;
    off_t (*effective_seek)(Handle*, off_t offset, int whence) = nullptr;
    ptrdiff_t (*underlying_read)(Handle*, unsigned char* buf, ptrdiff_t count) = nullptr;
    BufferChain chain;
};

struct OutputBuffer {
    unsigned char* raw = nullptr;       // owned allocation, block size + 15
    unsigned char* data = nullptr;      // 16-byte aligned start
    unsigned char* read_pos = nullptr;  // next byte for the caller
    size_t fill = 0;
    size_t size = 0;
    int own = 1;
    size_t block_size = 0;
};

struct OutputFormat {
    int encoding = 0;
    int bytes_per_sample = 0;  // of the encoding (3 for 24-bit)
    int channels = 0;
    long rate = 0;
};

enum StateFlags {
    STATE_ACCURATE = 0x1,
    STATE_FRANKENSTEIN = 0x2,
};

// ICY metadata (icy unit): the interval and countdown of the open stream and
// the last metadata text received (malloc, zero-terminated, as sent).
struct IcyState {
    int64_t interval = 0;
    int64_t countdown = 0;
    char* text = nullptr;
};

enum MetaFlags {
    META_NEW_ID3 = 0x1,
    META_ID3 = 0x2,
    META_NEW_ICY = 0x4,
    META_ICY = 0x8,
};

}  // namespace sonivo

struct sonivo_handle_struct {
    // Group 1
    int fresh = 1;
    int new_format = 0;

    // Group 2: layer decoder and synthesis state, equalizer.
    sonivo::Layer12State l12;
    sonivo::Layer3State l3;
    sonivo::SynthState syn;
    sonivo::ResampleState ntom;
    int decoder_type = sonivo::DECODER_GENERIC;   // DecoderType of the routines in use
    int decoder_class = sonivo::DECODER_CLASS_NORMAL;
    int eq_active = 0;
    float eq_gain[2][32] = {};

    // Group 3
    sonivo::FrameRecord fr;

    // Group 4: stream counters.
    int64_t frame_number = -1;
    int64_t play_counter = -1;
    int64_t frame_input_offset = -1;
    int64_t audio_start = 0;
    int state_flags = sonivo::STATE_ACCURATE;
    int silent_resync = 0;
    sonivo::PausedRead paused_read;  // feed mode, parse unit
    sonivo::FreeFormatScan free_scan;  // feed mode, parse unit
    int vbr_kind = 0;
    int abr_rate = 0;
    int64_t track_frames = 0;
    int64_t track_samples = -1;
    double mean_framesize = 0;
    int64_t mean_frames = 0;
    unsigned char* xing_toc = nullptr;  // 100 bytes when present

    // Group 5: gapless and seek bookkeeping.
    int64_t first_frame = 0;
    int64_t last_frame = -1;
    int64_t ignore_frame = 0;
    int64_t begin_cut = 0;
    int64_t end_cut = 0;
    int64_t gapless_frames = -1;
    // ---- gapless offsets (gapless and positions units) ----
    // begin_cut is the first cut and end_cut the last cut, in output samples.
    int64_t gapless_begin = 0;  // native samples: encoder delay + decoder delay
    int64_t gapless_end = 0;    // native samples: end of the real audio
    int64_t begin_out = 0;      // the two above in output samples
    int64_t end_out = 0;
    int64_t fullend_out = 0;    // output samples of all announced frames
    bool gapless_offsets_due = false;  // info frame read again: offsets to convert
    // ---- end of gapless offsets ----

    // Group 6
    sonivo::FrameIndex index;

    // Group 7: output.
    sonivo::OutputBuffer out;
    sonivo::OutputFormat format;
    int to_decode = 0;
    int to_ignore = 0;
    int setup_key = 0;  // stream format the decoder was last set up for (frame unit); 0 none

    // Group 8: input.
    const sonivo::ReaderOps* reader = nullptr;
    sonivo::ReaderState rd;

    // Group 9
    Params p;
    int err = 0;
    int decoder_change = 1;
    long clip_count = 0;
    int meta_flags = 0;
    unsigned char id3v1[128] = {};
    sonivo::IcyState icy;

    // ---- Tags and RVA (id3 and volume units; reset by id3_reset) ----
    // RVA values per kind (0 track, 1 album): the trust level of the source
    // (-1 none), the gain in dB and the peak factor (0 unknown).
    int rva_level[2] = {-1, -1};
    float rva_gain[2] = {};
    float rva_peak[2] = {};
    // Whether a gain or peak out of range was reported for this stream.
    bool rva_warned = false;
    sonivo_id3v2 id3v2 = {};
    // Allocated elements of the comment, text, extra and picture lists.
    size_t id3_capacity[4] = {};
    // ---- end of tags and RVA ----
};
