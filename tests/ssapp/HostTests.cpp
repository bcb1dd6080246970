// What a screensaver daemon expects of the programs it starts, with renderers of the tests' own
// on the tests' display: the window named by XSCREENSAVER_WINDOW (made here) drawn into and
// followed in size, its input and focus left to its owner, no window of the renderer's own
// mapped; SIGTERM ends the run as a key does, also while loading: with 0, its log closed, no
// dump and no relaunch.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using fbtest::ReadAll;
using fbtest::Renderer;
using fbtest::Sandbox;

constexpr uint32_t kQuadrants[4] = {0xC83C28, 0x28B450, 0x3050D0, 0xE6D2AA};

// The test's own connection and windows on the tests' display.
class Screen {
public:
  Screen() : m_dpy(XOpenDisplay(nullptr)) {
    if (m_dpy) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may go meanwhile
  }
  ~Screen() {
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  Display* Dpy() const { return m_dpy; }
  Window Root() const { return DefaultRootWindow(m_dpy); }

  // A black window, as a daemon's is, mapped.
  Window MakeWindow(int x, int y, int w, int h) const {
    const Window win = XCreateSimpleWindow(m_dpy, Root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                           0, 0x000000);
    XMapRaised(m_dpy, win);
    XSync(m_dpy, False);
    return win;
  }
  uint32_t Pixel(Window win, int x, int y) const {
    XImage* image = XGetImage(m_dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }
  // Whether the window shows the probe's quadrants over its w x h.
  bool ShowsQuadrants(Window win, int w, int h) const {
    for (int q = 0; q < 4; ++q) {
      const uint32_t p = Pixel(win, (q % 2) * w / 2 + w / 4, (q / 2) * h / 2 + h / 4);
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((kQuadrants[q] >> shift) & 255)) > 6)
          return false;
    }
    return true;
  }
  std::vector<Window> Children(Window win) const {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(m_dpy, win, &root, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
    if (kids) XFree(kids);
    return out;
  }
  pid_t PidOf(Window win) const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(m_dpy, win, XInternAtom(m_dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1)
      pid = static_cast<pid_t>(*reinterpret_cast<const long*>(data));
    if (data) XFree(data);
    return pid;
  }
  bool Viewable(Window win) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, win, &a) && a.map_state == IsViewable;
  }
  XWindowAttributes Attributes(Window win) const {
    XWindowAttributes a{};
    XGetWindowAttributes(m_dpy, win, &a);
    return a;
  }
  // The viewable windows of process pid on the root: the windows it mapped of its own.
  std::vector<Window> MappedTopLevelsOf(pid_t pid) const {
    std::vector<Window> out;
    for (Window w : Children(Root()))
      if (PidOf(w) == pid && Viewable(w)) out.push_back(w);
    return out;
  }
  // The windows of process pid inside win.
  std::vector<Window> ChildrenOf(Window win, pid_t pid) const {
    std::vector<Window> out;
    for (Window w : Children(win))
      if (PidOf(w) == pid) out.push_back(w);
    return out;
  }

private:
  Display* m_dpy;
};

std::string Hex(Window win) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", win);
  return text;
}

fs::path LogOf(const Sandbox& box) { return box.SystemDir() / "Fellbrook.log"; }

// Every file named minidump.dmp under the sandbox's root.
std::vector<fs::path> Dumps(const Sandbox& box) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(box.root))
    if (entry.path().filename() == "minidump.dmp") out.push_back(entry.path());
  return out;
}

size_t LineCount(const fs::path& file) {
  const std::string text = ReadAll(file);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// SIGTERM, then the end: 0, the closing lines in the log, no dump, started once.
void ExpectEndsCleanlyOnSigterm(Renderer& renderer, const Sandbox& box, const fs::path& commandLines,
                                const char* logLine) {
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(renderer.pid, SIGTERM), 0);
  ASSERT_TRUE(renderer.Wait()) << renderer.Output();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::printf("ended %.2f s after SIGTERM\n", seconds);
  EXPECT_TRUE(WIFEXITED(renderer.status)) << "ended by signal " << WTERMSIG(renderer.status);
  EXPECT_EQ(renderer.ExitCode(), 0) << renderer.Output();
  const std::string log = ReadAll(LogOf(box));
  EXPECT_NE(log.find(logLine), std::string::npos) << log;
  EXPECT_TRUE(Dumps(box).empty());
  EXPECT_EQ(LineCount(commandLines), 1u) << "no second start: " << ReadAll(commandLines);
}

