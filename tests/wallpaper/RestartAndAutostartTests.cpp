// The wallpaper as processes: its autostart entry, launched as the desktop session launches it,
// starts the wallpaper; "Restart" in its tray menu replaces it by one new process and leaves
// the user's desktop settings as they were.

#include "Desktop.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "TrayManager.h"

namespace wallpaper {
namespace {

// Ends a process that is no child of the test (started by another), when it still runs.
struct Stray {
  ~Stray() {
    if (pid > 0) kill(pid, SIGKILL);
  }
  pid_t pid = -1;
};

std::map<std::string, std::string> FactsOf(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// Whether the facts file tells of a running wallpaper other than process `other`.
bool AnotherRuns(const fs::path& facts, pid_t other) {
  auto f = FactsOf(facts);
  return f.count("pid") && f["pid"] != std::to_string(other) && f["running"] == "1";
}

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Autostart, TheEntryStartsTheWallpaper) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  Sandbox box(display);
  const fs::path lines = box.dir / "command lines";
  Renderer first(box, "first", {"/w", "/a"}, {"PROBE_COMMAND_LINES=" + lines.string()});
  ASSERT_TRUE(first.Reaches("running", "1")) << first.Output();
  const fs::path entry = box.dir / "config" / "autostart" / "quillmere-run-QuillmereAnimatedWallpaper.desktop";
  ASSERT_TRUE(fs::exists(entry)) << "/a switches autorun on";
  first.Kill();

  // The session's start: the entry launched as desktops launch autostart entries.
  const fs::path facts = box.dir / "launched.facts";
  const pid_t gio = Spawn({"/usr/bin/gio", "launch", entry.string()},
                          box.Environment({"PROBE_FACTS=" + facts.string(), "PROBE_COMMAND_LINES=" + lines.string()}),
                          box.dir / "cwd", box.dir / "gio.out");
  int status = 0;
  ASSERT_EQ(waitpid(gio, &status, 0), gio);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(box.dir / "gio.out");
  Stray wallpaper;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return AnotherRuns(facts, first.pid); })) << ReadAll(facts) << ReadAll(box.Log());
  wallpaper.pid = static_cast<pid_t>(std::atol(FactsOf(facts)["pid"].c_str()));
  const std::vector<std::string> started = Lines(lines);
  ASSERT_EQ(started.size(), 2u) << ReadAll(lines);
  EXPECT_EQ(started[1] + " /a", started[0]) << "the same program with /w";
  EXPECT_EQ(FactsOf(facts)["composition"], "1");
}

// The user's desktop settings as the registry tool lists them.
std::string DesktopSettings(const Sandbox& box) {
  std::string all;
  for (const char* key : {"HKCU\\Control Panel\\Desktop", "HKCU\\Control Panel\\Colors"}) {
    const fs::path out = box.dir / "query.out";
    pid_t pid = box.Start(fbtest::BuildPath("bin/fellbrook-reg"), {"query", key}, {}, out);
    int status = 0;
    waitpid(pid, &status, 0);
    all += ReadAll(out);
  }
  return all;
}

// A popup of another program's menu, mapped on the display.
bool MenuShown(const PrivateDisplay& display) {
  for (Window w : display.RootChildren()) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display.Dpy(), w, &a) && a.override_redirect && a.map_state == IsViewable &&
        a.width > 40 && a.height > 40)
      return true;
  }
  return false;
}

TEST(Restart, RunsAsOneNewProcessAndLeavesTheDesktopSettings) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(0x1E3C5A);
  fbtest::TrayManager tray(display.Name().c_str());
  ASSERT_TRUE(tray.Ready()) << "the tray manager cannot open " << display.Name();
  tray.Start(600);
  Sandbox box(display);
  box.Reg("HKCU\\Control Panel\\Desktop", "WallpaperStyle", "10");
  box.Reg("HKCU\\Control Panel\\Desktop", "WallPaper", "Z:\\home\\user\\lake.png");
  box.Reg("HKCU\\Control Panel\\Colors", "Background", "30 60 90");
  const std::string before = DesktopSettings(box);
  ASSERT_NE(before.find("lake.png"), std::string::npos) << before;

  const fs::path lines = box.dir / "command lines";
  Renderer first(box, "wallpaper", {"/w"}, {"PROBE_COMMAND_LINES=" + lines.string()});
  ASSERT_TRUE(first.Reaches("running", "1")) << first.Output();
  ASSERT_TRUE(fbtest::WaitUntil([&] { return tray.Docked() != 0; }));

  // The user: a right click on the icon, then "Restart" (the second item that takes input
  // while the wallpaper runs: "Start" is greyed).
  Display* user = XOpenDisplay(display.Name().c_str());
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    XTestFakeMotionEvent(user, 0, tray.IconX(), tray.IconY(), 0);
    XTestFakeButtonEvent(user, 3, True, 0);
    XTestFakeButtonEvent(user, 3, False, 0);
    XSync(user, False);
    return fbtest::WaitUntil([&] { return MenuShown(display); }, std::chrono::milliseconds(2000));
  }));
  for (KeySym key : {XK_Down, XK_Down, XK_Return}) {
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, key), True, 0);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, key), False, 0);
    XSync(user, False);
  }
  XCloseDisplay(user);

  ASSERT_TRUE(first.Wait()) << "the restarted wallpaper closes";
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0);
  Stray second;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return AnotherRuns(first.facts, first.pid); })) << ReadAll(box.Log());
  second.pid = static_cast<pid_t>(std::atol(first.Facts()["pid"].c_str()));
  const std::vector<std::string> started = Lines(lines);
  ASSERT_EQ(started.size(), 2u) << "one new process: " << ReadAll(lines);
  const std::string probe = "Probe " + std::to_string(getpid()) + "-";
  EXPECT_NE(started[1].find(probe), std::string::npos) << started[1];
  EXPECT_EQ(started[1].substr(started[1].size() - 3), " /w") << started[1];
  EXPECT_EQ(DesktopSettings(box), before);

  kill(second.pid, SIGKILL);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return kill(second.pid, 0) != 0; }));
  second.pid = -1;
  EXPECT_EQ(DesktopSettings(box), before);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return Near(display.Pixel(100, 300), 0x1E3C5A, 0); }));
}

}  // namespace
}  // namespace wallpaper
