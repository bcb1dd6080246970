#pragma once
// The notification-area icon. Where the session bus has an org.kde.StatusNotifierWatcher, a new
// icon is a StatusNotifierItem with its menu as com.canonical.dbusmenu: a host's activation posts
// the left click (its secondary one the middle click, its context menu request the right click),
// and the menu it shows is the one the program tracks on the right click it is posted when the
// host asks for the menu; a host's click on an entry makes that menu's TrackPopupMenu give the
// entry. Otherwise the icon uses the X11 system-tray protocol: an XEmbed icon window, drawn on the
// layer's GTK thread, docked at the owner of _NET_SYSTEM_TRAY_S<screen>. Pointer buttons and
// motion over it post the callback message to the icon's window (wParam the icon id, lParam the
// mouse message); the tip is its name and tooltip. The icon window takes only real input and
// the XEmbed messages of the manager it is docked at. When a new manager starts, the icons
// docked before count as gone (NIM_MODIFY fails, NIM_ADD docks again) and the registered message
// "TaskbarCreated" is posted to the process's top-level windows. A hidden icon (NIS_HIDDEN) is
// taken out of the tray (a Passive item) but stays added, and docks again when shown. Balloons go
// to the session bus's notification server (org.freedesktop.Notifications) when one runs, with
// the icon their flags name, else to the XEmbed tray manager as its balloon message (text only).

#include "Platform/Types.h"

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u
#define NIM_SETFOCUS 0x00000003u
#define NIM_SETVERSION 0x00000004u

#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u
#define NIF_STATE 0x00000008u
#define NIF_INFO 0x00000010u

#define NIS_HIDDEN 0x00000001u
#define NIS_SHAREDICON 0x00000002u

#define NIIF_NONE 0x00000000u
#define NIIF_INFO 0x00000001u
#define NIIF_WARNING 0x00000002u
#define NIIF_ERROR 0x00000003u
#define NIIF_USER 0x00000004u
#define NIIF_ICON_MASK 0x0000000Fu
#define NIIF_NOSOUND 0x00000010u

struct NOTIFYICONDATAA {
  DWORD cbSize;  // not checked: every documented size is taken
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;  // balloon time-out in milliseconds
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// Adds (docks), changes or removes the icon (hWnd, uID), reading the fields its flags name.
// NIM_ADD is FALSE without a tray manager (logged once) or display; NIM_MODIFY and NIM_DELETE
// FALSE for an icon that is not added. NIF_STATE applies the NIS_HIDDEN bit of dwStateMask.
// NIF_INFO shows szInfoTitle and szInfo for uTimeout ms, with the information, warning or error
// icon, or with NIIF_USER hBalloonIcon (else the tray icon); NIIF_NOSOUND asks for no sound.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
