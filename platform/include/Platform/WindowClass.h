#pragma once
// Window classes. A class belongs to the process; its name (compared without regard to case)
// becomes the X class of every window made from it, so other processes see it too. The class
// "Static" is always registered, and so are the control classes "Button", "ComboBox",
// "msctls_trackbar32", "SysListView32" and the dialog class "#32770" (Dialogs.h gives them
// their behaviour inside dialogs).

#include "Platform/Types.h"

using WNDPROC = LRESULT(CALLBACK*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_CLASSDC 0x0040u
#define CS_PARENTDC 0x0080u
#define CS_NOCLOSE 0x0200u
#define CS_SAVEBITS 0x0800u
#define CS_GLOBALCLASS 0x4000u

#define GCL_STYLE (-26)
#define GCLP_WNDPROC (-24)
#define GCLP_HINSTANCE (-16)
#define GCLP_HICON (-14)
#define GCLP_HCURSOR (-12)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HICONSM (-34)
#define GCW_ATOM (-32)

#define MAKEINTATOM(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using LPWNDCLASSA = WNDCLASSA*;

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};
using LPWNDCLASSEXA = WNDCLASSEXA*;

// Registers a class and returns its atom (0xC000 and up); 0 with ERROR_CLASS_ALREADY_EXISTS for
// a name already registered, ERROR_INVALID_PARAMETER without a name or window procedure.
ATOM RegisterClassA(const WNDCLASSA* wc);
// As RegisterClassA; cbSize must be sizeof(WNDCLASSEXA).
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
// Removes a class (by name or atom); FALSE with ERROR_CLASS_DOES_NOT_EXIST, or
// ERROR_CLASS_HAS_WINDOWS while windows of it exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Copies a registered class's description (cbSize untouched); FALSE with
// ERROR_CLASS_DOES_NOT_EXIST. lpszClassName points to the layer's copy of the name.
BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA wc);
// As GetClassInfoExA into the shorter record.
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA wc);
// Reads a field (GCL_*, GCLP_*, GCW_ATOM) of the class of a window of this process; 0 with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX.
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index);
// As GetClassLongPtrA, truncated to 32 bits.
DWORD GetClassLongA(HWND hwnd, int index);
