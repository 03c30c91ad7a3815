// The N-to-M synthesis routines of every sample class. The filterbank runs
// at the stream's rate as at 1:1; a phase accumulator decides how many
// output samples (0, 1 or several) take each full-rate position's value,
// and only the positions that are written get their window sum computed.
#include <cstdint>

#include "synth_kernel.h"
#include "synth_ntom.h"

namespace sonivo {

namespace {

using synth_detail::RingRead;

constexpr uint32_t phase_unit = 32768;

// From this step on (half the positions or more written) a time slot's
// window sums are computed all at once.
constexpr uint32_t all_sums_step = phase_unit / 2;

// Most samples one call writes per channel: (32767 + 32 x the largest step) / unit,
// and up to 257 from the band-limited block routine (synth_sinc), whose output
// the single routine below also rearranges.
constexpr int max_outs_per_call = 258;

// Writes converted window sums at the positions the phase reaches, each
// as many times as the phase crosses a whole output sample.
template <class Convert>
class PhaseWriter {
public:
    using Sample = typename Convert::Sample;

    PhaseWriter(Handle* h, Sample* out, uint32_t phase) : convert_(h), step_(h->ntom.step), phase_(phase), out_(out) {}

    // Advances over one position; true when it yields output.
    bool reaches_output()
    {
        phase_ += step_;
        return phase_ >= phase_unit;
    }

    void write(double y)
    {
        Sample s;
        const int clip = convert_(y, s);
        do {
            *out_ = s;
            out_ += 2;
            clipped_ += clip;
            phase_ -= phase_unit;
        } while (phase_ >= phase_unit);
    }

    uint32_t phase() const { return phase_; }
    Sample* end() const { return out_; }
    int clipped() const { return clipped_; }

private:
    const Convert convert_;
    const uint32_t step_;
    uint32_t phase_;
    Sample* out_;
    int clipped_ = 0;
};

// One channel of one time slot. Channel 0 hands its start phase to
// channel 1, so that both channels write the same number of samples.
template <class Convert>
int ntom_block(float* bands, int channel, Handle* h, int advance)
{
    using Sample = typename Convert::Sample;
    const RingRead rr = synth_detail::synth_step_rings(bands, channel, h);
    const double* window = h->syn.dot_window;

    uint32_t* phase = h->ntom.phase;
    if (channel == 0) phase[1] = phase[0];
    Sample* const start = reinterpret_cast<Sample*>(h->out.data + h->out.fill) + channel;
    PhaseWriter<Convert> writer(h, start, phase[channel]);

    if (h->ntom.step >= all_sums_step) {
        // Most positions are written: all 32 sums at once (the same sums,
        // two window rows per ring row) cost less than one at a time.
        alignas(16) double y[32];
        synth_detail::window_sums<1>(window, rr.ring, rr.s1, y);
        for (int j = 0; j < 32; ++j)
            if (writer.reaches_output()) writer.write(y[j]);
    } else {
        for (int j = 0; j < 32; ++j)
            if (writer.reaches_output()) writer.write(synth_detail::window_sum(window, rr.ring, rr.s1, j));
    }

    phase[channel] = writer.phase();
    if (advance) h->out.fill += size_t(writer.end() - start) * sizeof(Sample);
    return writer.clipped();
}

// Mono to stereo: the left samples of the block just written go to the right too.
template <class Convert>
int ntom_dup(float* bands, Handle* h)
{
    using Sample = typename Convert::Sample;
    const size_t old_fill = h->out.fill;
    const int clipped = h->syn.synth_block(bands, 0, h, 1);
    Sample* block = reinterpret_cast<Sample*>(h->out.data + old_fill);
    const size_t frames = (h->out.fill - old_fill) / (2 * sizeof(Sample));
    for (size_t j = 0; j < frames; ++j) block[2 * j + 1] = block[2 * j];
    return clipped;
}

// One output channel: synthesise into a stereo scratch block, keep channel 0.
template <class Convert>
int ntom_single(float* bands, Handle* h)
{
    using Sample = typename Convert::Sample;
    alignas(16) Sample scratch[2 * max_outs_per_call];

    const ScratchOutput written = synth_into_scratch(h, scratch, [&] { return h->syn.synth_block(bands, 0, h, 1); });

    Sample* out = reinterpret_cast<Sample*>(h->out.data + h->out.fill);
    const size_t count = written.bytes / (2 * sizeof(Sample));
    for (size_t j = 0; j < count; ++j) out[j] = scratch[2 * j];
    h->out.fill += written.bytes / 2;
    return written.clipped;
}

constexpr int ntom_mode = 3;

template <class Convert>
void install_class(SynthTable& table, int sample_class)
{
    table.block[ntom_mode][sample_class] = ntom_block<Convert>;
    table.pair[ntom_mode][sample_class] = synth_detail::synth_pair;
    table.dup[ntom_mode][sample_class] = ntom_dup<Convert>;
    table.single[ntom_mode][sample_class] = ntom_single<Convert>;
}

}  // namespace

void ntom_fill_synth_table(SynthTable& table)
{
    install_class<synth_detail::S16>(table, CLASS_S16);
    install_class<synth_detail::Eight>(table, CLASS_8BIT);
    install_class<synth_detail::F32>(table, CLASS_FLOAT);
    install_class<synth_detail::S32>(table, CLASS_S32);
}

}  // namespace sonivo
