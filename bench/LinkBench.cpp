// The serial link over a pseudo-terminal: how soon a frame written by the
// far end is delivered on the main thread, how long Close takes with the
// thread idle, and what an idle open port costs in CPU.
#include "link/ZelLinkCOM.h"
#include "platform/EventPump.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal served as COM3 by a fresh serial link.
struct TBench {
    int Master = -1;
    std::unique_ptr<TZelLinkCOM> Link;

    TBench()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(Master);
        unlockpt(Master);
        const std::string path = ptsname(Master);
        TSerialLinkOptions options;
        options.DevicePath = [path](int Number) { return Number == 3 ? path : std::string(); };
        options.OpenPort = OpenSerialPort;
        options.ProbePort = ProbeSerialPort;
        Link = std::make_unique<TZelLinkCOM>(nullptr, options);
    }
    ~TBench()
    {
        Link.reset();
        close(Master);
    }
};

void Percentiles(benchmark::State& State, std::vector<double> Samples, double Scale, const char* Unit)
{
    if (Samples.empty())
        return;
    std::sort(Samples.begin(), Samples.end());
    State.counters[std::string("median_") + Unit] = Samples[Samples.size() / 2] * Scale;
    State.counters[std::string("p99_") + Unit] = Samples[Samples.size() * 99 / 100] * Scale;
}

} // namespace

// Manual time: from the far end's write of a whole frame to
// the message's delivery on the main thread, which sleeps in its event loop.
static void BM_FrameToDelivery(benchmark::State& state)
{
    TBench bench;
    Clock::time_point deliveredAt;
    bool delivered = false;
    bench.Link->OnMessageReceive = [&](QObject*, const std::string&, const TZelLinkMessage&) {
        deliveredAt = Clock::now();
        delivered = true;
    };
    bench.Link->Open("COM3");
    const unsigned char frame[] = {0x80, 0x05, 0x21, 0x7F, 0x02, 0x2C, 0xFF};
    std::vector<double> samples;
    for (auto _ : state) {
        delivered = false;
        // Taken before the write, so the kernel's share is counted in full.
        const auto written = Clock::now();
        if (write(bench.Master, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame))
            state.SkipWithError("write failed");
        const auto deadline = written + std::chrono::seconds(5);
        while (!delivered && Clock::now() < deadline)
            PumpEventsOnce(100);
        if (!delivered) {
            state.SkipWithError("no delivery");
            break;
        }
        const double seconds = std::chrono::duration<double>(deliveredAt - written).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    Percentiles(state, samples, 1e6, "us");
}
BENCHMARK(BM_FrameToDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Manual time: Close of an open port whose thread sleeps waiting for bytes.
static void BM_CloseIdlePort(benchmark::State& state)
{
    TBench bench;
    std::vector<double> samples;
    for (auto _ : state) {
        bench.Link->Open("COM3");
        const auto start = Clock::now();
        bench.Link->Close("COM3");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    Percentiles(state, samples, 1e3, "ms");
}
BENCHMARK(BM_CloseIdlePort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// CPU time of the whole process over 10 s with one idle open port, while
// the main thread sleeps.
static void BM_IdleOpenPortCpu(benchmark::State& state)
{
    TBench bench;
    bench.Link->Open("COM3");
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        cpu += ProcessCpuSeconds() - before;
    }
    state.counters["cpu_ms_per_10s"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleOpenPortCpu)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
