// Registered messages between processes: the same numbers, the renderer's window found by its
// class and reached by a posted or broadcast reload notice, also as a child of another
// program's window; nothing else gets through.

#include <gtest/gtest.h>

#include "Peer.h"
#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

using wintest::Peer;

namespace {

const char* const kReload = "QuillmereReloadRegInfoMessage";

HWND Ready(Peer& peer) {
  const std::string line = peer.Line();
  EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
  return line.size() > 6 ? reinterpret_cast<HWND>(std::stoull(line.substr(6))) : nullptr;
}

struct Found {
  HWND renderer = nullptr;
};

// The front end's search for the renderer: top-level windows by class, else their descendants.
BOOL CALLBACK Child(HWND hwnd, LPARAM lp) {
  char name[1024];
  GetClassNameA(hwnd, name, sizeof name);
  if (std::strcmp(name, "Direct3D Window") == 0) reinterpret_cast<Found*>(lp)->renderer = hwnd;
  return TRUE;
}

BOOL CALLBACK TopLevel(HWND hwnd, LPARAM lp) {
  char name[1024];
  GetClassNameA(hwnd, name, sizeof name);
  if (std::strcmp(name, "Direct3D Window") == 0) reinterpret_cast<Found*>(lp)->renderer = hwnd;
  else EnumChildWindows(hwnd, Child, lp);
  return TRUE;
}

HWND FindRenderer() {
  Found found;
  EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&found));
  return found.renderer;
}

}  // namespace

TEST(RegisteredMessages, HaveOneNumberForANameInEveryProcess) {
  const UINT here = RegisterWindowMessageA(kReload);
  EXPECT_GE(here, 0xC000u);
  EXPECT_LE(here, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("quillmerereloadreginfomessage"), here);  // case is ignored
  Peer peer({"number", "QUILLMERERELOADREGINFOMESSAGE"});
  EXPECT_EQ(peer.Line(), std::to_string(here));
  // A name the other process registers first gets the same number here afterwards.
  Peer first({"number", "Registered by the peer first"});
  const std::string there = first.Line();
  EXPECT_EQ(std::to_string(RegisterWindowMessageA("Registered by the peer first")), there);
  EXPECT_NE(RegisterWindowMessageA("Another name"), here);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(RegisteredMessages, TheReloadNoticeReachesARendererFoundByItsClass) {
  Peer peer({"serve", "0", "2"});
  const HWND hwnd = Ready(peer);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindRenderer(), hwnd);
  EXPECT_EQ(FindWindowA("direct3d window", nullptr), hwnd);
  EXPECT_EQ(FindWindowA(nullptr, "Fellbrook peer"), hwnd);
  char title[64];
  EXPECT_EQ(GetWindowTextA(hwnd, title, sizeof title), 14);
  EXPECT_STREQ(title, "Fellbrook peer");
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.right - r.left, 64);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetParent(hwnd), nullptr);

  // Unregistered messages never reach another process, neither posted nor forged.
  EXPECT_FALSE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SendMessageA(hwnd, WM_CLOSE, 0, 0), 0);
  {
    Display* dpy = XOpenDisplay(nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = reinterpret_cast<ULONG_PTR>(hwnd);
    ev.xclient.message_type = XInternAtom(dpy, "_QUILLMERE_MESSAGE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "no such registered name", False));
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    ev.xclient.data.l[0] = WM_CLOSE;  // a bare number in place of an atom
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }
  const UINT reload = RegisterWindowMessageA(kReload);
  ASSERT_TRUE(PostMessageA(hwnd, reload, 0, 0));
  EXPECT_EQ(peer.Line(), "got 0 0");  // nothing came before it
  // Broadcast reaches it too, with both parameters whole.
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, reload, 5, static_cast<LPARAM>(0x100000002LL)));
  EXPECT_EQ(peer.Line(), "got 5 4294967298");
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(RegisteredMessages, AChildOfAnotherProgramsWindowIsFoundAndReached) {
  Display* other = XOpenDisplay(nullptr);
  ::Window worker = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 320, 200, 0, 0, 0);
  XClassHint hint{const_cast<char*>("worker"), const_cast<char*>("WorkerW")};
  XSetClassHint(other, worker, &hint);
  XMapWindow(other, worker);
  XSync(other, False);
  Peer peer({"serve", std::to_string(worker)});
  const HWND hwnd = Ready(peer);
  ASSERT_NE(hwnd, nullptr);
  char name[64];
  GetClassNameA(reinterpret_cast<HWND>(worker), name, sizeof name);
  EXPECT_STREQ(name, "WorkerW");
  EXPECT_EQ(FindWindowExA(reinterpret_cast<HWND>(worker), nullptr, "Direct3D Window", nullptr), hwnd);
  EXPECT_EQ(GetParent(hwnd), reinterpret_cast<HWND>(worker));
  EXPECT_TRUE(IsChild(reinterpret_cast<HWND>(worker), hwnd));
  EXPECT_EQ(FindRenderer(), hwnd);  // among the children, not the top-level windows
  ASSERT_TRUE(PostMessageA(hwnd, RegisterWindowMessageA(kReload), 0, 0));
  EXPECT_EQ(peer.Line(), "got 0 0");
  EXPECT_EQ(peer.Wait(), 0);
  XDestroyWindow(other, worker);
  XCloseDisplay(other);
}
