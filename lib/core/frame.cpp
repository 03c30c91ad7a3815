// The decoding loop: advances the stream frame by frame (skipping, priming
// or accepting each frame), re-plans the decoder when the stream format may
// have changed, decodes accepted frames into the output buffer and hands the
// bytes to the caller through the public decoding calls.
#include <sonivo/sonivo.h>

#include <cstdlib>
#include <cstring>

#include "frame.h"

#include "diag.h"
#include "format.h"
#include "gapless.h"
#include "handle.h"
#include "layer12.h"
#include "layer3.h"
#include "ntom.h"
#include "sinc_resampler.h"
#include "synth_sinc.h"
#include "frame_reading.h"
#include "parse.h"
#include "positions.h"
#include "volume_calls.h"
#include "optimize.h"
#include "tabinit.h"
#include "layer1.h"
#include "layer2.h"

using namespace sonivo;

namespace {

// Decodes the frame just read with its layer's decoder: the clipped samples.
int decode_layer(Handle* h)
{
    if (h->fr.down_sample == 3) resample_prepare_frame(h->ntom, samples_per_frame(h->fr), h->frame_number);
    LayerContext c = layer_context(h);
    switch (h->fr.layer) {
    case 1: return layer1_decode_frame(c, h->l12);
    case 2: return layer2_decode_frame(c, h->l12);
    default: return layer3_decode_frame(c, h->l3);
    }
}

// Samples of output the next frame gives (before it is decoded).
size_t expected_samples(const Handle* h)
{
    if (h->fr.down_sample == 3) return size_t(resample_next_outsamples(h->ntom, samples_per_frame(h->fr)));
    return size_t(samples_per_frame(h->fr)) >> h->fr.down_sample;
}

size_t block_size_for(const Handle* h)
{
    size_t spf = size_t(samples_per_frame(h->fr));
    if (h->fr.down_sample == 3) return samples_to_storage(h, size_t(resample_block_outsamples(h->ntom, int64_t(spf))));
    return samples_to_storage(h, spf >> h->fr.down_sample);
}

int rebuild_output_buffer(Handle* h)
{
    OutputBuffer& out = h->out;
    if (!out.own) {
        if (out.size < out.block_size) {
            return SV_FAIL(h, SONIVO_ERR_BUFFER, "have external buffer of size %lu, need %lu\n",
                           (unsigned long)out.size, (unsigned long)out.block_size);
        }
        out.fill = 0;
        return 0;
    }
    if (!(out.raw && out.size == out.block_size)) {
        std::free(out.raw);
        out.raw = static_cast<unsigned char*>(std::malloc(out.block_size + 15));
        if (!out.raw) {
            out.data = out.read_pos = nullptr;
            out.size = 0;
            return fail(h->err, SONIVO_ERR_MEMORY);
        }
    }
    out.data = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(out.raw) + 15) & ~uintptr_t(15));
    out.read_pos = out.data;
    out.size = out.block_size;
    out.fill = 0;
    return 0;
}

int rate_mode_for(long output_rate, long native)
{
    if (output_rate == native) return 0;
    if (output_rate == native / 2) return 1;
    if (output_rate == native / 4) return 2;
    return 3;
}

int channel_choice_for(const Handle* h)
{
    long mono = h->p.flags & SONIVO_MONO_MASK;
    if (mono) return int(mono) - 1;
    return h->format.channels == 1 ? 3 : -1;
}

// What the decoder set-up depends on in a frame header: version, layer,
// sampling rate and channel count.
int stream_format_key(const FrameRecord& fr)
{
    return fr.layer | fr.version_lsf << 2 | fr.version_25 << 3 | fr.rate_index << 4 | fr.stereo << 8;
}

// True when the current frame can be decoded with the decoder as it is set up.
bool set_up_for_frame(const Handle* h) { return !h->decoder_change && h->setup_key == stream_format_key(h->fr); }

}  // namespace

