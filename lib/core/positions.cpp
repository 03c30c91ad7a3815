// Positions, lengths and seeking. Output-sample arithmetic of the rate
// modes, the caller's view of positions without the gapless cuts, the seek
// targets, the jump to a frame (through the frame index) and the public
// position, length and index calls.
//
// A seek goes to a frame a few frames before the target (the preframes),
// which the decoding loop decodes silently to rebuild the decoder state,
// and then cuts the target frame's output at the wanted sample.
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "handle.h"
#include "index.h"
#include "diag.h"
#include "frame.h"
#include "gapless.h"
#include "layer3.h"
#include "ntom.h"
#include "frame_reading.h"
#include "parse.h"
#include "reading.h"
#include "positions.h"
#include "readers.h"
#include "optimize.h"
#include "chain.h"

namespace sonivo {

namespace {

bool trims_gaps(const Handle* h) { return h->p.flags & SONIVO_TRIM_GAPS; }
bool resampling(const Handle* h) { return h->fr.down_sample == 3; }
bool seekable(const Handle* h) { return h->rd.flags & RD_CAN_SEEK; }

// A frame seek gives up after this many frame reads in a row that failed.
constexpr int seek_failed_reads_limit = 16;

// Reads frames until `frame_number` reaches `frame` or the input ends. A
// failed frame read does not stop the walk (damage is skipped), unless the
// reads keep failing: nothing consumed, or too many failures in a row.
int read_frames_up_to(Handle* h, int64_t frame)
{
    int failures = 0;
    while (h->frame_number < frame) {
        const int64_t before = reader_tell(h);
        const int r = read_next_frame(h);
        if (r == 0) {
            // The walk ran into the end of the input: now the length is known.
            h->track_frames = h->frame_number + 1;
            h->length_counted = true;
            break;
        }
        if (r > 0) {
            failures = 0;
            continue;
        }
        if (reader_tell(h) == before || ++failures >= seek_failed_reads_limit) {
            if (h->err == 0) h->err = SONIVO_ERR_READ;
            return -1;
        }
    }
    return 0;
}

// Output samples per frame in rate modes 0..2.
int64_t plain_frame_outs(const Handle* h) { return int64_t(samples_per_frame(h->fr)) >> h->fr.down_sample; }

// Output samples that frames 0 .. max_seek_frame - 1 hold: the bound for
// sample targets. In N-to-M mode the per-frame phase carries make the count
// of n frames (start phase + n x advance) div unit, the closed form of the
// resampler's frame-by-frame sum.
int64_t max_outsamples(const Handle* h)
{
    if (!resampling(h)) return max_seek_frame * plain_frame_outs(h);
    return resample_frames_to_outsamples(h->ntom, samples_per_frame(h->fr), max_seek_frame);
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

int64_t saturating_sub(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Gets the first frame read when nothing was read yet; a negative result
// of that is returned.
int ensure_frame(Handle* h)
{
    if (h->frame_number >= 0) return 0;
    const int r = advance_frame(h);
    return r < 0 ? r : 0;
}

// Output samples still buffered for the caller.
int64_t buffered_samples(const Handle* h)
{
    const int64_t per_sample = int64_t(h->format.bytes_per_sample) * h->format.channels;
    return per_sample > 0 ? int64_t(h->out.fill) / per_sample : 0;
}

// Input bytes per frame: the running mean, else the current header's
// nominal size; a free-format header has no nominal size, so its real one.
double bytes_per_frame(const Handle* h)
{
    if (h->mean_framesize != 0) return h->mean_framesize;
    const FrameRecord& fr = h->fr;
    if (fr.layer < 1 || fr.layer > 3) return 0;
    const double kbps = frame_bitrate(h->fr);
    if (kbps == 0) return fr.framesize + 4;
    const double rate = double(frame_rate(fr.rate_index));
    if (fr.layer == 1) return kbps * 48000.0 / rate;
    if (fr.layer == 2) return kbps * 144000.0 / rate;
    return kbps * 144000.0 / (fr.version_lsf ? 2 * rate : rate);
}

void set_ignore_frame(Handle* h)
{
    long preframes = h->p.preframes;
    if (h->fr.layer == 3)
        preframes = std::max(preframes, 1L);  // the bit reservoir needs the frame before
    else
        preframes = std::min(preframes, 2L);  // synthesis memory spans less than two frames
    h->ignore_frame = h->first_frame - preframes;
}

// The frame the decoder is positioned at before decoding towards the target.
int64_t seek_start_frame(const Handle* h) { return std::max<int64_t>(h->ignore_frame, 0); }

void set_sample_targets(Handle* h, int64_t s)
{
    s = std::clamp<int64_t>(s, 0, max_outsamples(h));
    h->first_frame = frame_of_outsample(h, s);
    if (resampling(h)) resample_seek_phase(h->ntom, samples_per_frame(h->fr), h->first_frame);
    set_ignore_frame(h);
    h->gapless.begin_cut = s - outs_before_frame(h, h->first_frame);
}

// Decoder memory back to the stream start state, for decoding on from
// frame `frame` after a jump in the input. The synthesis ring is cleared too
// and its slot set as a decode from the stream start would have it, so
// that output after the preframes equals that of an unbroken decode.
void reset_decoder_buffers(Handle* h, int64_t frame)
{
    FrameRecord& fr = h->fr;
    std::memset(fr.frame_buffers, 0, sizeof fr.frame_buffers);
    fr.current_body = fr.previous_body = fr.frame_buffers[1] + frame_lookback;
    fr.buffer_toggle = 0;
    fr.bit_reservoir = 0;
    std::memset(fr.saved_side_info, 0, sizeof fr.saved_side_info);
    layer3_clear(h->l3);
    synth_clear_rings(h->syn);
    const int64_t slots_per_frame = samples_per_frame(h->fr) / 32;
    h->syn.ring_slot = int((1 - (slots_per_frame * frame) % 16 + 16) % 16);
    if (resampling(h)) resample_seek_phase(h->ntom, samples_per_frame(h->fr), frame);
}

}  // namespace

int seek_to_frame(Handle* h, int64_t frame)
{
    if (reader_seek_frame(h, frame) < 0) return -1;
    return read_frames_up_to(h, frame);
}

namespace {

// Moves the decoder so that the next output is the first frame (after the
// preframes), cut by the first cut. Nearby targets need no input movement.
int do_seek(Handle* h)
{
    h->out.fill = 0;
    const int64_t start = seek_start_frame(h);
    if (h->frame_number < h->first_frame) {
        h->to_decode = 0;
        if (h->frame_number > start) return 0;
    }
    if (h->frame_number == start && (h->to_decode || start < h->first_frame)) return 0;
    if (h->frame_number == start - 1) {
        h->to_decode = 0;
        return 0;
    }
    reset_decoder_buffers(h, start);
    if (seek_to_frame(h, start) < 0) return -1;
    if (h->frame_number < h->first_frame) h->to_decode = 0;
    h->play_counter = h->frame_number;
    return 0;
}

// The target of a sample seek in caller samples; false with the code stored
// when there is none. `scan_for_end` allows a full scan to learn an unknown length.
bool sample_seek_target(Handle* h, int64_t position, int64_t offset, int whence, bool scan_for_end, int64_t* target)
{
    switch (whence) {
    case SEEK_CUR: *target = saturating_add(position, offset); return true;
    case SEEK_SET: *target = offset; return true;
    case SEEK_END:
        if (scan_for_end && h->track_frames < 1 && seekable(h)) sonivo_full_scan(h);
        if (h->track_frames > 0) {
            // The output of all frames: with the band-limited resampler
            // this includes the tail delivered after the last frame.
            const int64_t native = std::min(h->track_frames, max_seek_frame) * samples_per_frame(h->fr);
            *target = saturating_sub(caller_position(h, native_to_outs(h, native)), offset);
            return true;
        }
        if (h->gapless.end_out > 0) {
            *target = saturating_sub(caller_position(h, h->gapless.end_out), offset);
            return true;
        }
        h->err = SONIVO_ERR_END_UNKNOWN;
        return false;
    default: h->err = SONIVO_ERR_WHENCE; return false;
    }
}

// Caller sample targets are clamped to what the conversions can hold.
int64_t clamp_target(const Handle* h, int64_t p) { return std::clamp<int64_t>(p, 0, max_outsamples(h)); }

// The track's length in samples of the stream's own rate when it is known
// (an info frame, a full scan, or an end the input ran into); -1 otherwise.
int64_t known_native_length(const Handle* h)
{
    if (h->track_samples >= 0) return h->track_samples;
    if (h->track_frames > 0) return std::min(h->track_frames, max_seek_frame) * samples_per_frame(h->fr);
    return -1;
}

// The end of a track of known length in caller samples, or -1.
int64_t known_end_sample(const Handle* h)
{
    const int64_t native = known_native_length(h);
    return native < 0 ? -1 : caller_position(h, native_to_outs(h, native));
}

// The end of a track of known length in frames, or -1.
int64_t known_end_frame(const Handle* h)
{
    return h->track_frames > 0 ? std::min(h->track_frames, max_seek_frame) : -1;
}

// A target at or before the known end stays; one past it becomes the end.
int64_t limit_to_end(int64_t target, int64_t end) { return end >= 0 ? std::min(target, end) : target; }

// After a walk that ran into the end before the target: the input stays
// where it is (nothing follows), the targets become the end.
bool walk_stopped_at_end(const Handle* h, int64_t end)
{
    return end >= 0 && h->frame_number < h->first_frame && h->frame_number + 1 >= h->track_frames;
}

// Seeks to a caller sample position; a target past the end of a track of
// known length lands at the end, also when the length became known only
// by the walk towards the target.
int64_t seek_to_caller_sample(Handle* h, int64_t target)
{
    target = limit_to_end(target, known_end_sample(h));
    set_sample_targets(h, internal_position(h, clamp_target(h, target)));
    if (do_seek(h) < 0) return SONIVO_FAILURE;
    const int64_t end = known_end_sample(h);
    if (target > end && walk_stopped_at_end(h, end)) set_sample_targets(h, internal_position(h, end));
    return sonivo_sample_position(h);
}

}  // namespace

int64_t outs_before_frame(const Handle* h, int64_t frame)
{
    frame = std::clamp<int64_t>(frame, 0, max_seek_frame);
    if (resampling(h)) return resample_frames_to_outsamples(h->ntom, samples_per_frame(h->fr), frame);
    return frame * plain_frame_outs(h);
}

int64_t frame_of_outsample(const Handle* h, int64_t outs)
{
    outs = std::clamp<int64_t>(outs, 0, max_outsamples(h));
    if (resampling(h)) return resample_outs_to_frame(h->ntom, samples_per_frame(h->fr), outs);
    return outs / plain_frame_outs(h);
}

int64_t native_to_outs(const Handle* h, int64_t native_samples)
{
    native_samples = std::clamp<int64_t>(native_samples, 0, max_seek_frame * samples_per_frame(h->fr));
    if (resampling(h)) return resample_ins_to_outs(h->ntom, native_samples);
    return native_samples >> h->fr.down_sample;
}

void gapless_frame_offsets(Handle* h)
{
    h->gapless.offsets_due = false;
    h->gapless.begin_out = native_to_outs(h, h->gapless.begin);
    h->gapless.end_out = native_to_outs(h, h->gapless.end);
    h->gapless.fullend_out =
        h->gapless_frames > 0 ? native_to_outs(h, h->gapless_frames * samples_per_frame(h->fr)) : 0;
}

void gapless_update(Handle* h, int64_t total_samples)
{
    const int64_t announced = h->gapless_frames * samples_per_frame(h->fr);
    if (h->gapless_frames > 0 && total_samples != announced)
        SV_PLAIN(h, SONIVO_LEVEL_WARNING,
                 "\nWarning: Real sample count differs from given gapless sample count. Frankenstein stream?\n");
    if (announced <= total_samples) return;
    // Reported as the decoding loop's message: it is the loop's trimming that is switched off.
    SV_ERROR_AS(h, "frame.cpp",
                "End sample count smaller than gapless end! (%lli < %lli). Disabling gapless mode from now on.\n",
                (long long)total_samples, (long long)h->gapless.end);
    gapless_init(h->gapless, h->gapless_frames, -1, 0, 0, samples_per_frame(h->fr), h->fresh != 0);
    gapless_frame_offsets(h);
    h->last_frame = -1;
    h->gapless.end_cut = 0;
}

int64_t caller_position(const Handle* h, int64_t internal)
{
    if (!trims_gaps(h)) return internal;
    if (internal <= h->gapless.end_out) return internal - h->gapless.begin_out;
    if (internal < h->gapless.fullend_out) return h->gapless.end_out - h->gapless.begin_out;
    return internal - (h->gapless.fullend_out - h->gapless.end_out + h->gapless.begin_out);
}

int64_t internal_position(const Handle* h, int64_t caller)
{
    if (!trims_gaps(h)) return caller;
    int64_t q = caller + h->gapless.begin_out;
    if (q >= h->gapless.end_out) q += h->gapless.fullend_out - h->gapless.end_out;
    return q;
}

void set_frame_targets(Handle* h, int64_t f)
{
    h->first_frame = f;
    h->gapless.begin_cut = 0;
    h->last_frame = -1;
    h->gapless.end_cut = 0;
    if (trims_gaps(h) && h->gapless_frames > 0) {
        const int64_t begin_frame = frame_of_outsample(h, h->gapless.begin_out);
        if (f <= begin_frame) {
            h->first_frame = begin_frame;
            h->gapless.begin_cut = h->gapless.begin_out - outs_before_frame(h, begin_frame);
        }
        if (h->gapless.end_out > 0) {
            h->last_frame = frame_of_outsample(h, h->gapless.end_out);
            h->gapless.end_cut = h->gapless.end_out - outs_before_frame(h, h->last_frame);
        }
    }
    set_ignore_frame(h);
}

void seek_frame_targets(Handle* h) { set_frame_targets(h, h->frame_number); }

}  // namespace sonivo

using namespace sonivo;

int sonivo::length_state(const Handle* h)
{
    if (h->frame_number < 0) return SONIVO_LENGTH_UNKNOWN;
    if (h->length_counted || (h->track_frames > 0 && h->info_extras.info_gapless)) return SONIVO_LENGTH_EXACT;
    if (h->track_frames > 0) return SONIVO_LENGTH_ESTIMATED;
    return h->rd.input_length > 0 && bytes_per_frame(h) > 0 ? SONIVO_LENGTH_ESTIMATED : SONIVO_LENGTH_UNKNOWN;
}

extern "C" {

int64_t sonivo_sample_position(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    // Nothing read yet and no seek target: the start. (After a feed seek
    // to input not yet given, the frame number is before the target.)
    if (h->frame_number < 0 && h->first_frame <= 0) return 0;
    int64_t internal = 0;
    if (h->frame_number < h->first_frame || (h->frame_number == h->first_frame && h->to_decode))
        internal = outs_before_frame(h, h->first_frame) + h->gapless.begin_cut;
    else
        internal = outs_before_frame(h, h->to_decode ? h->frame_number : h->frame_number + 1) - buffered_samples(h);
    return std::max<int64_t>(caller_position(h, internal), 0);
}

int64_t sonivo_frame_number(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    if (h->frame_number < h->first_frame) return h->first_frame;
    if (h->to_decode || h->out.fill > 0) return h->frame_number;
    return h->frame_number + 1;
}

int64_t sonivo_input_position(sonivo_handle* h) { return h ? reader_tell(h) : int64_t(SONIVO_FAILURE); }

int64_t sonivo_frame_input_offset(sonivo_handle* h) { return h ? h->frame_input_offset : int64_t(SONIVO_FAILURE); }

int64_t sonivo_seek_to_sample(sonivo_handle* h, int64_t offset, int whence)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    const int64_t position = sonivo_sample_position(h);
    const int r = ensure_frame(h);
    if (r < 0) return r;
    int64_t target = 0;
    if (!sample_seek_target(h, position, offset, whence, true, &target)) return SONIVO_FAILURE;
    return seek_to_caller_sample(h, target);
}

int64_t sonivo_seek_to_frame(sonivo_handle* h, int64_t offset, int whence)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    const int r = ensure_frame(h);
    if (r < 0) return r;
    int64_t f = 0;
    switch (whence) {
    case SEEK_CUR: f = saturating_add(h->frame_number, offset); break;
    case SEEK_SET: f = offset; break;
    case SEEK_END:
        if (h->track_frames <= 0) {
            return fail(h->err, SONIVO_ERR_END_UNKNOWN);
        }
        f = saturating_sub(h->track_frames, offset);
        break;
    default: return fail(h->err, SONIVO_ERR_WHENCE);
    }
    f = limit_to_end(std::clamp<int64_t>(f, 0, max_seek_frame), known_end_frame(h));
    set_frame_targets(h, f);
    if (resampling(h)) resample_seek_phase(h->ntom, samples_per_frame(h->fr), h->first_frame);
    if (do_seek(h) < 0) return SONIVO_FAILURE;
    const int64_t end = known_end_frame(h);
    if (f > end && walk_stopped_at_end(h, end)) {
        set_frame_targets(h, end);
        if (resampling(h)) resample_seek_phase(h->ntom, samples_per_frame(h->fr), h->first_frame);
    }
    return sonivo_frame_number(h);
}

int64_t sonivo_seek_in_feed(sonivo_handle* h, int64_t offset, int whence, int64_t* input_offset)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    const int64_t position = sonivo_sample_position(h);
    if (!input_offset) {
        return fail(h->err, SONIVO_ERR_NULL_POINTER);
    }
    const int r = ensure_frame(h);
    if (r < 0) return r;
    int64_t target = 0;
    if (!sample_seek_target(h, position, offset, whence, false, &target)) return SONIVO_FAILURE;
    set_sample_targets(h, internal_position(h, clamp_target(h, limit_to_end(target, known_end_sample(h)))));
    const int64_t start = seek_start_frame(h);
    h->out.fill = 0;
    BufferChain& chain = h->rd.chain;
    *input_offset = chain.fileoff + int64_t(chain.size);
    if (h->frame_number < h->first_frame) h->to_decode = 0;
    if ((h->frame_number == start && h->to_decode) || h->frame_number == start - 1) return sonivo_sample_position(h);

