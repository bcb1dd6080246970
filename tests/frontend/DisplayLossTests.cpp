// The X server goes away under the screensaver file's open settings dialog: the program ends
// within seconds with exit code 1 and says why, leaves no dump and starts nothing.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "PrivateXServer.h"
#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::Sandbox;

// Far above the moment it takes, far below the patience that a hang would run into.
constexpr std::chrono::seconds kFewSeconds{10};

// Whether a viewable top-level window whose title starts with the product's name is on the display.
bool DialogShown(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned n = 0;
  bool shown = false;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return false;
  for (unsigned i = 0; i < n && !shown; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && XFetchName(dpy, children[i], &name) &&
        name)
      shown = std::strncmp(name, "Fellbrook 3D Screensaver", 24) == 0;
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return shown;
}

TEST(DisplayLoss, TheSettingsDialogsProgramEndsSayingWhy) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fbtest::PrivateXServer server;
  ASSERT_TRUE(server.Ready());
  Sandbox box;
  box.InstallScreensaver();
  Child saver;
  const fs::path output = box.dir / "saver.out";
  box.Start(saver, box.Screensaver(), {"/c"}, {"DISPLAY=" + server.Name()}, output);
  Display* dpy = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may go while looked at
  ASSERT_TRUE(fbtest::WaitUntil([&] { return DialogShown(dpy) || !saver.Running(); })) << fbtest::ReadText(output);
  ASSERT_TRUE(saver.Running()) << fbtest::ReadText(output);
  XCloseDisplay(dpy);  // while the server is still there to be told

  server.End();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !saver.Running(); }, kFewSeconds)) << "still running";
  EXPECT_LT(std::chrono::steady_clock::now() - gone, kFewSeconds);
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by signal " << (WIFSIGNALED(saver.status) ? WTERMSIG(saver.status) : 0);
  EXPECT_EQ(saver.ExitCode(), 1);
  const std::string said = fbtest::ReadText(output);
  EXPECT_NE(said.find("the connection to the X display " + server.Name() + " was lost (the X server went away)"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(box.root / "drive_c" / "temp" / "minidump.dmp"));
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a process the screensaver file started is still around";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
