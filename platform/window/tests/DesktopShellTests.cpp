// The desktop shell of this process (Program Manager and its worker windows), the desktop
// windows of its children, and whether composition is on.

#include <gtest/gtest.h>

#include "Platform/Dwm.h"
#include "Platform/Messages.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "Recorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

using namespace wintest;

namespace {

// Asks the server over the given connection, so the caller decides whose view of the window is
// tested. True only when the type list holds exactly one atom and it is the desktop type; a window
// without the property leaves n at 0 and gives false.
bool IsDesktopType(Display* dpy, ::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool desktop = false;
  // Up to 16 atoms are asked for, so a list naming several types comes back with n above 1 and
  // fails the check below instead of looking like a single type.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type, &format,
                         &n, &after, &data) == Success && data) {
    // Xlib hands back format 32 items as longs, even where a long has 64 bits, so reading them as
    // Atom is right.
    desktop = n == 1 && reinterpret_cast<Atom*>(data)[0] == XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XFree(data);
  }
  return desktop;
}

}  // namespace

TEST(DesktopShell, ProgramManagerMakesTheWorkerBehindTheIconView) {
  ASSERT_NE(platform::XDisplay(), nullptr);
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  EXPECT_EQ(FindWindowA("progman", nullptr), progman) << "the same window, found by any case";
  // SendMessage returns after the message has been handled, so the searches below need no pumping
  // first.
  SendMessageA(progman, 0x052C, 13, 0);
  SendMessageA(progman, 0x052C, 13, 1);

  // In enumeration order: the worker holding the icon view, then the one behind it.
  HWND first = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(FindWindowExA(first, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
  // Passing the first worker as the "after" window resumes the search behind it, which finds the
  // second one.
  HWND behind = FindWindowExA(nullptr, first, "WorkerW", nullptr);
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(FindWindowExA(behind, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, behind, "WorkerW", nullptr), nullptr) << "asking twice makes no more";

  // A child of the worker is a desktop window of its own on the root, where its parent puts it.
  RegisterRecordingClass("DesktopChild");
  RECT desk{};
  // The worker need not start at the screen's origin, so its corner is kept for the position check
  // below.
  GetWindowRect(behind, &desk);
  HWND child = CreateWindowExA(0, "DesktopChild", "wallpaper", WS_CHILD | WS_VISIBLE, 10, 20, 64, 48, behind, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), behind);
  EXPECT_TRUE(IsChild(behind, child));
  const ::Window x = platform::XWindowOf(child);
  ASSERT_NE(x, 0u);
  // A second connection shows what other programs see of the child.
  Display* other = XOpenDisplay(nullptr);
  Window root, parent, *kids = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(other, x, &root, &parent, &kids, &count));
  if (kids) XFree(kids);
  // The two trees differ on purpose: GetParent names the worker, while the X parent is the root.
  EXPECT_EQ(parent, root);
  EXPECT_TRUE(IsDesktopType(other, x));
  RECT r{};
  GetWindowRect(child, &r);
  // The child's 10, 20 count from the worker's corner: a worker at (0, 0) puts it at (10, 20) on
  // the screen.
  EXPECT_EQ(r.left, desk.left + 10);
  EXPECT_EQ(r.top, desk.top + 20);
  XCloseDisplay(other);
  DestroyWindow(child);
}

TEST(DesktopComposition, OffWhileAnotherProgramsDesktopWindowIsMapped) {
  ASSERT_NE(platform::XDisplay(), nullptr);
  BOOL on = FALSE;
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
  RegisterRecordingClass("CompositionWatcher");
  // Created without WS_VISIBLE: a hidden top-level window is told of the change too.
  HWND watcher = CreateWindowExA(0, "CompositionWatcher", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  Recorder::Instance().Clear();

  // A desktop icon program covering the root.
  Display* other = XOpenDisplay(nullptr);
  Window icons = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 100, 100, 0, 0, 0);
  Atom type = XInternAtom(other, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  // The type is set before the window is mapped, so it is already a desktop window when it
  // appears.
  XChangeProperty(other, icons, XInternAtom(other, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  XMapWindow(other, icons);
  XSync(other, False);
  EXPECT_TRUE(PumpUntil([&] { return !Recorder::Instance().Of(WM_DWMCOMPOSITIONCHANGED, watcher).empty(); }));
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  EXPECT_EQ(DwmEnableComposition(DWM_EC_ENABLECOMPOSITION), S_OK);
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on) << "asking changes nothing";

  // Without this the wait below would be met by the first notice, from the mapping.
  Recorder::Instance().Clear();
  XUnmapWindow(other, icons);
  XSync(other, False);
  EXPECT_TRUE(PumpUntil([&] { return !Recorder::Instance().Of(WM_DWMCOMPOSITIONCHANGED, watcher).empty(); }));
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);

  // The calls before this one answered from the windows, so the variable must be read anew at each
  // call. It is removed again below to leave later tests unaffected.
  setenv("QUILLMERE_COMPOSITION", "off", 1);
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on) << "forced by the test setting";
  unsetenv("QUILLMERE_COMPOSITION");
  // Closing the connection also destroys the icon window.
  XCloseDisplay(other);
  DestroyWindow(watcher);
}
