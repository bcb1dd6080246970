/*
 * Makes, destroys, shows, moves and queries windows for the Win32 calls, with an X window behind
 * the handle where there is one to draw on. A window of this process is a Wnd record found through
 * Find; other handles are taken as X window ids and answered from the X server. CreateWindowExA
 * builds the record, makes the X window, registers the record and then runs the creation messages;
 * Destroy sends the closing messages, drops the record and then the X window. Fields are read or
 * changed in short locked blocks, because window procedures run in between and may call back into
 * these functions.
 */
#include "Platform/CodePages.h"
#include "Platform/DisplaySystem.h"
#include "Platform/Errors.h"
#include "Platform/Gdi.h"
#include "Platform/Threads.h"
#include "Platform/Timers.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace platform::win {

namespace {

constexpr long kEventMask = ExposureMask | StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask;
// A hosted window selects neither input nor focus: the host's owner takes them, through it.
constexpr long kHostedEventMask = ExposureMask | StructureNotifyMask;

// Handles of windows made without a display, above every X window id; they grow with each
// window, so they give the order of creation.
std::atomic<ULONG_PTR> g_nextLocalHandle{0x60000000};
// Set while CreateUndrawnWindow makes a window.
thread_local bool t_undrawn = false;

// Right and bottom are exclusive: {10, 20, 110, 70} is 100 wide and 50 high.
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// X colour channels have 16 bits, and multiplying by 257 repeats the byte in both halves: 0x80
// becomes 0x8080 and 255 becomes 65535, full intensity. A colour the server cannot allocate falls
// back to pixel 0.
unsigned long PixelOf(Display* dpy, Colormap cmap, COLORREF c) {
  XColor color{};
  color.red = static_cast<unsigned short>(GetRValue(c) * 257);
  color.green = static_cast<unsigned short>(GetGValue(c) * 257);
  color.blue = static_cast<unsigned short>(GetBValue(c) * 257);
  color.flags = DoRed | DoGreen | DoBlue;
  return XAllocColor(dpy, cmap, &color) ? color.pixel : 0;
}

// The window-manager hints that carry the style: no frame without a caption, kept above for
// WS_EX_TOPMOST (and full screen for a topmost pop-up, the way a full-screen window is made).
void PublishManagerHints(Display* dpy, const Wnd& w) {
  // Xlib takes format-32 property data as an array of long, even where long has 64 bits, so the
  // fields are all long-sized. The 5 passed below counts fields, not bytes.
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } motif{2, 0, (w.style & WS_CAPTION) ? 1ul : 0ul, 0, 0};
  XChangeProperty(dpy, w.xid, XAtom("_MOTIF_WM_HINTS"), XAtom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&motif), 5);
  // The list may stay empty. It is written all the same, so that a window that lost its topmost
  // style does not keep the state of an earlier call.
  std::vector<long> state;
  if (w.exStyle & WS_EX_TOPMOST) {
    state.push_back(static_cast<long>(XAtom("_NET_WM_STATE_ABOVE")));
    if (w.style & WS_POPUP) state.push_back(static_cast<long>(XAtom("_NET_WM_STATE_FULLSCREEN")));
  }
  if (w.exStyle & WS_EX_TOOLWINDOW) state.push_back(static_cast<long>(XAtom("_NET_WM_STATE_SKIP_TASKBAR")));
  XChangeProperty(dpy, w.xid, XAtom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));
}

