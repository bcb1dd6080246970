/*
 * Gives the default answer to window messages, and 0 to those without a case. Several cases only
 * lead to further messages: Alt+F4 posts a close command, the command sends WM_CLOSE, and that
 * destroys the window; a position change is split into WM_SIZE and WM_MOVE. Window fields are read
 * and written under Lock(), which is released before other window procedures are called or X is
 * updated.
 */
#include "Platform/Cursor.h"
#include "Platform/Gdi.h"
#include "Platform/Keyboard.h"
#include "Platform/Painting.h"
#include "Platform/Power.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <algorithm>
#include <cstring>

using namespace platform;
using namespace platform::win;

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
    case WM_NCACTIVATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command, so 0xF061 still matches SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MONITORPOWER:
          if (lParam == 2) CurrentPowerControl().SwitchMonitors(false);
          else if (lParam == -1) CurrentPowerControl().SwitchMonitors(true);
          break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is the Alt flag that Key sets in Events.cpp; F4 without it does nothing here.
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair marks the window as painted; without it the window would stay due for WM_PAINT.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      COLORREF color;
      HBRUSH brush;
      {
        std::lock_guard g(Lock());
        brush = w->cls->info.hbrBackground;
      }
      if (!GetBrushColor(brush, &color)) return 0;
      if (Display* dpy = XDisplay(); dpy && w->xid) {
        // Zero width and height reach to the window's edges, and False keeps the clearing from
        // causing Expose events.
        XClearArea(dpy, w->xid, 0, 0, 0, 0, False);  // the X background is the brush's colour
        XFlush(dpy);
      }
      return 1;
    }
    case WM_SETCURSOR: {
      HWND parent;
      HCURSOR cursor;
      {
        std::lock_guard g(Lock());
        parent = (w->style & WS_CHILD) ? w->parent : nullptr;
        cursor = w->cls->info.hCursor;
      }
      // The parent is asked first and a nonzero answer ends the matter. A parent that also ends up
      // here asks its own parent, so the outermost one decides first.
      if (parent && Find(parent) && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (LOWORD(lParam) == HTCLIENT && cursor) {
        SetCursor(cursor);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NCHITTEST: {
      RECT r;
      GetWindowRect(hwnd, &r);
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      // Right and bottom are exclusive: a window from 0 to 100 contains 99 but not 100.
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_MOUSEACTIVATE: {
      HWND parent;
      {
        std::lock_guard g(Lock());
        parent = (w->style & WS_CHILD) ? w->parent : nullptr;
      }
      if (parent && Find(parent))
        if (LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam)) return r;
      return MA_ACTIVATE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus already on this window or inside it is left where it is.
        if (!focus || (focus != hwnd && !IsChild(hwnd, focus))) SetFocus(hwnd);
      }
      return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard g(Lock());
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      }
      PublishTitle(*w);
      Flush();
      return TRUE;
    }
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      std::lock_guard g(Lock());
      // wParam counts the terminator: a size of 5 turns "Window" into "Wind" and returns 4. Zero
      // was turned away above, so the subtraction cannot wrap.
      const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard g(Lock());
      return static_cast<LRESULT>(w->text.size());
    }
    case WM_SETICON: {
      HICON old;
      const auto icon = reinterpret_cast<HICON>(lParam);
      {
        std::lock_guard g(Lock());
        HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
        old = slot;
        slot = icon;
      }
      // The big icon takes precedence; a small one is published only while no big one is set.
      if (wParam == ICON_BIG || !w->bigIcon) {
        PublishIcon(w->xid, icon);
        Flush();
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard g(Lock());
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      DWORD style;
      RECT r;
      {
        std::lock_guard g(Lock());
        style = w->style;
        r = w->rect;
      }
      // The sizes come from the stored rectangle, not from wp; only the flags of wp count. A
      // procedure that handles this message without passing it on gets neither WM_SIZE nor WM_MOVE
      // from here.
      if (!(wp->flags & SWP_NOSIZE))
        Call(hwnd, WM_SIZE, (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED,
             MAKELONG(r.right - r.left, r.bottom - r.top));
      if (!(wp->flags & SWP_NOMOVE)) Call(hwnd, WM_MOVE, 0, MAKELONG(r.left, r.top));
      return 0;
    }
  }
  return 0;
}
