// The N-to-M synthesis routines of every sample class. The filterbank runs
// at the stream's rate as at 1:1; a phase accumulator decides how many
// output samples (0, 1 or several) take each full-rate position's value.
#include <cstdint>
#include <cstring>

#include "synth_kernel.h"
#include "synth_ntom.h"

namespace sonivo {

namespace {

using synth_detail::RingRead;

constexpr uint32_t phase_unit = 32768;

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

    PhaseWriter(SynthTarget& t, Sample* out, uint32_t phase)
        : convert_(t.syn), step_(t.ntom.step), phase_(phase), out_(out)
    {
    }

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

// The positions of one time slot each output holds, from the start phase;
// returns the phase after the slot. A position is held by at most 8
// outputs (the largest step), so eight copies of its index are stored at
// once and the count moves on by the outputs it has: source needs 8
// entries of room beyond the count.
uint32_t plan_hold(uint32_t phase, uint32_t step, uint8_t* source, int& count)
{
    int n = 0;
    for (int j = 0; j < 32; ++j) {
        phase += step;
        const uint64_t eight_copies = uint64_t(j) * 0x0101010101010101u;
        std::memcpy(source + n, &eight_copies, sizeof eight_copies);
        n += int(phase / phase_unit);
        phase %= phase_unit;
    }
    count = n;
    return phase;
}

// Converts the 32 sums of a slot and writes the planned outputs (stride 2).
// Every written copy of a clipped sample counts as clipped.
template <class Convert>
int hold_sums(const Convert& convert, const double* y, const uint8_t* source, int count, typename Convert::Sample* out)
{
    typename Convert::Sample s[32];
    int clip[32];
    for (int j = 0; j < 32; ++j) clip[j] = convert(y[j], s[j]);
    int clipped = 0;
    for (int k = 0; k < count; ++k) {
        out[2 * k] = s[source[k]];
        clipped += clip[source[k]];
    }
    return clipped;
}

#if SONIVO_SSE2
// Signed 16-bit: the S16 rule for the 32 sums of a slot, eight at a time
// (eight_s16); true when a sample came out at a limit.
[[gnu::always_inline]] inline bool convert32_s16(const double* y, int16_t* s)
{
    __m128i at_limit = _mm_setzero_si128();
    for (int j = 0; j < 32; j += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(s + j), synth_detail::eight_s16(y + j, at_limit));
    return _mm_movemask_epi8(at_limit) != 0;
}

// The clips among the planned outputs, one by one with the S16 rule.
int count_clips_s16(const double* y, const uint8_t* source, int count)
{
    const synth_detail::S16 convert{};
    int clipped = 0;
    int16_t unused;
    for (int k = 0; k < count; ++k) clipped += convert(y[source[k]], unused);
    return clipped;
}

int hold_sums(const synth_detail::S16&, const double* y, const uint8_t* source, int count, int16_t* out)
{
    alignas(16) int16_t s[32];
    const bool at_limit = convert32_s16(y, s);
    for (int k = 0; k < count; ++k) out[2 * k] = s[source[k]];
    return at_limit ? count_clips_s16(y, source, count) : 0;
}
#endif

// One channel of one time slot. Channel 0 plans which positions the
// outputs hold and hands the plan to channel 1, so that both channels
// write the same number of samples. When at least every other position
// is written (up-sampling and mild down-sampling) all 32 sums are computed
// at once by the decoder's own engine, so that the output holds the
// samples of its 1:1 output; otherwise only the positions written are, in
// double precision (the generic decoder's sums).
template <class Convert>
int ntom_block(float* bands, int channel, SynthTarget& t, int advance)
{
    using Sample = typename Convert::Sample;
    const FullRateSumsFn sums = full_rate_sums(t.syn);
    const RingRead rr = full_rate_step_rings(sums, bands, channel, t);

    ResampleState& rs = t.ntom;
    uint32_t* phase = rs.phase;
    if (channel == 0) phase[1] = phase[0];
    Sample* const start = reinterpret_cast<Sample*>(t.out.data + t.out.fill) + channel;

    if (rs.step < phase_unit / 2) {
        PhaseWriter<Convert> writer(t, start, phase[channel]);
        const double* window = t.syn.dot_window;
        for (int j = 0; j < 32; ++j)
            if (writer.reaches_output()) writer.write(synth_detail::window_sum(window, rr.ring, rr.s1, j));
        phase[channel] = writer.phase();
        if (advance) t.out.fill += size_t(writer.end() - start) * sizeof(Sample);
        return writer.clipped();
    }

    if (channel == 0)
        phase[0] = plan_hold(phase[0], rs.step, rs.hold_source, rs.hold_count);
    else
        phase[1] = phase[0];
    alignas(32) double y[32];
    sums(t.syn, rr.ring, rr.s1, y);
    const int clipped = hold_sums(Convert(t.syn), y, rs.hold_source, rs.hold_count, start);
    if (advance) t.out.fill += size_t(rs.hold_count) * 2 * sizeof(Sample);
    return clipped;
}

#if SONIVO_SSE2
// Both channels of a time slot in signed 16-bit, the work of ntom_block for
// channel 0 and then 1: each output frame is one 32-bit copy.
int ntom_pair_s16(float* left, float* right, SynthTarget& t)
{
    ResampleState& rs = t.ntom;
    if (rs.step < phase_unit / 2) return synth_detail::synth_pair(left, right, t);
    alignas(32) double y[2][32];
    const FullRateSumsFn sums = full_rate_sums(t.syn);
    const RingRead rl = full_rate_step_rings(sums, left, 0, t);
    sums(t.syn, rl.ring, rl.s1, y[0]);
    const RingRead rr = full_rate_step_rings(sums, right, 1, t);
    sums(t.syn, rr.ring, rr.s1, y[1]);
    const uint32_t start_phase = rs.phase[0];

    alignas(16) int16_t s[2][32];
    // Both channels are converted whatever the first one gives.
    const bool left_at_limit = convert32_s16(y[0], s[0]);
    const bool right_at_limit = convert32_s16(y[1], s[1]);
    const bool at_limit = left_at_limit || right_at_limit;
    alignas(16) uint32_t frames[32];
    for (int j = 0; j < 32; j += 8)
        for (int half = 0; half < 2; ++half) {
            const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(s[0] + j));
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(s[1] + j));
            const __m128i lr = half ? _mm_unpackhi_epi16(l, r) : _mm_unpacklo_epi16(l, r);
            _mm_store_si128(reinterpret_cast<__m128i*>(frames + j + 4 * half), lr);
        }
    unsigned char* out = t.out.data + t.out.fill;
    int count;
    if (rs.step < 2 * phase_unit) {
        // At most two outputs per position (up to twice the rate): each
        // position's frame is stored twice and the count moves on by the
        // outputs it has, without a separate plan.
        uint32_t held[2 * 32 + 1];
        uint32_t phase = start_phase;
        int k = 0;
        for (int j = 0; j < 32; ++j) {
            phase += rs.step;
            held[k] = frames[j];
            held[k + 1] = frames[j];
            k += int(phase / phase_unit);
            phase %= phase_unit;
        }
        rs.phase[0] = rs.phase[1] = phase;
        count = k;
        std::memcpy(out, held, size_t(count) * 4);
    } else {
        rs.phase[0] = rs.phase[1] = plan_hold(start_phase, rs.step, rs.hold_source, rs.hold_count);
        count = rs.hold_count;
        for (int k = 0; k < count; ++k) std::memcpy(out + 4 * k, &frames[rs.hold_source[k]], 4);
    }
    t.out.fill += size_t(count) * 4;
    if (!at_limit) return 0;
    // Rare: the clips are counted per written copy, from the slot's plan.
    plan_hold(start_phase, rs.step, rs.hold_source, rs.hold_count);
    return count_clips_s16(y[0], rs.hold_source, count) + count_clips_s16(y[1], rs.hold_source, count);
}
#endif

