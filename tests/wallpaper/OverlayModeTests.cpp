// Overlay mode: the wallpaper renderer (`/w`) beside a desktop icon program (a stand-in: a
// desktop window that paints the root background), its frames on the root pixmap and in the
// icon program for both overlay formats; an icon program that stops composition mode, after
// which Start restarts the renderer in overlay mode; Start after a display-mode change.

#include "Desktop.h"

#include <atomic>
#include <thread>

#include "ProbePicture.h"

namespace wallpaper {
namespace {

constexpr uint32_t kUserBackground = 0x1E3C5A;
// Slack for the quadrant colours of a frame. The user's background is compared with 0 instead, as
// it has to come back exactly.
constexpr int kTolerance = 6;

// A desktop icon program: a desktop-type window over the whole screen that shows the root
// pixmap named in _XROOTPMAP_ID, painted again whenever the name is set, as icon programs do.
class IconProgram {
public:
  // Has a display connection of its own. The thread starts last, because from then on Paint() uses
  // the connection and the constructor must be done with it.
  explicit IconProgram(const PrivateDisplay& display) : m_dpy(XOpenDisplay(display.Name().c_str())) {
    const Window root = DefaultRootWindow(m_dpy);
    m_window = XCreateSimpleWindow(m_dpy, root, 0, 0, static_cast<unsigned>(DisplayWidth(m_dpy, 0)),
                                   static_cast<unsigned>(DisplayHeight(m_dpy, 0)), 0, 0, 0x808080);
    // Xlib takes format 32 property data as an array of long, also where long has 64 bits, so the
    // atom is held in one.
    long type = static_cast<long>(XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
    XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    XSelectInput(m_dpy, root, PropertyChangeMask);
    // Selected before the window is mapped, so that the first Expose is reported and leads to a
    // first painting.
    XSelectInput(m_dpy, m_window, ExposureMask);
    XMapWindow(m_dpy, m_window);
    XSync(m_dpy, False);
    m_thread = std::thread([this] { Paint(); });
  }
  // The thread is joined before the connection is closed, as it may be in the middle of a
  // painting. Closing the connection also removes the window from the server.
  ~IconProgram() {
    m_bStop = true;
    m_thread.join();
    XCloseDisplay(m_dpy);
  }

private:
  void Paint() {
    const Atom name = XInternAtom(m_dpy, "_XROOTPMAP_ID", False);
    // Without a handler of its own, Xlib's default one would end the whole test process at the
    // first error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a pixmap may be gone meanwhile
    while (!m_bStop) {
      bool bPaint = false;
      // Takes all waiting events before painting, so several changes of the name in a row cost one
      // painting, with the newest pixmap.
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        bPaint = bPaint || (ev.type == PropertyNotify && ev.xproperty.atom == name) || ev.type == Expose;
      }
      if (bPaint) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Asks for one item of type PIXMAP. If the name is unset or has another type there is no
        // item, and the window keeps what it showed before.
        if (XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), name, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                               &after, &data) == Success &&
            data && count == 1) {
          GC gc = XCreateGC(m_dpy, m_window, 0, nullptr);
          XCopyArea(m_dpy, *reinterpret_cast<Pixmap*>(data), m_window, gc, 0, 0,
                    static_cast<unsigned>(DisplayWidth(m_dpy, 0)), static_cast<unsigned>(DisplayHeight(m_dpy, 0)), 0, 0);
          XFreeGC(m_dpy, gc);
        }
        if (data) XFree(data);
        // Waits for the server to have done the copy, so an error about a lost pixmap arrives here
        // and not in a later round.
        XSync(m_dpy, False);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Display* m_dpy;
  Window m_window;
  // Set by the thread that destroys the object and read by the painting thread.
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

// Reads one pixel as 0xRRGGBB. A drawable that is gone, or a point outside it, gives 0xFFFFFFFF,
// which no masked pixel can equal; the handler is swapped for the call so that such an error does
// not end the test.
uint32_t PixelOf(const PrivateDisplay& display, Drawable d, int x, int y) {
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display.Dpy(), d, x, y, 1, 1, AllPlanes, ZPixmap);
  XSync(display.Dpy(), False);
  XSetErrorHandler(old);
  if (!image) return 0xFFFFFFFF;
  const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// Whether d shows the probe's quadrants over a width x height screen; what it shows instead.
bool ShowsQuadrants(const PrivateDisplay& display, Drawable d, int width, int height, std::string* seen = nullptr) {
  // With no drawable (0) the loop is skipped and the answer is false with an empty text. Otherwise
  // all four quadrants are read even after a mismatch, so the text is complete.
  bool ok = d != 0;
  std::ostringstream text;
  for (int q = 0; q < 4 && d; ++q) {
    // The middle of each quadrant, left to right and then down. For 640x480, q = 0 to 3 gives
    // (160,120), (480,120), (160,360) and (480,360), far from the borders where colours may blend.
    const int x = (q % 2) * width / 2 + width / 4, y = (q / 2) * height / 2 + height / 4;
    const uint32_t p = PixelOf(display, d, x, y);
    text << std::hex << p << " (want " << (probe::kQuadrants[q] & 0xFFFFFF) << ") ";
    ok = ok && Near(p, probe::kQuadrants[q] & 0xFFFFFF, kTolerance);
  }
  if (seen) *seen = text.str();
  return ok;
}

// Writes tray commands for the probe (renamed into place, so it reads them whole).
void SendCommand(const Sandbox& box, unsigned id) {
  const fs::path file = box.dir / "commands", part = box.dir / "commands.part";
  std::ofstream(part) << id << "\n";
  fs::rename(part, file);
  // The file's disappearance is the receipt, and it keeps the next command from replacing an
  // unread one. It says nothing about the command's effect, so callers wait for that themselves.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !fs::exists(file); })) << "the probe took command " << id;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A renderer started by another one: ended by the test in the end.
struct Started {
  explicit Started(pid_t p) : pid(p) {}
  ~Started() {
    // The process is not a child of the test, so it cannot be waited for here. The check matters
    // because kill() with 0 or a negative number addresses process groups.
    if (pid > 0) kill(pid, SIGKILL);
  }
  pid_t pid;
};

// The parameter is the list of overlay formats handed to the renderer in its environment.
class OverlayMode : public ::testing::TestWithParam<const char*> {};

TEST_P(OverlayMode, FramesReachTheRootAndTheIconProgram) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(kUserBackground);
  // Has to be on the desktop before the renderer starts: its presence is what makes the renderer
  // choose overlay mode, with no option set for it.
  IconProgram icons(display);
  Sandbox box(display);
  Renderer wallpaper(box, "wallpaper", {"/w"}, {std::string("QUILLMERE_OVERLAY_FORMATS=") + GetParam()});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output() << ReadAll(box.Log());
  EXPECT_EQ(wallpaper.Facts()["composition"], "0");
  EXPECT_TRUE(display.DesktopWindowsOf(wallpaper.pid).empty());

  std::string seen;
  // The message is evaluated only on failure. It samples the quadrants once more to fill the text,
  // and the comma then yields that text for printing.
  EXPECT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, RootPixmap(display), 640, 480); }))
      << "the root pixmap: " << (ShowsQuadrants(display, RootPixmap(display), 640, 480, &seen), seen);
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    return display.Longs(display.Root(), "ESETROOT_PMAP_ID") == display.Longs(display.Root(), "_XROOTPMAP_ID");
  })) << "both names name the pixmap";
  // Reading the root window gives what is on the screen, including the icon program's window above
  // it, while the check before read the pixmap alone. This one therefore needs the icon program to
  // have copied the frame.
  EXPECT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, display.Root(), 640, 480); }))
      << "the icon program: " << (ShowsQuadrants(display, display.Root(), 640, 480, &seen), seen);
  const std::string log = ReadAll(box.Log());
  EXPECT_NE(log.find("Overlay initialized correctly."), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to assemble overlay shader"), std::string::npos) << "the conversion shader is used";
}

