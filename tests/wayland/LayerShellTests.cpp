// The renderer on Wayland: the tests' probe renderer (four quadrants of known colours) under a
// headless sway of the test's own with two outputs, run as the session's user. The wallpaper is a
// background layer surface on its chosen output; the screensaver an overlay surface on both,
// ended by the seat's keys, pointer moves and buttons and the keyboard's focus going to another
// program as on X11, and by SIGTERM with 0, and
// started by swayidle. A covered wallpaper is asked for no frames and costs next to nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AsOtherUser.h"
#include "HeadlessSway.h"
#include "Platform/Monitors.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;
using fbtest::HeadlessSway;
using fbtest::Screen;

constexpr std::uint32_t kQuadrants[4] = {0xC83C28, 0x28B450, 0x3050D0, 0xE6D2AA};

// Whether a pixel is within a few steps of a colour in every channel.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return false;
  return true;
}

// Whether the output whose left edge is x0 shows the probe's four quadrants (seen near the
// output's corners, clear of a window in its middle).
bool ShowsQuadrants(const Screen& s, int x0) {
  const int w = HeadlessSway::kOutputWidth, h = HeadlessSway::kOutputHeight;
  if (s.width < x0 + w || s.height < h) return false;
  for (int q = 0; q < 4; ++q) {
    const int cx = x0 + (q % 2 ? w - 40 : 40), cy = q / 2 ? h - 40 : 40;
    if (!Near(s.At(cx, cy), kQuadrants[q])) return false;
  }
  return true;
}