// Mono to stereo: the left samples of the block just written go to the right too.
template <class Convert>
int ntom_dup(float* bands, SynthTarget& t)
{
    using Sample = typename Convert::Sample;
    const size_t old_fill = t.out.fill;
    const int clipped = t.syn.synth_block(bands, 0, t, 1);
    Sample* block = reinterpret_cast<Sample*>(t.out.data + old_fill);
    const size_t frames = (t.out.fill - old_fill) / (2 * sizeof(Sample));
    for (size_t j = 0; j < frames; ++j) block[2 * j + 1] = block[2 * j];
    return clipped;
}

// One output channel: synthesise into a stereo scratch block, keep channel 0.
template <class Convert>
int ntom_single(float* bands, SynthTarget& t)
{
    using Sample = typename Convert::Sample;
    alignas(16) Sample scratch[2 * max_outs_per_call];

    const ScratchOutput written = synth_into_scratch(t, scratch, [&] { return t.syn.synth_block(bands, 0, t, 1); });

    Sample* out = reinterpret_cast<Sample*>(t.out.data + t.out.fill);
    const size_t count = written.bytes / (2 * sizeof(Sample));
    for (size_t j = 0; j < count; ++j) out[j] = scratch[2 * j];
    t.out.fill += written.bytes / 2;
    return written.clipped;
}

