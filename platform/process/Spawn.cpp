/*
 * Starts child processes and tracks how processes end. Spawn registers each child's state by id
 * and gives it a detached thread running Reap, which waits for the end, records the exit code,
 * removes the entry and wakes the waiters. FindProcess hands out that same state while it lives,
 * or else a fresh one with only a pidfd, whose end TryTake finds by polling.
 */
#include "Spawn.h"

#include "Platform/Errors.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace platform {

namespace {

std::mutex& ChildrenLock() {
  // Never deleted, like the map below: detached Reap threads may still use both while static
  // objects are destroyed at exit.
  static auto* m = new std::mutex;
  return *m;
}

// Children started here, by id, so that OpenProcess on one shares its reaped exit code.
std::map<pid_t, std::weak_ptr<ProcessState>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<ProcessState>>;
  return *children;
}

// Its own shared pointer keeps the state alive after the last handle is closed.
void Reap(std::shared_ptr<ProcessState> s) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(s->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard l(s->lock);
    s->finished = true;
    // A failed wait leaves status at 0, which reads as a normal exit with code 0; exitKnown stays
    // false so that nobody reports it.
    s->exitKnown = r == s->pid;
    // A real exit status wins over a kill that came too late. Otherwise killCode applies if
    // TerminateProcess sent the signal, or else 128 plus the signal: SIGSEGV, 11, gives 139.
    if (WIFEXITED(status))
      s->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    else if (s->killedHere)
      s->exitCode = s->killCode;
    else
      s->exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  {
    std::lock_guard l(ChildrenLock());
    Children().erase(s->pid);
  }
  // Comes after finished is set, so that a waiter woken by it finds the process ended.
  AnnounceChange(s->word, false);
}

}  // namespace

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

ProcessState::~ProcessState() {
  if (pidfd >= 0) close(pidfd);
}

Took ProcessObject::TryTake() {
  std::lock_guard l(state->lock);
  if (!state->finished && !state->child && state->pidfd >= 0) {
    // A pidfd becomes readable when its process ends; the zero timeout makes this a mere look. The
    // exit code is known only if the kill went through this same state.
    pollfd p{state->pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      state->finished = true;
      state->exitKnown = state->killedHere;
      state->exitCode = state->killCode;
    }
  }
  // Taking changes nothing: an ended process stays signalled for every later wait.
  return state->finished ? Took::Signalled : Took::Nothing;
}

DWORD SpawnError(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::shared_ptr<ProcessState> Spawn(const std::string& program, const std::vector<std::string>& argv,
                                    const std::string& folder, bool search) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no descriptor of ours leaks into the child
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Signals ignored here would otherwise stay ignored in the child.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int r = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ)
                       : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    SetLastError(SpawnError(r));
    return nullptr;
  }
  auto s = std::make_shared<ProcessState>();
  s->pid = pid;
  s->pidfd = OpenPidfd(pid);  // the child cannot be reaped before Reap runs: the id is ours
  s->child = true;
  {
    std::lock_guard l(ChildrenLock());
    // Registered before the thread starts, so that Reap's erase cannot come first and leave a
    // stale entry.
    Children()[pid] = s;
  }
  std::thread(Reap, s).detach();
  return s;
}

std::shared_ptr<ProcessState> FindProcess(pid_t pid) {
  {
    std::lock_guard l(ChildrenLock());
    // The map holds weak pointers; if the state is already gone, the id is looked up afresh below.
    if (auto it = Children().find(pid); it != Children().end())
      if (auto s = it->second.lock()) return s;
  }
  // A large DWORD id turns negative as a pid_t and is refused here, as is 0.
  const int fd = pid > 0 ? OpenPidfd(pid) : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<ProcessState>();
  s->pid = pid;
  s->pidfd = fd;
  return s;
}

}  // namespace platform
