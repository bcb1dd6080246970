/*
 * Keeps a pending update rectangle for each window and drives painting from it. Invalidate grows
 * the rectangle and wakes the owning thread's queue, UpdateWindow sends WM_PAINT at once if
 * something is pending, and BeginPaint hands the rectangle over and clears it. BeginPaint must be
 * matched by EndPaint, which releases the device context. A window known just by its X window is
 * repainted by asking the X server to expose it.
 */
#include "Platform/Errors.h"
#include "Platform/Gdi.h"
#include "Platform/Painting.h"
#include "Platform/Threads.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <algorithm>

using namespace platform;
using namespace platform::win;

namespace {

// The result is a bounding box and may cover ground in neither input: {0,0,10,10} and
// {20,20,30,30} give {0,0,30,30}.
RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

void Invalidate(const std::shared_ptr<Wnd>& w, const RECT* rect, bool erase) {
  DWORD thread;
  {
    std::lock_guard g(Lock());
    const RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    // The rectangle is clipped to the client area, and one that ends up empty neither marks the
    // window nor wakes its thread.
    RECT r = rect ? RECT{std::max(rect->left, LONG{0}), std::max(rect->top, LONG{0}), std::min(rect->right, client.right),
                         std::min(rect->bottom, client.bottom)}
                  : client;
    if (r.right <= r.left || r.bottom <= r.top) return;
    w->update = w->invalid ? Union(w->update, r) : r;
    w->invalid = true;
    // A pending erase request survives later invalidations that do not ask for one.
    w->erase = w->erase || erase;
    thread = w->thread;
  }
  if (std::shared_ptr<Queue> q = QueueOf(thread)) {
    {
      std::lock_guard g(q->lock);
      q->newKinds |= QS_PAINT;
    }
    q->wake.Raise();
  }
}

void Validate(const std::shared_ptr<Wnd>& w, const RECT* rect) {
  std::lock_guard g(Lock());
  // One rectangle cannot describe a partly validated area, so a rect that does not cover the whole
  // update area changes nothing.
  if (rect && !(rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom))
    return;
  w->invalid = w->erase = false;
  w->update = {};
}

bool InvalidHandle(HWND hwnd) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) {
    for (auto& w : AllWindows()) Invalidate(w, nullptr, erase);
    return TRUE;
  }
  if (auto w = Find(hwnd)) {
    Invalidate(w, rect, erase);
    return TRUE;
  }
  ::Window xid = XWindowOf(hwnd);
  if (!xid || !IsWindow(hwnd)) return InvalidHandle(hwnd);
  XErrorTrap trap;
  // The True argument makes the server send Expose events for the cleared area; zero width and
  // height reach to the window's edges.
  if (rect) XClearArea(XDisplay(), xid, rect->left, rect->top, static_cast<unsigned>(rect->right - rect->left),
                       static_cast<unsigned>(rect->bottom - rect->top), True);
  else XClearArea(XDisplay(), xid, 0, 0, 0, 0, True);
  return trap.Failed() ? FALSE : TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  if (!hwnd) return TRUE;
  auto w = Find(hwnd);
  if (!w) return InvalidHandle(hwnd);
  Validate(w, rect);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  auto w = Find(hwnd);
  if (!w) return InvalidHandle(hwnd);
  std::lock_guard g(Lock());
  if (rect) *rect = w->invalid ? w->update : RECT{};
  return w->invalid;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return InvalidHandle(hwnd);
  bool invalid;
  {
    std::lock_guard g(Lock());
    invalid = w->invalid;
  }
  // Sent after the lock is released, since a WM_PAINT handler that calls BeginPaint takes that
  // lock itself.
  if (invalid) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags) {
  if (region) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::shared_ptr<Wnd>> targets;
  if (!hwnd) {
    targets = AllWindows();
  } else {
    auto w = Find(hwnd);
    if (!w) return InvalidHandle(hwnd);
    targets.push_back(w);
    if (flags & RDW_ALLCHILDREN)
      for (auto& other : AllWindows())
        if (other != w && IsChild(hwnd, other->hwnd)) targets.push_back(other);
  }
  for (auto& w : targets) {
    // The caller's rectangle is in the named window's coordinates, so child windows are treated
    // whole.
    const RECT* r = w->hwnd == hwnd ? rect : nullptr;
    if (flags & RDW_INVALIDATE) Invalidate(w, r, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE) Validate(w, r);
    if ((flags & RDW_ERASENOW) && w->erase && w->thread == GetCurrentThreadId()) {
      HDC dc = GetDC(w->hwnd);
      if (SendMessageA(w->hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) w->erase = false;
      ReleaseDC(w->hwnd, dc);
    }
    if (flags & RDW_UPDATENOW) UpdateWindow(w->hwnd);
  }
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  auto w = Find(hwnd);
  if (!w || !paint) {
    InvalidHandle(hwnd);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = GetDC(hwnd);
  bool erase;
  {
    std::lock_guard g(Lock());
    erase = w->erase;
    // Copied before Validate wipes it. With nothing pending, the whole client area is reported.
    paint->rcPaint = w->invalid ? w->update : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  }
  Validate(w, nullptr);
  // Validation comes first so that an area the erase handler invalidates stays pending. fErase
  // stays set when the handler returned 0, leaving the background to the painter.
  paint->fErase = erase && !SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0);
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}
