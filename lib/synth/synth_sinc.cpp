// Synthesis through the band-limited resampler. The block routine of the
// 1:1 float class computes a time slot into a scratch block (both channels
// of a pair interleaved); when the slot is complete the resampler takes it
// and the outputs it makes ready are converted into the handle's output.
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "optimize.h"
#include "sinc_resampler.h"
#include "synth_kernel.h"
#include "synth_ntom.h"
#include "synth_sinc.h"

#if SONIVO_HAVE_AVX2_SYNTH
#include <immintrin.h>
#endif

namespace sonivo {

namespace {

// Most outputs one slot makes ready: 32 inputs at the largest ratio of 8, and one for rounding.
constexpr int max_outs_per_slot = 32 * 8 + 2;

// Writes `count` outputs of `channels` channels (stride 2) into a block of
// `out_channels` channels; a single channel into stereo goes to both sides.
template <class Convert>
int convert_outputs(const SynthTarget& t, const float* y, int count, int channels, int out_channels, void* dest)
{
    using Sample = typename Convert::Sample;
    const Convert convert(t.syn);
    Sample* out = static_cast<Sample*>(dest);
    int clipped = 0;
    for (int j = 0; j < count; ++j) {
        Sample s;
        clipped += convert(double(y[2 * j]) * 32768.0, s);
        out[out_channels * j] = s;
        if (out_channels == 2) {
            if (channels == 2) clipped += convert(double(y[2 * j + 1]) * 32768.0, s);
            out[2 * j + 1] = s;
        }
    }
    return clipped;
}

#if SONIVO_SSE2
// Stereo 16-bit: the S16 converter's rule (round to nearest even, clip the
// rounded value, a NaN or anything beyond the range counted as clipped, a
// NaN as the lowest value), eight values at a time. The clipped lanes add
// -1 (all bits set) to clip_lanes.
inline void convert_eight_s16(const float* y, int16_t* out, __m128i& clip_lanes)
{
    const __m128 scale = _mm_set1_ps(32768.0f), top = _mm_set1_ps(40000.0f), bottom = _mm_set1_ps(-40000.0f);
    const __m128i high = _mm_set1_epi32(32767), low = _mm_set1_epi32(-32768);
    // min and max return their second operand for a NaN: it stays NaN, and converts to the lowest value.
    const __m128 v0 = _mm_max_ps(bottom, _mm_min_ps(top, _mm_mul_ps(_mm_loadu_ps(y), scale)));
    const __m128 v1 = _mm_max_ps(bottom, _mm_min_ps(top, _mm_mul_ps(_mm_loadu_ps(y + 4), scale)));
    const __m128i r0 = _mm_cvtps_epi32(v0), r1 = _mm_cvtps_epi32(v1);
    const __m128i c0 = _mm_or_si128(_mm_cmpgt_epi32(r0, high), _mm_cmplt_epi32(r0, low));
    const __m128i c1 = _mm_or_si128(_mm_cmpgt_epi32(r1, high), _mm_cmplt_epi32(r1, low));
    clip_lanes = _mm_add_epi32(clip_lanes, _mm_add_epi32(c0, c1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(r0, r1));
}

int convert_stereo_s16(const float* y, int count, int16_t* out)
{
    const int values = 2 * count;
    __m128i clip_lanes = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= values; j += 8) convert_eight_s16(y + j, out + j, clip_lanes);
    if (j < values) {
        // The last few through a block padded with zeros, which do not clip.
        alignas(16) float rest[8] = {};
        alignas(16) int16_t samples[8];
        std::memcpy(rest, y + j, size_t(values - j) * sizeof(float));
        convert_eight_s16(rest, samples, clip_lanes);
        std::memcpy(out + j, samples, size_t(values - j) * sizeof(int16_t));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), clip_lanes);
    return -(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

#if SONIVO_HAVE_AVX2_SYNTH
// The same, sixteen values at a time: the samples come out of the
// saturating pack, and only a block where one came out at a limit has its
// clips counted one by one with the S16 rule.
__attribute__((target("avx2"))) int convert_stereo_s16_avx2(const float* y, int count, int16_t* out)
{
    const int values = 2 * count;
    const __m256 scale = _mm256_set1_ps(32768.0f), top = _mm256_set1_ps(40000.0f), bottom = _mm256_set1_ps(-40000.0f);
    const __m256i highest = _mm256_set1_epi16(32767), lowest = _mm256_set1_epi16(-32768);
    __m256i at_limit = _mm256_setzero_si256();
    int j = 0;
    for (; j + 16 <= values; j += 16) {
        const __m256 v0 = _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_mul_ps(_mm256_loadu_ps(y + j), scale)));
        const __m256 v1 = _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_mul_ps(_mm256_loadu_ps(y + j + 8), scale)));
        // The pack works within 128-bit lanes: put the quarters back in order.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_cvtps_epi32(v0), _mm256_cvtps_epi32(v1)), 0xd8);
        at_limit = _mm256_or_si256(
            at_limit, _mm256_or_si256(_mm256_cmpeq_epi16(packed, highest), _mm256_cmpeq_epi16(packed, lowest)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), packed);
    }
    if (j < values) {
        // The last frames (fewer than eight) through masked loads, whose
        // other lanes read as zero (which does not clip), and a masked
        // store of whole frames.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const int rest = values - j;
        const __m256i low_mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), lane);
        const __m256i high_mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest - 8), lane);
        const __m256i frame_mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest / 2), lane);
        const __m256 v0 =
            _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_mul_ps(_mm256_maskload_ps(y + j, low_mask), scale)));
        const __m256 v1 =
            _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_mul_ps(_mm256_maskload_ps(y + j + 8, high_mask), scale)));
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_cvtps_epi32(v0), _mm256_cvtps_epi32(v1)), 0xd8);
        at_limit = _mm256_or_si256(
            at_limit, _mm256_or_si256(_mm256_cmpeq_epi16(packed, highest), _mm256_cmpeq_epi16(packed, lowest)));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out + j), frame_mask, packed);
    }
    int clipped = 0;
    if (_mm256_movemask_epi8(at_limit)) {
        const synth_detail::S16 convert{};
        int16_t unused;
        for (int k = 0; k < values; ++k) clipped += convert(double(y[k]) * 32768.0, unused);
    }
    return clipped;
}
#endif
#endif

