// N-to-M resampling: set-up, phase and sample-count arithmetic.
#include "ntom.h"

#include <algorithm>

#include "diag.h"
#include "handle.h"
#include "parse.h"
#include "sinc_resampler.h"

namespace sonivo {

namespace {

constexpr uint32_t phase_unit = 32768;
constexpr uint32_t start_phase = 16384;
constexpr uint32_t max_step = 8 * phase_unit;
constexpr long max_rate = 96000;

bool fine(const Handle* h) { return h->ntom.fine; }

// Input samples before frame `frame` (from the stream start).
int64_t inputs_before(const Handle* h, int64_t frame) { return std::max<int64_t>(frame, 0) * samples_per_frame(h->fr); }

// The band-limited resampler's input position at frame `frame`: counted from
// the frame where it started (the stream start, or a format change).
int64_t resampler_inputs_before(const Handle* h, int64_t frame)
{
    return inputs_before(h, frame - h->ntom.origin_frame);
}

// Band-limited: outputs delivered once the frames before `frame` are decoded
// (each output waits for the filter's lead of input).
int64_t fine_outs_before(const Handle* h, int64_t frame)
{
    const SincResampler& rs = h->ntom.sinc;
    return sinc_outs_for_inputs(rs, inputs_before(h, frame) - rs.lead);
}

// Phase advance of one frame, in 1/32768 output samples (below 2^29).
uint64_t frame_advance(const Handle* h) { return uint64_t(samples_per_frame(h->fr)) * h->ntom.step; }

// Output samples written while the phase advances `count` times by `per`
// from the start phase. Every write takes one unit off the phase, so the
// per-frame (or per-chunk) sums telescope to
// (start + count x per) div unit. Computed as whole units of count plus
// the remainder, so that only a result beyond int64 saturates.
int64_t outs_after(int64_t count, uint64_t per)
{
    if (count <= 0) return 0;
    const uint64_t units = uint64_t(count) / phase_unit;
    const uint64_t rest = uint64_t(count) % phase_unit;
    if (per != 0 && units > uint64_t(INT64_MAX) / per / 2) return INT64_MAX;
    return int64_t(units * per + (start_phase + rest * per) / phase_unit);
}

}  // namespace

int resample_setup(Handle* h)
{
    long m = frame_rate(h->fr.rate_index);
    long n = h->format.rate;
    SV_NOTE(h, 1, "Init rate converter: %ld->%ld\n", m, n);
    if (n > max_rate || m > max_rate || m <= 0 || n <= 0) {
        return SV_FAIL(h, SONIVO_ERR_RATE, "NtoM converter: illegal rates\n");
    }
    h->ntom.step = uint32_t(uint64_t(n) * phase_unit / uint64_t(m));
    if (h->ntom.step > max_step) {
        return SV_FAIL(h, SONIVO_ERR_RATE, "max. 1:%i conversion allowed (%lu vs %lu)!\n", 8,
                       (unsigned long)h->ntom.step, (unsigned long)max_step);
    }
    h->ntom.fine = (h->p.flags & SONIVO_FINE_RESAMPLE) != 0;
    h->ntom.tail_in_output = false;
    if (h->ntom.fine) {
        SincResampler& rs = h->ntom.sinc;
        const bool redesigned = sinc_design(rs, m, n);
        // Starting in mid-stream (after frames at the stream's rate, or at
        // other rates) the resampler counts from this frame, so that the
        // new format's output is that of a decode of it alone.
        if (redesigned || rs.in_count != resampler_inputs_before(h, h->frame_number)) {
            h->ntom.origin_frame = std::max<int64_t>(h->frame_number, 0);
            sinc_reset(rs, 0);
        }
    }
    resample_seek_phase(h, h->frame_number);
    return 0;
}

// The phase after `frame` frames is (start + frame x advance) mod unit;
// unsigned products wrap modulo 2^64, a multiple of the unit, so the low
// bits stay exact for any frame number.
uint32_t resample_phase_at(const Handle* h, int64_t frame)
{
    if (frame <= 0) return start_phase;
    return uint32_t((start_phase + uint64_t(frame) * frame_advance(h)) % phase_unit);
}

// The band-limited resampler keeps its history when it is at the frame
// already (the frame after a priming frame, a format change that keeps the
// rates), so that the output goes on as from an unbroken decode.
void resample_seek_phase(Handle* h, int64_t frame)
{
    h->ntom.phase[0] = h->ntom.phase[1] = resample_phase_at(h, frame);
    h->ntom.tail_in_output = false;
    if (fine(h)) {
        SincResampler& rs = h->ntom.sinc;
        const int64_t in = resampler_inputs_before(h, frame);
        if (rs.in_count != in) sinc_reset(rs, in);
    }
}

void resample_prepare_frame(Handle* h)
{
    if (fine(h)) resample_seek_phase(h, h->frame_number);
}

int64_t resample_next_outsamples(const Handle* h)
{
    if (fine(h)) return sinc_outs_for_next(h->ntom.sinc, samples_per_frame(h->fr));
    return int64_t((h->ntom.phase[0] + frame_advance(h)) / phase_unit);
}

int64_t resample_block_outsamples(const Handle* h)
{
    const int64_t spf = samples_per_frame(h->fr);
    if (!fine(h)) return (32767 + spf * h->ntom.step) / 32768;
    const SincResampler& rs = h->ntom.sinc;
    const int64_t frame = (spf * rs.per + rs.unit - 1) / rs.unit + 1;
    const int64_t tail = (int64_t(rs.lead) * rs.per + rs.unit - 1) / rs.unit + 1;
    return std::max(frame, tail);
}

int64_t resample_frames_to_outsamples(const Handle* h, int64_t frame)
{
    if (fine(h)) return fine_outs_before(h, frame);
    return outs_after(frame, frame_advance(h));
}

// Chunks of samples per frame with a shorter last one add up to the same
// phase advance as the samples taken one by one.
int64_t resample_ins_to_outs(const Handle* h, int64_t ins)
{
    if (fine(h)) return sinc_outs_for_inputs(h->ntom.sinc, ins);
    return outs_after(ins, h->ntom.step);
}

// Band-limited: the frame F with outs < fine_outs_before(F + 1), from the
// input count the output needs (plus the lead) in whole frames.
namespace {

int64_t fine_outs_to_frame(const Handle* h, int64_t outs)
{
    const SincResampler& rs = h->ntom.sinc;
    const int64_t spf = samples_per_frame(h->fr);
    if (outs < 0 || spf <= 0) return 0;
    constexpr int64_t outs_limit = INT64_MAX / (4 * 96000);
    const int64_t needed = sinc_inputs_for_output(rs, std::min(outs, outs_limit)) + rs.lead;
    return std::max<int64_t>(0, (needed + spf - 1) / spf - 1);
}

}  // namespace

// The frame F with outs < outs_after(F + 1): the smallest F + 1 whose
// start + (F + 1) x advance reaches (outs + 1) units. Frames without output
// are passed over. With a zero advance no frame ever produces output; the
// answer is then frame 0 rather than a search without end.
int64_t resample_outs_to_frame(const Handle* h, int64_t outs)
{
    if (fine(h)) return fine_outs_to_frame(h, outs);
    const uint64_t advance = frame_advance(h);
    if (outs < 0 || advance == 0) return 0;
    constexpr int64_t outs_limit = INT64_MAX / (2 * int64_t(phase_unit));
    if (outs > outs_limit) outs = outs_limit;
    const uint64_t needed = (uint64_t(outs) + 1) * phase_unit - start_phase;
    return int64_t((needed + advance - 1) / advance) - 1;
}

}  // namespace sonivo
