// The screensaver application in renderers of their own, each in its own process on a fresh
// maker-wide root: the start-up log, the missing-resources box, single instance per mode, the
// settings it acts on, the reload message and the renderer program's testing mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stb/stb_image.h>

#include "Platform/DisplayDevices.h"
#include "Platform/Messages.h"
#include "Platform/WindowSearch.h"
#include "AsOtherUser.h"
#include "Sandbox.h"
#include "SharedFolder.h"
#include "TestRoot.h"
#include "Waiting.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fbtest::Probe;
using fbtest::ReadAll;
using fbtest::Renderer;
using fbtest::Sandbox;


// The probe copied into box under a name of this test run's own: a renderer that ends the
// stuck ones finds them by name, and a test may replace its copy on disk.
fs::path OwnProbe(const Sandbox& box) {
  const fs::path own = box.dir / ("Probe " + std::to_string(getpid()) + " Screensaver.exe");
  fs::copy_file(Probe(), own, fs::copy_options::overwrite_existing);
  return own;
}

// The lines of a log without their time stamps.
std::vector<std::string> LogLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(path));
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
  }
  return lines;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

TEST(StartUp, TheLogOpensWithTheHeadingThenSettingsMonitorAndModeLines) {
  Sandbox box;
  Renderer r(box, "probe", {}, {"PROBE_FRAMES=2"});
  ASSERT_TRUE(r.Wait());
  ASSERT_EQ(r.ExitCode(), 0) << r.Output();
  const std::vector<std::string> log = LogLines(box.SystemDir() / "Fellbrook.log");
  ASSERT_GE(log.size(), 4u) << r.Output();
  EXPECT_TRUE(std::regex_match(log[0], std::regex("Fellbrook 3D Screensaver 1\\.1 \\([A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                                  "\\d\\d:\\d\\d:\\d\\d\\)")))
      << log[0];
  EXPECT_EQ(log[1], "Architecture: x86_64");
  const std::string hash = ReadAll(fbtest::BuildPath("generated/buildinfo/BUILDHASH"));
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{40}|unknown"))) << hash;
  EXPECT_EQ(log[2], "Build Hash: " + hash);
  EXPECT_EQ(log[3], "Installation directory: ");
  size_t at = IndexOf(log, "Reading m_Settings", 4);
  EXPECT_NE(at, std::string::npos);
  for (const char* next : {"Monitor 0 found.", "Reading m_Settings", "Monitor ", "Setting desktop resolution: 1280x1024x",
                           "Supported texture formats for ", "Supported depth/stencil buffer formats for ",
                           "Supported render target texture formats for "}) {
    const size_t found = IndexOf(log, next, at);
    EXPECT_NE(found, std::string::npos) << "after line " << at << ": " << next;
    if (found != std::string::npos) at = found;
  }
  // The mode's heading names the primary display's monitor, not its adapter.
  DISPLAY_DEVICEA display{}, monitor{};
  display.cb = monitor.cb = sizeof display;
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &display, 0));
  ASSERT_TRUE(EnumDisplayDevicesA(display.DeviceName, 0, &monitor, 0));
  ASSERT_STRNE(monitor.DeviceString, display.DeviceString) << "the display tells the two apart";
  const size_t mode = IndexOf(log, "Setting desktop resolution: ");
  ASSERT_TRUE(mode != std::string::npos && mode > 0);
  EXPECT_EQ(log[mode - 1], std::string("Monitor ") + monitor.DeviceString + ":");
  EXPECT_EQ(r.Facts()["version"], "1.1") << "from the version resource";
  const size_t average = IndexOf(log, "Average FPS: ");
  ASSERT_NE(average, std::string::npos);
  EXPECT_TRUE(std::regex_match(log[average], std::regex("Average FPS: \\d+\\.\\d \\(lowest: \\d+\\.\\d, highest: \\d+\\.\\d\\)")))
      << log[average];
  EXPECT_LT(average, IndexOf(log, "Deleting resources..."));
  EXPECT_EQ(r.Facts()["title"].rfind("Fellbrook 3D Screensaver", 0), 0u);
}

