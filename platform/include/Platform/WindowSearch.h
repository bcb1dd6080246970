#pragma once
// Finding windows of every process on the display. The top-level windows are the X root's
// children in stacking order (topmost first), a window manager's frame standing for the client
// window inside it; a window made by this layer in any process has its class name as class, any
// other X client window its WM_CLASS class. Without a display only this process's windows exist.

#include "Platform/Types.h"

using WNDENUMPROC = BOOL(CALLBACK*)(HWND hwnd, LPARAM lParam);

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// The first top-level window whose class and title (each null: any) match without regard to case.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
// The first matching child of parent (null: a top-level window) that comes after childAfter
// (null: from the first) in stacking order; HWND_MESSAGE finds nothing.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
// Calls proc for every top-level window until it returns FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// Calls proc for every descendant of parent (each child, then its descendants, in stacking
// order) until it returns FALSE; a null parent enumerates the top-level windows.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
// Copies the window's class name (at most maxCount - 1 characters and a zero); returns its
// length, 0 with ERROR_INVALID_WINDOW_HANDLE.
int GetClassNameA(HWND hwnd, LPSTR className, int maxCount);
// The topmost child of hwnd (null: the topmost top-level window).
HWND GetTopWindow(HWND hwnd);
// The window in the relation GW_* to hwnd, null when there is none.
HWND GetWindow(HWND hwnd, UINT cmd);
// Whether child is a descendant of parent.
BOOL IsChild(HWND parent, HWND child);
// The desktop window: the X root window (null without a display).
HWND GetDesktopWindow();
