// Frame assembly throughput, to set against the line's 2400 / 11 = 218 bytes
// a second.
#include "link/ZelLinkCommon.h"
#include "devices/DeviceInterfaceCommon.h"

#include <benchmark/benchmark.h>

#include <vector>

// Measures both directions of framing: one benchmark feeds a prebuilt stream of 64 concatenated
// frames to an assembler, the other builds a single frame repeatedly.
static std::vector<uint8_t> TypicalStream()
{
    // Replies of the sizes the monitors send: short values and longer dumps.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) {
        // Even i passes 24 and odd i passes 4, so 32 messages of each kind alternate.
        TZelLinkMessage m = PackMessage(0, static_cast<uint8_t>(i % 8), 33, static_cast<uint8_t>(i), i * 1000, static_cast<uint8_t>(i % 2 ? 4 : 24));
        TFrame frame(m);
        bytes.insert(bytes.end(), frame.Bytes(), frame.Bytes() + frame.Size());
    }
    return bytes;
}

static void BM_FrameAssembly(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = TypicalStream();
    // Kept across iterations, so its construction isn't timed.
    TFrameAssembler assembler;
    size_t messages = 0;
    for (auto _ : state) {
        assembler.Feed(bytes.data(), bytes.size(), [&](const TZelLinkMessage& m) {
            benchmark::DoNotOptimize(m);
            ++messages;
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    // kIsRate divides by elapsed time, giving a multiple of line speed: 2,181,818 bytes in one
    // second reads about 10,000.
    state.counters["x_line_speed"] = benchmark::Counter(
        static_cast<double>(state.iterations() * bytes.size()) / (2400.0 / 11.0), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(messages);
}
BENCHMARK(BM_FrameAssembly);

static void BM_FrameBuild(benchmark::State& state)
{
    // Packed once outside the loop, leaving only TFrame construction timed.
    const TZelLinkMessage m = PackMessage(0, 0, 127, 70, 123456, 4);
    for (auto _ : state) {
        TFrame frame(m);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_FrameBuild);

BENCHMARK_MAIN();
