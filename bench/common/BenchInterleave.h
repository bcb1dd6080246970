#pragma once
// Two pieces of work timed in turns, round by round (A B A B ...), so that a change in the
// machine's load falls on both alike; the figure is the median of the rounds' ratios.

#include "BenchClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

// The median of values (0 without any).
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each side's wall and CPU seconds summed over the rounds, and each round's ratios of A's to B's.
struct Interleaved {
  Cost a, b;
  std::vector<double> wallRatios, cpuRatios;
};

// The wall and CPU seconds of frames calls of work.
template <class Work>
Cost Time(int frames, Work& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  for (int f = 0; f < frames; ++f) work();
  return {Seconds(start), CpuSeconds() - cpu};
}

// rounds times: beforeA(), frames calls of a(), beforeB(), frames calls of b(); the set-up calls
// are not timed.
template <class BeforeA, class A, class BeforeB, class B>
Interleaved TimeInterleaved(int rounds, int frames, BeforeA beforeA, A a, BeforeB beforeB, B b) {
  Interleaved result;
  for (int round = 0; round < rounds; ++round) {
    beforeA();
    const Cost ta = Time(frames, a);
    beforeB();
    const Cost tb = Time(frames, b);
    result.a.wall += ta.wall, result.a.cpu += ta.cpu;
    result.b.wall += tb.wall, result.b.cpu += tb.cpu;
    result.wallRatios.push_back(ta.wall / tb.wall);
    result.cpuRatios.push_back(ta.cpu / tb.cpu);
  }
  return result;
}

// Prints both sides of a run of the Direct3D layer (A) against plain GL (B), and last "ratio X",
// the median of the rounds' wall ratios.
inline void PrintLayerOverPlainGL(const Interleaved& t, int rounds, int frames) {
  const int all = rounds * frames;
  std::printf("layer %.3f s (%.2f ms a frame), %.3f s cpu\n", t.a.wall, t.a.wall * 1000 / all, t.a.cpu);
  std::printf("plain GL %.3f s (%.2f ms a frame), %.3f s cpu\n", t.b.wall, t.b.wall * 1000 / all, t.b.cpu);
  std::printf("%d rounds of %d frames a side in turns; wall: sums %.2f, median %.2f; cpu: sums %.2f, median %.2f\n",
              rounds, frames, t.a.wall / t.b.wall, Median(t.wallRatios), t.a.cpu / t.b.cpu, Median(t.cpuRatios));
  std::printf("ratio %.2f\n", Median(t.wallRatios));
}

}  // namespace bench
