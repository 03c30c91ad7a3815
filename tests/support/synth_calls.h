// The synthesis routines installed in a test's handle and the layer
// decoders, called with what the handle hands them (its synthesis target,
// its layer context).
#pragma once

#include "frame.h"
#include "handle.h"
#include "layer1.h"
#include "layer2.h"
#include "layer3.h"
#include "ntom.h"
#include "optimize.h"

namespace test_synth {

inline int both(Handle* h, float* left, float* right)
{
    sonivo::SynthTarget& t = sonivo::synth_target(h);
    return h->syn.synth_both(left, right, t);
}

inline int single(Handle* h, float* bands)
{
    sonivo::SynthTarget& t = sonivo::synth_target(h);
    return h->syn.synth_single(bands, t);
}

inline int block(Handle* h, float* bands, int channel, int advance)
{
    sonivo::SynthTarget& t = sonivo::synth_target(h);
    return h->syn.synth_block(bands, channel, t, advance);
}

}  // namespace test_synth

namespace test_layers {

// The layer decoders and the side information reader with the handle's
// layer context.
inline int layer1(Handle* h)
{
    sonivo::LayerContext c = sonivo::layer_context(h);
    return sonivo::layer1_decode_frame(c, h->l12);
}

inline int layer2(Handle* h)
{
    sonivo::LayerContext c = sonivo::layer_context(h);
    return sonivo::layer2_decode_frame(c, h->l12);
}

inline int layer3(Handle* h)
{
    sonivo::LayerContext c = sonivo::layer_context(h);
    return sonivo::layer3_decode_frame(c, h->l3);
}

inline int side_info(Handle* h, sonivo::SideInfo& si, int channels, int ms_stereo, int rate_index, int channel_choice)
{
    sonivo::LayerContext c = sonivo::layer_context(h);
    return sonivo::layer3_read_side_info(c, si, channels, ms_stereo, rate_index, channel_choice);
}

}  // namespace test_layers

namespace test_synth {

// The decoder variant chosen by name, messages through the handle.
inline int choose(Handle* h, const char* name)
{
    const sonivo::DiagContext diag = sonivo::diag_context(h);
    return sonivo::choose_decoder_variant(h->syn, name, &diag);
}

inline int choose_for(Handle* h, const char* name, const sonivo::CpuFlags& flags)
{
    const sonivo::DiagContext diag = sonivo::diag_context(h);
    return sonivo::choose_decoder_variant_for(h->syn, name, flags, &diag);
}

// The resampler's set-up for the handle's frame and output rate.
inline int resample_setup(Handle* h)
{
    const sonivo::DiagContext diag = sonivo::diag_context(h);
    return sonivo::resample_setup(h->ntom, sonivo::resample_setup_for(h), &diag, h->err);
}

}  // namespace test_synth
