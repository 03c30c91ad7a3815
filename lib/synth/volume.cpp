// Volume and the equalizer. Volume and RVA gain form one linear scale that
// is built into the synthesis window, so a change costs one window rebuild
// and nothing per sample; the equalizer gains are applied by the synthesis
// to each time slot.
#include "volume.h"

#include <sonivo/sonivo.h>

namespace sonivo {

namespace {

constexpr int band_count = 32;

bool valid_band(int band) { return band >= 0 && band < band_count; }

}  // namespace

void volume_apply_scale(SynthState& st, double scale, bool rebuild)
{
    if (scale == st.current_scale && !rebuild) return;
    st.current_scale = scale;
    if (st.build_window) st.build_window(st, scale);
}

int equalizer_set(SynthState& st, int channel, int band, float factor)
{
    if (!valid_band(band)) return SONIVO_ERR_EQ_BAND;
    switch (channel) {
    case SONIVO_LEFT: st.eq_gain[0][band] = factor; break;
    case SONIVO_RIGHT: st.eq_gain[1][band] = factor; break;
    case SONIVO_LR: st.eq_gain[0][band] = st.eq_gain[1][band] = factor; break;
    default: return SONIVO_ERR_CHANNELS;
    }
    st.eq_active = 1;
    return 0;
}

double equalizer_get(const SynthState& st, int channel, int band)
{
    if (!valid_band(band)) return 0.0;
    switch (channel) {
    case SONIVO_LEFT: return st.eq_gain[0][band];
    case SONIVO_RIGHT: return st.eq_gain[1][band];
    case SONIVO_LR: return 0.5 * (double(st.eq_gain[0][band]) + double(st.eq_gain[1][band]));
    default: return 0.0;
    }
}

void equalizer_reset(SynthState& st)
{
    st.eq_active = 0;
    for (auto& channel : st.eq_gain)
        for (float& g : channel) g = 1.0f;
}

}  // namespace sonivo