    int64_t found = 0;
    const int64_t byte_offset = look_up_frame(h, start, &found);
    reset_decoder_buffers(h, start);
    *input_offset = chain_set_position(chain, byte_offset);
    // The frame held so far belongs to the old position.
    h->to_decode = 0;
    h->to_ignore = 0;
    h->frame_number = found - 1;
    h->play_counter = h->frame_number;
    if (*input_offset < 0) return SONIVO_FAILURE;
    return sonivo_sample_position(h);
}

int64_t sonivo_total_samples(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    // No frame (none in the stream, or none fed yet): the length is unknown.
    if (ensure_frame(h) < 0) return SONIVO_FAILURE;
    const int64_t spf = samples_per_frame(h->fr);
    int64_t native = known_native_length(h);
    if (native < 0) {
        // Estimated from the input's size; unknown without one.
        if (h->rd.input_length == 0) return sonivo_sample_position(h);
        if (h->rd.input_length < 0) return SONIVO_FAILURE;
        const double bpf = bytes_per_frame(h);
        if (bpf <= 0) return SONIVO_FAILURE;
        const double frames = std::min(double(h->rd.input_length) / bpf, double(max_seek_frame));
        native = int64_t(frames * double(spf));
    }
    return caller_position(h, native_to_outs(h, native));
}

