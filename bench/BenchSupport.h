#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

// CPU time of the whole process, or of the calling thread, in seconds.
inline double CpuSeconds(clockid_t Clock)
{
    timespec ts{};
    clock_gettime(Clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// Runs the benchmarks of a program whose code needs an application object
// (an event loop on the main thread for the waits and the hand-overs).
template <typename TApplication>
int RunBenchmarks(int argc, char** argv)
{
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