int sonivo::set_up_synthesis(Handle* h)
{
    const SynthFormat format{h->format.encoding, h->format.channels, h->fr.down_sample, h->ntom.fine,
                             h->p.output_scale};
    const DiagContext diag = diag_context(h);
    return set_synth_functions(h->syn, format, &diag, h->err);
}

namespace {

int decode_update(Handle* h)
{
    if (h->frame_number < 0) {
        SV_ERROR(h,
                 "decode_update() has been called before reading the first MPEG frame! Internal "
                 "programming error.\n");
        return fail(h->err, SONIVO_ERR_DECODER_SETUP);
    }
    int changed = choose_output_format(h);
    if (changed < 0) return -1;
    if (changed > 0) h->new_format = 1;

    long native = frame_rate(h->fr.rate_index);
    h->fr.down_sample = rate_mode_for(h->format.rate, native);
    if (h->fr.down_sample < 3) {
        h->fr.synth_sblimit = 32 >> h->fr.down_sample;
    } else {
        const DiagContext diag = diag_context(h);
        if (resample_setup(h->ntom, resample_setup_for(h), &diag, h->err) != 0) return -1;
        h->fr.synth_sblimit = h->format.rate < native ? int(32 * h->format.rate / native) : 32;
    }
    h->fr.channel_choice = channel_choice_for(h);
    if (set_up_synthesis(h) != 0) return -1;
    // The layer decoders' tables for this rate mode and subband limit.
    layer3_init_handle_tables(h->l3, h->fr);
    layer12_init_handle_table(h->l12);
    // Only a usable decoder changes the block size, so that a failed update
    // fails again on the next frame instead of leaving a stale buffer size.
    h->out.block_size = block_size_for(h);
    if (rebuild_output_buffer(h) != 0) return -1;
    rva_update(h);
    h->setup_key = stream_format_key(h->fr);
    return 0;
}

// A frame that is read only to skip it: Layer III keeps its bit reservoir
// filled by placing the bit reader as if the frame were decoded.
void skip_frame(Handle* h)
{
    if (h->fr.layer == 3) layer3_skip_frame(h->fr);
}

// Priming decodes into the output buffer, so it needs a decoder set up for
// the frame: while an update is pending (or failed) the frame is only skipped.
bool frame_to_prime(const Handle* h)
{
    return h->to_ignore && set_up_for_frame(h) && h->ignore_frame <= h->frame_number &&
           h->frame_number < h->first_frame;
}

// At the end of the stream the band-limited resampler still holds the
// outputs of its last filter length: they go into the output buffer as one
// more block after the last frame, cut as that frame's successor would be.
// True when there is output to deliver.
// Cuts the output of the first and last frames at the gapless offsets
// (gapless unit), in the handle's output buffer.
void cut_gaps(Handle* h)
{
    OutputBuffer& out = h->out;
    const size_t sample_bytes = size_t(h->format.bytes_per_sample) * size_t(h->format.channels);
    const OutputCut cut = gapless_cut(h->gapless, h->frame_number, h->first_frame, h->last_frame, out.fill,
                                      sample_bytes, diag_context(h));
    if (cut.drop > 0) {
        if (out.own)
            out.read_pos += cut.drop;
        else
            std::memmove(out.data, out.data + cut.drop, cut.fill);
    }
    out.fill = cut.fill;
}

bool deliver_resampler_tail(Handle* h)
{
    if (h->fr.down_sample != 3 || !h->ntom.fine || h->setup_key == 0) return false;
    if (sinc_pending(h->ntom.sinc) == 0) return false;
    h->out.fill = 0;
    h->out.read_pos = h->out.data;
    h->clip_count += sinc_write_tail(synth_target(h), h->format.channels);
    postprocess_output(h);
    const int64_t last = h->frame_number;
    h->frame_number = last + 1;
    if ((h->state_flags & STATE_ACCURATE) && (h->gapless_frames <= 0 || last < h->gapless_frames)) cut_gaps(h);
    h->frame_number = last;
    h->ntom.tail_in_output = h->out.fill > 0;
    return h->out.fill > 0;
}

int advance(Handle* h)
{
    int change = h->decoder_change;
    for (;;) {
        if (frame_to_prime(h)) {
            decode_layer(h);
            h->out.fill = 0;
            if (h->fr.down_sample == 3) resample_seek_phase(h->ntom, samples_per_frame(h->fr), h->frame_number + 1);
            h->to_ignore = 0;
        }
        h->to_decode = 0;
        int r = read_next_frame(h);
        if (r == SONIVO_MSG_NEED_MORE) return r;
        if (r == 0 || (r < 0 && h->rd.input_length >= 0 && h->rd.input_position == h->rd.input_length)) {
            h->track_frames = h->frame_number + 1;
            h->length_counted = true;
            if (deliver_resampler_tail(h)) return 0;
            return SONIVO_MSG_DONE;
        }
        if (r < 0) return SONIVO_FAILURE;
        if (h->fr.header_change == 2) change = 1;
        ++h->play_counter;
        bool skipped_by_speed = h->p.double_speed > 0 && h->play_counter % h->p.double_speed != 0;
        if (h->frame_number < h->first_frame || skipped_by_speed) {
            if (!frame_to_prime(h)) skip_frame(h);
            continue;
        }
        break;
    }
    if (!change) return 0;
    if (decode_update(h) != 0) {
        // Without a working set-up the frame cannot be decoded: drop it, and
        // retry the update with the next frame.
        h->to_decode = 0;
        h->to_ignore = 0;
        h->decoder_change = 1;
        return SONIVO_FAILURE;
    }
    h->decoder_change = 0;
    if (h->fresh) {
        gapless_frame_offsets(h);
        seek_frame_targets(h);
        h->fresh = 0;
        if (h->frame_number < h->first_frame) {
            int r = advance(h);
            if (r < 0) return r;
        }
    }
    return 0;
}

// A frame left ready by a seek or a scan was read outside advance(); when
// the stream format changed on the way, the decoder is planned again before
// the frame is decoded (a failure drops the frame, as in advance()).
int update_for_ready_frame(Handle* h)
{
    if (!h->to_decode || set_up_for_frame(h)) return 0;
    if (decode_update(h) != 0) {
        h->to_decode = 0;
        h->to_ignore = 0;
        return SONIVO_FAILURE;
    }
    h->decoder_change = 0;
    return 0;
}

// The byte written for a zero sample in the current encoding.
unsigned char zero_byte(const Handle* h)
{
    return (h->format.encoding & SONIVO_ENC_8) ? synth_zero_byte(h->format.encoding) : 0;
}

void decode_ready_frame(Handle* h)
{
    if (h->fr.down_sample == 3) resample_prepare_frame(h->ntom, samples_per_frame(h->fr), h->frame_number);
    size_t expected = samples_to_storage(h, expected_samples(h));
    h->clip_count += decode_layer(h);
    if (h->out.fill < expected) {
        // The 24-bit encodings are padded in their 4-byte storage size, before packing.
        SV_NOTE(h, 1, "Note: broken frame %li, filling up with %lu zeroes, from %lu\n", long(h->frame_number),
                (unsigned long)(expected - h->out.fill), (unsigned long)h->out.fill);
        std::memset(h->out.data + h->out.fill, zero_byte(h), expected - h->out.fill);
        h->out.fill = expected;
        if (h->fr.down_sample == 3) resample_seek_phase(h->ntom, samples_per_frame(h->fr), h->frame_number + 1);
    }
    postprocess_output(h);
    h->to_decode = 0;
    h->to_ignore = 0;
    h->out.read_pos = h->out.data;
    if ((h->state_flags & STATE_ACCURATE) && (h->gapless_frames <= 0 || h->frame_number < h->gapless_frames))
        cut_gaps(h);
}

int copy_loop(Handle* h, unsigned char* out, size_t out_size, size_t* done)
{
    for (;;) {
        if (update_for_ready_frame(h) < 0) return SONIVO_FAILURE;
        if (h->to_decode) {
            if (h->new_format) {
                h->new_format = 0;
                return SONIVO_MSG_NEW_FORMAT;
            }
            if (h->out.size - h->out.fill < h->out.block_size) return SONIVO_ERR_NO_SPACE;
            decode_ready_frame(h);
        }
        if (h->out.fill > 0) {
            // Output waits but there is no room for it: nothing can come out.
            if (out_size == 0) return SONIVO_MSG_NEED_MORE;
            size_t n = std::min(h->out.fill, out_size - *done);
            std::memcpy(out + *done, h->out.read_pos, n);
            h->out.read_pos += n;
            h->out.fill -= n;
            *done += n;
            if (*done == out_size) return SONIVO_SUCCESS;
        } else {
            int r = advance(h);
            if (r < 0) return r;
            h->ntom.tail_in_output = false;  // copied out from the buffer like a frame
        }
    }
}

// Hands the tail block (see deliver_resampler_tail) to a frame-wise caller
// as the frame after the last one.
bool take_resampler_tail(Handle* h, int64_t* frame_number, unsigned char** audio, size_t* bytes)
{
    if (!h->ntom.tail_in_output) return false;
    h->ntom.tail_in_output = false;
    if (frame_number) *frame_number = h->frame_number + 1;
    if (audio) *audio = h->out.read_pos;
    if (bytes) *bytes = h->out.fill;
    return true;
}

// The caller's output buffer cannot take one decoded frame: the call returns
// SONIVO_ERR_NO_SPACE and the handle keeps the reason.
int no_room_for_a_frame(Handle* h)
{
    h->err = SONIVO_ERR_BUFFER;
    return SONIVO_ERR_NO_SPACE;
}

// Fed input is still too short for the frame read that paused, and nothing
// else is waiting: reading would only ask for more again (input pushed byte
// by byte meets this on nearly every call).
bool waiting_for_fed_input(Handle* h)
{
    return !h->to_decode && !h->to_ignore && !h->gapless.offsets_due && paused_read_waits(h);
}

// sonivo_next_decoded_frame past its checks: reads up to the next frame and
// decodes it. Out of line, so that the checks run without register saves.
[[gnu::noinline]] int next_decoded_frame(Handle* h, int64_t* frame_number, unsigned char** audio, size_t* bytes)
{
    while (!h->to_decode) {
        int r = advance(h);
        if (r < 0) return r;
        if (take_resampler_tail(h, frame_number, audio, bytes)) return SONIVO_SUCCESS;
    }
    if (update_for_ready_frame(h) < 0) return SONIVO_FAILURE;
    if (h->new_format) {
        h->new_format = 0;
        return SONIVO_MSG_NEW_FORMAT;
    }
    if (frame_number) *frame_number = h->frame_number;
    decode_ready_frame(h);
    if (audio) *audio = h->out.read_pos;
    if (bytes) *bytes = h->out.fill;
    return SONIVO_SUCCESS;
}

}  // namespace

