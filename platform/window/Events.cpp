/*
 * Turns X events into window messages. RouteEvent answers or consumes what concerns the whole
 * display and passes the rest to the thread that owns the window, where TranslateEvent updates the
 * queue's keys, pointer window and activation and then posts or calls the messages. Input is
 * posted to the queue, while hit tests, activation and position changes call the window procedure
 * directly. Lock() is held only for short reads and writes of window fields, not during those
 * calls.
 */
#include "Platform/Keyboard.h"
#include "Platform/Painting.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <algorithm>

namespace platform::win {

void ReceiveRegistered(const XClientMessageEvent& ev);

namespace {

// Guards g_pointer, the last known pointer position in screen coordinates.
std::mutex g_pointerLock;
POINT g_pointer{0, 0};

// The top-level window of this process that holds hwnd (itself when it is one).
HWND OwnTopLevel(HWND hwnd) {
  // The limit ends the walk even if the parent links form a ring. The lock is taken anew at each
  // step, so a parent that has gone in between gives null through Find.
  for (int depth = 0; depth < 64; ++depth) {
    auto w = Find(hwnd);
    if (!w) return nullptr;
    std::lock_guard g(Lock());
    if (TopLevel(*w)) return hwnd;
    hwnd = w->parent;
  }
  return nullptr;
}

// Collects handles first, so that the caller can send messages without holding the lock.
std::vector<HWND> ThreadTopLevels(const Queue& q) {
  std::vector<HWND> out;
  for (auto& w : AllWindows()) {
    std::lock_guard g(Lock());
    if (w->thread == q.thread && TopLevel(*w)) out.push_back(w->hwnd);
  }
  return out;
}

// The mouse messages' key flags, as the X events so far left the keys.
WPARAM MouseKeys(const Queue& q) {
  const BYTE* keys = q.rawKeys;
  WPARAM k = 0;
  if (keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (keys[VK_XBUTTON1] & 0x80) k |= MK_XBUTTON1;
  if (keys[VK_XBUTTON2] & 0x80) k |= MK_XBUTTON2;
  if (keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

void Key(Queue& q, HWND hwnd, XKeyEvent& ev, bool down) {
  const int vk = VirtualKeyOf(ev);
  if (!vk) return;
  // Must be read before SetKeyDown overwrites it: it tells a repeated press from a first one.
  const bool wasDown = q.rawKeys[vk] & 0x80;
  SetKeyDown(q.rawKeys, vk, down);
  // The key state is recorded under the left or right code, while the message carries the common
  // one.
  int wparam = vk;
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: wparam = VK_SHIFT; break;
    case VK_LCONTROL: case VK_RCONTROL: wparam = VK_CONTROL; break;
    case VK_LMENU: case VK_RMENU: wparam = VK_MENU; break;
  }
  const bool alt = q.rawKeys[VK_MENU] & 0x80;
  // Alt counts only without Control, so Ctrl+Alt combinations stay ordinary keys. The new state is
  // already recorded at this point, so the release of Alt needs its own test.
  const bool sys = (alt && !(q.rawKeys[VK_CONTROL] & 0x80)) || vk == VK_F10 || (wparam == VK_MENU && !down);
  LPARAM lp = 1 | ScanBits(ev.keycode);
  if (alt) lp |= 1 << 29;
  // Bit 30 says the key was down before and bit 31 that it is being released: a first press has
  // neither, a repeat has bit 30, and a release has both.
  if (down ? wasDown : true) lp |= 1 << 30;
  if (!down) lp |= static_cast<LPARAM>(1u << 31);
  const UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // The focus window gets the key only if it shares a top-level window with the one X reported.
  HWND target = (q.focus && Find(q.focus) && OwnTopLevel(q.focus) == OwnTopLevel(hwnd)) ? q.focus : hwnd;
  const POINT pt = ToScreen(ev.x_root, ev.y_root);
  Post(q, MSG{target, msg, static_cast<WPARAM>(wparam), lp, 0, pt}, QS_KEY);
}

// Hit-tests a pointer position and lets the window choose the cursor; false when the window is
// transparent for the pointer there.
bool PointerOver(Queue& q, HWND hwnd, POINT screen, UINT mouseMsg) {
  const LRESULT hit = Call(hwnd, WM_NCHITTEST, 0, MAKELONG(screen.x, screen.y));
  // q.pointer stays as it was, and the callers drop their mouse message.
  if (hit == HTTRANSPARENT) return false;
  // Set before WM_SETCURSOR, because a handler that calls SetCursor refreshes the window named
  // here.
  q.pointer = hwnd;
  Call(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELONG(static_cast<WORD>(hit), mouseMsg));
  // SetCursor skips the refresh when the handle is unchanged, yet this window may not have that
  // cursor defined yet.
  RefreshCursor(q);
  return true;
}

void Button(Queue& q, HWND hwnd, XButtonEvent& ev, bool down) {
  const POINT screen = ToScreen(ev.x_root, ev.y_root);
  SetLastPointer(screen);
  UINT msg = 0;
  int vk = 0;
  WPARAM extra = 0;
  switch (ev.button) {
    case 1: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; vk = VK_LBUTTON; break;
    case 2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; vk = VK_MBUTTON; break;
    case 3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; vk = VK_RBUTTON; break;
    case 8: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; vk = VK_XBUTTON1; extra = XBUTTON1; break;
    case 9: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; vk = VK_XBUTTON2; extra = XBUTTON2; break;
    case 4: case 5: case 6: case 7: {
      // X reports a wheel notch as a press and a release; only the press counts.
      if (!down) return;
      // Buttons 4 and 5 are the vertical wheel, 6 and 7 the horizontal one. Button 5 gives -120,
      // which goes into the high word of wParam above the key flags.
      const int delta = (ev.button == 4 || ev.button == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
      const UINT wheel = ev.button <= 5 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
      HWND target = (q.focus && Find(q.focus)) ? q.focus : hwnd;
      Post(q, MSG{target, wheel, static_cast<WPARAM>(MAKELONG(MouseKeys(q), delta)), MAKELONG(screen.x, screen.y), 0, screen}, QS_MOUSEBUTTON);
      return;
    }
    default: return;
  }
  if (!PointerOver(q, hwnd, screen, msg)) return;
  if (down) {
    HWND top = OwnTopLevel(hwnd);
    if (top && top != q.active) {
      // Asked only when the press falls outside the active top-level window. The two answers that
      // eat the press return before the button is recorded as down.
      const LRESULT r = Call(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELONG(HTCLIENT, msg));
      if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) SetForegroundWindow(top);
      if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
    }
  }
  // Recorded before MouseKeys reads it, so a left press carries MK_LBUTTON and its release does
  // not.
  SetKeyDown(q.rawKeys, vk, down);
  const WPARAM keys = MouseKeys(q) | (extra << 16);
  Post(q, MSG{hwnd, msg, keys, MAKELONG(ev.x, ev.y), 0, screen}, QS_MOUSEBUTTON);
}

void Configure(Queue& q, const std::shared_ptr<Wnd>& w, XConfigureEvent& ev) {
  RECT old;
  bool top;
  {
    std::lock_guard g(Lock());
    old = w->rect;
    top = TopLevel(*w);
  }
  POINT at{ev.x, ev.y};
  // A window manager's frame makes the event's position relative to the frame, so a top-level
  // window's origin is translated to the root. A child keeps its position relative to its parent.
  if (top) {
    int x = 0, y = 0;
    ::Window child;
    XErrorTrap trap;
    XTranslateCoordinates(XDisplay(), w->xid, XRoot(), 0, 0, &x, &y, &child);
    at = ToScreen(x, y);
  }
  const RECT r{at.x, at.y, at.x + ev.width, at.y + ev.height};
  if (r.left == old.left && r.top == old.top && r.right == old.right && r.bottom == old.bottom) return;
  {
    std::lock_guard g(Lock());
    // Stored before the message goes out, because DefWindowProcA takes the values for WM_SIZE and
    // WM_MOVE from here.
    w->rect = r;
  }
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // A move from (10, 10) to (30, 10) at the same size sets only SWP_NOSIZE, so the default
  // handling sends WM_MOVE alone.
  if (r.left == old.left && r.top == old.top) flags |= SWP_NOMOVE;
  if (r.right - r.left == old.right - old.left && r.bottom - r.top == old.bottom - old.top) flags |= SWP_NOSIZE;
  WINDOWPOS wp{w->hwnd, nullptr, r.left, r.top, ev.width, ev.height, flags};
  Call(w->hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
}

// The window of this process that holds the X focus, or null.
HWND OwnFocusWindow() {
  ::Window focus = 0;
  int revert;
  XGetInputFocus(XDisplay(), &focus, &revert);
  // The focus may sit on an X window that has no record here, so its parents are tried in turn.
  // None and PointerRoot are not windows and end the search.
  for (int depth = 0; focus && focus != PointerRoot && depth < 64; ++depth) {
    if (auto w = FindX(focus)) return w->hwnd;
    ::Window parent = 0;
    XChildren(focus, &parent);
    focus = parent;
  }
  return nullptr;
}

}  // namespace

POINT LastPointer() {
  std::lock_guard g(g_pointerLock);
  return g_pointer;
}

void SetLastPointer(POINT p) {
  std::lock_guard g(g_pointerLock);
  g_pointer = p;
}

// Makes top the queue's active window; null means none. Going from A to B, A is deactivated first,
// then a focus outside B is dropped, then B is activated. WM_ACTIVATEAPP is sent only when no
// window was active before or when the application loses the focus, so a switch between two own
// windows sends none.
void Activate(Queue& q, HWND top, bool appLosesFocus) {
  HWND old = Find(q.active) ? q.active : nullptr;
  if (top == old) return;
  if (old) {
    Call(old, WM_NCACTIVATE, FALSE, 0);
    Call(old, WM_ACTIVATE, MAKELONG(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
  }
  if (!top && appLosesFocus)
    for (HWND h : ThreadTopLevels(q)) Call(h, WM_ACTIVATEAPP, FALSE, 0);
  if (HWND focus = Find(q.focus) ? q.focus : nullptr; focus && (!top || OwnTopLevel(focus) != top)) {
    q.focus = nullptr;
    Call(focus, WM_KILLFOCUS, 0, 0);
  }
  // Set before the messages below, whose default handling may move the focus into top.
  q.active = top;
  if (!top) return;
  NoteForeground(top);
  // Other programs may have toggled the lock keys while this queue had no active window.
  SyncLockKeys(q);
  if (!old)
    for (HWND h : ThreadTopLevels(q)) Call(h, WM_ACTIVATEAPP, TRUE, 0);
  Call(top, WM_NCACTIVATE, TRUE, 0);
  Call(top, WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
}

void RouteEvent(XEvent& ev) {
  if (ev.type == ClientMessage) {
    const XClientMessageEvent& cm = ev.xclient;
    if (cm.message_type == XAtom(kMessageAtom)) {
      if (FindX(cm.window)) ReceiveRegistered(cm);
      return;
    }
    if (cm.message_type == XAtom("WM_PROTOCOLS") && static_cast<Atom>(cm.data.l[0]) == XAtom("_NET_WM_PING")) {
      if (!FindX(cm.window)) return;
      // The ping is answered by sending the same event to the root with its window field changed.
      // This happens here and not through the owner's queue.
      XEvent reply = ev;
      reply.xclient.window = XRoot();
      XSendEvent(XDisplay(), XRoot(), False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
      XFlush(XDisplay());
      return;
    }
  }
  // Frames belong to the window manager and have no record for FindX, so their shape events must
  // be caught before the lookup.
  if (HandleFrameShape(ev)) return;
  if (auto w = FindX(ev.xany.window)) {
    if (ev.type == ReparentNotify && w->desktop && ev.xreparent.parent != XRoot()) PassInputThroughFrame(ev.xreparent.parent);
    PostEvent(w->thread, ev);
  }
}

namespace {

// Whether a window and its ancestors are enabled: the children of a disabled window (a modal
// dialog's owner) take no presses either. Releases still pass, so no key or button stays down.
bool TakesInput(HWND hwnd) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    auto w = Find(hwnd);
    if (!w) return true;
    std::lock_guard g(Lock());
    if (w->style & WS_DISABLED) return false;
    // The walk stops at the top-level window; its owner is not looked at.
    hwnd = TopLevel(*w) ? nullptr : w->parent;
  }
  return true;
}

}  // namespace

void TranslateEvent(Queue& q, XEvent& ev) {
  auto w = FindX(ev.xany.window);
  if (!w || w->destroying) return;
  const HWND hwnd = w->hwnd;
  switch (ev.type) {
    case Expose: {
      // X gives a size where the rectangle needs edges: 10, 20 with 30 by 40 becomes 10, 20, 40,
      // 60.
      const RECT r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
      InvalidateRect(hwnd, &r, TRUE);
      break;
    }
    case ConfigureNotify:
      Configure(q, w, ev.xconfigure);
      break;
    case MapNotify: {
      bool activate;
      {
        std::lock_guard g(Lock());
        // Read and cleared under one lock, so a request holds for one mapping. It waits for
        // MapNotify because X refuses the focus to a window that is not viewable.
        activate = w->activateOnMap;
        w->activateOnMap = false;
      }
      if (activate) {
        RequestFocus(w->xid);
        Flush();
      }
      break;
    }
    case DestroyNotify:
      // The event can also reach a window because one of its children was destroyed; that must not
      // end the parent.
      if (ev.xdestroywindow.window != w->xid) break;
      // The host went, and its child with it: the window is asked to close, as the user would,
      // so that its program ends its own way; its record lives on until it is destroyed here.
      if (w->hosted) Post(q, MSG{hwnd, WM_CLOSE, 0, 0, 0, {}});
      else Destroy(w, false);  // its parent went with another program
      break;
    case FocusIn:
      // Grabs move the focus only for a while, and the two details concern the pointer or a child
      // window, so none of them changes the activation.
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab || ev.xfocus.detail == NotifyPointer ||
          ev.xfocus.detail == NotifyInferior)
        break;
      if (HWND top = OwnTopLevel(hwnd)) Activate(q, top, false);
      break;
    case FocusOut: {
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab || ev.xfocus.detail == NotifyPointer ||
          ev.xfocus.detail == NotifyInferior)
        break;
      // Asks X where the focus is now, to tell a move within this thread from a real loss.
      HWND now = OwnFocusWindow();
      auto holder = now ? Find(now) : nullptr;
      if (holder && holder->thread == q.thread) break;  // the FocusIn that follows moves it
      if (OwnTopLevel(hwnd) == q.active) Activate(q, nullptr, true);
      break;
    }
    case KeyPress:
    case KeyRelease:
      if (!TakesInput(hwnd) && ev.type == KeyPress) break;
      Key(q, hwnd, ev.xkey, ev.type == KeyPress);
      break;
    case ButtonPress:
    case ButtonRelease:
      if (!TakesInput(hwnd) && ev.type == ButtonPress) break;
      Button(q, hwnd, ev.xbutton, ev.type == ButtonPress);
      break;
    case MotionNotify: {
      const POINT screen = ToScreen(ev.xmotion.x_root, ev.xmotion.y_root);
      SetLastPointer(screen);
      if (!PointerOver(q, hwnd, screen, WM_MOUSEMOVE)) break;
      Post(q, MSG{hwnd, WM_MOUSEMOVE, MouseKeys(q), MAKELONG(ev.xmotion.x, ev.xmotion.y), 0, screen}, QS_MOUSEMOVE);
      break;
    }
    case EnterNotify:
      // Crossings caused by the start or end of a grab are ignored.
      if (ev.xcrossing.mode == NotifyNormal) {
        SetLastPointer(ToScreen(ev.xcrossing.x_root, ev.xcrossing.y_root));
        PointerOver(q, hwnd, LastPointer(), WM_MOUSEMOVE);
      }
      break;
    case LeaveNotify:
      // A move into a child keeps the entry, and so does a late leave after another window has
      // taken it.
      if (q.pointer == hwnd && ev.xcrossing.detail != NotifyInferior) q.pointer = nullptr;
      break;
    case ClientMessage:
      // The window manager's close request takes the same path as Alt+F4, so the window procedure
      // can refuse it.
      if (ev.xclient.message_type == XAtom("WM_PROTOCOLS") &&
          static_cast<Atom>(ev.xclient.data.l[0]) == XAtom("WM_DELETE_WINDOW"))
        Post(q, MSG{hwnd, WM_SYSCOMMAND, SC_CLOSE, 0, 0, {}});
      break;
  }
}

}  // namespace platform::win