int sonivo_full_scan(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    if (!seekable(h)) {
        return fail(h->err, SONIVO_ERR_NO_SEEK);
    }
    const int r = ensure_frame(h);
    if (r == SONIVO_MSG_DONE) return SONIVO_SUCCESS;
    if (r < 0) return SONIVO_FAILURE;
    const int64_t position = sonivo_sample_position(h);
    if (seek_to_frame(h, 0) < 0 || h->frame_number != 0) return SONIVO_FAILURE;
    int64_t frames = 1;
    int64_t samples = samples_per_frame(h->fr);
    while (read_next_frame(h) == 1) {
        ++frames;
        samples += samples_per_frame(h->fr);
    }
    h->track_frames = frames;
    h->track_samples = samples;
    h->length_counted = true;
    gapless_update(h, samples);
    return sonivo_seek_to_sample(h, position, SEEK_SET) >= 0 ? SONIVO_SUCCESS : SONIVO_FAILURE;
}

int sonivo_declare_input_size(sonivo_handle* h, int64_t size)
{
    if (!h) return SONIVO_FAILURE;
    h->rd.input_length = size;
    return SONIVO_SUCCESS;
}

double sonivo_seconds_per_frame(sonivo_handle* h)
{
    if (!h) return -1.0;
    return double(samples_per_frame(h->fr)) / double(frame_rate(h->fr.rate_index));
}

