/*
 * Tells when the user last gave input, as a tick count: from the idle time of the X screen-saver
 * extension or, when that gives no answer, from the tick of the last raw event, which OnRaw
 * stores.
 */
#include "Platform/Errors.h"
#include "Platform/Input.h"
#include "Platform/Time.h"
#include "Platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <atomic>
#include <mutex>

namespace {

// The last raw input seen, for a display without the screen-saver extension.
std::atomic<std::uint64_t> g_lastRaw{0};

void OnRaw(const platform::RawInput& in) { g_lastRaw = in.tick; }

}  // namespace

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Display* dpy = platform::XDisplay();
  if (!dpy) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int event, error;
  if (platform::XHasExtension("MIT-SCREEN-SAVER") && XScreenSaverQueryExtension(dpy, &event, &error)) {
    XScreenSaverInfo* saver = XScreenSaverAllocInfo();
    bool ok;
    {
      platform::XLock lock;
      ok = saver && XScreenSaverQueryInfo(dpy, platform::XRoot(), saver);
    }
    if (ok) {
      // With a tick count of 10000 and 400 ms idle this gives 9600; unsigned arithmetic keeps it
      // right across the 32-bit wrap.
      info->dwTime = GetTickCount() - static_cast<DWORD>(saver->idle);
      XFree(saver);
      return TRUE;
    }
    if (saver) XFree(saver);
  }
  static std::once_flag once;
  std::call_once(once, [] {
    // Seeded before the listener is added, so the seed cannot overwrite a newer event.
    g_lastRaw = GetTickCount64();
    platform::AddRawInputListener(OnRaw);
  });
  info->dwTime = static_cast<DWORD>(g_lastRaw.load());
  return TRUE;
}
