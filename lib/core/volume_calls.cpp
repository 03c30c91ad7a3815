// The volume, RVA and equalizer calls: the scale is worked out here from the
// parameters and the stream's RVA values, and the synthesis' volume unit
// builds it into its window.
#include "volume_calls.h"

#include <cmath>

#include "diag.h"
#include "volume.h"

namespace sonivo {

namespace {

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

}  // namespace

void rva_update(Handle* h)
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
    volume_apply_scale(h->syn, scale, h->decoder_change != 0);
}

}  // namespace sonivo

using namespace sonivo;

extern "C" {

int sonivo_set_volume(sonivo_handle* h, double volume)
{
    if (!h) return SONIVO_FAILURE;
    h->p.output_scale = volume >= 0 ? volume : 0;
    rva_update(h);
    return SONIVO_SUCCESS;
}

int sonivo_adjust_volume(sonivo_handle* h, double change)
{
    if (!h) return SONIVO_FAILURE;
    const double v = h->p.output_scale + change;
    h->p.output_scale = v >= 0 ? v : 0;
    rva_update(h);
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
    const int code = equalizer_set(h->syn, channel, band, float(factor));
    return code ? fail(h->err, code) : SONIVO_SUCCESS;
}

double sonivo_get_equalizer(sonivo_handle* h, int channel, int band)
{
    if (!h) return -1.0;
    return equalizer_get(h->syn, channel, band);
}

int sonivo_reset_equalizer(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    equalizer_reset(h->syn);
    return SONIVO_SUCCESS;
}

}  // extern "C"
