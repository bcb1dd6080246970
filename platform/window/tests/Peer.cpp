/*
 * Starts a helper process with its standard output on a pipe and hands the parent its lines and
 * its exit code. A failed pipe or spawn leaves m_pid at -1, and Line then comes back empty and
 * Wait with -1. Wait reaps the process and resets m_pid, which tells the destructor whether there
 * is still one to kill.
 */
#include "Peer.h"

#include "TestRoot.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace wintest {

Peer::Peer(const std::vector<std::string>& args) {
  const std::string program = fbtest::BuildPath("tests/fb_window_peer").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or read would not see the end of the peer's
  // output.
  close(pipeFds[1]);
  m_out = pipeFds[0];
}

Peer::~Peer() {
  if (m_pid > 0 && Wait(0) == -1 && m_pid > 0) {  // still running: only that process is ended
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
}

std::string Peer::Line(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The buffer comes first: one read may bring several lines, and these are handed out even with
    // ms at 0.
    if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_out < 0) return {};
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[256];
    const ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n <= 0) return {};
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

int Peer::Wait(int ms) {
  if (m_pid <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      // A peer ended by a signal has no exit code and reports 128.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace wintest