int64_t sonivo_seconds_to_frames(sonivo_handle* h, double seconds)
{
    if (!h) return SONIVO_FAILURE;
    if (std::isnan(seconds)) return fail(h->err, SONIVO_ERR_BAD_VALUE);
    const int r = ensure_frame(h);
    if (r < 0) return r;
    // Out of range counts saturate.
    const double frames = seconds / sonivo_seconds_per_frame(h);
    if (frames >= 0x1p63) return INT64_MAX;
    if (frames <= -0x1p63) return INT64_MIN;
    return int64_t(frames);
}

int sonivo_progress(sonivo_handle* h, int64_t frame_offset, size_t buffered_bytes, int64_t* frame, int64_t* frames_left,
                    double* seconds, double* seconds_left)
{
    if (!h) return SONIVO_FAILURE;
    const int64_t current = saturating_add(h->frame_number, frame_offset);
    const double per_frame = sonivo_seconds_per_frame(h);
    const OutputFormat& f = h->format;
    double buffer_time = 0;
    if (buffered_bytes > 0 && f.rate > 0 && f.channels > 0 && f.bytes_per_sample > 0)
        buffer_time = double(buffered_bytes) / (double(f.rate) * f.channels * f.bytes_per_sample);

    int64_t left = 0;
    if (h->track_frames != 0 && h->track_frames >= h->frame_number) {
        left = current >= h->track_frames ? 0 : h->track_frames - current;
    } else if (h->rd.input_length >= 0) {
        const double bpf = bytes_per_frame(h);
        if (bpf > 0) left = int64_t(double(h->rd.input_length - h->rd.input_position) / bpf);
        if (current < h->frame_number)
            left = saturating_add(left, saturating_sub(h->frame_number, current));
        else
            left = std::max<int64_t>(saturating_sub(left, saturating_sub(current, h->frame_number)), 0);
    }
    double secs = double(current) * per_frame - buffer_time;
    double secs_left = double(left) * per_frame + buffer_time;
    if (left < 0 || secs_left < 0) {
        left = 0;
        secs_left = 0;
    }
    if (frame) *frame = current;
    if (frames_left) *frames_left = left;
    if (seconds) *seconds = secs;
    if (seconds_left) *seconds_left = secs_left;
    return SONIVO_SUCCESS;
}

