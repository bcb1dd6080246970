#pragma once
// Waiting in tests. A test waits for a definite event with a bound no loaded machine reaches:
// a slow machine makes it slower, never red.

#include <chrono>
#include <thread>

namespace fbtest {

// How long a test waits for something that must happen before it calls it a failure.
inline constexpr std::chrono::milliseconds kPatience{60000};
// The same in the platform's milliseconds, for WaitForSingleObject and friends.
inline constexpr unsigned kPatienceMs = static_cast<unsigned>(kPatience.count());

// Calls ready() until it holds (true) or patience has passed (false).
template <class Ready>
bool WaitUntil(Ready&& ready, std::chrono::milliseconds patience = kPatience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The shortest of `tries` timings of run(), in milliseconds: a bound on how long something
// takes holds on a busy machine as long as one try runs undisturbed.
template <class Run>
double FastestMs(int tries, Run&& run) {
  double best = 0;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

}  // namespace fbtest
