#pragma once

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
