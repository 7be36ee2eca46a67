#pragma once
// vedtest::threadCpuSeconds: the processor time the calling thread has used so far. A test
// that bounds how much work a call does (a runaway expression stopped, a huge count capped)
// compares this before and after: a loaded machine stretches wall time, not the work done.

#include <time.h>

namespace vedtest {

inline double threadCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

}  // namespace vedtest
