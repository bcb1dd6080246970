// The reload notice across processes: renderer windows of other programs, top-level or inside
// another program's window, one or two at once, get the registered message with parameters 0
// and 0; with none, the broadcast reaches a top-level window that registered the message.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "SettingsReload.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

// A peer process with its standard output read line by line.
class Peer {
 public:
  Peer(const std::string& windowClass, const std::string& parent) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const std::string program = fbtest::BuildPath("tests/fb_frontend_window_peer").string();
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
    const auto end = std::chrono::steady_clock::now() + fbtest::kPatience;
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

}  // namespace

// Every renderer window is found, top-level or nested, with the order met.
TEST(ReloadNotice, FindsNestedRenderers) {
  Peer host("WorkerW", "0");
  const std::string hostId = host.Ready();
  Peer inner("Direct3D Window", hostId);
  const std::string innerId = inner.Ready();
  const DesktopWindows windows = FindDesktopWindows();
  ASSERT_EQ(windows.renderers.size(), 1u);
  EXPECT_EQ(std::to_string(reinterpret_cast<uintptr_t>(windows.renderers[0])), innerId);
  EXPECT_EQ(windows.hIconList, nullptr);
}

TEST(ReloadNotice, ReachesEveryRendererWindowElseAllTopLevelWindows) {
  struct Case {
    const char* name;
    // Windows, in order: class and the index of the window it is a child of (-1: top-level).
    std::vector<std::pair<const char*, int>> windows;
    std::vector<int> told;  // the windows that must get the notice
  } cases[] = {
      // First: the windows of later cases may outlive their killed programs for a moment.
      {"no renderer: broadcast", {{"Listener", -1}}, {0}},
      {"a top-level renderer", {{"Direct3D Window", -1}}, {0}},
      {"a renderer inside another program's window", {{"WorkerW", -1}, {"Direct3D Window", 0}}, {1}},
      {"two renderers at once", {{"Direct3D Window", -1}, {"WorkerW", -1}, {"Direct3D Window", 1}}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> ids;
    for (const auto& [windowClass, parent] : c.windows) {
      peers.push_back(std::make_unique<Peer>(windowClass, parent < 0 ? "0" : ids[static_cast<size_t>(parent)]));
      ids.push_back(peers.back()->Ready());
    }
    PostSettingsReload();
    for (int i : c.told) EXPECT_EQ(peers[static_cast<size_t>(i)]->Line(), "got 0 0") << "window " << i;
  }
}