constexpr int ntom_mode = 3;

template <class Convert>
void install_class(SynthTable& table, int sample_class)
{
    table.block[ntom_mode][sample_class] = ntom_block<Convert>;
    table.pair[ntom_mode][sample_class] = synth_detail::synth_pair;
#if SONIVO_SSE2
    if (sample_class == CLASS_S16) table.pair[ntom_mode][sample_class] = ntom_pair_s16;
#endif
    table.dup[ntom_mode][sample_class] = ntom_dup<Convert>;
    table.single[ntom_mode][sample_class] = ntom_single<Convert>;
}

}  // namespace

FullRateSumsFn full_rate_sums(const SynthState& st)
{
    [[maybe_unused]] const SynthBlockFn full_rate = st.table.block[0][CLASS_FLOAT];
#if SONIVO_HAVE_AVX2_SYNTH
    if (full_rate == synth_avx_float_routines[CLASS_FLOAT].block[0]) return synth_detail::Avx2FloatSums<1>::run;
    if (full_rate == synth_avx2_routines[CLASS_FLOAT].block[0]) return synth_detail::Avx2Sums<1>::run;
#endif
#if SONIVO_HAVE_NEON_SYNTH
    if (full_rate == synth_neon_routines[CLASS_FLOAT].block[0]) return synth_detail::NeonSums<1>::run;
#endif
    return synth_detail::BaselineSums<1>::run;
}

RingRead full_rate_step_rings([[maybe_unused]] FullRateSumsFn sums, float* bands, int channel, SynthTarget& t)
{
    using synth_detail::synth_step_rings;
#if SONIVO_HAVE_AVX2_SYNTH
    if (sums == synth_detail::Avx2FloatSums<1>::run || sums == synth_detail::Avx2Sums<1>::run)
        return synth_step_rings<synth_detail::synthesis_matrix_avx2>(bands, channel, t);
#endif
#if SONIVO_HAVE_NEON_SYNTH
    if (sums == synth_detail::NeonSums<1>::run)
        return synth_step_rings<synth_detail::synthesis_matrix_neon>(bands, channel, t);
#endif
    return synth_step_rings(bands, channel, t);
}

void ntom_fill_synth_table(SynthTable& table)
{
    install_class<synth_detail::S16>(table, CLASS_S16);
    install_class<synth_detail::Eight>(table, CLASS_8BIT);
    install_class<synth_detail::F32>(table, CLASS_FLOAT);
    install_class<synth_detail::S32>(table, CLASS_S32);
}

}  // namespace sonivo
