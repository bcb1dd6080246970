#pragma once
// The mouse cursor. Its shape is set per window of this process: the one under the pointer takes
// what SetCursor chose (WM_SETCURSOR asks for it on every move), and a display count below 0
// hides it over all of them. Positions are screen coordinates (X11Display.h).

#include "Platform/Types.h"

// The system cursors (as MAKEINTRESOURCE ids for LoadCursorA with a null instance).
#define IDC_ARROW (reinterpret_cast<LPCSTR>(32512))
#define IDC_IBEAM (reinterpret_cast<LPCSTR>(32513))
#define IDC_WAIT (reinterpret_cast<LPCSTR>(32514))
#define IDC_CROSS (reinterpret_cast<LPCSTR>(32515))
#define IDC_UPARROW (reinterpret_cast<LPCSTR>(32516))
#define IDC_SIZENWSE (reinterpret_cast<LPCSTR>(32642))
#define IDC_SIZENESW (reinterpret_cast<LPCSTR>(32643))
#define IDC_SIZEWE (reinterpret_cast<LPCSTR>(32644))
#define IDC_SIZENS (reinterpret_cast<LPCSTR>(32645))
#define IDC_SIZEALL (reinterpret_cast<LPCSTR>(32646))
#define IDC_NO (reinterpret_cast<LPCSTR>(32648))
#define IDC_HAND (reinterpret_cast<LPCSTR>(32649))
#define IDC_APPSTARTING (reinterpret_cast<LPCSTR>(32650))
#define IDC_HELP (reinterpret_cast<LPCSTR>(32651))

// A system cursor (instance null, one of IDC_*): a shared handle that DestroyCursor leaves alone.
// A named cursor of a program is not supported: null with ERROR_RESOURCE_NAME_NOT_FOUND.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Makes cursor (null: none, the pointer is hidden) the shape over the calling thread's window
// under the pointer; returns the previous shape.
HCURSOR SetCursor(HCURSOR cursor);
// The shape last set by SetCursor on this thread.
HCURSOR GetCursor();
// Adds 1 (show) or takes 1 (hide) from the process's display count and returns the new count;
// the cursor is hidden over this process's windows while the count is below 0.
int ShowCursor(BOOL show);
// The pointer's position (on Wayland the last one seen over the process's surfaces); FALSE
// without a display.
BOOL GetCursorPos(LPPOINT point);
// Moves the pointer (an X pointer warp, which other programs see as motion).
BOOL SetCursorPos(int x, int y);
// Keeps the pointer inside rect (a pointer grab confined to it) until called with null.
// FALSE with ERROR_ACCESS_DENIED when another program holds the pointer.
BOOL ClipCursor(const RECT* rect);
// The rectangle the pointer is kept in: the clip, else the whole screen.
BOOL GetClipCursor(LPRECT rect);
