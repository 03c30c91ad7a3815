// Polyphase synthesis speed: one stereo time slot (matrixing, window sums
// and conversion of both channels) per iteration, for each output class and
// each window-sum engine this processor runs, and the matrixing alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "handle.h"
#include "synth.h"
#include "optimize.h"
#include "tabinit.h"
#include "synth_calls.h"

namespace {

constexpr int slots = 64;  // distinct inputs, cycled

// One flat block of 64 slots x 2 channels x 32 bands = 4096 floats. The generator's seed is fixed,
// so every engine and output class is timed on the same values.
std::vector<float> random_slots()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
    std::vector<float> bands(slots * 2 * 32);
    for (float& b : bands) b = dist(rng);
    return bands;
}

// The handle is built by hand instead of opening a stream: flags, format, band limit and a copy of
// the engine's table are all in place before set_up_synthesis runs.
void synth_stereo(benchmark::State& state, const sonivo::SynthTable* table, int encoding)
{
    sonivo::synth_init_tables();
    auto h = std::make_unique<sonivo_handle_struct>();
    h->p.flags |= SONIVO_SILENT;
    h->format.encoding = encoding;
    h->format.channels = 2;
    h->fr.down_sample = 0;
    h->fr.synth_sblimit = 32;
    h->syn.table = *table;
    // Room for one slot at the widest encoding registered: 32 samples x 2 channels x 4 bytes =
    // 256. 16-bit output needs half of that.
    std::vector<unsigned char> out(32 * 2 * 4);
    h->out.data = out.data();
    if (sonivo::set_up_synthesis(h.get()) != 0) {
        state.SkipWithError("set_synth_functions failed");
        return;
    }
    const std::vector<float> input = random_slots();
    std::vector<float> bands(input.size());
    int slot = 0;
    for (auto _ : state) {
        // The routines may scale the bands in place, so each call gets a fresh copy.
        float* left = bands.data() + slot * 64;
        std::copy_n(input.data() + slot * 64, 64, left);
        // The buffer holds a single slot, so the fill count goes back to 0 before each call.
        h->out.fill = 0;
        benchmark::DoNotOptimize(test_synth::both(h.get(), left, left + 32));
        benchmark::ClobberMemory();
        slot = (slot + 1) % slots;
    }
    state.SetItemsProcessed(state.iterations() * 64);  // output samples
}

void matrixing(benchmark::State& state)
{
    sonivo::synth_init_tables();
    const std::vector<float> input = random_slots();
    // Start offsets run from 0 to 15, which leaves at least 257 floats from the start position to
    // the end of each ring.
    alignas(16) float ring_a[272] = {}, ring_b[272] = {};
    int slot = 0;
    for (auto _ : state) {
        sonivo::synthesis_matrix(ring_a + slot % 16, ring_b + slot % 16, input.data() + slot * 32);
        benchmark::ClobberMemory();
        // Takes one channel's 32 bands at a time, so there are 128 blocks; the last begins at 127
        // * 32 = 4064 and ends at 4096.
        slot = (slot + 1) % (2 * slots);
    }
    state.SetItemsProcessed(state.iterations());
}

void register_all()
{
    struct Engine {
        const char* name;
        const sonivo::SynthTable* table;
    };
    std::vector<Engine> engines = {{"baseline", &sonivo::generic_synth_table()}};
    if (sonivo::avx2_synth_usable()) engines.push_back({"avx2", &sonivo::avx2_synth_table()});
    struct Class {
        const char* name;
        int encoding;
    };
    // Gives names such as "synth_stereo/s16/baseline": three benchmarks, or six where AVX2 is
    // usable.
    for (const Engine& e : engines)
        for (const Class c : {Class{"s16", SONIVO_ENC_SIGNED_16}, Class{"f32", SONIVO_ENC_FLOAT_32},
                              Class{"s32", SONIVO_ENC_SIGNED_32}})
            benchmark::RegisterBenchmark((std::string("synth_stereo/") + c.name + "/" + e.name).c_str(), synth_stereo,
                                         e.table, c.encoding);
    benchmark::RegisterBenchmark("synthesis_matrix", matrixing);
}

}  // namespace

int main(int argc, char** argv)
{
    sonivo_library_init();
    // Must come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
