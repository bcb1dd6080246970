// The waits. A waiter notes the words of its objects (and its own thread's word), tries the
// objects, and sleeps until one of the words moves; every state change bumps its word.

#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Waitable.h"

#include "Futex.h"
#include "ThreadControl.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace platform {
namespace {

// How often a waiter looks again at objects whose holder may die without a word moving.
constexpr std::uint64_t kPollMs = 50;

// Locks one object at a time, as a single take is enough. The lowest index wins: with objects 0
// and 2 signalled it returns WAIT_OBJECT_0 and leaves object 2 untouched.
std::optional<DWORD> TryAny(const std::vector<Waitable*>& objs) {
  for (size_t i = 0; i < objs.size(); ++i) {
    objs[i]->Lock();
    const Took took = objs[i]->TryTake();
    objs[i]->Unlock();
    if (took == Took::Signalled) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    if (took == Took::Abandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
  }
  return std::nullopt;
}

// Under all the state locks (taken in key order, the same in every process), so that the
// objects are taken together or not at all.
std::optional<DWORD> TryAll(const std::vector<Waitable*>& objs, const std::vector<size_t>& lockOrder) {
  // One common order keeps two waiters that list the same objects in opposite order from each
  // holding a lock the other needs.
  for (size_t i : lockOrder) objs[i]->Lock();
  std::vector<Took> took(objs.size(), Took::Nothing);
  bool all = true;
  for (size_t i = 0; i < objs.size() && all; ++i) {
    took[i] = objs[i]->TryTake();
    all = took[i] != Took::Nothing;
  }
  if (!all) {
    // Gives back a partial take while the locks are still held, so other waiters never see it. If
    // 0 and 1 were taken and 2 was not, 1 goes back first, then 0.
    for (size_t i = objs.size(); i-- > 0;)
      if (took[i] != Took::Nothing) objs[i]->Untake(took[i]);
  }
  for (size_t i : lockOrder) objs[i]->Unlock();
  if (!all) return std::nullopt;
  // Everything is taken by now; the first abandoned object only picks the result. Signalled at 0
  // and abandoned at 1 gives WAIT_ABANDONED_0 + 1.
  for (size_t i = 0; i < objs.size(); ++i)
    if (took[i] == Took::Abandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
  return WAIT_OBJECT_0;
}

// Nanoseconds count only when the seconds are equal: 5 s 900 ns is earlier than 6 s 0 ns.
bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

DWORD WaitOn(const std::vector<Waitable*>& objs, bool waitAll, DWORD ms, WakeSignal* wake) {
  std::vector<size_t> lockOrder(objs.size());
  for (size_t i = 0; i < objs.size(); ++i) lockOrder[i] = i;
  if (waitAll) {
    std::sort(lockOrder.begin(), lockOrder.end(), [&](size_t a, size_t b) { return objs[a]->Key() < objs[b]->Key(); });
    // Sorting made equal keys neighbours. Two handles to one named object share its key, so they
    // count as a duplicate too.
    for (size_t i = 1; i < lockOrder.size(); ++i) {
      if (objs[lockOrder[i - 1]]->Key() == objs[lockOrder[i]]->Key()) {
        SetLastError(ERROR_INVALID_PARAMETER);  // one object twice cannot be taken "together"
        return WAIT_FAILED;
      }
    }
  }
  const bool polled = std::any_of(objs.begin(), objs.end(), [](Waitable* w) { return w->Polled(); });
  std::optional<timespec> deadline;
  // Fixed once as a point in time, so wakes that lead to no take don't lengthen the wait.
  if (ms != INFINITE) deadline = futex::DeadlineAfter(ms);

  const auto self = CurrentThreadControl();
  std::vector<futex::Watch> watches;
  bool blocked = false;
  DWORD result;
  for (;;) {
    // Comes before any try, so a thread found suspended or terminated here takes no object.
    StopPoint(*self);
    watches.clear();
    // All words are read before the objects are tried. A change after the try then differs from
    // the noted value and ends the sleep at once; read later, it would be missed.
    watches.push_back({&self->word, self->word.load(std::memory_order_acquire), false});
    if (wake) watches.push_back({&wake->Word(), wake->Word().load(std::memory_order_acquire), false});
    for (Waitable* w : objs) watches.push_back({&w->Word(), w->Word().load(std::memory_order_acquire), w->WordShared()});

    // Tried before the wake signal and the deadline, so a wait of 0 ms still gets one try and a
    // ready object wins over both.
    if (auto r = waitAll ? TryAll(objs, lockOrder) : TryAny(objs)) {
      result = *r;
      break;
    }
    if (wake && wake->Raised()) {
      // The index after the last handle means the wake signal: 3 handles give WAIT_OBJECT_0 + 3.
      // The signal stays raised until Consume.
      result = WAIT_OBJECT_0 + static_cast<DWORD>(objs.size());
      break;
    }
    if (deadline && futex::Passed(*deadline)) {
      result = WAIT_TIMEOUT;
      break;
    }
    timespec until{};
    const timespec* limit = deadline ? &*deadline : nullptr;
    if (polled) {
      until = futex::DeadlineAfter(kPollMs);
      // With 20 ms left the sleep is 20 ms, not 50; with more time left or no limit it is 50.
      if (limit && Earlier(*limit, until)) until = *limit;
      limit = &until;
    }
    futex::WaitAny(watches, limit);
    blocked = true;
  }
  // A wait that succeeded without sleeping keeps the pending resume for a later self-suspend.
  if (blocked) DropPendingResume(*self);
  return result;
}

DWORD WaitOnHandles(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, WakeSignal* wake) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !wake)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<Waitable*> objs;
  DWORD result = WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    Waitable* w = AcquireHandleAs<Waitable>(handles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      break;
    }
    objs.push_back(w);
  }
  // A bad handle leaves the list shorter than count, which skips the wait; the references gathered
  // so far are released either way.
  if (objs.size() == count) result = WaitOn(objs, waitAll != FALSE, ms, wake);
  for (Waitable* w : objs) w->Release();
  return result;
}

}  // namespace

void AnnounceChange(std::atomic<std::uint32_t>& word, bool shared) { futex::Bump(word, shared); }

void WakeSignal::Raise() {
  // Bit 0 is the raised flag and the bits above it count raises: 0 becomes 3, and a second raise
  // makes it 5.
  m_word.fetch_or(1u, std::memory_order_acq_rel);
  m_word.fetch_add(2u, std::memory_order_acq_rel);  // moves the word even when already raised
  futex::Wake(m_word, false);
}

// Clears only the flag and returns whether it was set: 5 becomes 4 and gives true, the next call
// false.
bool WakeSignal::Consume() { return m_word.fetch_and(~1u, std::memory_order_acq_rel) & 1u; }

DWORD WaitWithWake(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, WakeSignal& wake) {
  return WaitOnHandles(count, handles, waitAll, ms, &wake);
}

}  // namespace platform

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return platform::WaitOnHandles(1, &handle, FALSE, ms, nullptr); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return platform::WaitOnHandles(count, handles, waitAll, ms, nullptr);
}
