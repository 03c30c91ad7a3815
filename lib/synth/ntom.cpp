// N-to-M resampling: set-up, phase and sample-count arithmetic.
#include "ntom.h"

#include <algorithm>

#include "diag.h"
#include "sinc_resampler.h"

namespace sonivo {

namespace {

constexpr uint32_t phase_unit = 32768;
constexpr uint32_t start_phase = 16384;
constexpr uint32_t max_step = 8 * phase_unit;
constexpr long max_rate = 96000;

// Input samples before frame `frame` (from the stream start), `spf` per frame.
int64_t inputs_before(int64_t spf, int64_t frame) { return std::max<int64_t>(frame, 0) * spf; }

// The band-limited resampler's input position at frame `frame`: counted from
// the frame where it started (the stream start, or a format change).
int64_t resampler_inputs_before(const ResampleState& rs, int64_t spf, int64_t frame)
{
    return inputs_before(spf, frame - rs.origin_frame);
}

// Band-limited: outputs delivered once the frames before `frame` are decoded
// (each output waits for the filter's lead of input).
int64_t fine_outs_before(const ResampleState& state, int64_t spf, int64_t frame)
{
    const SincResampler& rs = state.sinc;
    return sinc_outs_for_inputs(rs, inputs_before(spf, frame) - rs.lead);
}

// Phase advance of one frame, in 1/32768 output samples (below 2^29).
uint64_t frame_advance(const ResampleState& rs, int64_t spf) { return uint64_t(spf) * rs.step; }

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

int resample_setup(ResampleState& state, const ResampleSetup& s, const DiagContext* diag, int& err)
{
    const long m = s.stream_rate;
    const long n = s.output_rate;
    SV_NOTE(diag, 1, "Init rate converter: %ld->%ld\n", m, n);
    if (n > max_rate || m > max_rate || m <= 0 || n <= 0) {
        return diag_fail(diag_context(diag), err, SONIVO_ERR_RATE, SV_FILE, __LINE__,
                         "NtoM converter: illegal rates\n");
    }
    state.step = uint32_t(uint64_t(n) * phase_unit / uint64_t(m));
    if (state.step > max_step) {
        return diag_fail(diag_context(diag), err, SONIVO_ERR_RATE, SV_FILE, __LINE__,
                         "max. 1:%i conversion allowed (%lu vs %lu)!\n", 8, (unsigned long)state.step,
                         (unsigned long)max_step);
    }
    state.fine = s.fine;
    state.tail_in_output = false;
    if (state.fine) {
        SincResampler& rs = state.sinc;
        const bool redesigned = sinc_design(rs, m, n);
        // Starting in mid-stream (after frames at the stream's rate, or at
        // other rates) the resampler counts from this frame, so that the
        // new format's output is that of a decode of it alone.
        if (redesigned || rs.in_count != resampler_inputs_before(state, s.samples_per_frame, s.frame)) {
            state.origin_frame = std::max<int64_t>(s.frame, 0);
            sinc_reset(rs, 0);
        }
    }
    resample_seek_phase(state, s.samples_per_frame, s.frame);
    return 0;
}

// The phase after `frame` frames is (start + frame x advance) mod unit;
// unsigned products wrap modulo 2^64, a multiple of the unit, so the low
// bits stay exact for any frame number.
uint32_t resample_phase_at(const ResampleState& state, int64_t spf, int64_t frame)
{
    if (frame <= 0) return start_phase;
    return uint32_t((start_phase + uint64_t(frame) * frame_advance(state, spf)) % phase_unit);
}

// The band-limited resampler keeps its history when it is at the frame
// already (the frame after a priming frame, a format change that keeps the
// rates), so that the output goes on as from an unbroken decode.
void resample_seek_phase(ResampleState& state, int64_t spf, int64_t frame)
{
    state.phase[0] = state.phase[1] = resample_phase_at(state, spf, frame);
    state.tail_in_output = false;
    if (state.fine) {
        SincResampler& rs = state.sinc;
        const int64_t in = resampler_inputs_before(state, spf, frame);
        if (rs.in_count != in) sinc_reset(rs, in);
    }
}

void resample_prepare_frame(ResampleState& state, int64_t spf, int64_t frame)
{
    if (state.fine) resample_seek_phase(state, spf, frame);
}

int64_t resample_next_outsamples(const ResampleState& state, int64_t spf)
{
    if (state.fine) return sinc_outs_for_next(state.sinc, spf);
    return int64_t((state.phase[0] + frame_advance(state, spf)) / phase_unit);
}

int64_t resample_block_outsamples(const ResampleState& state, int64_t spf)
{
    if (!state.fine) return (32767 + spf * state.step) / 32768;
    const SincResampler& rs = state.sinc;
    const int64_t frame = (spf * rs.per + rs.unit - 1) / rs.unit + 1;
    const int64_t tail = (int64_t(rs.lead) * rs.per + rs.unit - 1) / rs.unit + 1;
    return std::max(frame, tail);
}

int64_t resample_frames_to_outsamples(const ResampleState& state, int64_t spf, int64_t frame)
{
    if (state.fine) return fine_outs_before(state, spf, frame);
    return outs_after(frame, frame_advance(state, spf));
}

// Chunks of samples per frame with a shorter last one add up to the same
// phase advance as the samples taken one by one.
int64_t resample_ins_to_outs(const ResampleState& state, int64_t ins)
{
    if (state.fine) return sinc_outs_for_inputs(state.sinc, ins);
    return outs_after(ins, state.step);
}

// Band-limited: the frame F with outs < fine_outs_before(F + 1), from the
// input count the output needs (plus the lead) in whole frames.
namespace {

int64_t fine_outs_to_frame(const ResampleState& state, int64_t spf, int64_t outs)
{
    const SincResampler& rs = state.sinc;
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
int64_t resample_outs_to_frame(const ResampleState& state, int64_t spf, int64_t outs)
{
    if (state.fine) return fine_outs_to_frame(state, spf, outs);
    const uint64_t advance = frame_advance(state, spf);
    if (outs < 0 || advance == 0) return 0;
    constexpr int64_t outs_limit = INT64_MAX / (2 * int64_t(phase_unit));
    if (outs > outs_limit) outs = outs_limit;
    const uint64_t needed = (uint64_t(outs) + 1) * phase_unit - start_phase;
    return int64_t((needed + advance - 1) / advance) - 1;
}

}  // namespace sonivo
