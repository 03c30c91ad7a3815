// Xing/Info/LAME info frames, VBRI headers, iTunSMPB values and gapless trimming.
//
// Return convention: the readers return nothing and fill the stream fields
// they are given; the cut returns the bytes to keep and to drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "diag.h"
#include "gapless_state.h"
#include "info_extras_state.h"
#include "parse_state.h"
#include "rva_state.h"
#include "tag_extras_state.h"

namespace sonivo {

// The stream an info frame, a VBRI header or iTunSMPB values describe: what
// they are read with (values) and the fields of the stream's state they
// fill (references).
struct InfoStream {
    const FrameRecord& fr;  // the frame holding the header (the first audio frame for iTunSMPB values)
    int samples_per_frame;
    long flags;  // SONIVO_IGNORE_STREAMLENGTH, SONIVO_TRIM_GAPS
    bool fresh;  // the output is not set up yet
    int64_t audio_start;
    DiagContext diag;
    int64_t& input_length;  // the reader's input length (0 or less: unknown)
    int64_t& track_frames;
    int64_t& gapless_frames;
    int& vbr_kind;
    int& abr_rate;
    InfoExtras& extras;
    RvaValues& rva;
    GaplessOffsets& gapless;
};

// Reads the info (Xing/Info/LAME) frame whose body starts at `body`.
void info_frame_read(const InfoStream& s, const unsigned char* body);

// Reads the VBRI header of the first frame whose body is `body`: the track
// length and the table of contents for fuzzy seeks (no gapless values).
void vbri_frame_read(const InfoStream& s, std::span<const unsigned char> body);

// Called on the first audio frame of a stream (once per stream; later calls
// do nothing): when an iTunSMPB comment of a tag before it gave gapless
// values (`tags`) and no encoder extension did, they give the track length
// and (with SONIVO_TRIM_GAPS) the gapless offsets, unless they do not fit
// the stream (then a warning).
void itunes_gapless_apply(const InfoStream& s, const TagExtras& tags);

// Gapless data from an info frame: `frames` (into `gapless_frames`) and
// begin and end in native samples. On a stream that is not `fresh` the
// output-sample offsets are marked due (`offsets_due`), for the frame
// reader's caller to convert.
void gapless_init(GaplessOffsets& g, int64_t& gapless_frames, int64_t frames, int64_t delay, int64_t padding,
                  int samples_per_frame, bool fresh);

// How a decoded frame's output is cut: `fill` bytes stay, after `drop`
// bytes at the front are gone (0: none; the rest moves up or the read
// position moves on, as the output buffer goes).
struct OutputCut {
    size_t fill;
    size_t drop;
};
// The cut of the output of frame `frame_number` (`fill` bytes of
// `sample_bytes` per sample, all channels) at the gapless offsets: the end
// of the last frame (`last_frame`, -1 none) and the beginning of the first
// (`first_frame`; its cut is then done).
OutputCut gapless_cut(GaplessOffsets& g, int64_t frame_number, int64_t first_frame, int64_t last_frame, size_t fill,
                      size_t sample_bytes, const DiagContext& diag);

}  // namespace sonivo
