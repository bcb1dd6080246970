/*
 * Serves the supported SystemParametersInfoA actions through one switch: screen saver settings and
 * state from the X server, the power-off timeout, and the wallpaper path kept in the registry.
 * Whether a screen saver runs is shared between processes by an X selection: SetRunning takes or
 * gives it up, ScreenSaverRunning looks for an owner. Without a display a flag in this process
 * stands in for it. Results go out through the caller's pointer, and failures set the last error.
 */
#include "Platform/SystemParameters.h"

#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/Registry.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/extensions/scrnsaver.h>

#include <cstring>

namespace platform::win {
unsigned PowerOffTimeout();
}

using namespace platform;
using namespace platform::win;

namespace {

// Processes see each other's state just because they use this same selection name.
const char* const kRunningSelection = "_QUILLMERE_SCREENSAVER_RUNNING";
const char* const kDesktopKey = "Control Panel\\Desktop";

// Serialises SetRunning, so that two threads do not each create an owner window.
std::mutex g_lock;
::Window g_selectionOwner = 0;
bool g_runningHere = false;  // without a display

bool ScreenSaverRunning() {
  Display* dpy = XDisplay();
  if (!dpy) return g_runningHere;
  // An owner of the selection settles it. Otherwise the server's own screen saver is asked, which
  // needs the extension.
  if (XGetSelectionOwner(dpy, XAtom(kRunningSelection)) != None) return true;
  int ev, err;
  if (!XScreenSaverQueryExtension(dpy, &ev, &err)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  bool on = false;
  if (info && XScreenSaverQueryInfo(dpy, XRoot(), info)) on = info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

void SetRunning(bool running) {
  Display* dpy = XDisplay();
  std::lock_guard g(g_lock);
  if (!dpy) {
    g_runningHere = running;
    return;
  }
  // A selection: the server drops it with this process's connection, so a crash clears it.
  if (!g_selectionOwner) {
    XSetWindowAttributes attr{};
    // A selection needs a window as its owner. This one is never mapped, and is kept for later
    // calls.
    g_selectionOwner = XCreateWindow(dpy, XRoot(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attr);
  }
  const Atom selection = XAtom(kRunningSelection);
  // Giving up happens just when our window is the owner, so this process does not clear the state
  // another one set.
  if (running) XSetSelectionOwner(dpy, selection, g_selectionOwner, CurrentTime);
  else if (XGetSelectionOwner(dpy, selection) == g_selectionOwner) XSetSelectionOwner(dpy, selection, None, CurrentTime);
  // Waits until the server has handled the change, so a query made after this returns sees it.
  XSync(dpy, False);
}

BOOL ReadWallpaper(UINT size, char* out) {
  if (!out || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A missing key or value is no error: the caller gets an empty string and TRUE.
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return TRUE;
  std::string value(1024, '\0');
  DWORD type = 0, bytes = static_cast<DWORD>(value.size());
  if (RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    value.resize(bytes);
    value = value.c_str();  // the data may or may not end in a zero
    // The size counts the terminator: with size 5, "/a/b.png" comes out as "/a/b".
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = 0;
  }
  RegCloseKey(key);
  return TRUE;
}

BOOL WriteWallpaper(const char* path, UINT winIni) {
  HKEY key;
  // The registry calls return their error code, so it is passed on through SetLastError for the
  // caller to find.
  LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (s != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(s));
    return FALSE;
  }
  const std::string value = path ? path : "";
  s = RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                     static_cast<DWORD>(value.size()));
  RegCloseKey(key);
  if (s != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(s));
    return FALSE;
  }
  // Sent after the value is stored, so a window that reads the path in response gets the new one.
  // It goes to this process's top-level and desktop windows.
  if (winIni & SPIF_SENDCHANGE)
    for (auto& w : AllWindows())
      if (TopLevel(*w) || w->desktop) SendNotifyMessageA(w->hwnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
  return TRUE;
}

// T must be the type the caller's buffer holds, BOOL or int here, because the untyped pointer is
// written as a T.
template <class T>
BOOL Store(PVOID out, T value) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<T*>(out) = value;
  return TRUE;
}

}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) {
  Display* dpy = XDisplay();
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETSCREENSAVETIMEOUT: {
      // Zeros stay in place without a display, which reads as switched off. A server timeout of
      // 600 seconds gives TRUE for the first action and 600 for the second.
      int timeout = 0, interval = 0, blanking = 0, exposures = 0;
      if (dpy) XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
      return action == SPI_GETSCREENSAVEACTIVE ? Store<BOOL>(pvParam, timeout > 0) : Store<int>(pvParam, timeout);
    }
    case SPI_GETSCREENSAVERRUNNING:
      return Store<BOOL>(pvParam, ScreenSaverRunning());
    case SPI_SETSCREENSAVERRUNNING: {
      // Read before the change, or the caller would get the new state back. Here the pointer is
      // optional, unlike in the queries.
      const BOOL previous = ScreenSaverRunning();
      SetRunning(uiParam != 0);
      if (pvParam) *static_cast<BOOL*>(pvParam) = previous;
      return TRUE;
    }
    case SPI_GETPOWEROFFACTIVE:
      return Store<BOOL>(pvParam, PowerOffTimeout() > 0);
    case SPI_GETPOWEROFFTIMEOUT:
      return Store<int>(pvParam, static_cast<int>(PowerOffTimeout()));
    case SPI_GETDESKWALLPAPER:
      // For this action uiParam is the size of the caller's buffer.
      return ReadWallpaper(uiParam, static_cast<char*>(pvParam));
    case SPI_SETDESKWALLPAPER:
      return WriteWallpaper(static_cast<const char*>(pvParam), winIni);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
