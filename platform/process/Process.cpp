/*
 * Carries out the Win32 process calls on Linux: starting, opening, querying and killing processes,
 * and ending or describing the current one. CreateProcessA splits the command line, resolves and
 * checks the program and folder, then leaves the start to Spawn. The handles made for a process
 * hold a shared ProcessState, whose lock guards the fields that tell how it ended. A second path
 * does its work in two steps: PrepareProcessStart does the lookup and allocation in advance, and
 * StartPreparedProcess only forks and execs what g_prepared points to, so it fails until a
 * preparation has succeeded.
 */
#include "Platform/Errors.h"
#include "Platform/Process.h"

#include "CommandLine.h"
#include "Platform/Paths.h"
#include "Spawn.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

using namespace platform;

namespace {

// A non-null result carries a reference that the caller must give back with Release on every way
// out.
ProcessObject* AcquireProcess(HANDLE h) {
  ProcessObject* p = AcquireHandleAs<ProcessObject>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The Linux file of the program the command line names first: a path as it stands; a bare
// name with ".exe" added when it has no extension, from the current folder, else from PATH.
std::string FindProgram(const std::string& name) {
  // A name with a separator or colon is translated as it stands: no ".exe" is added and PATH is
  // not searched.
  if (name.find_first_of("\\/:") != std::string::npos) return HostPath(name);
  std::string file = name;
  if (std::filesystem::path(name).extension().empty()) file += ".exe";
  if (Exists(file)) return file;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + file;
      if (Exists(candidate)) return candidate;
    }
  }
  // Nothing matched, so the bare file name goes back and ProgramError turns it into
  // ERROR_FILE_NOT_FOUND.
  return file;
}

