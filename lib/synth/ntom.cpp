// N-to-M resampling: set-up, phase and sample-count arithmetic.
#include "ntom.h"

#include "diag.h"
#include "handle.h"
#include "parse.h"

namespace sonivo {

namespace {

constexpr uint32_t phase_unit = 32768;
constexpr uint32_t start_phase = 16384;
constexpr uint32_t max_step = 8 * phase_unit;
constexpr long max_rate = 96000;

// Phase advance of one frame, in 1/32768 output samples (below 2^29).
uint64_t frame_advance(const Handle* h) { return uint64_t(samples_per_frame(h)) * h->ntom.step; }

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

void resample_seek_phase(Handle* h, int64_t frame)
{
    h->ntom.phase[0] = h->ntom.phase[1] = resample_phase_at(h, frame);
}

int64_t resample_next_outsamples(const Handle* h)
{
    return int64_t((h->ntom.phase[0] + frame_advance(h)) / phase_unit);
}

int64_t resample_frames_to_outsamples(const Handle* h, int64_t frame) { return outs_after(frame, frame_advance(h)); }

// Chunks of samples per frame with a shorter last one add up to the same
// phase advance as the samples taken one by one.
int64_t resample_ins_to_outs(const Handle* h, int64_t ins) { return outs_after(ins, h->ntom.step); }

// The frame F with outs < outs_after(F + 1): the smallest F + 1 whose
// start + (F + 1) x advance reaches (outs + 1) units. Frames without output
// are passed over. With a zero advance no frame ever produces output; the
// answer is then frame 0 rather than a search without end.
int64_t resample_outs_to_frame(const Handle* h, int64_t outs)
{
    const uint64_t advance = frame_advance(h);
    if (outs < 0 || advance == 0) return 0;
    constexpr int64_t outs_limit = INT64_MAX / (2 * int64_t(phase_unit));
    if (outs > outs_limit) outs = outs_limit;
    const uint64_t needed = (uint64_t(outs) + 1) * phase_unit - start_phase;
    return int64_t((needed + advance - 1) / advance) - 1;
}

}  // namespace sonivo
