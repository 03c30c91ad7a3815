// Volume, RVA and the equalizer. Volume and RVA gain form one linear scale
// that is built into the synthesis window, so a change costs one window
// rebuild and nothing per sample; the equalizer gains are applied by the
// synthesis to each time slot.
#include <cmath>

#include "diag.h"
#include "handle.h"
#include "volume.h"

namespace sonivo {

namespace {

constexpr int band_count = 32;

struct RvaChoice {
    double factor = 1.0;
    double peak = -1.0;  // -1: no peak known, never limits
};

// The kind of RVA value the mode asks for: album when wanted and present,
// else track. -1 when RVA is off.
int chosen_rva_kind(const Handle* h)
{
    if (h->p.rva == 0) return -1;
    return h->p.rva == 2 && h->rva.level[1] != -1 ? 1 : 0;
}

RvaChoice rva_choice(const Handle* h)
{
    RvaChoice c;
    const int kind = chosen_rva_kind(h);
    if (kind < 0 || h->rva.level[kind] == -1) return c;
    const double gain = h->rva.gain[kind];
    c.peak = h->rva.peak[kind];
    SV_NOTE(h, 1, "Note: doing RVA with gain %f\n", gain);
    c.factor = std::pow(10.0, gain * 0.05);
    return c;
}

bool valid_band(int band) { return band >= 0 && band < band_count; }

// Computes the scale from volume and RVA and rebuilds the window when the
// scale changed or the decoder was switched.
void apply_rva(Handle* h)
{
    const RvaChoice rva = rva_choice(h);
    double scale = h->p.output_scale * rva.factor;
    if (scale * rva.peak > 1.0) {
        scale = 1.0 / rva.peak;
        // Reported as part of the frame unit.
        SV_WARNING_AS(h, "frame.cpp",
                      "limiting scale value to %f to prevent clipping with indicated peak factor of %f\n", scale,
                      rva.peak);
    }
    if (scale == h->syn.current_scale && !h->decoder_change) return;
    h->syn.current_scale = scale;
    if (h->syn.build_window) h->syn.build_window(h);
}

}  // namespace

void rva_update(Handle* h) { apply_rva(h); }

}  // namespace sonivo

using namespace sonivo;

extern "C" {

int sonivo_set_volume(sonivo_handle* h, double volume)
{
    if (!h) return SONIVO_FAILURE;
    h->p.output_scale = volume >= 0 ? volume : 0;
    apply_rva(h);
    return SONIVO_SUCCESS;
}

int sonivo_adjust_volume(sonivo_handle* h, double change)
{
    if (!h) return SONIVO_FAILURE;
    const double v = h->p.output_scale + change;
    h->p.output_scale = v >= 0 ? v : 0;
    apply_rva(h);
    return SONIVO_SUCCESS;
}

int sonivo_get_volume(sonivo_handle* h, double* base, double* effective, double* rva_db)
{
    if (!h) return SONIVO_FAILURE;
    if (base) *base = h->p.output_scale;
    if (effective) *effective = h->syn.current_scale;
    if (rva_db) {
        const int kind = chosen_rva_kind(h);
        *rva_db = kind >= 0 && h->rva.level[kind] != -1 ? h->rva.gain[kind] : 0.0;
    }
    return SONIVO_SUCCESS;
}

int sonivo_set_equalizer(sonivo_handle* h, int channel, int band, double factor)
{
    if (!h) return SONIVO_FAILURE;
    if (!valid_band(band)) {
        return fail(h->err, SONIVO_ERR_EQ_BAND);
    }
    switch (channel) {
    case SONIVO_LEFT: h->eq_gain[0][band] = float(factor); break;
    case SONIVO_RIGHT: h->eq_gain[1][band] = float(factor); break;
    case SONIVO_LR: h->eq_gain[0][band] = h->eq_gain[1][band] = float(factor); break;
    default: return fail(h->err, SONIVO_ERR_CHANNELS);
    }
    h->eq_active = 1;
    return SONIVO_SUCCESS;
}

double sonivo_get_equalizer(sonivo_handle* h, int channel, int band)
{
    if (!h) return -1.0;
    if (!valid_band(band)) return 0.0;
    switch (channel) {
    case SONIVO_LEFT: return h->eq_gain[0][band];
    case SONIVO_RIGHT: return h->eq_gain[1][band];
    case SONIVO_LR: return 0.5 * (double(h->eq_gain[0][band]) + double(h->eq_gain[1][band]));
    default: return 0.0;
    }
}

int sonivo_reset_equalizer(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    h->eq_active = 0;
    for (auto& channel : h->eq_gain)
        for (float& g : channel) g = 1.0f;
    return SONIVO_SUCCESS;
}

}  // extern "C"