// The formats contain a space, which a test name may not have, so the names come from the index.
INSTANTIATE_TEST_SUITE_P(Formats, OverlayMode, ::testing::Values("UYVY YUY2", "YUY2"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Uyvy" : "Yuy2"); });

TEST(OverlayRunControl, StopGivesTheUsersBackgroundBackAndStartShowsFramesAgain) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  // The pixmap's id is kept, so the test can tell the user's own pixmap from a copy with the same
  // colour.
  const Pixmap user = SetUserPixmap(display, kUserBackground);
  IconProgram icons(display);
  Sandbox box(display);
  Renderer wallpaper(box, "wallpaper", {"/w"}, {"PROBE_COMMANDS=" + (box.dir / "commands").string()});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output() << ReadAll(box.Log());
  ASSERT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, display.Root(), 640, 480); }));
  EXPECT_NE(RootPixmap(display), user);

  SendCommand(box, 1003);  // Stop
  // Evaluated afresh at each poll. Both property names must hold the user's pixmap, and two points
  // in opposite quadrants must show its exact colour, so a leftover part of a frame fails it.
  auto userBack = [&] {
    return RootPixmap(display) == user && display.Longs(display.Root(), "ESETROOT_PMAP_ID").size() == 1 &&
           display.Longs(display.Root(), "ESETROOT_PMAP_ID")[0] == user &&
           Near(PixelOf(display, display.Root(), 100, 100), kUserBackground, 0) &&
           Near(PixelOf(display, display.Root(), 500, 400), kUserBackground, 0);
  };
  EXPECT_TRUE(fbtest::WaitUntil(userBack)) << "the user's background after Stop: "
                                           << std::hex << PixelOf(display, display.Root(), 100, 100);

  SendCommand(box, 1002);  // Start
  std::string seen;
  // The background was seen restored before this, so quadrants on the screen now come from frames
  // drawn after Start.
  EXPECT_TRUE(fbtest::WaitUntil([&] { return RootPixmap(display) != user && ShowsQuadrants(display, display.Root(), 640, 480); }))
      << "frames after Start: " << (ShowsQuadrants(display, display.Root(), 640, 480, &seen), seen);

  // Exit comes while the overlay is running again, so the background has to be given back a second
  // time.
  SendCommand(box, 1001);  // Exit
  EXPECT_TRUE(wallpaper.Wait());
  EXPECT_TRUE(fbtest::WaitUntil(userBack)) << "the user's background after Exit";
}

