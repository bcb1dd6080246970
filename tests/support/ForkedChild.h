#pragma once
// A piece of a test run in a forked child, for what ends or damages a process (faults, exits):
// its end, its standard error and how long it took, waited for with the tests' patience.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Waiting.h"

namespace fbtest {

struct ChildEnd {
  bool bEnded = false;     // false: still running after the patience, then killed
  int nExitCode = -1;      // when it exited
  int nSignal = 0;         // when a signal ended it
  std::string stderrText;
  double seconds = 0;      // from fork to its end
};

// Runs body in a forked child (which exits 0 when body returns) and waits for its end.
template <class Body>
ChildEnd RunInChild(Body&& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 2);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a fault leaves no core file behind
    body();
    _exit(0);
  }
  close(pipeFds[1]);
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  ChildEnd end;
  int status = 0;
  auto drain = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) end.stderrText.append(buffer, static_cast<size_t>(n));
  };
  end.bEnded = WaitUntil([&] {
    drain();
    return waitpid(pid, &status, WNOHANG) == pid;
  });
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!end.bEnded) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  drain();
  close(pipeFds[0]);
  if (end.bEnded && WIFEXITED(status)) end.nExitCode = WEXITSTATUS(status);
  if (end.bEnded && WIFSIGNALED(status)) end.nSignal = WTERMSIG(status);
  return end;
}

}  // namespace fbtest
