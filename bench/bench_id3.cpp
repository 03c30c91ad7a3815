// ID3v2 parsing speed: a 256 KiB tag of 10000 small text frames, and the
// same kind of tag at growing frame counts to show the cost stays linear.
#include <benchmark/benchmark.h>

#include "decode_helpers.h"
#include "handle.h"
#include "id3.h"
#include "frame_reading.h"
#include "readers.h"
#include "tag_builder.h"

namespace {

using namespace sonivo::test;

constexpr size_t tag_bytes = 256 * 1024;

// `frames` text frames of 16 payload bytes, padded to at least `size` bytes.
Bytes many_frames_tag(int frames, size_t size)
{
    TagBuilder t(3);
    for (int i = 0; i < frames; ++i) t.frame(i % 2 ? "TIT2" : "TPE1", text_payload(0, bytes_of("fifteen chars..")));
    const size_t used = 10 + t.body().size();
    if (used < size) t.padding(size - used);
    return t.build();
}

void parse_once(benchmark::State& state, const Bytes& tag)
{
    HandlePtr h = make_handle(SONIVO_SILENT);
    const uint32_t word = uint32_t(tag[0]) << 24 | uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
    for (auto _ : state) {
        state.PauseTiming();
        sonivo_open_feeder(h.get());
        sonivo_push_input(h.get(), tag.data() + 4, tag.size() - 4);
        state.ResumeTiming();
        const int r = sonivo::id3v2_read_tag(sonivo::reader_tag_input(h.get()),
                                             {h->tags, h->rva, h->p.flags, sonivo::diag_context(h.get())}, word);
        benchmark::DoNotOptimize(r);
        if (r != 1 || h->tags.id3v2.text_count == 0) state.SkipWithError("tag not parsed");
    }
    state.counters["frames"] = double(h->tags.id3v2.text_count);
    state.counters["bytes"] = double(tag.size());
}

void BM_Tag256KiB10000Frames(benchmark::State& state) { parse_once(state, many_frames_tag(10000, tag_bytes)); }
BENCHMARK(BM_Tag256KiB10000Frames)->Unit(benchmark::kMillisecond);

void BM_TagFrameCount(benchmark::State& state)
{
    const int frames = int(state.range(0));
    parse_once(state, many_frames_tag(frames, 0));
    state.SetComplexityN(frames);
}
BENCHMARK(BM_TagFrameCount)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
