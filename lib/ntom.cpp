// N-to-M resampling: set-up, phase and sample-count arithmetic.
#include "ntom.h"

#include "diag.h"
#include "handle.h"
#include "parse.h"

namespace sonivo {

namespace {

// Phases and steps are fixed-point counts of 1/32768 output sample, so dividing by this unit
// yields whole samples and the remainder is the phase carried on.
constexpr uint32_t phase_unit = 32768;
constexpr uint32_t start_phase = 16384;
constexpr uint32_t max_step = 8 * phase_unit;
constexpr long max_rate = 96000;

// Widened to 64 bits before multiplying; callers add a phase below one unit to it.
uint64_t frame_advance(const Handle* h) { return uint64_t(samples_per_frame(h)) * h->ntom.step; }

}  // namespace

int resample_setup(Handle* h)
{
    long m = frame_rate(h->fr.rate_index);
    long n = h->format.rate;
    SV_NOTE(h, 1, "Init rate converter: %ld->%ld\n", m, n);
    if (n > max_rate || m > max_rate || m <= 0 || n <= 0) {
        SV_ERROR(h, "NtoM converter: illegal rates\n");
        h->err = SONIVO_ERR_RATE;
        return -1;
    }
    // Output samples per input sample, rounded down: 44100 to 48000 gives 35665, slightly over one
    // unit.
    h->ntom.step = uint32_t(uint64_t(n) * phase_unit / uint64_t(m));
    if (h->ntom.step > max_step) {
        SV_ERROR(h, "max. 1:%i conversion allowed (%lu vs %lu)!\n", 8, (unsigned long)h->ntom.step,
                 (unsigned long)max_step);
        h->err = SONIVO_ERR_RATE;
        return -1;
    }
    // Must follow the step assignment, since the phase is computed from the step.
    resample_seek_phase(h, h->frame_number);
    return 0;
}

// Replays the carry frame by frame, so the cost grows with the frame number; zero or negative
// frames give the start phase.
uint32_t resample_phase_at(const Handle* h, int64_t frame)
{
    uint64_t p = start_phase;
    uint64_t advance = frame_advance(h);
    for (int64_t f = 0; f < frame; ++f) p = (p + advance) % phase_unit;
    return uint32_t(p);
}

void resample_seek_phase(Handle* h, int64_t frame)
{
    h->ntom.phase[0] = h->ntom.phase[1] = resample_phase_at(h, frame);
}

// Reads channel 0's phase without advancing it; seeking sets both channels alike.
int64_t resample_next_outsamples(const Handle* h)
{
    return int64_t((h->ntom.phase[0] + frame_advance(h)) / phase_unit);
}

// At step 35665 and 1152 samples per frame, the first frame yields (16384 + 41086080) / 32768 =
// 1254 samples and carries phase 11392.
int64_t resample_frames_to_outsamples(const Handle* h, int64_t frame)
{
    uint64_t p = start_phase, total = 0, advance = frame_advance(h);
    for (int64_t f = 0; f < frame; ++f) {
        total += (p + advance) / phase_unit;
        p = (p + advance) % phase_unit;
    }
    return int64_t(total);
}

// The carried remainder makes the total independent of the chunk size.
int64_t resample_ins_to_outs(const Handle* h, int64_t ins)
{
    uint64_t p = start_phase, total = 0;
    const int64_t spf = samples_per_frame(h);
    while (ins > 0) {
        int64_t q = ins < spf ? ins : spf;
        uint64_t advance = uint64_t(q) * h->ntom.step;
        total += (p + advance) / phase_unit;
        p = (p + advance) % phase_unit;
        ins -= q;
    }
    return int64_t(total);
}

// Subtracts each frame's output until the offset falls inside one: with 1254 samples in frame 0,
// offset 1253 gives 0 and 1254 gives 1.
int64_t resample_outs_to_frame(const Handle* h, int64_t outs)
{
    uint64_t p = start_phase, advance = frame_advance(h);
    int64_t frame = 0;
    for (;;) {
        int64_t f = int64_t((p + advance) / phase_unit);
        if (outs < f) return frame;
        outs -= f;
        p = (p + advance) % phase_unit;
        ++frame;
        if (f == 0 && advance == 0) return frame;  // a zero step never reaches any output
    }
}

void ntom_fill_synth_table(SynthTable&) {}

}  // namespace sonivo
