/*
 * Builds the monitor list and answers the monitor calls from it. Read() takes the override file if
 * it is usable, otherwise the Wayland or X source, replaces the result by one monitor when there
 * is a host window, and sorts the primary to the front. A handle is just a place in that list plus
 * one. The calls read the list anew, so a handle keeps its meaning only while the order stays the
 * same. Lookups by point and by window both end in MonitorFromRect.
 */
#include "Platform/Monitors.h"

#include "MonitorSource.h"
#include "Platform/DisplaySystem.h"
#include "Platform/Errors.h"
#include "Platform/Window.h"
#include "Platform/X11Display.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::monitors {

namespace {

// The host window as the one monitor: its size at the origin, with the name, refresh rate and
// modes of the monitor that shows most of it.
Monitor HostMonitor(const std::vector<Monitor>& shown, SIZE size) {
  const RECT host{0, 0, size.cx, size.cy};
  Monitor m;
  // Starting below zero lets a monitor without any overlap be chosen, so best stays negative only
  // for an empty list.
  long long best = -1;
  for (const Monitor& candidate : shown) {
    const RECT& r = candidate.rect;
    // Clamped at 0, since two negative spans would otherwise multiply to a positive area.
    const long long w = std::max(0L, static_cast<long>(std::min(r.right, host.right) - std::max(r.left, host.left)));
    const long long h = std::max(0L, static_cast<long>(std::min(r.bottom, host.bottom) - std::max(r.top, host.top)));
    if (w * h > best) {
      best = w * h;
      m = candidate;
    }
  }
  if (best < 0) m.output = m.name = m.pnpId = "screen", m.adapter = "X display adapter";
  m.rect = m.work = host;
  m.primary = true;
  m.current = {static_cast<int>(size.cx), static_cast<int>(size.cy), m.current.refresh, m.current.bits};
  // The host size joins the monitor's own modes. Sorting comes first because std::unique drops
  // only neighbouring duplicates.
  m.modes.push_back(m.current);
  std::sort(m.modes.begin(), m.modes.end());
  m.modes.erase(std::unique(m.modes.begin(), m.modes.end()), m.modes.end());
  return m;
}

}  // namespace

std::vector<Monitor> Read() {
  std::vector<Monitor> monitors;
  if (const char* path = std::getenv("QUILLMERE_MONITORS"); path && *path) {
    std::string error;
    if (!ReadOverride(path, monitors, error)) {
      monitors.clear();  // nothing of a bad file is used
    // Said once per file and problem: the list is read on every call.
    static std::mutex lock;
    static std::string said;
    const std::string message = std::string(path) + ": " + error;
    std::lock_guard g(lock);
    if (said != message) {
      std::fprintf(stderr, "QUILLMERE_MONITORS: %s; using the display's monitors\n", message.c_str());
      said = message;
    }
    }
  }
  // A rejected override file arrives here with the list cleared, so the display's own monitors
  // take over.
  if (monitors.empty()) monitors = OnWayland() ? ReadWayland() : ReadRandr();
  // A screensaver daemon's window is the whole screen, whatever the monitors are.
  if (XHostWindow() && !monitors.empty()) return {HostMonitor(monitors, XHostSize())};
  // Other calls count on the primary being at index 0. The stable sort keeps monitors with the
  // same origin in their source order.
  std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    return a.rect.left < b.rect.left || (a.rect.left == b.rect.left && a.rect.top < b.rect.top);
  });
  return monitors;
}

}  // namespace platform::monitors

using namespace platform::monitors;

namespace {

// One is added so that the first monitor does not get a null handle.
HMONITOR Handle(size_t index) { return reinterpret_cast<HMONITOR>(static_cast<ULONG_PTR>(index + 1)); }

bool Index(HMONITOR h, const std::vector<Monitor>& all, size_t* index) {
  const auto v = reinterpret_cast<ULONG_PTR>(h);
  // Handles beyond the current list fail here, as when a monitor has gone since the handle was
  // made.
  if (v == 0 || v > all.size()) return false;
  *index = v - 1;
  return true;
}

// Rectangles that do not meet give an inverted result, which Area counts as 0.
RECT Common(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

long long Area(const RECT& r) {
  return r.right > r.left && r.bottom > r.top ? static_cast<long long>(r.right - r.left) * (r.bottom - r.top) : 0;
}

// Squared distance between the nearest pixels, 0 where the rectangles overlap. Right and bottom
// edges are exclusive, hence the + 1: a rectangle ending at 100 beside a monitor starting at 100
// has dx = 1, from column 99 to column 100.
long long Distance(const RECT& r, const RECT& m) {
  const long long dx = r.right <= m.left ? m.left - r.right + 1 : r.left >= m.right ? r.left - m.right + 1 : 0;
  const long long dy = r.bottom <= m.top ? m.top - r.bottom + 1 : r.top >= m.bottom ? r.top - m.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

}  // namespace

BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC proc, LPARAM lParam) {
  if (dc || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Monitor> all = Read();
  for (size_t i = 0; i < all.size(); ++i) {
    RECT r = clip ? Common(all[i].rect, *clip) : all[i].rect;
    // Skipped monitors still count in the index, so handles do not depend on the clip.
    if (clip && Area(r) == 0) continue;
    if (!proc(Handle(i), nullptr, &r, lParam)) break;
  }
  return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  const std::vector<Monitor> all = Read();
  size_t i;
  if (!Index(monitor, all, &i)) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  // cbSize tells which of the two structures the caller passed; only the larger one has room for
  // the device name.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = all[i].rect;
  info->rcWork = all[i].work;
  info->dwFlags = all[i].primary ? MONITORINFOF_PRIMARY : 0;
  // The numbering is that of EnumDisplayDevicesA, so the name can be passed on to
  // EnumDisplaySettingsA.
  if (info->cbSize == sizeof(MONITORINFOEXA))
    std::snprintf(static_cast<MONITORINFOEXA*>(info)->szDevice, CCHDEVICENAME, "\\\\.\\DISPLAY%zu", i + 1);
  return TRUE;
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  const std::vector<Monitor> all = Read();
  if (!rect || all.empty()) return nullptr;
  // Only a real overlap beats 0, and on a tie the earlier monitor wins, which favours the primary.
  long long best = 0;
  size_t found = all.size();
  for (size_t i = 0; i < all.size(); ++i)
    if (long long a = Area(Common(all[i].rect, *rect)); a > best) {
      best = a;
      found = i;
    }
  if (found == all.size()) {
    if (flags == MONITOR_DEFAULTTOPRIMARY) found = 0;  // the primary comes first
    if (flags == MONITOR_DEFAULTTONEAREST) {
      long long nearest = LLONG_MAX;
      for (size_t i = 0; i < all.size(); ++i)
        if (long long d = Distance(*rect, all[i].rect); d < nearest) {
          nearest = d;
          found = i;
        }
    }
  }
  return found < all.size() ? Handle(found) : nullptr;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // One pixel in size, because an empty rectangle would overlap no monitor.
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) {
    const RECT none{};
    // The empty rectangle has no overlap anywhere, so the flag alone decides and the primary is
    // returned.
    return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromRect(&none, MONITOR_DEFAULTTOPRIMARY);
  }
  // A window without width or height is widened to one pixel, so that it can overlap the monitor
  // it lies on.
  if (r.right == r.left) ++r.right;
  if (r.bottom == r.top) ++r.bottom;
  return MonitorFromRect(&r, flags);
}