// SIGTERM (a session's end, kill) takes the tray's Exit path: 0, the user's background back
// at once, the log closed; in composition mode the desktop window goes with it.
TEST(OverlayRunControl, SigtermEndsWithZeroAndGivesTheUsersBackgroundBack) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const Pixmap user = SetUserPixmap(display, kUserBackground);
  IconProgram icons(display);
  Sandbox box(display);
  Renderer wallpaper(box, "wallpaper", {"/w"});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output() << ReadAll(box.Log());
  ASSERT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, display.Root(), 640, 480); }));
  // Makes the later check meaningful: the renderer really had replaced the user's pixmap when the
  // signal came.
  ASSERT_NE(RootPixmap(display), user);
  ASSERT_EQ(kill(wallpaper.pid, SIGTERM), 0);
  ASSERT_TRUE(wallpaper.Wait()) << wallpaper.Output();
  // A process ended by the signal itself would not count as exited, so this also shows that the
  // renderer handled it.
  EXPECT_TRUE(WIFEXITED(wallpaper.status) && WEXITSTATUS(wallpaper.status) == 0) << wallpaper.status;
  // Given back by the renderer itself, not left for the next start.
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    return RootPixmap(display) == user && display.Longs(display.Root(), "ESETROOT_PMAP_ID").size() == 1 &&
           display.Longs(display.Root(), "ESETROOT_PMAP_ID")[0] == user &&
           Near(PixelOf(display, display.Root(), 100, 100), kUserBackground, 0);
  })) << std::hex << PixelOf(display, display.Root(), 100, 100);
  const std::string log = ReadAll(box.Log());
  EXPECT_NE(log.find("SIGTERM received"), std::string::npos) << log;
  EXPECT_NE(log.find("FinalCleanup"), std::string::npos) << log;
  // A dump file would mean that the signal had been treated as a crash.
  for (const auto& entry : fs::recursive_directory_iterator(box.root))
    EXPECT_NE(entry.path().filename(), "minidump.dmp") << entry.path();

  // Composition mode: nothing of the renderer's stays on the desktop.
  PrivateDisplay composed(false, "640x480");
  ASSERT_TRUE(composed.Ready());
  composed.SetRootColor(kUserBackground);
  Sandbox composedBox(composed);
  // No icon program runs on this second display, so the renderer picks composition mode and shows
  // a desktop window of its own.
  Renderer desktop(composedBox, "composed", {"/w"});
  ASSERT_TRUE(desktop.Reaches("frames", "1")) << desktop.Output() << ReadAll(composedBox.Log());
  ASSERT_EQ(desktop.Facts()["composition"], "1");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !composed.DesktopWindowsOf(desktop.pid).empty(); }));
  ASSERT_EQ(kill(desktop.pid, SIGTERM), 0);
  ASSERT_TRUE(desktop.Wait()) << desktop.Output();
  EXPECT_TRUE(WIFEXITED(desktop.status) && WEXITSTATUS(desktop.status) == 0) << desktop.status;
  // Asked once, without polling: the window has to be gone by the time the process has ended.
  EXPECT_TRUE(composed.DesktopWindowsOf(desktop.pid).empty());
  EXPECT_TRUE(Near(composed.Pixel(100, 100), kUserBackground, 0)) << std::hex << composed.Pixel(100, 100);
}

