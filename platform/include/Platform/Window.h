#pragma once
// Windows on X11. An HWND is the X window id, for the windows of this process and of any other;
// windows made while no display is reachable live only inside the process (nothing is shown,
// everything else works). A window belongs to the thread that made it: its messages go to that
// thread's queue (Messages.h).
//
// The window manager draws the frames, so a window's rectangle and its client rectangle have
// the same size and AdjustWindowRect leaves a rectangle as it is. A window of another process
// can be read (rectangle, text, class, parent, visibility); only registered messages reach it.
// A parent given by its X window id that belongs to another program (the preview's /p window)
// takes a WS_CHILD window like any other parent; when that program destroys it, the child gets
// WM_DESTROY.

#include "Platform/Types.h"
#include "Platform/WindowClass.h"

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_LAYERED 0x00080000u
#define WS_EX_NOACTIVATE 0x08000000u

#define LWA_COLORKEY 0x00000001u
#define LWA_ALPHA 0x00000002u

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define GWLP_WNDPROC (-4)
#define GWL_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_USERDATA (-21)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOSENDCHANGING 0x0400u
#define SWP_ASYNCWINDOWPOS 0x4000u

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define HWND_MESSAGE (reinterpret_cast<HWND>(-3))
#define HWND_DESKTOP (reinterpret_cast<HWND>(0))

// What WM_NCCREATE and WM_CREATE receive in lParam.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

// What WM_WINDOWPOSCHANGING (which may change it) and WM_WINDOWPOSCHANGED receive in lParam.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

// Makes a window of the class (name or atom) and sends it WM_NCCREATE, WM_CREATE, WM_SIZE and
// WM_MOVE; WS_VISIBLE shows it. A top-level position is in screen coordinates, a child's in its
// parent's client coordinates; CW_USEDEFAULT gives 0 (position) or 640 x 480 (size). menu is a
// child's id. Null with ERROR_CANNOT_FIND_WND_CLASS, ERROR_TLW_WITH_WSCHILD (WS_CHILD without a
// parent), ERROR_INVALID_WINDOW_HANDLE (a parent that does not exist) or, when WM_NCCREATE
// returns FALSE or WM_CREATE -1, ERROR_CANCELLED.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// As CreateWindowExA without extended style.
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Enables or disables mouse and keyboard input to the window (WS_DISABLED), sending WM_ENABLE
// when that changes; a window that loses input loses the focus. Returns whether the window was
// disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
// Whether the window exists and takes input.
BOOL IsWindowEnabled(HWND hwnd);
// Sends WM_DESTROY (parent first) and WM_NCDESTROY (children first), then removes the window
// and its children with their timers. Only the owning thread may; FALSE with
// ERROR_ACCESS_DENIED from another thread or ERROR_INVALID_WINDOW_HANDLE.
BOOL DestroyWindow(HWND hwnd);
// Whether hwnd is a window that exists, of this process or another.
BOOL IsWindow(HWND hwnd);
// Whether the window and all its ancestors have WS_VISIBLE (for another process's window:
// whether it is viewable).
BOOL IsWindowVisible(HWND hwnd);

// Shows, hides or minimises (SW_*); showing a top-level window activates it unless the command
// says otherwise (SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE). Sends WM_SHOWWINDOW when the
// visibility changes. Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmdShow);
// Minimises the window; TRUE when it exists.
BOOL CloseWindow(HWND hwnd);
// Moves, sizes and restacks (SWP_*, hwndInsertAfter a sibling or HWND_TOP / BOTTOM / TOPMOST /
// NOTOPMOST) after sending WM_WINDOWPOSCHANGING, whose handler may change the request; then sends
// WM_WINDOWPOSCHANGED (DefWindowProcA turns it into WM_MOVE and WM_SIZE).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// SetWindowPos without restacking or activation.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// The window's rectangle in screen coordinates (any process's window).
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
// The client rectangle: (0, 0) to the window's width and height.
BOOL GetClientRect(HWND hwnd, LPRECT rect);
// Leaves the rectangle as it is (frames belong to the window manager) and returns TRUE.
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
// As AdjustWindowRect.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
// Converts a point from the window's client coordinates to screen coordinates.
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
// Converts a point from screen coordinates to the window's client coordinates.
BOOL ScreenToClient(HWND hwnd, LPPOINT point);

// Reads GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, GWLP_ID, GWLP_WNDPROC, GWLP_HINSTANCE,
// GWLP_HWNDPARENT or, at 0 and up, the class's extra window bytes. Another process's window
// answers GWL_STYLE and GWL_EXSTYLE only. 0 with ERROR_INVALID_INDEX for another index.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// Sets one of those fields of a window of this process; returns the previous value (0 with
// ERROR_ACCESS_DENIED for another process's window).
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// GetWindowLongPtrA truncated to 32 bits.
LONG GetWindowLongA(HWND hwnd, int index);
// SetWindowLongPtrA with a 32-bit value.
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
// The parent of a child window or the owner of an owned one; null for a top-level window.
HWND GetParent(HWND hwnd);
// Sets the window's title (ANSI code page) through WM_SETTEXT.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Copies at most maxCount - 1 characters of the title (through WM_GETTEXT for this process's
// windows) and a zero; returns the length copied.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount);
// The title's length in characters.
int GetWindowTextLengthA(HWND hwnd);

// Sets the opacity of a WS_EX_LAYERED top-level window of this process (LWA_ALPHA: alpha, 255
// opaque), as the compositor's window opacity. A colour key is not supported: FALSE with
// ERROR_NOT_SUPPORTED for LWA_COLORKEY, ERROR_INVALID_PARAMETER for a window without
// WS_EX_LAYERED.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);

// The window that has the keyboard focus: the active top-level window of the desktop, of any
// process; null when none.
HWND GetForegroundWindow();
// Raises the top-level window and gives it the keyboard focus (once it is shown); TRUE when the
// window exists.
BOOL SetForegroundWindow(HWND hwnd);
// The calling thread's active top-level window, null when none of its windows is active.
HWND GetActiveWindow();
// The calling thread's window with the keyboard focus.
HWND GetFocus();
// Gives the keyboard focus to a window of the calling thread (WM_KILLFOCUS, WM_SETFOCUS);
// returns the window that had it.
HWND SetFocus(HWND hwnd);

namespace platform {

// As CreateWindowExA, but the window gets no X window of its own: a dialog or control whose
// pixels the GTK layer draws. It is found, enumerated and sent messages like any other window of
// the process; its rectangle is what the caller sets.
HWND CreateUndrawnWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

}  // namespace platform
