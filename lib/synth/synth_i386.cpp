// The i386 forms of the block routines and the i586 form of the 1:1
// 16-bit block routine: the generic arithmetic, installed by the decoders
// named after those processors.
#include "synth_kernel.h"

namespace sonivo {

constinit const synth_detail::ClassRoutines synth_i386_routines[4] = {
    synth_detail::class_routines<synth_detail::S16, synth_detail::I386Sums>(),
    synth_detail::class_routines<synth_detail::Eight, synth_detail::I386Sums>(),
    synth_detail::class_routines<synth_detail::F32, synth_detail::I386Sums>(),
    synth_detail::class_routines<synth_detail::S32, synth_detail::I386Sums>(),
};

constinit const SynthBlockFn synth_i586_block = synth_detail::synth_block<1, synth_detail::S16, synth_detail::I586Sums>;

}  // namespace sonivo
