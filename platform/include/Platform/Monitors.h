#pragma once
// Monitors: the outputs of the display that XRandR shows lit, in screen coordinates (the
// primary monitor's top-left corner at (0, 0)), primary first and then from left to right. Each
// is a display device \\.\DISPLAYn (DisplayDevices.h) in that order. Without XRandR the screen is
// one monitor; without a display there is none. A screensaver daemon's window (XHostWindow in
// X11Display.h) is instead the one monitor, at (0, 0) with its size, the shown monitor's name,
// refresh rate and modes besides.
//
// Test override: when $QUILLMERE_MONITORS names a file, the monitors come from it instead, with
// or without a display. One monitor per "monitor" line, followed by its extra modes:
//   # a comment
//   monitor <name> <x> <y> <width> <height> <refresh Hz> [primary]
//   mode <width> <height> <refresh Hz> [bits per pixel: 16 or 32, else 32]
//   work <x> <y> <width> <height>
// The monitor's own size and refresh rate is its current mode and is always among its modes;
// "work" sets its work area (else the whole monitor). With no "primary" the first is primary.
// A file that cannot be read or holds a line that makes no sense is reported on standard error
// with its line number, and the display's own monitors are used.

#include "Platform/Types.h"

#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u
#define MONITORINFOF_PRIMARY 0x00000001u
#define CCHDEVICENAME 32

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;

struct MONITORINFOEXA : MONITORINFO {
  CHAR szDevice[CCHDEVICENAME];
};
using LPMONITORINFOEXA = MONITORINFOEXA*;

using MONITORENUMPROC = BOOL(CALLBACK*)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM lParam);

// Calls proc for every monitor (clip: only those it meets, with the common part as rect) until
// it returns FALSE. The device context must be null (ERROR_INVALID_PARAMETER otherwise).
BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC proc, LPARAM lParam);
// Fills a MONITORINFO or, with cbSize of MONITORINFOEXA, also the device name; FALSE with
// ERROR_INVALID_MONITOR_HANDLE or ERROR_INVALID_PARAMETER (another cbSize).
BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info);
// The monitor that shares the most area with the rectangle; when none does, null, the primary
// or the nearest, as flags say.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
// The monitor that holds the point; otherwise as MonitorFromRect.
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// The monitor that holds most of the window (any process's); otherwise as MonitorFromRect.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