TEST(SaverWindow, DrawnIntoAndFollowedNoOwnWindowNoInputOrFocusTakenEndsOnSigterm) {
  Screen screen;
  ASSERT_NE(screen.Dpy(), nullptr);
  const Window host = screen.MakeWindow(70, 50, 320, 240);
  const Window other = screen.MakeWindow(600, 50, 100, 100);
  Sandbox box;
  const fs::path commandLines = box.dir / "command-lines";
  Renderer hosted(box, "hosted", {},
                  {"XSCREENSAVER_WINDOW=" + Hex(host), "PROBE_QUADRANTS=1", "PROBE_COMMAND_LINES=" + commandLines.string()});
  ASSERT_TRUE(hosted.DrawsFrames(2)) << hosted.Output() << ReadAll(LogOf(box));
  auto facts = hosted.Facts();
  const std::string log = ReadAll(LogOf(box));
  EXPECT_NE(log.find(" - Monitor 0 found. l: 0 r: 320 t: 0 b: 240 "), std::string::npos) << "the one monitor\n" << log;
  EXPECT_EQ(log.find(" - Monitor 1 found."), std::string::npos) << log;
  EXPECT_TRUE(fbtest::WaitUntil([&] { return screen.ShowsQuadrants(host, 320, 240); }))
      << std::hex << screen.Pixel(host, 80, 60);

  const std::vector<Window> inside = screen.ChildrenOf(host, hosted.pid);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(facts["window"], std::to_string(inside[0])) << "the main window is the child";
  const XWindowAttributes child = screen.Attributes(inside[0]);
  EXPECT_EQ(child.x, 0);
  EXPECT_EQ(child.y, 0);
  EXPECT_EQ(child.width, 320);
  EXPECT_EQ(child.height, 240);
  // Every client's selection on the child: no input stays there, it goes on to the host's owner.
  EXPECT_EQ(child.all_event_masks & (KeyPressMask | ButtonPressMask | PointerMotionMask | FocusChangeMask), 0)
      << std::hex << child.all_event_masks;
  EXPECT_TRUE(screen.MappedTopLevelsOf(hosted.pid).empty());

  // Pointer, buttons, keys and focus changes end a screensaver of its own; here they reach
  // the window's owner and the run goes on.
  Display* dpy = screen.Dpy();
  const KeyCode space = XKeysymToKeycode(dpy, XStringToKeysym("space"));
  for (int step = 0; step < 20; ++step) XTestFakeMotionEvent(dpy, 0, 80 + step * 10, 60 + step * 7, 0);
  XSetInputFocus(dpy, host, RevertToParent, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XTestFakeKeyEvent(dpy, space, True, 0);
  XTestFakeKeyEvent(dpy, space, False, 0);
  XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
  XSetInputFocus(dpy, host, RevertToParent, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(hosted.DrawsFrames(10)) << hosted.Output();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  EXPECT_EQ(focus, host) << "the focus stays where its owner put it";

  XResizeWindow(dpy, host, 400, 300);
  XSync(dpy, False);
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    const XWindowAttributes a = screen.Attributes(inside[0]);
    return a.width == 400 && a.height == 300 && screen.ShowsQuadrants(host, 400, 300);
  })) << screen.Attributes(inside[0]).width << "x" << screen.Attributes(inside[0]).height;
  EXPECT_TRUE(screen.MappedTopLevelsOf(hosted.pid).empty());

  ExpectEndsCleanlyOnSigterm(hosted, box, commandLines, "SIGTERM received");
  EXPECT_NE(ReadAll(LogOf(box)).find("FinalCleanup"), std::string::npos) << "the run's own end";
  XDestroyWindow(dpy, host);
  XDestroyWindow(dpy, other);
}

// A daemon ending a program destroys its window as it sends SIGTERM: the run still ends its own
// way, also when the window goes alone.
TEST(SaverWindow, WhenItGoesTheRunEndsCleanlyWithOrWithoutSigterm) {
  Screen screen;
  ASSERT_NE(screen.Dpy(), nullptr);
  for (const bool bSigterm : {true, false}) {
    SCOPED_TRACE(bSigterm ? "destroyed, then SIGTERM" : "destroyed");
    const Window host = screen.MakeWindow(70, 50, 320, 240);
    Sandbox box;
    const fs::path commandLines = box.dir / "command-lines";
    Renderer hosted(box, "hosted", {},
                    {"XSCREENSAVER_WINDOW=" + Hex(host), "PROBE_COMMAND_LINES=" + commandLines.string()});
    ASSERT_TRUE(hosted.DrawsFrames(2)) << hosted.Output();
    XDestroyWindow(screen.Dpy(), host);
    XSync(screen.Dpy(), False);
    if (bSigterm) ASSERT_EQ(kill(hosted.pid, SIGTERM), 0);
    ASSERT_TRUE(hosted.Wait()) << hosted.Output();
    EXPECT_TRUE(WIFEXITED(hosted.status)) << "ended by signal " << WTERMSIG(hosted.status);
    EXPECT_EQ(hosted.ExitCode(), 0) << hosted.Output();
    const std::string log = ReadAll(LogOf(box));
    EXPECT_NE(log.find("FinalCleanup"), std::string::npos) << log;
    EXPECT_TRUE(Dumps(box).empty());
    EXPECT_EQ(LineCount(commandLines), 1u);
  }
}