#if SONIVO_SSE2
using StereoS16Fn = int (*)(const float* y, int count, int16_t* out);

StereoS16Fn choose_stereo_s16()
{
#if SONIVO_HAVE_AVX2_SYNTH
    if (avx2_synth_usable()) return convert_stereo_s16_avx2;
#endif
    return convert_stereo_s16;
}

int stereo_s16(const float* y, int count, int16_t* out)
{
    static const StereoS16Fn convert = choose_stereo_s16();
    return convert(y, count, out);
}
#endif

// The float class's scale (full scale 1.0) for a block of 32 sums, into the
// resampler's input. (A zero of either sign comes out of the resampler as
// +0.0 through the output conversion.)
void sums_to_input(const double* y, float* in)
{
#if SONIVO_SSE2
    const __m128d scale = _mm_set1_pd(1.0 / 32768.0);
    for (int j = 0; j < 32; j += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_load_pd(y + j), scale));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_load_pd(y + j + 2), scale));
        _mm_storeu_ps(in + j, _mm_movelh_ps(lo, hi));
    }
#else
    for (int j = 0; j < 32; ++j) in[j] = float(y[j] * (1.0 / 32768.0));
#endif
}

#if SONIVO_SSE2
// Clips among `values` outputs already converted, one by one with the S16 rule.
int count_clips_s16(const float* y, int values)
{
    const synth_detail::S16 convert{};
    int16_t unused;
    int clipped = 0;
    for (int k = 0; k < values; ++k) clipped += convert(double(y[k]) * 32768.0, unused);
    return clipped;
}
#endif

// The resampler takes the slot written into its input for `channels`
// channels, and the outputs it makes ready go into the handle's output.
template <class Convert>
[[gnu::always_inline]] inline int take_slot(SynthTarget& t, int channels)
{
    using Sample = typename Convert::Sample;
    SincResampler& rs = t.ntom.sinc;
    sinc_commit(rs, 32, channels);
    alignas(16) float y[2 * max_outs_per_slot];
    Sample* out = reinterpret_cast<Sample*>(t.out.data + t.out.fill);
    int count, clipped;
#if SONIVO_SSE2
    if constexpr (std::is_same_v<Convert, synth_detail::S16>) {
        bool at_limit = false;
        count = channels == 2 ? sinc_pull_s16(rs, y, out, at_limit) : -1;
        if (count >= 0)
            clipped = at_limit ? count_clips_s16(y, 2 * count) : 0;
        else {
            count = sinc_pull(rs, y);
            clipped = channels == 2 ? stereo_s16(y, count, out) : convert_outputs<Convert>(t, y, count, 1, 2, out);
        }
    } else
#endif
    {
        count = sinc_pull(rs, y);
        clipped = convert_outputs<Convert>(t, y, count, channels, 2, out);
    }
    t.out.fill += size_t(count) * 2 * sizeof(Sample);
    return clipped;
}

