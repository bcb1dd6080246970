// Threads on pthreads, with cooperative suspension and termination (see ThreadControl.h).

#include "Platform/Errors.h"
#include "Platform/Exceptions.h"
#include "Platform/Threads.h"
#include "Platform/Waitable.h"

#include "Futex.h"
#include "ThreadControl.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// A pseudo handle that stands for whichever thread uses it; ControlOf checks for it before any
// handle lookup.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The handle side of a thread. It shares the control record with the running thread, so the exit
// code can still be read after the thread has ended, and the thread can run on after its handles
// are gone.
class ThreadObject : public Waitable {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadControl> control) : control(std::move(control)) {}
  std::atomic<std::uint32_t>& Word() override { return control->word; }
  Took TryTake() override {
    std::lock_guard l(control->lock);
    return control->finished ? Took::Signalled : Took::Nothing;
  }
  // Taking a finished thread changes nothing, so there is nothing to put back and later waits
  // succeed as well.
  void Untake(Took) override {}

  const std::shared_ptr<ThreadControl> control;
};

// Returns a reference of its own, so the record stays valid after the handle's object is released
// here. Null means the last error is already set.
std::shared_ptr<ThreadControl> ControlOf(HANDLE h) {
  if (h == kCurrentThread) return CurrentThreadControl();
  ThreadObject* t = AcquireHandleAs<ThreadObject>(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto c = t->control;
  t->Release();
  return c;
}

// Marks the thread ended, and the first caller's exit code stays: if the routine returned 0 and a
// terminate with 5 comes later, the code remains 0.
void Finish(ThreadControl& c, DWORD exitCode) {
  {
    std::lock_guard l(c.lock);
    if (!c.finished) {
      c.finished = true;
      c.exitCode = exitCode;
    }
    c.changed.notify_all();
  }
  // The word moves only after finished is set, so a waiter woken by it finds the thread takeable.
  futex::Bump(c.word, false);
}

struct Start {
  std::shared_ptr<ThreadControl> control;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

void* ThreadMain(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  ThreadControl& c = *start->control;
  AdoptThreadControl(start->control);
  {
    // CreateThread sleeps until tid is set, so this comes before the stop point that may hold a
    // suspended thread.
    std::lock_guard l(c.lock);
    c.tid = gettid();
    c.changed.notify_all();
  }
  StopPoint(c);  // held here when created suspended
  void* faultStack = MakeThreadFaultStack();
  Finish(c, start->routine(start->parameter));
  ReleaseThreadFaultStack(faultStack);  // on the thread's own stack again: safe to unmap
  return nullptr;
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  if (!start || (flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto control = std::make_shared<ThreadControl>();
  // Set before the thread exists, so its first StopPoint already sees the count.
  control->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins these threads; their end is read from the control record.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthreads refuses a stack below PTHREAD_STACK_MIN, so smaller requests are raised to it; 0
  // keeps the default size.
  if (stackSize > 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
  auto* args = new Start{control, start, parameter};
  pthread_t thread;
  const int r = pthread_create(&thread, &attr, ThreadMain, args);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // ThreadMain, which otherwise frees the arguments, never ran.
    delete args;
    SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::unique_lock l(control->lock);
    control->changed.wait(l, [&] { return control->tid != 0; });
  }
  if (threadId) *threadId = static_cast<DWORD>(control->tid);
  return MakeHandle(new ThreadObject(control));
}

DWORD SuspendThread(HANDLE thread) {
  const auto c = ControlOf(thread);
  if (!c) return static_cast<DWORD>(-1);
  std::unique_lock l(c->lock);
  const DWORD previous = static_cast<DWORD>(c->suspendCount);
  if (c->tid == gettid()) {
    // A resume at count 0 leaves resumePending set; this suspend uses it up, returns 0 and leaves
    // the count at 0.
    if (c->resumePending) {  // the resume came first: run on
      c->resumePending = false;
      return previous;
    }
    ++c->suspendCount;
    // StopPoint takes this same non-recursive lock.
    l.unlock();
    StopPoint(*c);
    return previous;
  }
  ++c->suspendCount;
  c->resumePending = false;
  l.unlock();
  // Wakes the target if it sleeps in a wait, so that it reaches its stop point.
  futex::Bump(c->word, false);
  l.lock();
  // The count can be back at 0 when another caller resumed the target meanwhile; without that case
  // this wait could go on with nothing left to stop.
  c->changed.wait(l, [&] { return c->stopped || c->finished || c->suspendCount == 0; });
  return previous;
}

DWORD ResumeThread(HANDLE thread) {
  const auto c = ControlOf(thread);
  if (!c) return static_cast<DWORD>(-1);
  DWORD previous;
  {
    std::lock_guard l(c->lock);
    previous = static_cast<DWORD>(c->suspendCount);
    if (c->suspendCount > 0)
      --c->suspendCount;
    else
      c->resumePending = true;
  }
  // Only the step from 1 to 0 can free the thread: at 2 the call returns 2, leaves 1 and wakes
  // nobody.
  if (previous == 1) futex::Bump(c->word, false);
  return previous;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  const auto c = ControlOf(thread);
  if (!c) return FALSE;
  std::unique_lock l(c->lock);
  if (c->finished) return TRUE;
  c->terminate = true;
  if (c->tid == gettid()) {
    l.unlock();
    // Must come before the stop point, or waiters would never see this thread end.
    Finish(*c, exitCode);
    StopPoint(*c);  // does not return
  }
  l.unlock();
  futex::Bump(c->word, false);
  l.lock();
  c->changed.wait(l, [&] { return c->stopped || c->finished; });
  l.unlock();
  // Published only after the target has stopped or ended; if it ended by itself, its own exit code
  // is kept.
  Finish(*c, exitCode);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  const auto c = ControlOf(thread);
  if (!c) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lock keeps finished and exitCode a matching pair.
  std::lock_guard l(c->lock);
  *exitCode = c->finished ? c->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

HANDLE GetCurrentThread() { return kCurrentThread; }

// The priority is ignored; only the handle is checked.
BOOL SetThreadPriority(HANDLE thread, int) { return ControlOf(thread) ? TRUE : FALSE; }

void Sleep(DWORD ms) {
  const auto self = CurrentThreadControl();
  StopPoint(*self);
  if (ms == 0) {
    sched_yield();
    return;
  }
  const timespec deadline = futex::DeadlineAfter(ms);
  const timespec* limit = ms == INFINITE ? nullptr : &deadline;
  for (;;) {
    // Read before the stop point and the time check, so a later change keeps the wait from
    // sleeping through it. Wakes by suspend or resume loop back to the same deadline.
    const std::uint32_t seen = self->word.load(std::memory_order_acquire);
    StopPoint(*self);
    if (limit && futex::Passed(*limit)) break;
    const futex::Watch w{&self->word, seen, false};
    futex::WaitAny({&w, 1}, limit);
  }
  DropPendingResume(*self);
}
