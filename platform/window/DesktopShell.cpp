// The desktop shell as the wallpaper sees it: this process's own "Progman" and "WorkerW"
// windows (never drawn), desktop windows for their children, and desktop composition.

#include "Platform/DisplaySystem.h"
#include "Platform/Dwm.h"
#include "Platform/Errors.h"
#include "Platform/RootBackground.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::win {

namespace {

// The message that asks Program Manager for the worker window behind the icon view.
constexpr UINT kSpawnWorker = 0x052C;

std::mutex g_shellLock;
HWND g_progman = nullptr;
bool g_workers = false;

RECT DesktopRect() {
  Display* dpy = XDisplay();
  if (!dpy) return {0, 0, 0, 0};
  const POINT o = ToScreen(0, 0);
  return {o.x, o.y, o.x + DisplayWidth(dpy, DefaultScreen(dpy)), o.y + DisplayHeight(dpy, DefaultScreen(dpy))};
}

HWND MakeShellWindow(const char* cls, const char* title, DWORD style, HWND parent) {
  const RECT r = (style & WS_CHILD) ? RECT{0, 0, 0, 0} : DesktopRect();
  HWND h = CreateUndrawnWindow(0, cls, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                               nullptr, nullptr, nullptr);
  if (auto w = Find(h)) {
    std::lock_guard g(Lock());
    w->shell = !(style & WS_CHILD);
  }
  return h;
}

// The first answer makes the worker windows: the one that holds the icon view above, and the
// empty one behind it that takes the wallpaper. Local handles grow and the newest is on top, so
// the one behind is made first.
void MakeWorkers() {
  {
    std::lock_guard g(g_shellLock);
    if (g_workers) return;
    g_workers = true;
  }
  MakeShellWindow("WorkerW", "", WS_POPUP, nullptr);
  HWND iconWorker = MakeShellWindow("WorkerW", "", WS_POPUP, nullptr);
  MakeShellWindow("SHELLDLL_DefView", "", WS_CHILD, iconWorker);
}

LRESULT CALLBACK ShellProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kSpawnWorker && ClassNameOf(hwnd) == "Progman") {
    MakeWorkers();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterShellClasses() {
  for (const char* name : {"Progman", "WorkerW", "SHELLDLL_DefView"}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ShellProc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  }
}

// The answer of the display: no mapped desktop-type window of a program outside this layer.
bool CompositionOnDisplay() {
  Display* dpy = XDisplay();
  if (!dpy || OnWayland()) return true;  // the wallpaper is a background layer surface there
  const unsigned long desktopType = XAtom("_NET_WM_WINDOW_TYPE_DESKTOP");
  auto isOtherDesktop = [&](::Window x) {
    std::vector<unsigned long> types = LongProperty(x, "_NET_WM_WINDOW_TYPE");
    if (std::find(types.begin(), types.end(), desktopType) == types.end()) return false;
    if (!TextProperty(x, kClassAtom).empty()) return false;
    XWindowAttributes a;
    XErrorTrap trap;
    const bool ok = XGetWindowAttributes(dpy, x, &a) && !trap.Failed();
    return ok && a.map_state == IsViewable;
  };
  // Clients sit at the root or inside a window manager's frame.
  for (::Window top : XChildren(XRoot())) {
    if (isOtherDesktop(top)) return false;
    for (::Window inner : XChildren(top)) {
      if (isOtherDesktop(inner)) return false;
      for (::Window client : XChildren(inner))
        if (isOtherDesktop(client)) return false;
    }
  }
  return true;
}

bool CompositionNow() {
  if (const char* forced = std::getenv("QUILLMERE_COMPOSITION"); forced && *forced) return std::strcmp(forced, "off") != 0;
  return CompositionOnDisplay();
}

std::atomic<int> g_lastAnswer{-1};

void NotifyCompositionChange() {
  for (auto& w : AllWindows()) {
    bool target;
    {
      std::lock_guard g(Lock());
      target = (TopLevel(*w) || w->desktop) && !w->messageOnly && !w->shell && !w->destroying;
    }
    if (target) PostMessageA(w->hwnd, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  }
}

}  // namespace

void EnsureDesktopShell() {
  {
    std::lock_guard g(g_shellLock);
    if (g_progman && Find(g_progman)) return;
  }
  static std::once_flag classes;
  std::call_once(classes, RegisterShellClasses);
  HWND progman = MakeShellWindow("Progman", "Program Manager", WS_POPUP, nullptr);
  std::lock_guard g(g_shellLock);
  g_progman = progman;
  g_workers = false;
}

bool IsShellWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return false;
  std::lock_guard g(Lock());
  return w->shell;
}

