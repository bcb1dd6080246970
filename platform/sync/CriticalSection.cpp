// Critical sections: a futex lock (0 free, 1 held, 2 held with waiters) with an owner and a
// recursion count. A waiting thread also watches its own thread word, so that it can be
// suspended or terminated while it waits.

#include "Platform/Synchronization.h"

#include "Futex.h"
#include "ThreadControl.h"

#include <unistd.h>

namespace platform {
namespace {

struct CriticalSectionImpl {
  std::atomic<std::uint32_t> state{0};
  std::atomic<pid_t> owner{0};
  unsigned recursion = 0;
  std::atomic<int> refs{1};  // the section itself, plus each thread waiting in it
};

CriticalSectionImpl* Impl(LPCRITICAL_SECTION cs) { return static_cast<CriticalSectionImpl*>(cs->impl); }

void Unref(CriticalSectionImpl* impl) {
  if (impl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

thread_local const pid_t t_tid = gettid();

}  // namespace
}  // namespace platform

using namespace platform;

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new CriticalSectionImpl; }

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionImpl* impl = Impl(cs);
  if (impl->owner.load(std::memory_order_relaxed) == t_tid) {
    ++impl->recursion;
    return;
  }
  std::uint32_t expected = 0;
  if (!impl->state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    impl->refs.fetch_add(1, std::memory_order_relaxed);
    const auto self = CurrentThreadControl();
    for (;;) {
      const std::uint32_t seen = self->word.load(std::memory_order_acquire);
      StopPoint(*self);
      if (impl->state.exchange(2, std::memory_order_acquire) == 0) break;
      const futex::Watch watches[] = {{&impl->state, 2, false}, {&self->word, seen, false}};
      futex::WaitAny(watches, nullptr);
    }
    Unref(impl);
  }
  impl->owner.store(t_tid, std::memory_order_relaxed);
  impl->recursion = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionImpl* impl = Impl(cs);
  if (impl->owner.load(std::memory_order_relaxed) == t_tid) {
    ++impl->recursion;
    return TRUE;
  }
  std::uint32_t expected = 0;
  if (!impl->state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return FALSE;
  impl->owner.store(t_tid, std::memory_order_relaxed);
  impl->recursion = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionImpl* impl = Impl(cs);
  if (impl->owner.load(std::memory_order_relaxed) != t_tid) return;
  if (--impl->recursion > 0) return;
  impl->owner.store(0, std::memory_order_relaxed);
  // Every waiter is woken: one that is suspended meanwhile must not swallow the hand-over.
  if (impl->state.exchange(0, std::memory_order_release) == 2) futex::Wake(impl->state, false);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs->impl) return;
  Unref(Impl(cs));
  cs->impl = nullptr;
}
