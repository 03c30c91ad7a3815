// Feed mode: the cost of decoding input pushed in pieces of 1, 16 and 4096
// bytes (and 7 for the real stream), over junk (zeros, and noise with
// header-like words in it) and over a real stream. Feeding N bytes should
// cost the same per byte whatever N and whatever the push size, beyond a
// fixed cost per decoding call.
//
//   bench_feed [--benchmark_filter=REGEX]
//
// Junk runs without a junk limit (resync limit -1), so that every byte is
// searched. The real stream is the shared 60 s Layer III benchmark stream,
// or the shipped sample when the shared folder is absent.
#include <benchmark/benchmark.h>
#include <sonivo/sonivo.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Bytes& real_stream()
{
    static const Bytes stream = [] {
        Bytes s = read_file(std::string(SONIVO_SHARED_DIR) + "/bench/bench_l3_cbr128_60s.mp3");
        if (s.empty()) s = read_file(std::string(SONIVO_SOURCE_DIR) + "/samples/tone.mp3");
        return s;
    }();
    return stream;
}

Bytes noise(size_t count)
{
    Bytes b(count);
    uint32_t seed = 1;
    for (unsigned char& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

// Pushes `input` in pieces of `push` bytes, decoding whenever the decoder
// asks for more; returns the frames decoded.
int64_t feed_all(const Bytes& input, size_t push, long resync_limit)
{
    sonivo_handle* h = sonivo_create(nullptr, nullptr);
    sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0);
    sonivo_set_param(h, SONIVO_RESYNC_LIMIT, resync_limit, 0);
    sonivo_open_feeder(h);
    int64_t frames = 0;
    size_t fed = 0;
    for (;;) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, nullptr, &audio, &bytes);
        if (r == SONIVO_SUCCESS) {
            benchmark::DoNotOptimize(audio);
            ++frames;
        } else if (r == SONIVO_MSG_NEED_MORE) {
            if (fed == input.size()) break;
            const size_t n = std::min(push, input.size() - fed);
            sonivo_push_input(h, input.data() + fed, n);
            fed += n;
        } else if (r != SONIVO_MSG_NEW_FORMAT) {
            break;
        }
    }
    sonivo_destroy(h);
    return frames;
}

void run(benchmark::State& state, const Bytes& input, long resync_limit)
{
    const size_t push = size_t(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) frames = feed_all(input, push, resync_limit);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["frames"] = double(frames);
}

// range(0): push size, range(1): KiB of junk.
void BM_FeedZeros(benchmark::State& state)
{
    const Bytes input(size_t(state.range(1)) * 1024, 0);
    run(state, input, -1);
}

void BM_FeedNoise(benchmark::State& state)
{
    const Bytes input = noise(size_t(state.range(1)) * 1024);
    run(state, input, -1);
}

void BM_FeedStream(benchmark::State& state)
{
    if (real_stream().empty()) {
        state.SkipWithError("no stream to decode");
        return;
    }
    run(state, real_stream(), 1024);
}

void junk_sizes(benchmark::internal::Benchmark* b)
{
    for (long push : {1, 16, 4096})
        for (long kib : {64, 1024}) b->Args({push, kib});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FeedZeros)->Apply(junk_sizes);
BENCHMARK(BM_FeedNoise)->Apply(junk_sizes);
BENCHMARK(BM_FeedStream)->Arg(1)->Arg(7)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    sonivo_library_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
