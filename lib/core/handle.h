// The decoder handle: all state of one input stream, assembled here from the
// state each unit declares in its own state header (*_state.h, at the unit's
// floor); the core's own state (parameters, output, the per-stream state
// reset at every open) is declared here. The handle includes nothing but
// state headers and the ground floor; its one operation is the view of
// where its messages go (`diag_context`).
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <cstdint>

#include "chain_state.h"
#include "diag.h"
#include "gapless_state.h"
#include "icy_state.h"
#include "id3_state.h"
#include "index_state.h"
#include "info_extras_state.h"
#include "layer12_state.h"
#include "layer3_state.h"
#include "ntom_state.h"
#include "parse_state.h"
#include "readers_state.h"
#include "rva_state.h"
#include "synth_state.h"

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

enum MetaFlags {
    META_NEW_ID3 = 0x1,
    META_ID3 = 0x2,
    META_NEW_ICY = 0x4,
    META_ICY = 0x8,
};

}  // namespace sonivo

namespace sonivo {

// Everything one input stream leaves behind that the next must not see: the
// frame just read, the stream's counters, seek targets and gapless cuts,
// and its metadata flags, ID3v1 tag and RVA values. Opening or closing a stream resets
// it by assignment (the defaults below are the only ones); what owns memory
// (the Xing table, the frame index, tags and ICY text) is released first by
// its unit. The layer decoders' and synthesis' history lives in their own
// state and is cleared by their units at the same time.
struct StreamState {
    // Decoding loop (frame unit): a stream not yet set up, a format to report.
    int fresh = 1;
    int new_format = 0;

    // Frame parser (parse unit): the frame just read.
    FrameRecord fr;

    // Stream counters (parse unit; Xing facts from the gapless unit).
    int64_t frame_number = -1;
    int64_t play_counter = -1;
    int64_t frame_input_offset = -1;
    int64_t audio_start = 0;
    int state_flags = STATE_ACCURATE;
    int silent_resync = 0;
    PausedRead paused_read;    // feed mode, parse unit
    FreeFormatScan free_scan;  // feed mode, parse unit
    int vbr_kind = 0;
    int abr_rate = 0;
    int64_t track_frames = 0;
    int64_t track_samples = -1;
    // The frames were counted to the end (full scan, a decode or a walk
    // that reached it); an info frame that gave the count and gapless data
    // is marked in `info_extras`.
    bool length_counted = false;
    double mean_framesize = 0;
    int64_t mean_frames = 0;
    // Xing table, VBRI table, whether the info frame gave the exact length (gapless unit).
    sonivo::InfoExtras info_extras;

    // Seek targets and gapless cuts (positions and gapless units).
    int64_t first_frame = 0;
    int64_t last_frame = -1;
    int64_t ignore_frame = 0;     // set from the preframes parameter at the reset
    int64_t gapless_frames = -1;  // frames the gapless data covers (gapless unit)
    GaplessOffsets gapless;       // gapless and positions units

    // The frame ready for output (frame unit) and the clip count (synthesis).
    int to_decode = 0;
    int to_ignore = 0;
    long clip_count = 0;

    // Metadata flags (id3 and icy units) and RVA values (tag units and the
    // gapless unit fill them, the volume unit reads them).
    int meta_flags = 0;
    unsigned char id3v1[128] = {};
    RvaValues rva;
    // Messages said once per stream (diag unit, OnceMessage bits).
    unsigned said_once = 0;
};

}  // namespace sonivo

// The handle: the stream's state (the base), the synthesis with its output
// buffer (the part the synthesis routines are handed) and what outlives a
// stream.
struct sonivo_handle_struct : sonivo::StreamState, sonivo::SynthTarget {
    sonivo::StreamState& stream() { return *this; }

    // Layer decoders (layers floor). Synthesis and resampling (synth floor,
    // with the decoder variant and the equalizer) and the output buffer are
    // the SynthTarget part: syn, ntom, out.
    sonivo::Layer12State l12;
    sonivo::Layer3State l3;

    // Frame index (index unit).
    sonivo::FrameIndex index;

    // Output format (format unit).
    sonivo::OutputFormat format;
    int setup_key = 0;  // stream format the decoder was last set up for (frame unit); 0 none

    // Input (readers unit; rd.ops are the open stream's reader operations).
    sonivo::ReaderState rd;

    // Parameters, error code and decoder set-up (libsonivo unit), metadata
    // records (id3 and icy units).
    Params p;
    int err = 0;
    // The system's reason for the last failure ("" none) and where messages
    // go (diag unit; no callback: standard error).
    sonivo::ErrorDetail error_detail;
    sonivo_message_callback message_callback = nullptr;
    void* message_user = nullptr;
    int decoder_change = 1;
    sonivo::IcyState icy;
    // What the reader operations work on (its messages are made from the
    // handle: libsonivo unit).
    sonivo::ReaderIo io{rd, icy, err, nullptr, this};

    // Tags (id3 unit; released by id3v2_reset).
    sonivo::TagStore tags;
};

namespace sonivo {

// Where the messages of a handle go: its silent flag and verbosity and the
// caller's message callback.
inline DiagContext diag_context(const sonivo_handle_struct* h)
{
    if (!h) return {};
    return {(h->p.flags & SONIVO_SILENT) != 0, h->p.verbosity, h->message_callback, h->message_user};
}

// A free-standing parameter set (format calls on a set) has no callback.
inline DiagContext diag_context(const sonivo_params_struct* p)
{
    if (!p) return {};
    return {(p->flags & SONIVO_SILENT) != 0, p->verbosity, nullptr, nullptr};
}

}  // namespace sonivo
