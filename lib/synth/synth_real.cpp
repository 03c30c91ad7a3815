// Single-precision float routines (full scale 1.0, never clipped).
#include "synth_kernel.h"

namespace sonivo {

constinit const synth_detail::ClassRoutines synth_float_routines = synth_detail::class_routines<synth_detail::F32>();

}  // namespace sonivo
