#pragma once
// Window messages and the per-thread message queue. Each thread gets its queue on first use. A
// queue hands out, in this order: messages sent from other threads (handled inside the call),
// posted and input messages in arrival order, WM_QUIT, WM_PAINT for an invalid window, WM_TIMER
// for a due timer. X events (keys, mouse, exposure, focus, configuration, closing) become the
// messages below on the thread that owns the window, when that thread next looks at its queue.
//
// Between processes only registered messages travel (RegisterWindowMessageA): posted to a
// window of another process, or broadcast with HWND_BROADCAST, they arrive there with both
// parameters. Any other message for another process's window fails with ERROR_ACCESS_DENIED,
// and a received X event can never become anything but a registered message, WM_SYSCOMMAND
// SC_CLOSE (the window manager's close) or an input or window-state message of that window.

#include "Platform/Types.h"
#include "Platform/Window.h"

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETTINGCHANGE 0x001Au
#define WM_WININICHANGE 0x001Au
#define WM_ACTIVATEAPP 0x001Cu
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_WINDOWPOSCHANGING 0x0046u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_DISPLAYCHANGE 0x007Eu
#define WM_GETICON 0x007Fu
#define WM_SETICON 0x0080u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCHITTEST 0x0084u
#define WM_NCACTIVATE 0x0086u
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_KEYLAST 0x0109u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_XBUTTONDOWN 0x020Bu
#define WM_XBUTTONUP 0x020Cu
#define WM_MOUSEHWHEEL 0x020Eu
#define WM_MOUSELAST 0x020Eu
#define WM_POWERBROADCAST 0x0218u
#define WM_DWMCOMPOSITIONCHANGED 0x031Eu
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// WM_SYSCOMMAND commands (the low four bits of wParam are the system's own).
#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_KEYMENU 0xF100u
#define SC_RESTORE 0xF120u
#define SC_SCREENSAVE 0xF140u
#define SC_MONITORPOWER 0xF170u

// WM_NCHITTEST results.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2

// WM_MOUSEACTIVATE results.
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

// WM_ACTIVATE states (low word of wParam).
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SIZE kinds.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_SETICON / WM_GETICON kinds.
#define ICON_SMALL 0
#define ICON_BIG 1

// Key and button flags of the mouse messages' wParam.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u
#define MK_XBUTTON1 0x0020u
#define MK_XBUTTON2 0x0040u
#define WHEEL_DELTA 120
#define XBUTTON1 0x0001u
#define XBUTTON2 0x0002u

#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define GET_WHEEL_DELTA_WPARAM(wp) (static_cast<short>(HIWORD(wp)))
#define GET_KEYSTATE_WPARAM(wp) (LOWORD(wp))

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define HWND_BROADCAST (reinterpret_cast<HWND>(0xFFFF))

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u

// Wake masks of MsgWaitForMultipleObjects.
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

using PDWORD_PTR = DWORD_PTR*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when the message was made
  POINT pt;    // cursor position in screen coordinates then
};
using LPMSG = MSG*;

// Takes the next message for hwnd (and its children; null: any window of the thread and the
// thread's own messages; (HWND)-1: only the thread's own) in [filterMin, filterMax] (both 0:
// all) into *msg, removing it with PM_REMOVE (WM_PAINT stays until the window is validated).
// Messages sent from other threads are handled first. FALSE when there is none.
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// As PeekMessageA with PM_REMOVE, waiting until a message comes; returns FALSE for WM_QUIT
// (its wParam is the exit code), -1 with ERROR_INVALID_WINDOW_HANDLE for a bad hwnd.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Posts WM_CHAR (or WM_SYSCHAR) ahead of the queue for a key-down message that makes a character
// of the ANSI code page; TRUE for every key message, FALSE for others.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd (a window of this thread), or the TIMERPROC that a
// WM_TIMER carries in lParam; returns its result.
LRESULT DispatchMessageA(const MSG* msg);
// Puts a message at the end of the queue of the window's thread and returns at once. hwnd null
// posts to the calling thread; HWND_BROADCAST posts to every top-level window (a registered
// message also to other processes'). FALSE with ERROR_INVALID_WINDOW_HANDLE or, for a window of
// another process and an unregistered message, ERROR_ACCESS_DENIED.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts a message without window to the queue of the thread; FALSE with
// ERROR_INVALID_THREAD_ID when that thread has no queue.
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure and returns its result: directly on the window's thread, else
// through that thread's queue, handling messages sent to the caller meanwhile. HWND_BROADCAST
// sends to every top-level window of the process (and posts a registered message to the others')
// and returns 0. A registered message for another process's window is posted and gives 0.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessageA but gives up after timeoutMs (then 0 with ERROR_TIMEOUT); the result goes to
// *result when given. Returns non-zero on success.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result);
// As SendMessageA without waiting for another thread's window to handle it.
BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's queue hand out WM_QUIT with exitCode once its posted messages are
// taken.
void PostQuitMessage(int exitCode);
// The default handling: WM_CLOSE destroys the window, WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE and
// SC_MONITORPOWER with lParam 2 powers the monitors off (Power.h), WM_PAINT validates,
// WM_ERASEBKGND fills with the class brush, WM_SETCURSOR shows the class cursor in the client
// area, WM_NCHITTEST gives HTCLIENT, WM_MOUSEACTIVATE MA_ACTIVATE, WM_NCCREATE and WM_NCACTIVATE
// TRUE, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep the title, WM_SETICON / WM_GETICON the
// icons, WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE; everything else gives 0.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls proc with the message (subclassing).
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The number (0xC000 to 0xFFFF) of the message registered under name (case ignored): the same in
// every process of the display; 0 with ERROR_INVALID_PARAMETER for an empty name or
// ERROR_NOT_ENOUGH_MEMORY when the range is used up.
UINT RegisterWindowMessageA(LPCSTR name);
// Waits as WaitForMultipleObjects (Synchronization.h), and also ends with WAIT_OBJECT_0 + count
// when the calling thread's queue has a message of a kind in wakeMask (QS_*) that it did not
// have at the last look (PeekMessageA, GetMessageA or this call).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
