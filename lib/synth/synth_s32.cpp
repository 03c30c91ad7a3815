// Signed 32-bit routines; 24-bit output is packed from them afterwards.
#include "synth_kernel.h"

namespace sonivo {

constinit const synth_detail::ClassRoutines synth_s32_routines = synth_detail::class_routines<synth_detail::S32>();

}  // namespace sonivo