// Asks a running window manager to add or remove _NET_WM_STATE_ABOVE on a shown window.
void ChangeAbove(Display* dpy, ::Window xid, bool above) {
  // Once a window is mapped, its manager looks after _NET_WM_STATE, so the change is requested
  // with a message to the root window instead of by writing the property. The two substructure
  // masks are what make the event reach the manager.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XAtom("_NET_WM_STATE");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = above ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(XAtom("_NET_WM_STATE_ABOVE"));
  ev.xclient.data.l[3] = 1;
  XSendEvent(dpy, XRoot(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// Where a window with rectangle r goes in its X parent: a top-level or desktop window on the
// root, a child in its parent.
POINT XPosition(const Wnd& w, const RECT& r) {
  if (w.hosted) return {r.left, r.top};  // the host's corner is the screen origin
  if (TopLevel(w)) return ToRoot(r.left, r.top);
  if (!w.desktop) return {r.left, r.top};
  // A desktop window's rectangle is relative to its shell parent, but its X parent is the root, so
  // the parent's origin is added first. With the parent at (100, 50) and the window at (10, 20),
  // the screen position is (110, 70), which ToRoot then converts.
  const POINT p = ClientOrigin(w.parent);
  return ToRoot(p.x + r.left, p.y + r.top);
}

// The running program's file name, the instance part of WM_CLASS.
std::string ProgramName() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  // readlink writes no terminating zero and cuts a long path without an error, so a completely
  // filled buffer counts as a failure too.
  if (n <= 0 || n == static_cast<ssize_t>(sizeof exe)) return "fellbrook";
  const std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

::Window MakeXWindow(Display* dpy, Wnd& w, ::Window parentX, const RECT& r) {
  // Returns the new X window, also stored in w.xid, or 0 on failure. The window is left unmapped:
  // its properties are written here so that a window manager finds them in place when Show maps
  // it.
  XSetWindowAttributes attr{};
  unsigned long mask = CWEventMask;
  attr.event_mask = w.hosted ? kHostedEventMask : kEventMask;
  Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
  // The window takes its visual from its X parent, so the background pixel has to come from that
  // parent's colormap. The parent may belong to another program and vanish meanwhile, hence the
  // trap.
  if (w.parent) {
    XWindowAttributes pa;
    XErrorTrap trap;
    if (!XGetWindowAttributes(dpy, parentX, &pa) || trap.Failed()) return 0;
    cmap = pa.colormap;
  }
  COLORREF brush;
  if (GetBrushColor(w.cls->info.hbrBackground, &brush)) {
    attr.background_pixel = PixelOf(dpy, cmap, brush);
    mask |= CWBackPixel;
  }
  POINT at = XPosition(w, r);
  // X refuses a window of zero width or height, so an empty one is made 1 by 1 here, while the
  // record's rect keeps the real size.
  XErrorTrap trap;
  ::Window xid = XCreateWindow(dpy, parentX, at.x, at.y, static_cast<unsigned>(std::max(1, Width(r))),
                               static_cast<unsigned>(std::max(1, Height(r))), 0, CopyFromParent, InputOutput,
                               CopyFromParent, mask, &attr);
  // XCreateWindow hands out an id before the server has answered, so the id alone does not prove
  // that the window exists.
  if (trap.Failed()) return 0;
  w.xid = xid;
  const std::string& cls = w.cls->name;
  XChangeProperty(dpy, xid, XAtom(kClassAtom), XAtom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(cls.data()), static_cast<int>(cls.size()));
  // One X class for all of the product's windows, so that launchers' StartupWMClass finds them.
  static std::string program = ProgramName();
  // XClassHint takes pointers to non-const characters, so both names are kept in writable storage.
  static char productClass[] = "Fellbrook";
  XClassHint hint{program.data(), productClass};
  XSetClassHint(dpy, xid, &hint);
  long pid = getpid();
  XChangeProperty(dpy, xid, XAtom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // These hints are addressed to a window manager, which looks after windows on the root. Children
  // and hosted windows lie inside another window and go without them.
  if (TopLevel(w) && !w.hosted) {
    Atom protocols[] = {XAtom("WM_DELETE_WINDOW"), XAtom("_NET_WM_PING")};
    XSetWMProtocols(dpy, xid, protocols, 2);
    XSizeHints size{};
    // The position counts as chosen by the user, so the manager should not place the window
    // itself. With static gravity the client area stays at that position when a frame is put
    // around it, which matches rect holding the client area's corner.
    size.flags = USPosition | USSize | PWinGravity;
    size.x = at.x;
    size.y = at.y;
    size.width = std::max(1, Width(r));
    size.height = std::max(1, Height(r));
    size.win_gravity = StaticGravity;
    XSetWMNormalHints(dpy, xid, &size);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(dpy, xid, &wm);
    PublishManagerHints(dpy, w);
    if (::Window owner = XWindowOf(w.owner)) XSetTransientForHint(dpy, xid, owner);
    if (HICON icon = w.cls->info.hIcon) PublishIcon(xid, icon);
  } else if (w.desktop) {
    PublishDesktopHints(dpy, w);
  }
  PublishStyle(w);
  PublishTitle(w);
  return xid;
}

// The window's own windows below it (children of this process), depth first.
void Descendants(HWND hwnd, std::vector<HWND>& out) {
  // A window is listed before its own children, and Destroy relies on that order. If A holds B and
  // D, and B holds C, the list for A can be B, C, D; walked backwards, C comes before B.
  for (auto& w : AllWindows())
    if (w->parent == hwnd && (w->style & WS_CHILD)) {
      out.push_back(w->hwnd);
      Descendants(w->hwnd, out);
    }
}

// Must run on the thread that owns q: the timers are shared and need the queue's mutex, but focus,
// active and pointer are that thread's own state and are changed without it. After RemoveWindow,
// Find no longer returns the window.
void ForgetWindow(Queue& q, HWND hwnd) {
  {
    std::lock_guard g(q.lock);
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  }
  if (q.focus == hwnd) q.focus = nullptr;
  if (q.active == hwnd) q.active = nullptr;
  if (q.pointer == hwnd) q.pointer = nullptr;
  RemoveWindow(hwnd);
}

}  // namespace

// Runs the destruction of a window of the calling thread; the X window goes too unless the
// server already destroyed it.
void Destroy(const std::shared_ptr<Wnd>& w, bool destroyX) {
  {
    // The flag makes destruction run once: a WM_DESTROY handler that destroys its own window again
    // returns here. The lock is released before the first message, since handlers take it too.
    std::lock_guard g(Lock());
    if (w->destroyed || w->destroying) return;
    w->destroying = true;
  }
  Queue& q = Current();
  // The children are listed before any message goes out. A handler may destroy some of them
  // itself, so each is looked up again before it is sent anything.
  std::vector<HWND> below;
  Descendants(w->hwnd, below);
  Call(w->hwnd, WM_DESTROY, 0, 0);
  for (HWND child : below)
    if (Find(child)) Call(child, WM_DESTROY, 0, 0);
  // Backwards, so that children get WM_NCDESTROY and leave the table before their parents. An
  // ordinary child's X window is not destroyed here, because the server removes it together with
  // its X parent.
  for (auto it = below.rbegin(); it != below.rend(); ++it)
    if (auto child = Find(*it)) {
      // A desktop window is a root window of its own: no X parent takes it along.
      if (destroyX && child->desktop && child->xid) XDestroyWindow(XDisplay(), child->xid);
      Call(*it, WM_NCDESTROY, 0, 0);
      ForgetWindow(q, *it);
    }
  Call(w->hwnd, WM_NCDESTROY, 0, 0);
  if (OnWayland()) HideFromLayer(w->hwnd);
  // The X window outlives WM_NCDESTROY, so the handlers can still use it. It goes once the record
  // has left the table.
  const ::Window xid = w->xid;
  ForgetWindow(q, w->hwnd);
  if (destroyX && xid) {
    XDestroyWindow(XDisplay(), xid);
    Flush();
  }
}

// Only windows that covered the old host area are resized. When the host grows from 800 by 600 to
// 1024 by 768, a window at {0, 0, 800, 600} becomes 1024 by 768, and one at {0, 0, 400, 300} stays
// as it is. The record's rect is not changed here.
void FollowHost(SIZE old, SIZE now) {
  Display* dpy = XDisplay();
  for (auto& w : AllWindows()) {
    RECT r;
    {
      std::lock_guard g(Lock());
      if (!w->hosted || !w->xid) continue;
      r = w->rect;
    }
    // Its ConfigureNotify brings the new size to the window's procedure.
    if (r.left <= 0 && r.top <= 0 && r.right >= old.cx && r.bottom >= old.cy)
      XMoveResizeWindow(dpy, w->xid, 0, 0, static_cast<unsigned>(std::max<LONG>(1, now.cx)),
                        static_cast<unsigned>(std::max<LONG>(1, now.cy)));
  }
  XFlush(dpy);
}

// Adds up the offsets from the window to its top-level window: a top-level window at (100, 100), a
// child at (10, 20) and a grandchild at (5, 5) give (115, 125). As soon as the chain reaches a
// window without a record, the X server is asked for that one's position.
POINT ClientOrigin(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    RECT r;
    HWND parent;
    bool top;
    {
      // The fields are copied and the lock released before the recursion, which takes the same
      // non-recursive mutex and would otherwise deadlock.
      std::lock_guard g(Lock());
      r = w->rect;
      parent = w->parent;
      top = TopLevel(*w);
    }
    if (top) return {r.left, r.top};
    POINT p = ClientOrigin(parent);
    return {p.x + r.left, p.y + r.top};
  }
  ::Window xid = XWindowOf(hwnd);
  Display* dpy = XDisplay();
  if (!xid) return {0, 0};
  int x = 0, y = 0;
  ::Window child;
  XErrorTrap trap;
  XTranslateCoordinates(dpy, xid, XRoot(), 0, 0, &x, &y, &child);
  return ToScreen(x, y);
}

// XScreenOrigin is the point of the root window where screen coordinates start. With an origin of
// (200, 100), root (250, 130) is screen (50, 30), and ToRoot turns that back into (250, 130).
POINT ToScreen(int x, int y) {
  POINT o = XScreenOrigin();
  return {x - o.x, y - o.y};
}

POINT ToRoot(int x, int y) {
  POINT o = XScreenOrigin();
  return {x + o.x, y + o.y};
}

void MapX(Wnd& w) {
  Display* dpy = XDisplay();
  if (!dpy || !w.xid) return;
  if (TopLevel(w)) XMapRaised(dpy, w.xid);
  else XMapWindow(dpy, w.xid);
  if (w.desktop) LowerDesktopWindow(dpy, w);
  XFlush(dpy);
}

namespace {

// The windows that have a surface on Wayland: the wallpaper's desktop windows and the topmost
// full-screen windows, each on its layer.
void ShowOnWayland(const Wnd& w) {
  // Copied under the lock and used after it, because ShowOnLayer waits for the compositor. A
  // window that matches neither case below gets no surface.
  RECT r;
  {
    std::lock_guard g(Lock());
    r = w.rect;
  }
  if (w.desktop) {
    const POINT p = ClientOrigin(w.parent);
    ShowOnLayer(w, {p.x + r.left, p.y + r.top, p.x + r.right, p.y + r.bottom});
  } else if (TopLevel(w) && (w.exStyle & WS_EX_TOPMOST) && !w.messageOnly) {
    ShowOnLayer(w, r);
  }
}

}  // namespace

// Returns whether the window was visible before the call, not whether the call worked. The
// decisions below use the style read at the start, so WM_SHOWWINDOW is sent only on a real change
// between hidden and visible.
BOOL Show(const std::shared_ptr<Wnd>& w, int cmd) {
  DWORD style;
  {
    std::lock_guard g(Lock());
    style = w->style;
  }
  const bool wasVisible = style & WS_VISIBLE;
  Display* dpy = XDisplay();
  switch (cmd) {
    case SW_HIDE:
      if (!wasVisible) break;
      // Sent before WS_VISIBLE is cleared, so the handler still finds the window marked visible.
      Call(w->hwnd, WM_SHOWWINDOW, FALSE, 0);
      {
        std::lock_guard g(Lock());
        w->style &= ~WS_VISIBLE;
      }
      PublishStyle(*w);
      if (OnWayland()) HideFromLayer(w->hwnd);
      if (dpy && w->xid) {
        // Withdrawing also tells the window manager to let go of the window, even one it has
        // iconified. Children and hosted windows have no manager and are simply unmapped.
        if ((TopLevel(*w) && !w->hosted) || w->desktop) XWithdrawWindow(dpy, w->xid, DefaultScreen(dpy));
        else XUnmapWindow(dpy, w->xid);
        XFlush(dpy);
      }
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      {
        std::lock_guard g(Lock());
        // Minimizing leaves WS_VISIBLE as it was: a minimized window still counts as shown, and a
        // later show command clears WS_MINIMIZE again.
        w->style |= WS_MINIMIZE;
      }
      if (dpy && w->xid && TopLevel(*w) && !w->hosted) {
        XIconifyWindow(dpy, w->xid, DefaultScreen(dpy));
        XFlush(dpy);
      }
      break;
    default: {
      // The remaining show commands all end here. Activation is left out for the two commands that
      // exclude it, for children, for WS_EX_NOACTIVATE and for hosted windows.
      const bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && TopLevel(*w) &&
                            !(w->exStyle & WS_EX_NOACTIVATE) && !w->hosted;
      {
        std::lock_guard g(Lock());
        w->style &= ~WS_MINIMIZE;
      }
      if (!wasVisible) {
        Call(w->hwnd, WM_SHOWWINDOW, TRUE, 0);
        {
          std::lock_guard g(Lock());
          w->style |= WS_VISIBLE;
          // The X focus cannot go to a window that is not viewable yet, so the wish is recorded
          // here to be met once the window is mapped.
          w->activateOnMap = activate;
          // A window with nothing pending gets its whole client area marked for erasing and
          // painting. The update rectangle is in client coordinates: a window at {100, 50, 300,
          // 150} gets {0, 0, 200, 100}.
          if (!w->invalid) {
            w->invalid = w->erase = true;
            w->update = {0, 0, Width(w->rect), Height(w->rect)};
          }
        }
        PublishStyle(*w);
        MapX(*w);
        if (OnWayland()) ShowOnWayland(*w);
        // Without an X window no map event will follow, so activateOnMap would have no effect and
        // the activation happens at once.
        if (!w->xid && activate) Activate(Current(), w->hwnd, false);
        // Marking the window invalid puts no message in the queue, so the thread is woken to
        // notice the pending paint.
        Current().wake.Raise();
      } else if (activate) {
        SetForegroundWindow(w->hwnd);
      }
    }
  }
  return wasVisible;
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

// Checks the arguments, fills the record, makes the X window, registers the record and then sends
// WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE before showing the window if asked to. Failures
// return null with the last error set. The new window belongs to the calling thread and its queue.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::shared_ptr<Class> cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const bool messageOnly = parent == HWND_MESSAGE;
  // HWND_MESSAGE is a marker and not a window, so it is replaced before the checks below. A
  // WS_CHILD window made under it therefore fails for lack of a parent.
  if (messageOnly) parent = nullptr;
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A default x discards the given y as well, and a default width discards the given height.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  auto w = std::make_shared<Wnd>();
  w->cls = cls;
  w->proc = cls->info.lpfnWndProc;
  // WS_VISIBLE is held back until Show runs at the end. Otherwise Show would take the window for
  // already visible and neither send WM_SHOWWINDOW nor map it.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  if (style & WS_CHILD) w->parent = parent;
  else w->owner = parent;
  w->thread = Current().thread;
  w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
  w->text = windowName ? windowName : "";
  w->instance = instance;
  // For a child window the menu argument carries the control's id, which GWLP_ID returns later.
  if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
  w->extra.assign(static_cast<size_t>(cls->info.cbWndExtra), 0);

  w->messageOnly = messageOnly;
  // On Wayland the X display (XWayland) serves GTK's dialogs only; windows show on layer surfaces.
  Display* dpy = messageOnly || t_undrawn || OnWayland() ? nullptr : XDisplay();
  ::Window parentX = 0;
  if ((style & WS_CHILD) && IsShellWindow(parent)) {
    w->desktop = true;
    WatchComposition();
  }
  if (dpy) {
    if (!(style & WS_CHILD)) {
      w->hosted = XHostWindow() != 0;
      parentX = w->hosted ? XHostWindow() : XRoot();
    } else if (w->desktop) {
      parentX = XRoot();
    } else if (auto p = Find(parent)) {
      parentX = p->xid;
    } else {
      parentX = XWindowOf(parent);
    }
  }
  // A child whose parent has no X window finds parentX 0 and gets a local handle too, so it takes
  // part in messages without being drawn.
  if (dpy && parentX) {
    if (!MakeXWindow(dpy, *w, parentX, w->rect)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The handle is the X window id itself, so another process can use the same value, and
    // functions here can pass an unknown handle to the X server.
    w->hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(w->xid));
    XFlush(dpy);
  } else {
    w->hwnd = reinterpret_cast<HWND>(g_nextLocalHandle.fetch_add(1));
  }
  // The record must be in the table before the first message, since Call and whatever the handlers
  // do find the window by its handle.
  AddWindow(w);
  const HWND hwnd = w->hwnd;

  CREATESTRUCTA cs{param,  instance,       menu,  parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, cls->name.c_str(), exStyle};
  // Zero from WM_NCCREATE or -1 from WM_CREATE cancels the creation, and WM_CREATE is not sent
  // after a refused WM_NCCREATE. The handlers get the style as requested, with WS_VISIBLE if it
  // was given, although the record does not hold that bit yet.
  if (!Call(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      Call(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // A handler may already have destroyed the window, in which case there is nothing left to
    // undo.
    if (Find(hwnd)) Destroy(w, true);
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  if (!Find(hwnd)) {  // destroyed by its own creation handlers
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(std::max(0, width), std::max(0, height)));
  Call(hwnd, WM_MOVE, 0, MAKELONG(x, y));
  if (style & WS_VISIBLE) Show(w, SW_SHOW);
  return hwnd;
}

namespace platform {

HWND CreateUndrawnWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The flag makes CreateWindowExA go without the display, so the window gets a local handle.
  // Being thread-local, it does not affect windows that other threads make meanwhile.
  t_undrawn = true;
  HWND hwnd = CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                              param);
  t_undrawn = false;
  return hwnd;
}

}  // namespace platform

// Returns whether the window was disabled before, so FALSE also comes back for a window that was
// enabled all along.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasDisabled;
  {
    std::lock_guard g(Lock());
    wasDisabled = w->style & WS_DISABLED;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // Nothing changes when the window is already in the wanted state: enabling an enabled one
  // compares false with false and returns without WM_ENABLE.
  if (wasDisabled == !enable) return wasDisabled;
  PublishStyle(*w);
  // A disabled window must not keep the keyboard, so the focus is dropped when it lies on the
  // window or on something inside it.
  if (!enable && GetFocus() && (GetFocus() == hwnd || IsChild(hwnd, GetFocus()))) SetFocus(nullptr);
  SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  DWORD style, ex;
  return StyleOf(hwnd, &style, &ex) && !(style & WS_DISABLED);
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Destroy calls the window procedures directly and clears the calling thread's queue, so it has
  // to run on the thread that made the window.
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Destroy(w, true);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (Find(hwnd)) return TRUE;
  ::Window xid = XWindowOf(hwnd);
  if (!xid) return FALSE;
  XWindowAttributes attr;
  XErrorTrap trap;
  return XGetWindowAttributes(XDisplay(), xid, &attr) && !trap.Failed();
}

BOOL IsWindowVisible(HWND hwnd) {
  // Each window's style speaks for itself alone, so the parents are checked too: a child with
  // WS_VISIBLE inside a hidden parent is not visible. The walk ends at a top-level window and does
  // not go on to its owner.
  for (HWND h = hwnd; h;) {
    DWORD style, ex;
    if (!StyleOf(h, &style, &ex) || !(style & WS_VISIBLE)) return FALSE;
    if (!Find(h)) return TRUE;  // another program's window answers for its ancestors
    h = (style & WS_CHILD) ? GetParent(h) : nullptr;
  }
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Show(w, cmdShow);
}

// Minimizes the window and does not destroy it; DestroyWindow does that.
BOOL CloseWindow(HWND hwnd) {
  if (!Find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(hwnd, SW_MINIMIZE);
  return TRUE;
}

// Works out the new rectangle, lets the window's procedure amend it, records it, then passes size
// and stacking to X, applies show or hide and reports the result with WM_WINDOWPOSCHANGED.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  RECT old;
  {
    std::lock_guard g(Lock());
    old = w->rect;
  }
  if (flags & SWP_NOMOVE) {
    wp.x = old.left;
    wp.y = old.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = Width(old);
    wp.cy = Height(old);
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // The WM_WINDOWPOSCHANGING handler may have changed the position, the size or the flags in wp,
  // so the steps from here on use its values and not the arguments.
  flags = wp.flags;
  RECT r = old;
  // The move keeps the old size, then the size is applied from the new corner. Old {10, 10, 110,
  // 60} moved to (50, 20) is {50, 20, 150, 70}; a size of 200 by 100 then makes it {50, 20, 250,
  // 120}.
  if (!(flags & SWP_NOMOVE)) r = {wp.x, wp.y, wp.x + Width(old), wp.y + Height(old)};
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(0, wp.cx);
    r.bottom = r.top + std::max(0, wp.cy);
  }
  const bool top = TopLevel(*w);
  {
    std::lock_guard g(Lock());
    w->rect = r;
  }
  Display* dpy = XDisplay();
  if (dpy && w->xid) {
    XErrorTrap trap;
    const POINT at = XPosition(*w, r);
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE))
      XMoveResizeWindow(dpy, w->xid, at.x, at.y, static_cast<unsigned>(std::max(1, Width(r))),
                        static_cast<unsigned>(std::max(1, Height(r))));
    if (!(flags & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_TOP) {
        XRaiseWindow(dpy, w->xid);
      } else if (wp.hwndInsertAfter == HWND_BOTTOM) {
        XLowerWindow(dpy, w->xid);
      } else if (wp.hwndInsertAfter == HWND_TOPMOST || wp.hwndInsertAfter == HWND_NOTOPMOST) {
        const bool above = wp.hwndInsertAfter == HWND_TOPMOST;
        {
          std::lock_guard g(Lock());
          if (above) w->exStyle |= WS_EX_TOPMOST;
          else w->exStyle &= ~WS_EX_TOPMOST;
        }
        PublishStyle(*w);
        // The property alone describes the wish for a window not yet shown, while the message
        // reaches a manager that already handles the window. Children and hosted windows have no
        // manager to tell.
        if (top && !w->hosted) {
          PublishManagerHints(dpy, *w);
          ChangeAbove(dpy, w->xid, above);
        }
        if (above) XRaiseWindow(dpy, w->xid);
      } else if (::Window sibling = XWindowOf(wp.hwndInsertAfter)) {
        XWindowChanges change{};
        // insertAfter names the window that comes just before this one from the top, so this one
        // is stacked directly below it.
        change.sibling = sibling;
        change.stack_mode = Below;
        XConfigureWindow(dpy, w->xid, CWSibling | CWStackMode, &change);
      }
      // Whatever order was asked for, a desktop window goes back to the bottom.
      if (w->desktop) LowerDesktopWindow(dpy, *w);
    }
    trap.Failed();  // a sibling of another parent cannot be stacked against: the order stays
  }
  if (flags & SWP_SHOWWINDOW) Show(w, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) Show(w, SW_HIDE);
  wp.x = r.left;
  wp.y = r.top;
  wp.cx = Width(r);
  wp.cy = Height(r);
  // The message reports what really changed: a move to the present position gets SWP_NOMOVE even
  // though the caller did not pass it.
  if (r.left == old.left && r.top == old.top) wp.flags |= SWP_NOMOVE;
  if (Width(r) == Width(old) && Height(r) == Height(old)) wp.flags |= SWP_NOSIZE;
  SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

// The null insertAfter equals HWND_TOP and would raise the window, but SWP_NOZORDER makes
// SetWindowPos ignore it.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (auto w = Find(hwnd)) {
    RECT r;
    {
      std::lock_guard g(Lock());
      r = w->rect;
    }
    // The record of a child is relative to its parent, so only the size is taken from it and the
    // screen position comes from ClientOrigin.
    const POINT o = ClientOrigin(hwnd);
    *rect = {o.x, o.y, o.x + Width(r), o.y + Height(r)};
    return TRUE;
  }
  ::Window xid = XWindowOf(hwnd);
  Display* dpy = XDisplay();
  if (xid) {
    XWindowAttributes attr;
    XErrorTrap trap;
    if (XGetWindowAttributes(dpy, xid, &attr) && !trap.Failed()) {
      const POINT o = ClientOrigin(hwnd);
      *rect = {o.x, o.y, o.x + attr.width, o.y + attr.height};
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// Windows have no non-client area of their own here, so the client area is as large as the window
// and starts at (0, 0).
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  *rect = {0, 0, Width(r), Height(r)};
  return TRUE;
}

// The window rectangle equals the client rectangle, so there is nothing to add and rect stays as
// given.
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return rect ? TRUE : FALSE; }

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) { return rect ? TRUE : FALSE; }

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!IsWindow(hwnd) || !point) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT o = ClientOrigin(hwnd);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!IsWindow(hwnd) || !point) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT o = ClientOrigin(hwnd);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