// Why the program cannot start, checked before the start so that the error is precise.
DWORD ProgramError(const std::string& program) {
  struct stat st{};
  if (stat(program.c_str(), &st) != 0) {
    const std::filesystem::path parent = std::filesystem::path(program).parent_path();
    // An empty parent means a name in the current folder, so only the file can be what is missing.
    return parent.empty() || Exists(parent.string()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  // Folders usually carry the execute bit too, so access alone would let one through.
  if (S_ISDIR(st.st_mode) || access(program.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION info) {
  if ((!applicationName && !commandLine) || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((creationFlags & CREATE_SUSPENDED) || environment) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Quotes keep an application path with blanks together as a single argv[0].
  const std::string line = commandLine ? commandLine : "\"" + std::string(applicationName) + "\"";
  // Even an empty line yields one empty entry, so argv[0] exists below.
  const std::vector<std::string> argv = SplitCommandLine(line);
  // The application name only chooses the file to run; argv still comes from the command line, so
  // the child may see an argv[0] that differs from its path.
  std::string program = applicationName ? HostPath(applicationName) : FindProgram(argv[0]);
  if (program.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  program = std::filesystem::absolute(program).string();  // relative to our folder, not the child's
  if (const DWORD e = ProgramError(program)) {
    SetLastError(e);
    return FALSE;
  }
  std::string folder;
  if (currentDirectory) {
    folder = HostPath(currentDirectory);
    struct stat st{};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }
  auto state = Spawn(program, argv, folder, false);
  if (!state) return FALSE;
  // Two objects share one state: both handles become signalled together, yet each is closed on its
  // own.
  info->hProcess = MakeHandle(new ProcessObject(state));
  info->hThread = MakeHandle(new ProcessObject(state));
  info->dwProcessId = static_cast<DWORD>(state->pid);
  info->dwThreadId = static_cast<DWORD>(state->pid);  // a main thread's id is its process's
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  auto state = FindProcess(static_cast<pid_t>(processId));
  if (!state) return nullptr;
  return MakeHandle(new ProcessObject(std::move(state)));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  ProcessObject* p = AcquireProcess(process);
  if (!p) return FALSE;
  if (!exitCode) {
    p->Release();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  p->TryTake();  // notices the end of a process that is not our child
  BOOL ok = TRUE;
  {
    std::lock_guard l(p->state->lock);
    if (!p->state->finished) {
      *exitCode = STILL_ACTIVE;
    } else if (p->state->exitKnown) {
      *exitCode = p->state->exitCode;
    } else {
      // The process ended without being our child or killed through this state, so there is no
      // code to give.
      SetLastError(ERROR_NOT_SUPPORTED);
      ok = FALSE;
    }
  }
  p->Release();
  return ok;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  ProcessObject* p = AcquireProcess(process);
  if (!p) return FALSE;
  ProcessState& s = *p->state;
  BOOL ok = FALSE;
  {
    // Holding the lock across the signal keeps Reap and TryTake from recording the end before
    // killCode is in place. A failed send takes the mark back, so that a later end is not credited
    // to this call.
    std::lock_guard l(s.lock);
    if (!s.finished && s.pidfd >= 0) {
      s.killedHere = true;
      s.killCode = exitCode;
      ok = syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0) == 0;
      if (!ok) s.killedHere = false;
    }
  }
  p->Release();
  if (!ok) SetLastError(ERROR_ACCESS_DENIED);
  return ok;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// A constant pseudo handle, as in Win32; it does not come from MakeHandle.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

namespace {
std::atomic<void (*)(UINT&)> g_exitNotice{nullptr};
}  // namespace

void platform::SetExitProcessNotice(void (*notice)(UINT& exitCode)) { g_exitNotice = notice; }

void ExitProcess(UINT exitCode) {
  // The notice gets the code by reference and may change it before the process ends.
  if (auto* notice = g_exitNotice.load()) notice(exitCode);
  // _exit runs no exit handlers and flushes no stdio buffers, so pending output is written out
  // here first.
  std::fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

LPSTR GetCommandLineA() {
  // Built once, on the first call; the static string keeps the returned pointer valid for later
  // calls.
  static std::string line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    // Each argument ends with a zero byte: "a\0b\0" gives "a" from 0 and "b" from 2, then start is
    // 4, the size, and the loop ends. Empty arguments are kept as empty strings.
    for (size_t start = 0; start < raw.size();) {
      const size_t end = raw.find('\0', start);
      argv.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return JoinCommandLine(argv);
  }();
  return line.data();
}

namespace {

// The prepared start: its strings and the argument vector pointing into them.
struct PreparedStart {
  std::string program;
  std::vector<std::string> args;
  std::vector<char*> argv;
};
std::atomic<PreparedStart*> g_prepared{nullptr};

}  // namespace

// On failure the earlier preparation, if there is one, stays in force.
bool platform::PrepareProcessStart(const char* commandLine) {
  if (!commandLine) return false;
  auto* start = new PreparedStart;
  start->args = SplitCommandLine(commandLine);
  if (!start->args.empty()) start->program = FindProgram(start->args[0]);
  if (start->program.empty() || ProgramError(start->program) != ERROR_SUCCESS) {
    delete start;
    return false;
  }
  start->program = std::filesystem::absolute(start->program).string();
  // The pointers lead into the strings of args, so args must not change from here on.
  for (std::string& a : start->args) start->argv.push_back(a.data());
  start->argv.push_back(nullptr);
  // An earlier one is kept: a crash handler may be reading it.
  g_prepared = start;
  return true;
}

bool platform::StartPreparedProcess() {
  const PreparedStart* start = g_prepared.load();
  if (!start) return false;
  // _Fork runs no pthread_atfork handlers and may be called from a signal handler. True is
  // returned once the fork works; a failing execve shows only as the child's exit status 127.
  const pid_t pid = _Fork();
  if (pid < 0) return false;
  if (pid > 0) return true;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Ignored signals and the signal mask survive execve, so both are reset for the new program. The
  // calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  syscall(SYS_close_range, 3u, ~0u, 0u);
  execve(start->program.c_str(), start->argv.data(), environ);
  _exit(127);
}
