// Composition mode: the wallpaper renderer (`/w`) in a desktop window of its own behind every
// other window, on its monitor only, taking no input, gone with its process; under openbox and
// without a window manager.

#include "Desktop.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include "ProbePicture.h"

namespace wallpaper {
namespace {

constexpr uint32_t kUserBackground = 0x1E3C5A;
constexpr uint32_t kNormalWindow = 0xF0F0F0;
constexpr int kTolerance = 3;
const char kTwoMonitors[] = "monitor left 0 0 640 480 60 primary\nmonitor right 640 0 640 480 60\n";

uint32_t Rgb(uint32_t xrgb) { return xrgb & 0xFFFFFF; }

struct Case {
  bool bWindowManager;
  int nMonitor;  // "CurMonitor"
};

class CompositionTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompositionTest, DesktopWindowStaysBehindEverythingOnItsMonitorAndTakesNoInput) {
  const Case c = GetParam();
  PrivateDisplay display(c.bWindowManager);
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(kUserBackground);
  Sandbox box(display);
  box.Setting("CurMonitor", "2: " + std::to_string(c.nMonitor));
  Renderer wallpaper(box, "wallpaper", {"/w"}, {box.Monitors(kTwoMonitors)});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output() << ReadAll(box.Log());
  EXPECT_EQ(wallpaper.Facts()["composition"], "1");
  EXPECT_EQ(wallpaper.Facts()["worker"], "WorkerW");