namespace {

// The field behind an index of a window of this process (size bytes at 0 and up), or null.
LONG_PTR* Field(Wnd& w, int index, size_t size) {
  // The pointer leads into the record, so it may be used only while Lock() is held, as GetLong and
  // SetLong do.
  switch (index) {
    case GWLP_USERDATA: return &w.userData;
    case GWLP_ID: return &w.id;
  }
  return nullptr;
}

// For a window without a record here, only the two style values can be read; other indexes give
// ERROR_ACCESS_DENIED. A result of 0 can be a real value.
LONG_PTR GetLong(HWND hwnd, int index, size_t size) {
  auto w = Find(hwnd);
  if (!w) {
    DWORD style, ex;
    if (!StyleOf(hwnd, &style, &ex)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (index == GWL_STYLE) return static_cast<LONG>(style);
    if (index == GWL_EXSTYLE) return static_cast<LONG>(ex);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::lock_guard g(Lock());
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
  }
  if (LONG_PTR* f = Field(*w, index, size)) return *f;
  // The whole value has to fit in the extra bytes: index 4 with 8 bytes needs at least 12.
  // Negative indexes are ruled out first, since the cast would turn them into huge ones.
  if (index >= 0 && static_cast<size_t>(index) + size <= w->extra.size()) {
    LONG_PTR v = 0;
    std::memcpy(&v, w->extra.data() + index, size);
    // Four bytes fill just the low half of v, so they are sign-extended: 0xFFFFFFFF comes back as
    // -1.
    return size == 4 ? static_cast<LONG>(v) : v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value, size_t size) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  bool styleChanged = false;
  {
    std::lock_guard g(Lock());
    switch (index) {
      case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        w->style = static_cast<DWORD>(value);
        styleChanged = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        styleChanged = true;
        break;
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        break;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        // Sets the owner of a top-level window. A child's parent is not changed this way.
        if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(value);
        break;
      default:
        if (LONG_PTR* f = Field(*w, index, size)) {
          old = *f;
          *f = value;
        } else if (index >= 0 && static_cast<size_t>(index) + size <= w->extra.size()) {
          std::memcpy(&old, w->extra.data() + index, size);
          std::memcpy(w->extra.data() + index, &value, size);
          if (size == 4) old = static_cast<LONG>(old);
        } else {
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
        }
    }
  }
  // Published after the lock is released, because this talks to the X server.
  if (styleChanged) {
    PublishStyle(*w);
    Flush();
  }
  // The old value may well be 0, so the last error is cleared to let a caller tell that from a
  // failure, which returns 0 with an error set.
  SetLastError(ERROR_SUCCESS);
  return old;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return GetLong(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) { return SetLong(hwnd, index, value, sizeof(LONG_PTR)); }
// The four-byte pair suits styles, ids and small extra fields. A pointer, such as a window
// procedure, needs the Ptr pair to keep all its bits.
LONG GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(GetLong(hwnd, index, sizeof(LONG))); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) { return static_cast<LONG>(SetLong(hwnd, index, value, sizeof(LONG))); }

// For a top-level window of this process this returns the owner, so code that climbs to the
// containing window, like TopLevelOf, has to test WS_CHILD before calling it.
HWND GetParent(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    std::lock_guard g(Lock());
    return (w->style & WS_CHILD) ? w->parent : w->owner;
  }
  ::Window xid = XWindowOf(hwnd);
  if (!xid) return nullptr;
  ::Window parent = 0;
  XChildren(xid, &parent);
  if (!parent || parent == XRoot()) return nullptr;
  if (!TextProperty(xid, kClassAtom).empty()) {  // a layer window of another process
    DWORD style, ex;
    return StyleOf(hwnd, &style, &ex) && (style & WS_CHILD) ? reinterpret_cast<HWND>(parent) : nullptr;
  }
  // The X parent of a managed window is usually the manager's frame, which is not a parent in the
  // sense of this call.
  if (!LongProperty(xid, "WM_STATE").empty()) return nullptr;  // a managed top-level client
  return reinterpret_cast<HWND>(parent);
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!Find(hwnd)) {
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

// A window of this process is asked by message, so its procedure can supply the text. For others
// the title is read without messages.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
  if (!text || maxCount <= 0) return 0;
  if (Find(hwnd)) return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, maxCount, reinterpret_cast<LPARAM>(text)));
  text[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::string title = TitleOf(hwnd);
  // One byte is kept for the terminating zero: "Settings" with maxCount 5 gives "Sett" and returns
  // 4.
  const size_t n = std::min(title.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(text, title.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND hwnd) {
  if (Find(hwnd)) return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
  return IsWindow(hwnd) ? static_cast<int>(TitleOf(hwnd).size()) : 0;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & LWA_COLORKEY) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Needs an X window to act on; a window without one accepts the call and nothing is drawn
  // differently. An alpha of 128 becomes 0x80808080, about half opaque.
  if ((flags & LWA_ALPHA) && w->xid) {
    unsigned long opacity = alpha * 0x01010101ul;  // 255 gives 0xFFFFFFFF, fully opaque
    XChangeProperty(XDisplay(), w->xid, XAtom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&opacity), 1);
    Flush();
  }
  return TRUE;
}