int sonivo::advance_frame(Handle* h) { return advance(h); }

int sonivo::read_next_frame(Handle* h)
{
    const bool stream_start = h->frame_number < 0;
    const int r = read_frame(h);
    if (h->gapless.offsets_due) gapless_frame_offsets(h);
    // The tags before the first frame have been read: their RVA values apply.
    if (stream_start && r == 1) rva_update(h);
    return r;
}

extern "C" {

int sonivo_next_decoded_frame(sonivo_handle* h, int64_t* frame_number, unsigned char** audio, size_t* bytes)
{
    if (bytes) *bytes = 0;
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    if (h->out.size < h->out.block_size) return no_room_for_a_frame(h);
    h->out.fill = 0;
    if (waiting_for_fed_input(h)) return SONIVO_MSG_NEED_MORE;
    return next_decoded_frame(h, frame_number, audio, bytes);
}

int sonivo_push_and_pull(sonivo_handle* h, const unsigned char* in, size_t in_size, unsigned char* out, size_t out_size,
                         size_t* done)
{
    if (done) *done = 0;
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    if (in_size > 0) {
        if (!in) {
            return fail(h->err, SONIVO_ERR_NULL_BUFFER);
        }
        if (sonivo_push_input(h, in, in_size) != SONIVO_SUCCESS) return SONIVO_FAILURE;
    }
    if (h->out.fill == 0 && waiting_for_fed_input(h)) return SONIVO_MSG_NEED_MORE;
    if (!out) out_size = 0;
    size_t copied = 0;
    int r = copy_loop(h, out, out_size, &copied);
    if (done) *done = copied;
    return r;
}

int sonivo_pull_output(sonivo_handle* h, unsigned char* out, size_t size, size_t* done)
{
    return sonivo_push_and_pull(h, nullptr, 0, out, size, done);
}

int sonivo_step_frame(sonivo_handle* h)
{
    if (!h) return SONIVO_ERR_HANDLE;
    h->err = SONIVO_SUCCESS;
    h->to_decode = 0;
    h->to_ignore = 0;
    h->out.fill = 0;
    int r = advance(h);
    if (r < 0) return r;
    if (h->to_decode && h->new_format) {
        h->new_format = 0;
        return SONIVO_MSG_NEW_FORMAT;
    }
    return SONIVO_SUCCESS;
}

int sonivo_decode_stepped_frame(sonivo_handle* h, int64_t* frame_number, unsigned char** audio, size_t* bytes)
{
    if (!audio || !bytes) return SONIVO_ERR_NULL_STORAGE;
    if (!h) return SONIVO_ERR_HANDLE;
    h->err = SONIVO_SUCCESS;
    if (h->out.size < h->out.block_size) return no_room_for_a_frame(h);
    *bytes = 0;
    if (take_resampler_tail(h, frame_number, audio, bytes)) return SONIVO_SUCCESS;
    h->out.fill = 0;
    if (update_for_ready_frame(h) < 0) return SONIVO_FAILURE;
    if (!h->to_decode) return SONIVO_SUCCESS;
    if (frame_number) *frame_number = h->frame_number;
    decode_ready_frame(h);
    *audio = h->out.read_pos;
    *bytes = h->out.fill;
    return SONIVO_SUCCESS;
}

int sonivo_query_format(sonivo_handle* h, long* rate, int* channels, int* encoding)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    if (h->frame_number < 0) {
        int r = advance(h);
        if (r < 0) return r;
    }
    if (rate) *rate = h->format.rate;
    if (channels) *channels = h->format.channels;
    if (encoding) *encoding = h->format.encoding;
    h->new_format = 0;
    return SONIVO_SUCCESS;
}

int sonivo_use_output_buffer(sonivo_handle* h, unsigned char* data, size_t size)
{
    if (!h) return SONIVO_FAILURE;
    if (!data) {
        return fail(h->err, SONIVO_ERR_BUFFER);
    }
    if (h->out.own) std::free(h->out.raw);
    h->out.raw = nullptr;
    h->out.own = 0;
    h->out.data = h->out.read_pos = data;
    h->out.size = size;
    h->out.fill = 0;
    return SONIVO_SUCCESS;
}

size_t sonivo_output_block_size(sonivo_handle* h)
{
    return (!h || h->out.block_size == 0) ? SONIVO_SAFE_BUFFER : h->out.block_size;
}

long sonivo_clipped_samples(sonivo_handle* h)
{
    if (!h) return 0;
    long n = h->clip_count;
    h->clip_count = 0;
    return n;
}

}  // extern "C"
