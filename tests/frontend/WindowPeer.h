#pragma once
// Another program's window for the tests (fb_frontend_window_peer): made with a class and a
// parent, it prints "ready <id>" and then "got <wParam> <lParam>" for every reload notice.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "TestRoot.h"
#include "Waiting.h"

namespace fbtest {

// A peer process with its standard output read line by line.
class Peer {
 public:
  Peer(const std::string& windowClass, const std::string& parent) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const std::string program = BuildPath("tests/fb_frontend_window_peer").string();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(program.c_str(), program.c_str(), windowClass.c_str(), parent.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    m_fd = fds[0];
  }
  ~Peer() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    close(m_fd);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line, or "" when none came with the tests' patience.
  std::string Line() {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (m_buffer.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return "";
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
    const size_t eol = m_buffer.find('\n');
    std::string line = m_buffer.substr(0, eol);
    m_buffer.erase(0, eol + 1);
    return line;
  }
  // The window's id once the peer is ready.
  std::string Ready() {
    const std::string line = Line();
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    return line.size() > 6 ? line.substr(6) : "0";
  }

 private:
  pid_t m_pid;
  int m_fd;
  std::string m_buffer;
};

}  // namespace fbtest
