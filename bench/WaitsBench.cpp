// The waits: how soon a wait returns after another thread's hand-over sets
// its flag, and how much CPU a wait that nothing ends burns.
#include "common/Waits.h"
#include "platform/Clock.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Manual time: from the moment the flag is set on the main thread to the
// wait's return. The other thread hands the change over after 2 ms, so the
// main thread is asleep in the wait when it comes.
static void BM_WaitReturnAfterFlag(benchmark::State& state)
{
    TReplyFlags flags;
    std::vector<double> samples;
    for (auto _ : state) {
        Clock::time_point setAt;
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
                flags.SetData(9);
                setAt = Clock::now();
            }, Qt::QueuedConnection);
        });
        const bool ok = WaitForFlag(flags, 9, 5000);
        const auto returned = Clock::now();
        sender.join();
        if (!ok)
            state.SkipWithError("wait timed out");
        const double seconds = std::chrono::duration<double>(returned - setAt).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
}
BENCHMARK(BM_WaitReturnAfterFlag)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// CPU time consumed by one 1-second wait that nothing ends.
static void BM_IdleWaitCpu(benchmark::State& state)
{
    TReplyFlags flags;
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        benchmark::DoNotOptimize(WaitForFlag(flags, 1, 1000));
        cpu += ProcessCpuSeconds() - before;
    }
    state.counters["cpu_ms_per_wait"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleWaitCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
