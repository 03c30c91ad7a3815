// Synthesis into a scratch block: for output that is rearranged after the
// synthesis routine has written it (one channel kept, samples narrowed),
// the routine writes to the caller's block and the handle's output is left
// as it was.
#pragma once

#include <cstddef>

#include "synth.h"

namespace sonivo {

struct ScratchOutput {
    int clipped;   // what the routine returned
    size_t bytes;  // what it wrote into the scratch block
};

// Runs synthesise() with the handle's output pointed at scratch, then
// points the output back to where it was.
template <class Synthesise>
inline ScratchOutput synth_into_scratch(SynthTarget& t, void* scratch, Synthesise synthesise)
{
    unsigned char* const data = t.out.data;
    const size_t fill = t.out.fill;
    t.out.data = static_cast<unsigned char*>(scratch);
    t.out.fill = 0;
    const int clipped = synthesise();
    const ScratchOutput written{clipped, t.out.fill};
    t.out.data = data;
    t.out.fill = fill;
    return written;
}

}  // namespace sonivo