TEST(StartUp, TheLogGoesWhereLogsRootDirSaysAndOnlyDisableLoggingOneStopsIt) {
  struct Case {
    const char* logsRootDir;     // null: not set
    const char* disableLogging;  // null: not set
    const char* where;           // folder under drive_c, null: no log file
  } cases[] = {
      {nullptr, nullptr, "Windows/System32"}, {"C:\\logs", nullptr, "logs"},  {"C:\\logs\\", nullptr, "logs"},
      {nullptr, "1", nullptr},                {nullptr, "yes", "Windows/System32"}, {nullptr, "", "Windows/System32"},
      {"C:\\logs", "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logsRootDir ? c.logsRootDir : "-") + " / " + (c.disableLogging ? c.disableLogging : "-"));
    Sandbox box;
    fs::create_directories(box.root / "drive_c" / "logs");
    if (c.logsRootDir) box.MakerValue("LogsRootDir", c.logsRootDir);
    if (c.disableLogging) box.MakerValue("DisableLogging", c.disableLogging);
    Renderer r(box, "probe", {}, {"PROBE_FRAMES=1"});
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.ExitCode(), 0) << r.Output();
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(box.root / "drive_c"))
      if (entry.path().extension() == ".log") logs.push_back(entry.path());
    if (!c.where) {
      EXPECT_TRUE(logs.empty()) << logs.front();
    } else {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0], box.root / "drive_c" / c.where / "Fellbrook.log");
      EXPECT_NE(ReadAll(logs[0]).find("Architecture: x86_64"), std::string::npos);
    }
  }
}

TEST(StartUp, ShowNoResShowsItsBoxAndEndsWithZeroAlsoBesideShowException) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/SHOWNORES"}, std::vector<std::string>{"/SHOWEXCEPTION", "/SHOWNORES"}}) {
    Sandbox box;
    Renderer r(box, "probe", args);
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(box.MessageBoxes(),
              "caption: Error!\ntext: Can't find the resource file! Please reinstall screensaver.\nstyle: 0x00000010\n"
              "result: 1\n\n");
    EXPECT_FALSE(fs::exists(r.facts)) << "no window, no frame";
  }
  Sandbox box;
  Renderer lower(box, "probe", {"/shownores"}, {"PROBE_FRAMES=1"});
  ASSERT_TRUE(lower.Wait());
  EXPECT_EQ(box.MessageBoxes(), "") << "the switch is case-sensitive";
  EXPECT_TRUE(fs::exists(lower.facts));
}

TEST(SingleInstance, ASecondScreensaverClosesTheFirstThroughItsQuitEvent) {
  // The second waits a second for the first to let go before it kills it: a first that a busy
  // machine keeps from closing in time is tried again, up to five pairs. The first holds its
  // mutex until the process ends, so an instrumented build's leak check at exit would count
  // against that second; it is left out for the first alone (every other probe run keeps it).
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string noExitLeakCheck =
      std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "detect_leaks=0";
  int firstStatus = 0;
  for (int pair = 0; pair < 5; ++pair) {
    Sandbox box;
    const fs::path probe = OwnProbe(box);
    Renderer first(box, "first", {}, {noExitLeakCheck}, probe);
    ASSERT_FALSE(first.Facts().empty()) << first.Output();
    Renderer second(box, "second", {}, {"PROBE_FRAMES=3"}, probe);
    ASSERT_TRUE(first.Wait());
    ASSERT_TRUE(second.Wait());
    EXPECT_EQ(second.ExitCode(), 0) << second.Output();
    EXPECT_EQ(second.Facts()["pid"], std::to_string(second.pid)) << "the second ran";
    firstStatus = first.status;
    if (first.ExitCode() == 0) break;
  }
  EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << "closed, not killed: " << firstStatus;
}

// An X server of the test's own, as another login's display is; "" as its name when it did not
// start.
struct OtherDisplay {
  OtherDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~OtherDisplay() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  std::string name;
};

