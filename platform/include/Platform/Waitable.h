#pragma once
// The base of every kernel object that the waits accept (events, mutexes, threads, processes).
// A waiter sleeps on the object's word and tries the object again whenever the word changes.

#include "Platform/KernelObject.h"

#include <atomic>
#include <compare>
#include <cstdint>

namespace platform {

// What a wait took from one object.
enum class Took { Nothing, Signalled, Abandoned };

// Orders the state locks of a wait for all objects; two handles of one object have one key.
struct LockKey {
  std::uint64_t space;  // 0: this process only; 1: shared with other processes
  std::uint64_t a, b;
  auto operator<=>(const LockKey&) const = default;
};

class Waitable : public KernelObject {
 public:
  // The word waiters sleep on: it changes (and sleepers are woken) whenever the object may
  // have become signalled.
  virtual std::atomic<std::uint32_t>& Word() = 0;
  // Whether Word lives in memory shared with other processes.
  virtual bool WordShared() const { return false; }
  // Whether the object can become signalled without its word changing (a holder that dies),
  // so that a sleeping waiter looks again now and then.
  virtual bool Polled() const { return false; }
  // Guards the state that TryTake and Untake change.
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual LockKey Key() const { return {0, reinterpret_cast<std::uintptr_t>(this), 0}; }
  // With Lock held: takes the object for the calling thread when it is signalled (resets an
  // auto-reset event, owns a mutex).
  virtual Took TryTake() = 0;
  // With Lock held, right after TryTake gave taken: gives the object back unchanged.
  virtual void Untake(Took taken) = 0;
};

// Moves a Waitable's word and wakes the threads sleeping on it: how a change of state that may
// signal the object is announced.
void AnnounceChange(std::atomic<std::uint32_t>& word, bool shared);

}  // namespace platform
