#pragma once
// Popup menus, shown as GTK menus on the layer's GTK thread. A menu is a list of items kept by
// the process; any thread may build, track and destroy it.

#include "Platform/Types.h"

#define MF_STRING 0x00000000u
#define MF_ENABLED 0x00000000u
#define MF_UNCHECKED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_CHECKED 0x00000008u
#define MF_POPUP 0x00000010u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

// A new empty popup menu.
HMENU CreatePopupMenu();
// Appends an item: text (ANSI code page) with id, or a separator (MF_SEPARATOR); MF_CHECKED
// shows a check, MF_GRAYED or MF_DISABLED an item that cannot be chosen. FALSE with
// ERROR_INVALID_MENU_HANDLE, ERROR_NOT_SUPPORTED for MF_POPUP.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
// The number of items, -1 with ERROR_INVALID_MENU_HANDLE.
int GetMenuItemCount(HMENU menu);
// Frees the menu; FALSE with ERROR_INVALID_MENU_HANDLE.
BOOL DestroyMenu(HMENU menu);
// Shows the menu at (x, y) in screen coordinates (aligned as the TPM_* flags say, kept on the
// screen) and blocks until it closes, from any thread; the caller handles messages sent to its
// windows meanwhile. TPM_RETURNCMD: returns the chosen id, 0 when dismissed. Otherwise posts
// WM_COMMAND (the id, lParam 0) to owner when one was chosen and returns whether one was. 0
// without a display.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