TEST(OverlayRunControl, AfterAKillTheNextStartGivesTheUsersBackgroundBackFirst) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const Pixmap user = SetUserPixmap(display, kUserBackground);
  IconProgram icons(display);
  Sandbox box(display);
  {
    // Shares its sandbox with the next renderer, so whatever this one recorded about the desktop
    // is there for that start to find.
    Renderer killed(box, "wallpaper", {"/w"});
    ASSERT_TRUE(killed.Reaches("frames", "1")) << killed.Output() << ReadAll(box.Log());
    ASSERT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, display.Root(), 640, 480); }));
    killed.Kill();  // nothing of its own runs: its frames stay on the root
  }
  // Confirms that the kill left the renderer's pixmap in place; otherwise the next start would
  // have nothing to undo.
  ASSERT_NE(RootPixmap(display), user);
  // The next start takes the kept background back before it keeps one of its own, so a Stop
  // gives the user's background, not the killed renderer's last frame.
  Renderer next(box, "wallpaper", {"/w"}, {"PROBE_COMMANDS=" + (box.dir / "commands").string()});
  ASSERT_TRUE(next.Reaches("frames", "1")) << next.Output() << ReadAll(box.Log());
  SendCommand(box, 1003);  // Stop
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    return RootPixmap(display) == user && Near(PixelOf(display, display.Root(), 100, 100), kUserBackground, 0);
  })) << "after the kill and a new start's Stop: " << std::hex << PixelOf(display, display.Root(), 100, 100);
  SendCommand(box, 1001);  // Exit
  EXPECT_TRUE(next.Wait());
}

