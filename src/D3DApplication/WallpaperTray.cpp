// The wallpaper's tray icon with its balloon notices and right-click menu, the wallpaper-mode
// messages of the main window, the settings dialog start and the autorun value.

#include <cctype>

#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/DesktopWallpaper.h"
#include "Platform/Menus.h"
#include "Platform/TrayIcon.h"
#include "Platform/Win32.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

constexpr UINT kTrayIconId = 15;
constexpr UINT kTrayCallback = WM_USER + 1000;  // 2024
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kAutorunValue[] = "QuillmereAnimatedWallpaper";
const char kDesktopKey[] = "Control Panel\\Desktop";

}  // namespace

// Autorun is read before the icon exists, because the right-click menu takes its check mark from
// m_bAutorun. The zeroed m_trayIcon is filled once and kept, since ShowTrayNotice copies it and
// the TaskbarCreated handler uses it again to put the icon back.
void CScreensaverApp::SetUpWallpaperTray() {
  if (m_pDesktopWallpaper && m_pDesktopWallpaper->m_bActive) m_pDesktopWallpaper->ApplyBackgroundWallpaper();
  ReadAutorun();
  m_trayIcon = NOTIFYICONDATAA{};
  m_trayIcon.cbSize = 508;
  m_trayIcon.hWnd = m_hMainWnd;
  m_trayIcon.uID = kTrayIconId;
  m_trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_trayIcon.uCallbackMessage = kTrayCallback;
  m_trayIcon.uVersion = 3;
  m_trayIcon.hIcon = static_cast<HICON>(LoadImageA(g_hInstance, MAKEINTRESOURCEA(100), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  // Copying at most size - 1 characters into the zeroed struct leaves the last byte zero, so a
  // long name is cut but still terminated.
  std::strncpy(m_trayIcon.szTip, m_strWallpaperName.c_str(), sizeof m_trayIcon.szTip - 1);
  Shell_NotifyIconA(NIM_ADD, &m_trayIcon);
  // Explorer broadcasts this registered message when it builds a new taskbar, for instance after a
  // restart, and tray icons are lost then. The number is known only at run time, so
  // HandleWallpaperMessage compares with the member instead of a constant.
  m_nTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");

  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_strDesktopWallpaper, false)))
    m_strDesktopWallpaper.clear();
  // Auto-reset and initially unsignalled: one successful wait consumes one change.
  m_hWallpaperChangeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // A fresh account has no desktop key yet; the watch needs one to see the first wallpaper.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_NOTIFY, nullptr, &m_hDesktopKey, nullptr) !=
      ERROR_SUCCESS)
    m_hDesktopKey = nullptr;
  // The request is asynchronous (TRUE) and good for a single signal. To see a further change, the
  // notification has to be requested again after the event fires.
  if (m_hDesktopKey)
    RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperChangeEvent, TRUE);
}

// Works on a copy that keeps the window and icon id, so NIM_MODIFY finds the existing icon, while
// m_trayIcon keeps the flags needed to add it again. NIF_INFO alone leaves icon, tip and callback
// as they are.
void CScreensaverApp::ShowTrayNotice(const char* text) {
  NOTIFYICONDATAA notice = m_trayIcon;
  notice.uFlags = NIF_INFO;
  notice.dwInfoFlags = NIIF_INFO;
  notice.uTimeout = 3000;
  std::strncpy(notice.szInfoTitle, m_strWallpaperName.c_str(), sizeof notice.szInfoTitle - 1);
  // strncpy writes no terminator when the source fills the field, and the copied struct is not
  // cleared first, so the end is set by hand.
  notice.szInfoTitle[sizeof notice.szInfoTitle - 1] = 0;
  std::strncpy(notice.szInfo, GetLocalizedText(text).c_str(), sizeof notice.szInfo - 1);
  notice.szInfo[sizeof notice.szInfo - 1] = 0;
  Shell_NotifyIconA(NIM_MODIFY, &notice);
}

// Returns 0 for a message that is finished here and -1 for the rest. TaskbarCreated also gives -1
// although it is acted on.
LRESULT CScreensaverApp::HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    // The order of the test matters: with no device objects ready, the change check is not even
    // called.
    if (m_bDeviceObjectsReady && CheckDesktopWallpaperChanged()) {
      StopWallpaper();
      ShowTrayNotice("Wallpaper has been stopped.");
    }
    return 0;
  }
  if (uMsg == kTrayCallback) {
    if (lParam == WM_RBUTTONUP) {
      m_hTrayMenuOwner = hWnd;
      // The menu state is captured here, on the thread that handles the window's messages.
      // TrayMenuThread reads this one value instead of the separate settings.
      m_trayMenuFlags = (m_bDeviceObjectsReady ? kTrayRunning : 0) | (m_bAutorun ? kTrayAutorun : 0) |
                        (IsSoundsInWallpaper() ? kTraySounds : 0) | (IsMusicInWallpaper() ? kTrayMusic : 0);
      // TrackPopupMenu blocks until the menu closes, so it gets its own thread and the caller can
      // go on. Closing the handle does not stop the thread.
      if (HANDLE hThread = CreateThread(nullptr, 0, TrayMenuThread, this, 0, nullptr)) CloseHandle(hThread);
    }
    return 0;
  }
  if (uMsg == m_nTaskbarCreatedMessage) {
    // Modifying first avoids a duplicate: it succeeds if the icon survived, and only a failure
    // leads to adding it.
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_trayIcon)) Shell_NotifyIconA(NIM_ADD, &m_trayIcon);
    return -1;
  }
  return -1;
}

