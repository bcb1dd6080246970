/*
 * Wraps the Linux futex calls and the monotonic clock for code that sleeps on 32-bit words.
 * Deadlines are absolute, so a caller that wakes early can pass the same one again.
 */
#include "Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform::futex {

void WaitAny(std::span<const Watch> watches, const timespec* deadline) {
  std::vector<futex_waitv> v(watches.size());
  for (size_t i = 0; i < watches.size(); ++i) {
    v[i] = {};
    v[i].val = watches[i].expected;
    v[i].uaddr = reinterpret_cast<std::uintptr_t>(watches[i].word);
    // Must agree with the flag given to Wake for the same word, or the wake will not find the
    // sleeper.
    v[i].flags = FUTEX_32 | (watches[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
  }
  // EAGAIN (a word changed already), ETIMEDOUT and EINTR all send the caller back to look.
  syscall(SYS_futex_waitv, v.data(), static_cast<unsigned>(v.size()), 0u, deadline, CLOCK_MONOTONIC);
}

void Wake(std::atomic<std::uint32_t>& word, bool shared) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG),
          INT_MAX, nullptr, nullptr, 0);
}

timespec DeadlineAfter(std::uint64_t ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second: 10.7 s plus 2500 ms gives 12 s and
  // 1200000000 ns, then 13.2 s.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace platform::futex
