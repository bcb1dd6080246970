#pragma once
// The update region of a window, kept as its bounding rectangle. X exposures invalidate what
// they uncover; an invalid window makes WM_PAINT until it is validated.

#include "Platform/Types.h"

#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOINTERNALPAINT 0x0010u
#define RDW_NOERASE 0x0020u
#define RDW_NOCHILDREN 0x0040u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u
#define RDW_NOFRAME 0x0800u

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Adds rect (null: the whole client area) to the update region, erasing the background first
// when erase is set. hwnd null invalidates every window of the process. Another process's
// window is asked to repaint through an X exposure. FALSE with ERROR_INVALID_WINDOW_HANDLE.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Takes rect (null: everything) out of the update region; a rectangle that does not cover the
// region's bounding rectangle leaves it as it is.
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The update region's bounding rectangle into *rect (when given); whether it is not empty.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window (of this process) is invalid.
BOOL UpdateWindow(HWND hwnd);
// RDW_INVALIDATE / RDW_VALIDATE / RDW_ERASE on the window (RDW_ALLCHILDREN: and its children),
// then RDW_UPDATENOW sends WM_PAINT. rect null: everything. hwnd null: every window of the
// process. The region argument is not supported and must be null.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);
// Starts painting: sends WM_ERASEBKGND when an erase is pending, validates the window and returns
// a device context of it (Gdi.h) with the painted rectangle.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
// Ends painting and frees the device context.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