DWORD WINAPI CScreensaverApp::TrayMenuThread(LPVOID pParameter) {
  auto* pApp = static_cast<CScreensaverApp*>(pParameter);
  const unsigned flags = pApp->m_trayMenuFlags.load();
  // A menu's owner window must belong to the thread that tracks the menu, so this thread makes a
  // small hidden one instead of using the main window.
  HWND hOwner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  if (HMENU hMenu = CreatePopupMenu()) {
    const bool bRunning = flags & kTrayRunning;
    auto item = [&](UINT nId, const char* text, UINT nFlags) {
      AppendMenuA(hMenu, MF_STRING | nFlags, nId, pApp->GetLocalizedText(text).c_str());
    };
    auto separator = [&] { AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr); };
    item(1002, "Start", bRunning ? MF_DISABLED | MF_GRAYED : 0);
    item(1003, "Stop", bRunning ? 0 : MF_DISABLED | MF_GRAYED);
    separator();
    item(1007, "Restart", 0);
    separator();
    item(1008, "Enable sounds", (flags & kTraySounds) ? MF_CHECKED : 0);
    item(1009, "Enable music", (flags & kTrayMusic) ? MF_CHECKED : 0);
    separator();
    item(1004, "Settings...", 0);
    separator();
    item(1006, "Run at Windows startup", (flags & kTrayAutorun) ? MF_CHECKED : 0);
    separator();
    item(1001, "Exit", 0);
    POINT cursor{};
    // Without a foreground owner, the menu would stay open when the user clicks elsewhere.
    if (GetCursorPos(&cursor) == 1 && SetForegroundWindow(hOwner)) {
      // TPM_RETURNCMD gives the chosen id as the result instead of sending it to the owner. A
      // dismissed menu gives 0, which matches no case in RunTrayCommand.
      const UINT nChosen = static_cast<UINT>(TrackPopupMenu(hMenu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN,
                                                            cursor.x, cursor.y, 0, hOwner, nullptr));
      // The empty message forces a task switch to the owner, the customary companion of
      // SetForegroundWindow for tray menus.
      PostMessageA(hOwner, WM_NULL, 0, 0);
      // The choice is posted to the window that received the click, so the command runs on that
      // window's thread and not on this one.
      PostMessageA(pApp->m_hTrayMenuOwner, WM_COMMAND, nChosen, 0);
    }
    DestroyMenu(hMenu);
  }
  if (hOwner) DestroyWindow(hOwner);
  return 0;
}

void CScreensaverApp::RunTrayCommand(UINT nId) {
  switch (nId) {
    case 1001: RequestClose(); break;
    case 1002: StartWallpaper(); break;
    case 1003: StopWallpaper(); break;
    case 1004: OpenSettingsDialog(); break;
    case 1006:
      // Must be set before the call, because WriteAutorun returns at once while it is false.
      m_bAutorunChanged = true;
      m_bAutorun = !m_bAutorun;
      WriteAutorun();
      break;
    case 1007: RestartWallpaper(); break;
    case 1008: ToggleSoundsInWallpaper(); break;
    case 1009: ToggleMusicInWallpaper(); break;
  }
}

void CScreensaverApp::OpenSettingsDialog() {
  // The quotes keep a path with blanks together as the program name.
  std::string commandLine = "\"" + SettingsProgramPath() + "\" /c";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CLog::Print(GetMainLog(), "succeeded\n");
    // Both handles belong to this process and would leak; closing them leaves the dialog running.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  } else {
    CLog::Print(GetMainLog(), "failed (%u)\n", GetLastError());
  }
}

std::string CScreensaverApp::GetAutorunCommand() {
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, 1023);
  return FormatString("\"%s\" /w", path);
}

// Autorun counts as on only if the stored command equals the one this executable would write, so
// an entry for a copy in another folder reads as off. If the value cannot be read, m_bAutorun
// stays as it was.
void CScreensaverApp::ReadAutorun() {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kAutorunValue, value, true))) return;
  const std::string command = GetAutorunCommand();
  // Equal lengths are required first, which keeps command[i] in range in the loop below. Case is
  // ignored, as Windows paths do; the unsigned char casts are needed because tolower is undefined
  // for negative values.
  bool bSame = !value.empty() && value.size() == command.size();
  for (size_t i = 0; bSame && i < value.size(); ++i)
    bSame = std::tolower(static_cast<unsigned char>(value[i])) == std::tolower(static_cast<unsigned char>(command[i]));
  m_bAutorun = bSame;
}

void CScreensaverApp::WriteAutorun() {
  if (!m_bAutorunChanged) return;
  // Switching off stores an empty value and does not delete the entry.
  const std::string data = m_bAutorun ? GetAutorunCommand() : std::string();
  HKEY hKey = nullptr;
  // A 32-bit process on 64-bit Windows asks for the 64-bit registry view.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | (IsWow64() ? KEY_WOW64_64KEY : 0),
                      nullptr, &hKey, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(hKey, kAutorunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size()));
  RegFlushKey(hKey);
  RegCloseKey(hKey);
}
