#pragma once
// The two notification-area protocols behind Shell_NotifyIconA: the X11 system tray (XEmbed) and
// the StatusNotifierItem on the session bus; what both share (balloons, the program's menu).

#include "Platform/TrayIcon.h"

#include <string>
#include <vector>

namespace platform::dlg {

// One entry of a popup menu as the program appended it (text in the ANSI code page).
struct MenuEntry {
  UINT flags;
  UINT_PTR id;
  std::string text;
};

// Shell_NotifyIconA on the X11 system tray.
BOOL XEmbedNotifyIcon(DWORD message, const NOTIFYICONDATAA& data);

// Shell_NotifyIconA as a StatusNotifierItem.
BOOL StatusNotifierNotifyIcon(DWORD message, const NOTIFYICONDATAA& data);
// Whether icon (hwnd, id) is a StatusNotifierItem of ours.
bool IsStatusNotifierIcon(HWND hwnd, UINT id);
// Whether an org.kde.StatusNotifierWatcher runs on the session bus.
bool StatusNotifierWatcherRuns();
// When a StatusNotifier host asked for the tray menu (the program builds it on the right click it
// was sent), takes the menu the program is about to track and sets chosen to the command the host
// chose (0 for none); false when no host waits for one, and the menu shows as a popup.
bool TakeTrayMenu(const std::vector<MenuEntry>& entries, UINT_PTR& chosen);

// Shows a balloon through the session bus's notification server; false when none runs. Its
// icon is the information, warning or error icon, or with NIIF_USER balloonIcon (else trayIcon).
bool NotifyBalloon(const std::string& title, const std::string& text, UINT timeout, DWORD flags, HICON balloonIcon,
                   HICON trayIcon);

}  // namespace platform::dlg
