/*
 * Keeps the current cursor, its show count and the pointer's position and confinement, on top of
 * X. SetCursor stores a handle in the current queue, and RefreshCursor turns it into an X cursor
 * and defines it on the window in q.pointer. X cursors are made on first use and kept in one
 * process-wide cache, whose lock also guards the confinement state. Callers work in screen
 * coordinates, so positions pass through ToRoot on the way to X and through ToScreen on the way
 * back.
 */
#include "Platform/Cursor.h"
#include "Platform/DisplaySystem.h"

#include "Platform/Errors.h"
#include "Platform/Icons.h"
#include "Platform/Resources.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/cursorfont.h>

#include <atomic>
#include <map>

namespace platform::win {

namespace {

// The pointer is hidden while this is below zero. Calls add up: two hides take 0 to -2, so two
// shows are needed before it appears again.
std::atomic<int> g_displayCount{0};

struct CursorCache {
  std::mutex lock;
  std::map<HCURSOR, Cursor> made;
  Cursor blank = 0;
  ::Window clip = 0;  // the window the pointer is confined to
  RECT clipRect{};
  // Tells whether clipRect holds. A nonzero clip does not, because the window is kept for reuse
  // after the confinement ends.
  bool clipped = false;
};

CursorCache& Cache() {
  // Never deleted, so it can still be used while static objects are destroyed at exit.
  static auto* c = new CursorCache;
  return *c;
}

unsigned FontShape(int id) {
  switch (id) {
    case 32513: return XC_xterm;
    case 32514: case 32650: return XC_watch;
    case 32515: return XC_crosshair;
    case 32516: return XC_sb_up_arrow;
    case 32642: return XC_bottom_right_corner;
    case 32643: return XC_bottom_left_corner;
    case 32644: return XC_sb_h_double_arrow;
    case 32645: return XC_sb_v_double_arrow;
    case 32646: return XC_fleur;
    case 32648: return XC_X_cursor;
    case 32649: return XC_hand2;
    case 32651: return XC_question_arrow;
  }
  return XC_left_ptr;
}

Cursor Blank(Display* dpy) {
  CursorCache& c = Cache();
  std::lock_guard g(c.lock);
  if (!c.blank) {
    // The one clear bit serves as source and as mask. A clear mask bit draws nothing, so the whole
    // cursor is invisible.
    char bits[1] = {0};
    Pixmap p = XCreateBitmapFromData(dpy, XRoot(), bits, 1, 1);
    XColor black{};
    c.blank = XCreatePixmapCursor(dpy, p, p, &black, &black, 0, 0);
    XFreePixmap(dpy, p);
  }
  return c.blank;
}

// The X cursor of an icon or cursor handle: the font cursor of a system shape, else a
// two-colour cursor made from its pixels.
Cursor XCursorOf(Display* dpy, HCURSOR h) {
  CursorCache& c = Cache();
  {
    std::lock_guard g(c.lock);
    if (auto it = c.made.find(h); it != c.made.end()) return it->second;
  }
  IconPixels px;
  // A failure is not cached, so the next call asks again. RefreshCursor takes the 0 as a reason to
  // leave the window's cursor as it is.
  if (!GetIconPixels(h, &px)) return 0;
  Cursor cursor;
  if (px.systemShape) {
    cursor = XCreateFontCursor(dpy, FontShape(px.systemShape));
  } else {
    // Bitmap rows are padded to whole bytes with the lowest bit leftmost: a width of 33 gives a
    // stride of 5, and x = 10 lands in byte 1, bit 2.
    const int stride = (px.width + 7) / 8;
    std::vector<char> source(static_cast<size_t>(stride) * px.height), mask(source.size());
    for (int y = 0; y < px.height; ++y)
      for (int x = 0; x < px.width; ++x) {
        const std::uint32_t p = px.argb[y * px.width + x];
        const int lum = static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255));
        const char bit = static_cast<char>(1 << (x & 7));
        // Pixels at least half opaque are drawn; the others leave the mask clear and show what
        // lies below.
        if ((p >> 24) >= 128) mask[y * stride + x / 8] |= bit;
        // The three channels sum to at most 765, so 384 splits them about in half. Grey 127 gives
        // 381 and is drawn in black, grey 128 gives 384 and is drawn in white.
        if (lum < 384) source[y * stride + x / 8] |= bit;
      }
    Pixmap s = XCreateBitmapFromData(dpy, XRoot(), source.data(), px.width, px.height);
    Pixmap m = XCreateBitmapFromData(dpy, XRoot(), mask.data(), px.width, px.height);
    XColor fg{}, bg{};
    bg.red = bg.green = bg.blue = 0xFFFF;
    cursor = XCreatePixmapCursor(dpy, s, m, &fg, &bg, static_cast<unsigned>(px.hotX), static_cast<unsigned>(px.hotY));
    XFreePixmap(dpy, s);
    XFreePixmap(dpy, m);
  }
  std::lock_guard g(c.lock);
  c.made[h] = cursor;
  return cursor;
}

}  // namespace