TEST(SingleInstance, AFirstThatDoesNotLetGoIsKilledWhileOtherProgramsAndTheWallpaperLive) {
  Sandbox box;
  // A program whose name merely ends the same way, of this user.
  const fs::path decoyPath = box.dir / "Other Screensaver.exe";
  fs::copy_file("/bin/sleep", decoyPath);
  Renderer decoy(box, "decoy", {"600"}, {}, decoyPath);
  // A program of this very name run by another user, from a folder that user may enter: the
  // checkout and the test's temporary folder may lie where only their owner can.
  struct OtherEnd {
    pid_t pid = -1;
    fbtest::SharedFolder dir{"fellbrook-other-user"};
    ~OtherEnd() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } otherEnd;
  ASSERT_FALSE(otherEnd.dir.Path().empty());
  const fs::path probe = OwnProbe(box);
  const fs::path otherPath = otherEnd.dir.Path() / probe.filename();
  fs::copy_file("/bin/sleep", otherPath);
  const uid_t otherUser = fbtest::UnknownUser();
  const pid_t otherPid = fork();
  if (otherPid == 0) {
    if (setgid(otherUser) != 0 || setuid(otherUser) != 0) _exit(2);
    execl(otherPath.c_str(), otherPath.c_str(), "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  otherEnd.pid = otherPid;
  // Running as that program (its command line is the program's own), not ended by a failed exec.
  bool bOtherEnded = false;
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    bOtherEnded = waitpid(otherPid, nullptr, WNOHANG) == otherPid;
    return bOtherEnded ||
           ReadAll(fs::path("/proc") / std::to_string(otherPid) / "cmdline").rfind(otherPath.string() + '\0', 0) == 0;
  }));
  if (bOtherEnded) otherEnd.pid = -1;
  ASSERT_FALSE(bOtherEnded) << "another user cannot start " << otherPath;
  Renderer wallpaper(box, "wallpaper", {"/w"}, {}, probe);
  Renderer first(box, "first", {}, {}, probe);
  // This program in this mode for this user, but of another login on another display: its
  // names live in a runtime folder of its own.
  OtherDisplay otherDisplay;
  ASSERT_NE(otherDisplay.name, "") << "no X server for the other login";
  Sandbox otherSession;
  Renderer elsewhere(otherSession, "elsewhere", {}, {"DISPLAY=" + otherDisplay.name}, probe);
  ASSERT_EQ(wallpaper.Facts()["wallpaper"], "1") << wallpaper.Output();
  ASSERT_EQ(first.Facts()["wallpaper"], "0") << first.Output();
  ASSERT_EQ(elsewhere.Facts()["wallpaper"], "0") << elsewhere.Output();
  ASSERT_TRUE(wallpaper.Running()) << "screensaver and wallpaper run side by side";

  kill(first.pid, SIGSTOP);
  Renderer second(box, "second", {}, {"PROBE_FRAMES=3"}, probe);
  ASSERT_TRUE(first.Wait());
  EXPECT_TRUE(WIFSIGNALED(first.status) && WTERMSIG(first.status) == SIGKILL) << first.status;
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.ExitCode(), 0) << second.Output();
  EXPECT_EQ(second.Facts()["pid"], std::to_string(second.pid));
  EXPECT_TRUE(decoy.Running());
  EXPECT_TRUE(wallpaper.Running());
  EXPECT_TRUE(elsewhere.Running()) << "another session's renderer of this name lives: " << elsewhere.status << "\n"
                                   << elsewhere.Output();
  EXPECT_EQ(waitpid(otherPid, nullptr, WNOHANG), 0) << "another user's renderer of this name lives";
}

TEST(SingleInstance, AStuckFirstWhoseProgramWasReplacedOnDiskIsKilledToo) {
  Sandbox box;
  const fs::path installed = OwnProbe(box);
  Renderer first(box, "first", {}, {}, installed);
  ASSERT_FALSE(first.Facts().empty()) << first.Output();
  kill(first.pid, SIGSTOP);
  // A reinstall: the program file replaced while the first runs.
  fs::remove(installed);
  fs::copy_file(Probe(), installed);
  Renderer second(box, "second", {}, {"PROBE_FRAMES=3"}, installed);
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.ExitCode(), 0) << second.Output();
  EXPECT_EQ(second.Facts()["pid"], std::to_string(second.pid)) << "the second ran";
  ASSERT_TRUE(first.Wait());
  EXPECT_TRUE(WIFSIGNALED(first.status) && WTERMSIG(first.status) == SIGKILL) << first.status;
}