TEST(OverlayRunControl, AnIconProgramStopsCompositionModeAndStartRestartsInOverlayMode) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(kUserBackground);
  Sandbox box(display);
  const fs::path starts = box.dir / "starts.txt";
  Renderer wallpaper(box, "wallpaper", {"/w"},
                     {"PROBE_COMMANDS=" + (box.dir / "commands").string(), "PROBE_COMMAND_LINES=" + starts.string()});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output();
  // Composition mode is the starting point because the icon program does not exist yet; it appears
  // only afterwards.
  ASSERT_EQ(wallpaper.Facts()["composition"], "1");

  IconProgram icons(display);
  ASSERT_TRUE(wallpaper.Reaches("running", "0")) << "composition mode stops";
  SendCommand(box, 1002);  // Start
  const std::string first = std::to_string(wallpaper.pid);
  // Old and new renderer report through the same facts, so the changed pid tells that the frame
  // count belongs to the new process.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return wallpaper.Facts()["pid"] != first && wallpaper.Facts()["frames"] == "1"; }))
      << ReadAll(box.Log());
  // Takes charge of the new process at once, so that it is ended even if a later assertion leaves
  // the test.
  Started next(static_cast<pid_t>(std::stoi(wallpaper.Facts()["pid"])));
  EXPECT_TRUE(wallpaper.Wait()) << "the first renderer ends";
  EXPECT_EQ(wallpaper.Facts()["composition"], "0");
  const std::vector<std::string> lines = Lines(starts);
  // One line for the first start and one for the restart; a third would mean that Start had
  // launched more than one process.
  ASSERT_EQ(lines.size(), 2u) << ReadAll(starts);
  // Looks for the closing quote of the program path followed by /w, so the restart keeps the
  // wallpaper's switch.
  EXPECT_NE(lines[1].find("\" /w"), std::string::npos) << lines[1];
  std::string seen;
  EXPECT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, RootPixmap(display), 640, 480); }))
      << (ShowsQuadrants(display, RootPixmap(display), 640, 480, &seen), seen);
}

TEST(OverlayRunControl, StartAfterADisplayModeChangeRestartsAsOneNewProcess) {
  PrivateDisplay display(false, "800x600");
  ASSERT_TRUE(display.Ready());
  Sandbox box(display);
  const fs::path starts = box.dir / "starts.txt";
  const std::string modes = "mode 640 480 60\nmode 800 600 60\n";
  // Both modes are listed before and after the change, so only the monitor's current size differs.
  // The returned entry goes into the renderer's environment; the later call is made for its effect
  // alone.
  const std::string monitors = box.Monitors("monitor m 0 0 640 480 60 primary\n" + modes);
  Renderer wallpaper(box, "wallpaper", {"/w"},
                     {monitors, "QUILLMERE_COMPOSITION=off", "PROBE_COMMANDS=" + (box.dir / "commands").string(),
                      "PROBE_COMMAND_LINES=" + starts.string()});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output() << ReadAll(box.Log());
  ASSERT_EQ(wallpaper.Facts()["backBuffer"], "640x480");
  SendCommand(box, 1003);  // Stop
  // The monitor changes only after the renderer has stopped, so it is Start that has to notice the
  // new size.
  ASSERT_TRUE(wallpaper.Reaches("running", "0"));

  box.Monitors("monitor m 0 0 800 600 60 primary\n" + modes);
  SendCommand(box, 1002);  // Start
  const std::string first = std::to_string(wallpaper.pid);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return wallpaper.Facts()["pid"] != first && wallpaper.Facts()["frames"] == "1"; }))
      << ReadAll(box.Log());
  Started next(static_cast<pid_t>(std::stoi(wallpaper.Facts()["pid"])));
  EXPECT_TRUE(wallpaper.Wait()) << "the first renderer ends";
  // The new size can only come from the new process, as the first one reported 640x480.
  EXPECT_EQ(wallpaper.Facts()["backBuffer"], "800x600");
  EXPECT_EQ(Lines(starts).size(), 2u) << ReadAll(starts);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return ShowsQuadrants(display, RootPixmap(display), 800, 600); }));
}

}  // namespace
}  // namespace wallpaper