// Daemons write the id in hex, others in decimal; a text that names no window leaves the
// renderer as it is without the variable, in a window of its own.
TEST(SaverWindow, DecimalIdsToo_ANameOfNoWindowIsSaidAndChangesNothing) {
  Screen screen;
  ASSERT_NE(screen.Dpy(), nullptr);
  const Window host = screen.MakeWindow(70, 50, 320, 240);
  {
    Sandbox box;
    Renderer hosted(box, "decimal", {}, {"XSCREENSAVER_WINDOW=" + std::to_string(host), "PROBE_QUADRANTS=1"});
    ASSERT_TRUE(hosted.DrawsFrames(2)) << hosted.Output();
    EXPECT_EQ(screen.ChildrenOf(host, hosted.pid).size(), 1u);
    EXPECT_TRUE(fbtest::WaitUntil([&] { return screen.ShowsQuadrants(host, 320, 240); }));
    EXPECT_TRUE(screen.MappedTopLevelsOf(hosted.pid).empty());
    kill(hosted.pid, SIGTERM);
    ASSERT_TRUE(hosted.Wait());
    EXPECT_EQ(hosted.ExitCode(), 0);
  }
  for (const std::string& text : {std::string("root"), Hex(host + 0x100000)}) {
    SCOPED_TRACE(text);
    Sandbox box;
    Renderer own(box, "own", {}, {"XSCREENSAVER_WINDOW=" + text});
    ASSERT_TRUE(own.DrawsFrames(2)) << own.Output();
    EXPECT_NE(own.Output().find("XSCREENSAVER_WINDOW: \"" + text + "\" names no window of this display"),
              std::string::npos)
        << own.Output();
    EXPECT_EQ(screen.MappedTopLevelsOf(own.pid).size(), 1u);
    EXPECT_TRUE(screen.ChildrenOf(host, own.pid).empty());
    kill(own.pid, SIGTERM);
    ASSERT_TRUE(own.Wait());
    EXPECT_EQ(own.ExitCode(), 0);
  }
  XDestroyWindow(screen.Dpy(), host);
}

TEST(Sigterm, EndsAScreensaverOfItsOwnWindowAsAKeyDoes) {
  Screen screen;
  ASSERT_NE(screen.Dpy(), nullptr);
  Sandbox box;
  const fs::path commandLines = box.dir / "command-lines";
  Renderer saver(box, "saver", {}, {"PROBE_COMMAND_LINES=" + commandLines.string()});
  ASSERT_TRUE(saver.DrawsFrames(2)) << saver.Output();
  ASSERT_EQ(screen.MappedTopLevelsOf(saver.pid).size(), 1u);
  ExpectEndsCleanlyOnSigterm(saver, box, commandLines, "SIGTERM received");
  const std::string log = ReadAll(LogOf(box));
  EXPECT_NE(log.find("FinalCleanup"), std::string::npos) << log;
}

// Loading may take minutes on a slow machine: SIGTERM does not wait for it.
TEST(Sigterm, WhileLoadingEndsAtOnceWithZero) {
  Sandbox box;
  const fs::path commandLines = box.dir / "command-lines";
  Renderer loading(box, "loading", {},
                   {"PROBE_STEPS=100000", "PROBE_STEP_MS=20", "PROBE_COMMAND_LINES=" + commandLines.string()});
  // The facts come after each step, before any frame.
  ASSERT_FALSE(loading.Facts().empty()) << loading.Output();
  ASSERT_TRUE(loading.Running()) << loading.Output();
  ExpectEndsCleanlyOnSigterm(loading, box, commandLines, "SIGTERM received while loading");
  EXPECT_EQ(loading.Facts()["frames"], "0");
}

}  // namespace
