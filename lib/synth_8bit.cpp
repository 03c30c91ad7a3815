// 8-bit routines: the 16-bit sums truncated and mapped through conv16to8.
#include "synth_kernel.h"

namespace sonivo {

constinit const synth_detail::ClassRoutines synth_8bit_routines = synth_detail::class_routines<synth_detail::Eight>();

}  // namespace sonivo
