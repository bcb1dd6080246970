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

// A forked child running body (it exits 0 when body returns), with its standard error
// collected; Wait gives its end.
class ForkedChild {
public:
  template <class Body>
  explicit ForkedChild(Body&& body) : m_start(std::chrono::steady_clock::now()) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::abort();
    m_pid = fork();
    if (m_pid == 0) {
      close(pipeFds[0]);
      dup2(pipeFds[1], 2);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // a fault leaves no core file behind
      body();
      _exit(0);
    }
    close(pipeFds[1]);
    m_fd = pipeFds[0];
    fcntl(m_fd, F_SETFL, O_NONBLOCK);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() {
    if (!m_bWaited) Wait();
  }

  // Waits for the child's end with the tests' patience; a child still running then is killed.
  ChildEnd Wait() {
    m_bWaited = true;
    int status = 0;
    m_end.bEnded = WaitUntil([&] {
      Drain();
      return waitpid(m_pid, &status, WNOHANG) == m_pid;
    });
    m_end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    if (!m_end.bEnded) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
    Drain();
    close(m_fd);
    if (m_end.bEnded && WIFEXITED(status)) m_end.nExitCode = WEXITSTATUS(status);
    if (m_end.bEnded && WIFSIGNALED(status)) m_end.nSignal = WTERMSIG(status);
    return m_end;
  }

private:
  void Drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(m_fd, buffer, sizeof buffer)) > 0) m_end.stderrText.append(buffer, static_cast<size_t>(n));
  }

  std::chrono::steady_clock::time_point m_start;
  pid_t m_pid = -1;
  int m_fd = -1;
  bool m_bWaited = false;
  ChildEnd m_end;
};

// Runs body in a forked child and waits for its end.
template <class Body>
ChildEnd RunInChild(Body&& body) {
  return ForkedChild(std::forward<Body>(body)).Wait();
}

}  // namespace fbtest