// Facts of a probe run to its second frame with settings and maker-wide values.
std::map<std::string, std::string> RunWith(const std::vector<std::pair<std::string, std::string>>& settings,
                                           const std::vector<std::pair<std::string, std::string>>& makerValues = {},
                                           const std::vector<std::string>& args = {}, std::string* pLog = nullptr) {
  Sandbox box;
  for (const auto& [name, data] : settings) box.Setting(name, data);
  for (const auto& [name, data] : makerValues) box.MakerValue(name, data);
  Renderer r(box, "probe", args, {"PROBE_FRAMES=2"});
  EXPECT_TRUE(r.Wait());
  EXPECT_EQ(r.ExitCode(), 0) << r.Output();
  if (pLog) *pLog = ReadAll(box.SystemDir() / "Fellbrook.log");
  return r.Facts();
}

TEST(Settings, DefaultsThenTheKey) {
  auto facts = RunWith({});
  EXPECT_EQ(facts["DisableOnMouseActivate"], "1");
  EXPECT_EQ(facts["GammaControl"], "50");
  EXPECT_EQ(facts["UseDesktopRes"], "1") << "the product's default";
  facts = RunWith({{"DisableOnMouseActivate", "2: 0"}, {"GammaControl", "2: 70"}, {"UseDesktopRes", "0"}});
  EXPECT_EQ(facts["DisableOnMouseActivate"], "0");
  EXPECT_EQ(facts["GammaControl"], "70");
  EXPECT_EQ(facts["UseDesktopRes"], "1") << "a value without its type prefix is not a setting";
}

TEST(Settings, MultisamplingFromTheLevelOrTheSwitch) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* mode;
    const char* level;
  } cases[] = {
      {{}, "0", "0"},
      {{{"AntialisingLevel", "2: 4"}, {"EnableAntialiasing", "2: 0"}}, "2", "4"},
      {{{"EnableAntialiasing", "2: 1"}, {"AntialiasingQualityLevel", "2: 2"}}, "1", "2"},
      {{{"AntialisingLevel", "1: 4.0"}, {"EnableAntialiasing", "2: 1"}}, "1", "0"},
  };
  for (const Case& c : cases) {
    auto facts = RunWith(c.settings);
    EXPECT_EQ(facts["multiSampleMode"], c.mode);
    EXPECT_EQ(facts["multiSampleLevel"], c.level);
  }
}

