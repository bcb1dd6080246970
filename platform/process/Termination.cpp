#include "Platform/Termination.h"

#include "Platform/KernelObject.h"
#include "Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_bRequested{false};
// A descriptor of the process SIGTERM is passed to (its own copy of the pidfd), -1 for none:
// a pidfd reaches only that process, never one that took its id after it ended.
std::atomic<int> g_passTo{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnTerminate(int) {
  const int saved = errno;
  g_bRequested.store(true);
  if (const int fd = g_passTo.load(); fd >= 0) syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
  errno = saved;
}

void EndNow(int) { _exit(0); }

void Handle(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

namespace platform {

void CatchTermination() { Handle(OnTerminate); }

void EndOnTermination() {
  Handle(EndNow);
  if (g_bRequested.load()) _exit(0);
}

bool TerminationRequested() { return g_bRequested.load(); }

void PassTerminationTo(HANDLE process) {
  int fd = -1;
  if (auto* p = process ? AcquireHandleAs<ProcessObject>(process) : nullptr) {
    if (p->state->pidfd >= 0) fd = fcntl(p->state->pidfd, F_DUPFD_CLOEXEC, 3);
    p->Release();
  }
  const int old = g_passTo.exchange(fd);
  if (old >= 0) close(old);
  if (fd >= 0 && g_bRequested.load()) syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
}

}  // namespace platform