namespace {

// The top-level window that holds hwnd.
HWND TopLevelOf(HWND hwnd) {
  // The limit of 64 steps ends the climb even if the parent links form a loop. A window that
  // disappears on the way gives null.
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    DWORD style, ex;
    if (!StyleOf(hwnd, &style, &ex)) return nullptr;
    HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (!parent) return hwnd;
    hwnd = parent;
  }
  return hwnd;
}

std::atomic<HWND> g_foreground{nullptr};  // without a display: the window last activated

}  // namespace

namespace platform::win {
void NoteForeground(HWND hwnd) { g_foreground = hwnd; }
}  // namespace platform::win

// Asks in turn for the window last activated when there is no display, the active window the
// manager publishes on the root, and the X input focus where no such window is published.
HWND GetForegroundWindow() {
  Display* dpy = XDisplay();
  // The remembered window may have been destroyed since, so it counts only while Find still knows
  // it.
  if (!dpy) return Find(g_foreground) ? g_foreground.load() : nullptr;
  std::vector<unsigned long> active = LongProperty(XRoot(), "_NET_ACTIVE_WINDOW");
  if (!active.empty() && active[0]) return TopLevelOf(reinterpret_cast<HWND>(active[0]));
  ::Window focus = 0;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == XRoot()) return nullptr;
  HWND h = reinterpret_cast<HWND>(focus);
  if (Find(h)) return TopLevelOf(h);
  // Another program's window: its client window, else the root's child that holds it.
  for (::Window x = focus; x;) {
    if (!LongProperty(x, "WM_STATE").empty()) return reinterpret_cast<HWND>(x);
    ::Window parent = 0;
    XChildren(x, &parent);
    if (!parent || parent == XRoot()) return reinterpret_cast<HWND>(x);
    x = parent;
  }
  return nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  HWND top = TopLevelOf(hwnd);
  if (!top || !IsWindow(top)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (auto w = Find(top)) {
    if (w->hosted) return TRUE;  // the host's owner keeps the focus
    if (!w->xid) {
      // Activate works on the calling thread's own queue, so it is called only for a window that
      // belongs to this thread.
      if (w->thread == GetCurrentThreadId()) Activate(Current(), top, false);
      return TRUE;
    }
    XWindowAttributes attr;
    XErrorTrap trap;
    // X refuses the focus to a window that is not viewable, so the request is kept in the record
    // until the window is mapped.
    if (XGetWindowAttributes(XDisplay(), w->xid, &attr) && attr.map_state != IsViewable) {
      std::lock_guard g(Lock());
      w->activateOnMap = true;
      return TRUE;
    }
  }
  RequestFocus(XWindowOf(top));
  Flush();
  return TRUE;
}

