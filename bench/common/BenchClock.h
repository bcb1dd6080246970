#pragma once
// The clocks the benchmarks read: wall time since a point, and the process's CPU time (every
// thread's, llvmpipe's included).

#include <time.h>

#include <chrono>

namespace bench {

// Wall time and CPU time, in seconds.
struct Cost {
  double wall = 0, cpu = 0;
};

// Wall time since since, in seconds.
inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The process's CPU time so far, in seconds.
inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace bench
