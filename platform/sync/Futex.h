#pragma once
// Sleeping on several 32-bit words at once (futex_waitv), the basis of every wait.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <span>

namespace platform::futex {

struct Watch {
  std::atomic<std::uint32_t>* word;
  std::uint32_t expected;  // the value seen before the caller looked at the state
  bool shared;             // the word lives in memory shared with other processes
};

// Sleeps until a word differs from its expected value, a waker calls Wake on it, or the
// deadline (CLOCK_MONOTONIC; null: none) passes. Spurious returns happen; callers look again.
void WaitAny(std::span<const Watch> watches, const timespec* deadline);
// Wakes every thread sleeping on word.
void Wake(std::atomic<std::uint32_t>& word, bool shared);
// Changes word and wakes its sleepers: the way every state change is announced.
inline void Bump(std::atomic<std::uint32_t>& word, bool shared) {
  word.fetch_add(1, std::memory_order_acq_rel);
  Wake(word, shared);
}

// CLOCK_MONOTONIC now plus ms.
timespec DeadlineAfter(std::uint64_t ms);
// Whether the deadline has passed.
bool Passed(const timespec& deadline);

}  // namespace platform::futex
