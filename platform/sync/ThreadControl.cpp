/*
 * Keeps each thread's control record in a thread-local pointer and puts the thread to sleep on the
 * record's word, while it is suspended or for good once terminated; other threads change the
 * record under its lock and then bump the word.
 */
#include "ThreadControl.h"

#include "Futex.h"

#include <unistd.h>

namespace platform {

namespace {
thread_local std::shared_ptr<ThreadControl> t_control;
}

std::shared_ptr<ThreadControl> CurrentThreadControl() {
  if (!t_control) {
    t_control = std::make_shared<ThreadControl>();
    t_control->tid = gettid();
  }
  return t_control;
}

void AdoptThreadControl(std::shared_ptr<ThreadControl> control) { t_control = std::move(control); }

void StopPoint(ThreadControl& self) {
  std::unique_lock l(self.lock);
  if (!self.terminate && self.suspendCount == 0) return;
  self.stopped = true;
  self.changed.notify_all();
  while (self.terminate || self.suspendCount > 0) {
    const bool ending = self.terminate;
    // Read while the lock is still held: a resume after the unlock moves the word past this value,
    // so the wait below returns instead of missing it.
    const std::uint32_t seen = self.word.load(std::memory_order_acquire);
    l.unlock();
    if (ending) {
      // A terminated thread never runs its caller's code again: it sleeps here for good.
      std::atomic<std::uint32_t> never{0};
      for (;;) {
        futex::Watch w{&never, 0, false};
        futex::WaitAny({&w, 1}, nullptr);
      }
    }
    futex::Watch w{&self.word, seen, false};
    futex::WaitAny({&w, 1}, nullptr);
    l.lock();
  }
  self.stopped = false;
}

void DropPendingResume(ThreadControl& self) {
  std::lock_guard l(self.lock);
  self.resumePending = false;
}

}  // namespace platform