void RefreshCursor(Queue& q) {
  Display* dpy = XDisplay();
  auto w = Find(q.pointer);
  if (!dpy || !w || !w->xid) return;
  // A null handle hides the pointer just as a negative count does.
  const Cursor cursor = g_displayCount < 0 || !q.cursor ? Blank(dpy) : XCursorOf(dpy, q.cursor);
  if (cursor) XDefineCursor(dpy, w->xid, cursor);
  XFlush(dpy);
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (!instance && IS_INTRESOURCE(name))
    if (HCURSOR c = SystemCursor(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)))) return c;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  Queue& q = Current();
  HCURSOR old = q.cursor;
  q.cursor = cursor;
  // An unchanged handle needs no X request here; PointerOver refreshes by itself when the pointer
  // may have entered another window.
  if (old != cursor) RefreshCursor(q);
  return old;
}

HCURSOR GetCursor() { return Current().cursor; }

int ShowCursor(BOOL show) {
  // fetch_add hands each caller its own before value, so with several threads only a call that
  // crosses zero touches the windows: 0 to -1 hides, -1 to -2 changes nothing.
  const int before = g_displayCount.fetch_add(show ? 1 : -1);
  const int now = before + (show ? 1 : -1);
  if ((before < 0) != (now < 0)) {
    Display* dpy = XDisplay();
    if (dpy && now < 0) {
      const Cursor blank = Blank(dpy);
      for (auto& w : AllWindows())
        if (w->xid) XDefineCursor(dpy, w->xid, blank);
      XFlush(dpy);
    } else if (dpy) {
      // Undefining lets each window fall back to its parent's cursor; RefreshCursor below then
      // restores the queue's own cursor on the window under the pointer.
      for (auto& w : AllWindows())
        if (w->xid) XUndefineCursor(dpy, w->xid);
      XFlush(dpy);
    }
    RefreshCursor(Current());
  }
  return now;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  // Wayland tells a client the pointer only over its own surfaces: the last place seen stands in.
  if (OnWayland()) {
    *point = LastPointer();
    return TRUE;
  }
  Display* dpy = XDisplay();
  if (!dpy) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ::Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(dpy, XRoot(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  *point = ToScreen(rx, ry);
  SetLastPointer(*point);
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Display* dpy = XDisplay();
  if (!dpy) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const POINT at = ToRoot(x, y);
  XWarpPointer(dpy, None, XRoot(), 0, 0, 0, 0, at.x, at.y);
  XFlush(dpy);
  // Remembers the caller's screen coordinates, not the root coordinates in at.
  SetLastPointer({x, y});
  return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
  Display* dpy = XDisplay();
  if (!dpy) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  CursorCache& c = Cache();
  std::lock_guard g(c.lock);
  if (!rect) {
    if (c.clipped) XUngrabPointer(dpy, CurrentTime);
    if (c.clip) XUnmapWindow(dpy, c.clip);
    c.clipped = false;
    XFlush(dpy);
    return TRUE;
  }
  const POINT at = ToRoot(rect->left, rect->top);
  // X refuses windows of zero width or height, so an empty or inverted rectangle confines the
  // pointer to one pixel: left 100 and right 100 give width 1.
  const unsigned width = static_cast<unsigned>(std::max(LONG{1}, rect->right - rect->left));
  const unsigned height = static_cast<unsigned>(std::max(LONG{1}, rect->bottom - rect->top));
  if (!c.clip) {
    XSetWindowAttributes attr{};
    // Keeps a window manager from framing or placing this window.
    attr.override_redirect = True;
    c.clip = XCreateWindow(dpy, XRoot(), at.x, at.y, width, height, 0, 0, InputOnly, CopyFromParent,
                           CWOverrideRedirect, &attr);
  } else {
    XMoveResizeWindow(dpy, c.clip, at.x, at.y, width, height);
  }
  // Below every other window: the confinement needs it shown, the input must not see it.
  XMapWindow(dpy, c.clip);
  XLowerWindow(dpy, c.clip);
  XSync(dpy, False);
  // The confining window must be viewable or the grab fails, hence the mapping first. With
  // owner_events True and an empty mask, this client's windows get their pointer events as usual.
  const int status = XGrabPointer(dpy, XRoot(), True, 0, GrabModeAsync, GrabModeAsync, c.clip, None, CurrentTime);
  if (status != GrabSuccess) {
    XUnmapWindow(dpy, c.clip);
    XFlush(dpy);
    c.clipped = false;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.clipped = true;
  c.clipRect = *rect;
  return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
  if (!rect) return FALSE;
  CursorCache& c = Cache();
  {
    std::lock_guard g(c.lock);
    if (c.clipped) {
      *rect = c.clipRect;
      return TRUE;
    }
  }
  Display* dpy = XDisplay();
  if (!dpy) return FALSE;
  // Without a confinement the answer is the whole default screen, shifted so that the root's
  // origin is in screen coordinates.
  const POINT o = ToScreen(0, 0);
  *rect = {o.x, o.y, o.x + DisplayWidth(dpy, DefaultScreen(dpy)), o.y + DisplayHeight(dpy, DefaultScreen(dpy))};
  return TRUE;
}