  std::vector<Window> ours;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !(ours = display.DesktopWindowsOf(wallpaper.pid)).empty(); }));
  ASSERT_EQ(ours.size(), 1u);
  const Window desktop = ours[0];
  const int left = 640 * c.nMonitor, other = 640 * (1 - c.nMonitor);
  const XRectangle g = display.Geometry(desktop);
  EXPECT_EQ(g.x, left);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 640);
  EXPECT_EQ(g.height, 480);
  // A window manager keeps the state itself: stickiness shows in the workspace.
  for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(display.Has(desktop, "_NET_WM_STATE", state)) << state;
  EXPECT_TRUE(c.bWindowManager || display.Has(desktop, "_NET_WM_STATE", "_NET_WM_STATE_STICKY"));
  const std::vector<unsigned long> workspace = display.Longs(desktop, "_NET_WM_DESKTOP");
  ASSERT_EQ(workspace.size(), 1u);
  EXPECT_EQ(workspace[0] & 0xFFFFFFFFul, 0xFFFFFFFFul) << "on every workspace";
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(display.Dpy(), desktop, ShapeInput, &count, &ordering);
  if (input) XFree(input);
  EXPECT_EQ(count, 0) << "an input shape that takes clicks";

  auto lowest = [&] {
    const std::vector<Window> stack = display.Stacking();
    return !stack.empty() && stack.front() == desktop;
  };
  // A normal window over both monitors, covering part of the wallpaper.
  const Window normal = display.NormalWindow(left + 400, 300, 480, 150, kNormalWindow);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return display.Viewable(normal) && lowest(); })) << "after mapping";
  XRaiseWindow(display.Dpy(), normal);
  XSync(display.Dpy(), False);
  EXPECT_TRUE(fbtest::WaitUntil(lowest)) << "after raising";
  if (c.bWindowManager) {
    display.AskManager(normal, "_NET_WM_STATE", 1, static_cast<long>(display.A("_NET_WM_STATE_FULLSCREEN")));
    EXPECT_TRUE(fbtest::WaitUntil([&] { return display.Has(normal, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN") && lowest(); }))
        << "with a full-screen window";
    display.AskManager(normal, "_NET_WM_STATE", 0, static_cast<long>(display.A("_NET_WM_STATE_FULLSCREEN")));
    display.AskManager(display.Root(), "_NET_SHOWING_DESKTOP", 1);
    EXPECT_TRUE(fbtest::WaitUntil([&] { return !display.Viewable(normal) && display.Viewable(desktop) && lowest(); }))
        << "with the desktop shown";
    display.AskManager(display.Root(), "_NET_SHOWING_DESKTOP", 0);
    ASSERT_TRUE(fbtest::WaitUntil([&] { return display.Viewable(normal) && lowest(); }));
  }

  // The picture where no window covers it; the other monitor keeps the user's background.
  struct Spot {
    int x, y;
    uint32_t want;
  } spots[] = {{left + 100, 100, Rgb(probe::kQuadrants[0])}, {left + 500, 100, Rgb(probe::kQuadrants[1])},
               {left + 100, 400, Rgb(probe::kQuadrants[2])}, {left + 340, 470, Rgb(probe::kQuadrants[3])},
               {left + 500, 350, kNormalWindow},             {other + 100, 100, kUserBackground}};
  if (c.nMonitor == 1) spots[5] = {other + 100, 400, kUserBackground};
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    for (const Spot& s : spots)
      if (!Near(display.Pixel(s.x, s.y), s.want, kTolerance)) return false;
    return true;
  })) << [&] {
    std::ostringstream seen;
    for (const Spot& s : spots) seen << std::hex << display.Pixel(s.x, s.y) << " (want " << s.want << ") ";
    return seen.str();
  }();

  // A click on the wallpaper reaches the root.
  XWarpPointer(display.Dpy(), None, display.Root(), 0, 0, 0, 0, left + 100, 100);
  XSync(display.Dpy(), False);
  Window rootBack, child = 1;
  int rx, ry, wx, wy;
  unsigned mask;
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    return XQueryPointer(display.Dpy(), display.Root(), &rootBack, &child, &rx, &ry, &wx, &wy, &mask) && child == None;
  })) << "the pointer is over window " << child;
  if (!c.bWindowManager) {
    XSelectInput(display.Dpy(), display.Root(), ButtonPressMask);
    XTestFakeButtonEvent(display.Dpy(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.Dpy(), 1, False, CurrentTime);
    XSync(display.Dpy(), False);
    XEvent ev{};
    EXPECT_TRUE(fbtest::WaitUntil([&] { return XCheckTypedWindowEvent(display.Dpy(), display.Root(), ButtonPress, &ev); }));
    EXPECT_EQ(ev.xbutton.subwindow, static_cast<Window>(None));
  }

  // Killed, its window goes with its connection and the desktop is back.
  wallpaper.Kill();
  EXPECT_TRUE(fbtest::WaitUntil([&] { return !display.Viewable(desktop); }));
  // A window manager's frame keeps the last picture until the manager takes the frame away.
  EXPECT_TRUE(fbtest::WaitUntil([&] { return Near(display.Pixel(left + 100, 100), kUserBackground, kTolerance); }))
      << std::hex << display.Pixel(left + 100, 100);
}

INSTANTIATE_TEST_SUITE_P(Desktops, CompositionTest,
                         ::testing::Values(Case{true, 0}, Case{false, 1}),
                         [](const auto& info) { return std::string(info.param.bWindowManager ? "Openbox" : "NoWindowManager"); });

// A desktop icon program's window covering the root turns composition off: the wallpaper then
// takes the path without a desktop window.
TEST(CompositionRuleTest, AnotherDesktopProgramTurnsCompositionOff) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  Window icons = XCreateSimpleWindow(display.Dpy(), display.Root(), 0, 0, 640, 480, 0, 0, 0x204060);
  long type = static_cast<long>(display.A("_NET_WM_WINDOW_TYPE_DESKTOP"));
  XChangeProperty(display.Dpy(), icons, display.A("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  XMapWindow(display.Dpy(), icons);
  XSync(display.Dpy(), False);
  Sandbox box(display);
  Renderer wallpaper(box, "wallpaper", {"/w"});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output();
  EXPECT_EQ(wallpaper.Facts()["composition"], "0");
  EXPECT_TRUE(display.DesktopWindowsOf(wallpaper.pid).empty());
}

}  // namespace
}  // namespace wallpaper