void PublishDesktopHints(Display* dpy, const Wnd& w) {
  long type = static_cast<long>(XAtom("_NET_WM_WINDOW_TYPE_DESKTOP"));
  XChangeProperty(dpy, w.xid, XAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  long state[] = {static_cast<long>(XAtom("_NET_WM_STATE_BELOW")), static_cast<long>(XAtom("_NET_WM_STATE_SKIP_TASKBAR")),
                  static_cast<long>(XAtom("_NET_WM_STATE_SKIP_PAGER")), static_cast<long>(XAtom("_NET_WM_STATE_STICKY"))};
  XChangeProperty(dpy, w.xid, XAtom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 4);
  long allDesktops = 0xFFFFFFFF;
  XChangeProperty(dpy, w.xid, XAtom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&allDesktops), 1);
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = False;
  wm.initial_state = NormalState;
  XSetWMHints(dpy, w.xid, &wm);
  XSizeHints size{};
  size.flags = USPosition | USSize | PWinGravity;
  XWindowAttributes a;
  if (XGetWindowAttributes(dpy, w.xid, &a)) {
    size.x = a.x;
    size.y = a.y;
    size.width = a.width;
    size.height = a.height;
  }
  size.win_gravity = StaticGravity;
  XSetWMNormalHints(dpy, w.xid, &size);
  PassInputThrough(w.xid);
  // A background another program sets while this window covers the root is the user's new one.
  WatchRootBackground();
}

namespace {

std::mutex g_framesLock;
std::vector<::Window> g_frames;  // window-manager frames around desktop windows

int ShapeEventBase() {
  static const int base = [] {
    int event = -1, error = 0;
    return XShapeQueryExtension(XDisplay(), &event, &error) ? event : -1;
  }();
  return base;
}

}  // namespace

void PassInputThroughFrame(::Window frame) {
  {
    std::lock_guard g(g_framesLock);
    if (std::find(g_frames.begin(), g_frames.end(), frame) == g_frames.end()) g_frames.push_back(frame);
  }
  {
    XErrorTrap trap;
    XShapeSelectInput(XDisplay(), frame, ShapeNotifyMask);
  }
  PassInputThrough(frame);
}

bool HandleFrameShape(const XEvent& ev) {
  const int base = ShapeEventBase();
  if (base < 0 || ev.type != base + ShapeNotify) return false;
  const auto& shape = reinterpret_cast<const XShapeEvent&>(ev);
  {
    std::lock_guard g(g_framesLock);
    if (std::find(g_frames.begin(), g_frames.end(), shape.window) == g_frames.end()) return false;
  }
  // A window manager that gives its frame back its whole input area would catch the clicks again.
  if (shape.kind == ShapeInput && shape.width > 0 && shape.height > 0) PassInputThrough(shape.window);
  return true;
}

void PassInputThrough(::Window xid) {
  // Clicks reach the root, where the desktop's own handling sees them.
  XErrorTrap trap;
  XShapeCombineRectangles(XDisplay(), xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XFlush(XDisplay());
}

void LowerDesktopWindow(Display* dpy, const Wnd& w) {
  if (!WindowManagerRunning()) XLowerWindow(dpy, w.xid);
}

void WatchComposition() {
  static std::once_flag started;
  std::call_once(started, [] {
    g_lastAnswer = CompositionNow() ? 1 : 0;
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int now = CompositionNow() ? 1 : 0;
        if (g_lastAnswer.exchange(now) != now) NotifyCompositionChange();
      }
    }).detach();
  });
}

}  // namespace platform::win

using namespace platform::win;

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  WatchComposition();
  const bool on = CompositionNow();
  *enabled = on ? TRUE : FALSE;
  return S_OK;
}

HRESULT DwmEnableComposition(UINT) { return S_OK; }