int sonivo_get_frame_index(sonivo_handle* h, int64_t** entries, int64_t* step, size_t* fill)
{
    if (!h) return SONIVO_FAILURE;
    if (!entries || !step || !fill) {
        return fail(h->err, SONIVO_ERR_INDEX_ARGS);
    }
    *entries = h->index.data.data();
    *step = h->index.step;
    *fill = h->index.fill;
    return SONIVO_SUCCESS;
}

int sonivo_set_frame_index(sonivo_handle* h, const int64_t* entries, int64_t step, size_t fill)
{
    if (!h) return SONIVO_FAILURE;
    // A step below 1 would make every lookup land on a negative frame; one
    // above the largest frame a seek can reach indexes nothing and would
    // overflow the index arithmetic.
    if (step < 1 || step > max_seek_frame) {
        return fail(h->err, SONIVO_ERR_INDEX_ARGS);
    }
    FrameIndex& fi = h->index;
    if (index_resize_entries(fi, fill) != 0) {
        SV_ERROR_AS(h, "index.cpp", "failed to resize index!\n");
        return fail(h->err, SONIVO_ERR_MEMORY);
    }
    fi.step = step;
    if (entries) {
        std::copy(entries, entries + fill, fi.data.begin());
        fi.fill = fill;
    } else {
        fi.fill = 0;
    }
    fi.next = int64_t(fi.fill) * fi.step;
    return SONIVO_SUCCESS;
}

}  // extern "C"