// CPU time (user and system) a process used so far, in milliseconds.
double CpuMs(pid_t pid) {
  // The fields after the program's name, which may hold blanks: the state is the third field.
  const std::string stat = HeadlessSway::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  double ticks = 0;
  for (int i = 3; in >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr std::uint32_t kWindowColour = 0xF0F0F0;

std::map<std::string, std::string> ReadFacts(const fs::path& path) {
  std::map<std::string, std::string> facts;
  std::istringstream in(HeadlessSway::ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  return facts;
}

class LayerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(sway.Start(&why)) << why;
  }

  // Sets a value of the product's settings key through the registry tool, as the user.
  void Setting(const std::string& name, const std::string& data) {
    ASSERT_EQ(sway.Run({fbtest::BuildPath("bin/fellbrook-reg").string(), "add",
                        "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", "/v", name, "/d", data, "/f"}),
              0);
  }

  // Puts an ordinary window of kWindowColour on an output (floating in its middle, or full
  // screen) and waits until it shows.
  void OpenWindow(const std::string& output, bool fullscreen) {
    ASSERT_EQ(sway.Run({"/usr/bin/swaymsg", "focus", "output", output}), 0);
    ASSERT_EQ(sway.Run({"/usr/bin/swaymsg", "for_window [title=\"test window\"] floating enable"}), 0);
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06X", kWindowColour);
    std::vector<std::string> argv{fbtest::BuildPath("tests/wayland_test_window").string(), colour};
    if (fullscreen) argv.push_back("fullscreen");
    window = sway.Launch(argv, "window.out");
    ASSERT_TRUE(fbtest::WaitUntil([&] {
      return HeadlessSway::ReadFile(sway.Folder() / "window.out").find("ready") != std::string::npos;
    })) << HeadlessSway::ReadFile(sway.Folder() / "window.out");
  }

  // Starts the probe with a switch; it writes its facts file on every frame.
  pid_t StartProbe(const std::string& mode, const std::string& name) {
    facts = sway.Folder() / (name + ".facts");
    log = name + ".out";
    return sway.Launch({fbtest::BuildPath("tests/Probe Screensaver.exe").string(), mode}, log,
                       {"PROBE_QUADRANTS=1", "PROBE_FACTS=" + facts.string()});
  }
  // Waits until the probe drew n frames more than it had; false when it ended first.
  bool DrawsFrames(pid_t pid, int n) {
    const int from = Frames();
    return fbtest::WaitUntil([&] { return Frames() >= from + n || waitpid(pid, &status, WNOHANG) == pid; }) &&
           Frames() >= from + n;
  }
  int Frames() { return std::atoi(ReadFacts(facts)["frames"].c_str()); }
  // Waits for the probe's end: its exit code, -1 when it did not end in time or normally.
  int ExitOf(pid_t pid) {
    if (!fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A picture on which cond holds, taken again until it does; the last one taken otherwise. It is
  // kept as test-output/wayland/<name>.ppm to be looked at.
  template <class Cond>
  Screen ShotWhere(const std::string& name, Cond&& cond) {
    Screen s;
    fbtest::WaitUntil([&] { return (s = sway.Shot(name)).width > 0 && cond(s); });
    const fs::path kept = fbtest::BuildPath("test-output/wayland");
    std::error_code ec;
    fs::create_directories(kept, ec);
    fs::copy_file(sway.Folder() / (name + ".ppm"), kept / (name + ".ppm"), fs::copy_options::overwrite_existing, ec);
    return s;
  }
  std::string Output() const { return HeadlessSway::ReadFile(sway.Folder() / log); }

  HeadlessSway sway;
  pid_t window = -1;
  fs::path facts;
  std::string log;
  int status = 0;
};

TEST_F(LayerShell, TheWallpaperIsABackgroundSurfaceOnTheChosenOutputUnderWindows) {
  Setting("CurMonitor", "2: 1");
  const pid_t pid = StartProbe("/w", "wallpaper");
  ASSERT_TRUE(DrawsFrames(pid, 3)) << Output();
  OpenWindow("HEADLESS-2", false);
  const Screen s = ShotWhere("wallpaper", [](const Screen& s) {
    return ShowsQuadrants(s, 640) && s.At(640 + 320, 240) == kWindowColour;
  });
  ASSERT_EQ(s.width, 2 * HeadlessSway::kOutputWidth);
  EXPECT_TRUE(ShowsQuadrants(s, 640)) << "the second output shows the wallpaper around the window";
  EXPECT_EQ(s.At(640 + 320, 240), kWindowColour) << "the window is above it";
  EXPECT_FALSE(ShowsQuadrants(s, 0)) << "the first output keeps the compositor's background";
  EXPECT_EQ(ReadFacts(facts)["backBuffer"], "640x480");
  EXPECT_NE(Output().find("no root-window background to save or restore"), std::string::npos) << Output();
  // The outputs as the compositor places them are the monitors.
  const std::string productLog =
      HeadlessSway::ReadFile(sway.Root() / "drive_c" / "Windows" / "System32" / "Fellbrook.log");
  EXPECT_NE(productLog.find("Monitor 0 found. l: 0 r: 640 t: 0 b: 480 60 Hz"), std::string::npos) << productLog;
  EXPECT_NE(productLog.find("Monitor 1 found. l: 640 r: 1280 t: 0 b: 480 60 Hz"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitOf(pid), 0) << Output();
}

TEST_F(LayerShell, ACoveredWallpaperCostsNearlyNothingAndDrawsAgainWhenUncovered) {
  const pid_t pid = StartProbe("/w", "covered");
  ASSERT_TRUE(DrawsFrames(pid, 3)) << Output();
  const auto cpuOver = [&](std::chrono::milliseconds span) {
    const double from = CpuMs(pid);
    std::this_thread::sleep_for(span);  // a measuring span, not a wait for an event
    return CpuMs(pid) - from;
  };
  const double shown = cpuOver(std::chrono::seconds(4));
  OpenWindow("HEADLESS-1", true);
  const Screen covered = ShotWhere("covered", [](const Screen& s) { return s.At(320, 240) == kWindowColour; });
  EXPECT_EQ(covered.At(40, 40), kWindowColour) << "the full-screen window covers the wallpaper";
  const double hidden = cpuOver(std::chrono::seconds(4));
  std::printf("wallpaper CPU over 4 s: shown %.0f ms, covered %.0f ms\n", shown, hidden);
  EXPECT_LT(hidden, shown / 2) << "the compositor asks a covered surface for no frames";

  kill(window, SIGTERM);
  waitpid(window, nullptr, 0);
  const Screen again = ShotWhere("uncovered", [](const Screen& s) { return ShowsQuadrants(s, 0); });
  EXPECT_TRUE(ShowsQuadrants(again, 0)) << "frames come again once the window went";
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitOf(pid), 0) << Output();
  std::printf("ratio %.3f\n", shown > 0 ? hidden / shown : 0.0);
}

// Steps: commands run as the session's user; "SIGTERM" sends it; "keyboard" starts another
// program's overlay surface that takes the keyboard; "pointer" gives the seat a
// pointer device; "entered" waits until the pointer's first position reached the probe (the
// rules measure moves from it).
struct Ending {
  const char* name;
  std::vector<std::vector<std::string>> steps;
  bool keyboardFirst = false;  // the seat has a keyboard (an idle wtype's) when the probe starts
};

class ScreensaverEnds : public LayerShell, public ::testing::WithParamInterface<Ending> {};

TEST_P(ScreensaverEnds, OverBothOutputs) {
  Setting("DisableOnMouseActivate", "2: 0");  // pointer moves end it too
  if (GetParam().keyboardFirst) {
    sway.Launch({"/usr/bin/wtype", "-s", "600000"}, "wtype.out");
    ASSERT_TRUE(fbtest::WaitUntil([&] {
      std::string seats;
      const pid_t p = fbtest::StartAs(fbtest::SessionUser(), {"/usr/bin/swaymsg", "-t", "get_seats"},
                                      sway.Environment(), sway.Cwd(), sway.Folder() / "seats.txt");
      waitpid(p, nullptr, 0);
      seats = HeadlessSway::ReadFile(sway.Folder() / "seats.txt");
      std::filesystem::remove(sway.Folder() / "seats.txt");
      return seats.find("keyboard") != std::string::npos;
    }));
  }
  const pid_t pid = StartProbe("/s", GetParam().name);
  ASSERT_TRUE(DrawsFrames(pid, 3)) << Output();
  const Screen s =
      ShotWhere(GetParam().name, [](const Screen& s) { return ShowsQuadrants(s, 0) && ShowsQuadrants(s, 640); });
  EXPECT_TRUE(ShowsQuadrants(s, 0) && ShowsQuadrants(s, 640)) << "the landscape covers both outputs";
  ASSERT_TRUE(DrawsFrames(pid, 2)) << "still running before the input: " << Output();
  for (const auto& step : GetParam().steps) {
    if (step.front() == "SIGTERM") {
      kill(pid, SIGTERM);
    } else if (step.front() == "pointer") {
      sway.Launch({fbtest::BuildPath("tests/wayland_virtual_pointer").string()}, "pointer.out");
      ASSERT_TRUE(fbtest::WaitUntil([&] {
        return HeadlessSway::ReadFile(sway.Folder() / "pointer.out").find("ready") != std::string::npos;
      })) << HeadlessSway::ReadFile(sway.Folder() / "pointer.out");
    } else if (step.front() == "keyboard") {
      window = sway.Launch({fbtest::BuildPath("tests/wayland_test_window").string(), "202020", "keyboard"},
                           "window.out");
    } else if (step.front() == "entered") {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return ReadFacts(facts)["firstMouse"] != "-1,-1"; })) << Output();
      ASSERT_TRUE(DrawsFrames(pid, 2)) << "a first position alone ends nothing: " << Output();
    } else {
      EXPECT_EQ(sway.Run(step), 0) << step.front();
    }
  }
  EXPECT_EQ(ExitOf(pid), 0) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScreensaverEnds,
    ::testing::Values(Ending{"key", {{"/usr/bin/wtype", "-k", "space"}}},
                      Ending{"move",
                             {{"pointer"},
                              {"/usr/bin/swaymsg", "seat", "-", "cursor", "set", "100", "100"},
                              {"entered"},
                              {"/usr/bin/swaymsg", "seat", "-", "cursor", "move", "40", "30"}}},
                      Ending{"button",
                             {{"pointer"},
                              {"/usr/bin/swaymsg", "seat", "-", "cursor", "set", "100", "100"},
                              {"entered"},
                              {"/usr/bin/swaymsg", "seat", "-", "cursor", "press", "button1"},
                              {"/usr/bin/swaymsg", "seat", "-", "cursor", "release", "button1"}}},
                      Ending{"focus", {{"keyboard"}}, true},
                      Ending{"sigterm", {{"SIGTERM"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerShell, TheIdleDaemonStartsTheScreensaverAfterItsTimeout) {
  facts = sway.Folder() / "idle.facts";
  log = "idle.out";
  const std::string probe = fbtest::BuildPath("tests/Probe Screensaver.exe").string();
  sway.Launch({"/usr/bin/swayidle", "-w", "timeout", "1", "'" + probe + "' /s"}, log,
              {"PROBE_QUADRANTS=1", "PROBE_FACTS=" + facts.string()});
  ASSERT_TRUE(fbtest::WaitUntil([&] { return Frames() >= 3; })) << Output();
  const Screen s = ShotWhere("idle", [](const Screen& s) { return ShowsQuadrants(s, 0) && ShowsQuadrants(s, 640); });
  EXPECT_TRUE(ShowsQuadrants(s, 0) && ShowsQuadrants(s, 640));
  const pid_t pid = std::atoi(ReadFacts(facts)["pid"].c_str());
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  // The daemon's child, not ours: ended once it is gone or a zombie awaiting its parent.
  const auto ended = [&] {
    const std::string stat = HeadlessSway::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
  };
  EXPECT_TRUE(fbtest::WaitUntil(ended)) << "SIGTERM ends it";
}

// The outputs as monitors, in a process of the session's user: one plugged in while it runs is
// in the next list. (This sway keeps a switched-off output's global and cannot unplug one, so
// a removal is not shown here.)
TEST_F(LayerShell, MonitorsFollowAnOutputAddedWhileRunning) {
  const std::vector<std::string> env = sway.Environment();
  const std::string text = fbtest::AsOtherUser(fbtest::SessionUser(), [&]() -> std::string {
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const auto monitors = [] {
      std::vector<RECT> out;
      EnumDisplayMonitors(
          nullptr, nullptr,
          [](HMONITOR, HDC, LPRECT r, LPARAM list) {
            reinterpret_cast<std::vector<RECT>*>(list)->push_back(*r);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&out));
      return out;
    };
    std::ostringstream said;
    const auto say = [&](const std::vector<RECT>& all) {
      for (const RECT& r : all) said << r.left << "," << r.top << "," << r.right << "," << r.bottom << " ";
      said << "| ";
    };
    say(monitors());
    if (std::system("swaymsg -q create_output") != 0) return "create_output failed";
    fbtest::WaitUntil([&] { return monitors().size() == 3; });
    say(monitors());
    return said.str();
  });
  // The new output goes right of the others, at the compositor's size for it.
  EXPECT_EQ(text.substr(0, text.find(" | ")), "0,0,640,480 640,0,1280,480") << text;
  const std::string added = text.substr(text.find(" | ") + 3);
  EXPECT_EQ(added.rfind("0,0,640,480 640,0,1280,480 1280,0,", 0), 0u) << text;
}

}  // namespace