TEST(Settings, TheModeOfAdapterZeroIgnoresAdapterOnesWidthAndTheWallpaperTakesTheDesktopWindowed) {
  const std::vector<std::pair<std::string, std::string>> mode{{"UseDesktopRes", "2: 0"}, {"ModeWidth", "2: 800"},
                                                              {"ModeHeight", "2: 600"}, {"ModeFormat", "2: 22"},
                                                              {"ModeWidth1", "2: 1024"}};
  std::string log;
  auto facts = RunWith(mode, {}, {}, &log);
  EXPECT_NE(log.find("Setting video mode: 800x600xD3DFMT_X8R8G8B8\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("1024x"), std::string::npos);
  EXPECT_EQ(facts["windowed"], "0");

  facts = RunWith(mode, {}, {"/w"}, &log);
  EXPECT_NE(log.find("Switching to windowed mode\n"), std::string::npos);
  EXPECT_NE(log.find("Setting video mode: 1280x1024xD3DFMT_X8R8G8B8\n"), std::string::npos) << log;
  EXPECT_EQ(facts["windowed"], "1");
  EXPECT_EQ(facts["wallpaper"], "1");
}

TEST(Settings, GammaControl) {
  // The device starts with the identity ramp (entry i is i x 257); the gamma functions map
  // entry i from i x 256.
  const double identity = 128 * 257, entry = 128 * 256;
  struct Case {
    const char* value;
    const char* gamma;
    double ramp;
  } cases[] = {
      {"2: 40", "0.9", std::floor(entry * 0.9)},
      {"2: 50", "1", identity},  // untouched
      {"2: 70", "1.2", std::floor(std::pow(entry / 65535.0, 1 / 1.2) * 65535.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto facts = RunWith({{"GammaControl", c.value}});
    EXPECT_EQ(facts["gamma"], c.gamma);
    EXPECT_NEAR(std::stod(facts["gammaRamp32768"]), c.ramp, 1.0);
  }
}

TEST(Settings, TexturesAreHalvedBelowFullQuality) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* size;
  } cases[] = {
      {{}, "256x128"},
      {{{"HighQualityTextures", "2: 0"}}, "128x64"},
      {{{"GraphicsQuality", "2: 1"}, {"HighQualityTextures", "2: 1"}}, "128x64"},
      {{{"GraphicsQuality", "2: 2"}, {"HighQualityTextures", "2: 0"}}, "256x128"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunWith(c.settings)["texture256x128"], c.size);
}

TEST(Settings, CustomFpsLimit) {
  const std::string unread = RunWith({})["frameCap"];
  struct Case {
    const char* value;
    std::vector<std::string> args;
    std::string cap;
  } cases[] = {
      {"30", {}, "30"},       {"30fps", {}, "30"},     {" +45", {}, "45"},
      {"0", {}, "30"},        // Xvfb's output reports 0 Hz: the fallback rate
      {"-5", {}, "30"},       {"fps30", {}, unread},   {"99999999999", {}, unread},
      {"", {}, unread},       {"30", {"/w"}, "25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    EXPECT_EQ(RunWith({}, {{"CustomFPSLimit", c.value}}, c.args)["frameCap"], c.cap);
  }
}

TEST(Settings, TheMultipassDepthBiasFollowsItsTuningKey) {
  EXPECT_EQ(RunWith({})["multipassDepthBias"], "-1e-05") << "the key's default, not the engine's own 0.001";
}

// Moves the pointer of the test's display.
void MovePointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
}

TEST(Settings, AReloadFromAnotherProcessMakesAChangedMouseRuleActAtOnce) {
  Sandbox box;
  Renderer r(box, "probe", {});
  ASSERT_EQ(r.Facts()["DisableOnMouseActivate"], "1") << r.Output();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Movement does not close it while the rule is off.
  MovePointer(display, 100, 100);
  ASSERT_TRUE(r.DrawsFrames(2));
  MovePointer(display, 300, 200);

  box.Setting("DisableOnMouseActivate", "2: 0");
  const UINT message = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  HWND window = nullptr;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return (window = FindWindowA("Direct3D Window", nullptr)) != nullptr; }));
  ASSERT_TRUE(PostMessageA(window, message, 0, 0));
  // Written by a frame after the moves, which the renderer took before the message.
  EXPECT_EQ(r.Facts("DisableOnMouseActivate=0")["DisableOnMouseActivate"], "0");
  ASSERT_TRUE(r.Running());

  // Now the first move is the first position, and one pixel more closes it. The renderer's
  // event reader may lag behind its frames on a busy machine, and moves in one turn may merge
  // into one: the second waits until the renderer took the first.
  MovePointer(display, 400, 300);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return r.Facts()["firstMouse"] != "-1,-1" || !r.Running(); }));
  MovePointer(display, 401, 300);
  XCloseDisplay(display);
  ASSERT_TRUE(r.Wait());
  EXPECT_EQ(r.ExitCode(), 0);
}

TEST(Renderer, TestingModeLoadsTheLandscapeAndSavesThreeScreenshots) {
  Sandbox box;
  const fs::path renderer = fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe");
  Renderer r(box, "renderer", {"/TESTINGMODE=3,1,1"}, {}, renderer);
  // The whole landscape, loaded and drawn 75 times on llvmpipe: minutes on a loaded machine.
  ASSERT_TRUE(r.Wait(std::chrono::minutes(10)));
  EXPECT_EQ(r.ExitCode(), 0) << r.Output();
  for (const char* shot : {"Fellbrook01.jpg", "Fellbrook02.jpg", "Fellbrook03.jpg"}) {
    SCOPED_TRACE(shot);
    int w = 0, h = 0, channels = 0;
    unsigned char* px = stbi_load((box.cwd / shot).c_str(), &w, &h, &channels, 3);
    ASSERT_TRUE(px);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    stbi_image_free(px);
  }
  const std::string log = ReadAll(box.SystemDir() / "Fellbrook.log");
  EXPECT_NE(log.find("Fellbrook 3D Screensaver 1.1 ("), std::string::npos);
  EXPECT_NE(log.find("Init sounds"), std::string::npos) << "the loading sequence ran to its end";
}

}  // namespace