// One channel of one time slot. The output is always written as stereo
// (dup and single routines rearrange it), like the other block routines.
// The slot's window sums go straight into the resampler's input, which
// takes the block once its last channel is in.
template <class Convert>
int sinc_block(float* bands, int channel, SynthTarget& t, int advance)
{
    SincResampler& rs = t.ntom.sinc;
    const FullRateSumsFn engine = full_rate_sums(t.syn);
    const synth_detail::RingRead rr = full_rate_step_rings(engine, bands, channel, t);
    alignas(16) double sums[32];
    engine(t.syn, rr.ring, rr.s1, sums);
    sums_to_input(sums, sinc_input(rs, channel, 32));
    if (!advance) return 0;
    return take_slot<Convert>(t, channel + 1);
}

// Both channels of one time slot with the single-precision engine: the
// sums of both go into the resampler's input in one pass, with the values
// of the block routine's.
template <class Convert>
int sinc_float_pair(float* left, float* right, SynthTarget& t)
{
#if SONIVO_HAVE_AVX2_SYNTH
    SincResampler& rs = t.ntom.sinc;
    float* const into_left = sinc_input(rs, 0, 32);
    float* const into_right = sinc_input(rs, 1, 32);
    synth_avx_float_pair_floats(left, right, t, float(1.0 / 32768.0), into_left, into_right);
    return take_slot<Convert>(t, 2);
#else
    return synth_detail::synth_pair(left, right, t);
#endif
}

template <class Convert>
SynthPairFn pair_of_class(const SynthState& st)
{
#if SONIVO_HAVE_AVX2_SYNTH
    if (full_rate_sums(st) == synth_detail::Avx2FloatSums<1>::run) return sinc_float_pair<Convert>;
#endif
    (void)st;
    return synth_detail::synth_pair;
}

template <class Convert>
int write_tail(SynthTarget& t, int out_channels)
{
    using Sample = typename Convert::Sample;
    SincResampler& rs = t.ntom.sinc;
    int clipped = 0;
    alignas(16) float y[2 * max_outs_per_slot];
    while (sinc_pending(rs) > 0) {
        const int count = sinc_drain(rs, y);
        if (count == 0) break;
        Sample* out = reinterpret_cast<Sample*>(t.out.data + t.out.fill);
        clipped += convert_outputs<Convert>(t, y, count, rs.channels, out_channels, out);
        t.out.fill += size_t(count) * size_t(out_channels) * sizeof(Sample);
    }
    return clipped;
}

}  // namespace

SynthBlockFn sinc_block_for(int sample_class)
{
    switch (sample_class) {
    case CLASS_S16: return sinc_block<synth_detail::S16>;
    case CLASS_8BIT: return sinc_block<synth_detail::Eight>;
    case CLASS_FLOAT: return sinc_block<synth_detail::F32>;
    default: return sinc_block<synth_detail::S32>;
    }
}

SynthPairFn sinc_pair_for(const SynthState& st, int sample_class)
{
    switch (sample_class) {
    case CLASS_S16: return pair_of_class<synth_detail::S16>(st);
    case CLASS_8BIT: return pair_of_class<synth_detail::Eight>(st);
    case CLASS_FLOAT: return pair_of_class<synth_detail::F32>(st);
    default: return pair_of_class<synth_detail::S32>(st);
    }
}

int sinc_write_tail(SynthTarget& t, int out_channels)
{
    switch (t.syn.sample_class) {
    case CLASS_S16: return write_tail<synth_detail::S16>(t, out_channels);
    case CLASS_8BIT: return write_tail<synth_detail::Eight>(t, out_channels);
    case CLASS_FLOAT: return write_tail<synth_detail::F32>(t, out_channels);
    default: return write_tail<synth_detail::S32>(t, out_channels);
    }
}

}  // namespace sonivo