// The queue may still hold a handle whose window is gone, so it is checked before it is returned.
// GetFocus does the same.
HWND GetActiveWindow() {
  Queue& q = Current();
  return Find(q.active) ? q.active : nullptr;
}

HWND GetFocus() {
  Queue& q = Current();
  return Find(q.focus) ? q.focus : nullptr;
}

// Moves the focus within the calling thread: the old window gets WM_KILLFOCUS naming the new one,
// then the new one gets WM_SETFOCUS naming the old one. Returns the window that had the focus,
// which is null both when there was none and on failure.
HWND SetFocus(HWND hwnd) {
  Queue& q = Current();
  HWND old = Find(q.focus) ? q.focus : nullptr;
  if (!hwnd) {
    if (old) {
      // Cleared before the message, so a handler that calls GetFocus already finds none.
      q.focus = nullptr;
      Call(old, WM_KILLFOCUS, 0, 0);
    }
    return old;
  }
  auto w = Find(hwnd);
  if (!w || w->thread != q.thread) {
    SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (old == hwnd) return old;
  if (old) Call(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  q.focus = hwnd;
  Call(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  HWND top = TopLevelOf(hwnd);
  // Focus inside a top-level window that is not the active one also asks for that window to come
  // to the foreground.
  if (top && top != q.active) SetForegroundWindow(top);
  return old;
}
