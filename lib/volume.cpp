// Output scale: the volume factor (and later RVA gain) built into the
// synthesis window.
#include "handle.h"
#include "internal.h"

namespace sonivo {

void rva_update(Handle* h)
{
    double scale = h->p.output_scale;
    if (scale == h->syn.current_scale) return;
    h->syn.current_scale = scale;
    if (h->syn.build_window) h->syn.build_window(h);
}

}  // namespace sonivo
