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
#include "WindowPeer.h"
#include "TestRoot.h"
#include "Waiting.h"

using fbtest::Peer;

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
