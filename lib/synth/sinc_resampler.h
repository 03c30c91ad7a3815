// Band-limited resampling: a polyphase windowed-sinc filter (Kaiser window)
// between any two rates, with the filter delay compensated so that output
// k is the input signal at time k x in_rate / out_rate.
//
// Output counts: after x inputs, outs_for_inputs(x) outputs have times
// inside the input, rounded as (x x per + unit / 2) div unit. An output is
// delivered once `lead` more inputs have arrived (its filter needs them),
// and drain() delivers the rest at the end of the stream.
#pragma once

#include <cstdint>
#include <span>

#include "sinc_resampler_state.h"

namespace sonivo {

// Designs the filter for the rate pair (allocating its tables and history)
// unless it is designed for it already: true when it was (re)designed.
bool sinc_design(SincResampler& s, long in_rate, long out_rate);

// Empties the history and positions the resampler at input sample `in_pos`.
void sinc_reset(SincResampler& s, int64_t in_pos);

// Outputs whose times lie before input sample count `ins` (0 for ins <= 0).
int64_t sinc_outs_for_inputs(const SincResampler& s, int64_t ins);

// Smallest input count x with sinc_outs_for_inputs(x) > outs.
int64_t sinc_inputs_for_output(const SincResampler& s, int64_t outs);

// Outputs the next `inputs` inputs make ready.
int64_t sinc_outs_for_next(const SincResampler& s, int64_t inputs);

// Takes one block of input: `channels` (1 or 2) channels interleaved with a
// stride of 2 floats, count = in.size() / 2 samples per channel.
void sinc_push(SincResampler& s, std::span<const float> in, int channels);

// Moves the history back when `count` more samples would not fit.
void sinc_make_room(SincResampler& s, int count);

// Input written in place, without a copy: the history room for `count`
// (at most 64) samples of channel `channel`, which sinc_commit() then takes.
// Asking for the second channel of the same block returns its room.
inline float* sinc_input(SincResampler& s, int channel, int count)
{
    if (s.length + count > s.capacity) sinc_make_room(s, count);
    return s.history.data() + size_t(channel) * size_t(s.capacity) + size_t(s.length);
}

// Takes the `count` samples written through sinc_input() for `channels`
// channels, as sinc_push() does.
inline void sinc_commit(SincResampler& s, int count, int channels)
{
    s.channels = channels;
    s.length += count;
    s.in_count += count;
}

// Writes every output that is ready into out (interleaved with a stride of
// 2, only the channels of the last push): the count written. out must hold
// 2 x sinc_outs_for_next(s, 0) floats at least.
int sinc_pull(SincResampler& s, std::span<float> out);

// As sinc_pull, and in the same pass the outputs as signed 16-bit stereo
// into out16 (x 32768, rounded to nearest even, saturated, a NaN as the
// lowest value), where the engine does that (two channels, exact phases,
// AVX2): the count, with at_limit set when a sample came out at a limit;
// the floats are written only then (the caller counts the clips from
// them). -1, with nothing written, where it does not.
int sinc_pull_s16(SincResampler& s, std::span<float> out, int16_t* out16, bool& at_limit);

// At the end of the stream: writes the outputs still held back (input past
// the end counts as silence), as sinc_pull does.
int sinc_drain(SincResampler& s, std::span<float> out);

// Outputs drain() would write.
int64_t sinc_pending(const SincResampler& s);

}  // namespace sonivo
