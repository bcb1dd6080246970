#pragma once
// Timers of the message queue: a due timer makes WM_TIMER (wParam the id, lParam the TIMERPROC)
// on the thread that set it, when that thread's queue has nothing else. A timer fires at most
// once per look however late the look comes, and keeps its phase: it is next due a whole number
// of intervals after it was set.

#include "Platform/Types.h"

using TIMERPROC = void(CALLBACK*)(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// Starts (or restarts) a timer of elapseMs (clamped to USER_TIMER_MINIMUM .. MAXIMUM). With a
// window (of the calling thread) the timer is (hwnd, id) and the result is id (1 when id is 0);
// without one the result is a new id unless id names a running timer of the thread, which
// restarts. proc null delivers WM_TIMER to the window procedure. 0 with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED (a window of another thread).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
// Stops the timer (hwnd, id); FALSE with ERROR_INVALID_PARAMETER when there is none.
BOOL KillTimer(HWND hwnd, UINT_PTR id);
