/*
 * Answers the display enumeration calls from the monitor list, which is read afresh on every call.
 * Each monitor appears as an adapter of its own, numbered from 1 in list order, with a single
 * monitor attached to it. Names handed out by one call are matched against the current order in
 * the next, so a number follows its place in the list and not a particular screen.
 */
#include "Platform/DisplayDevices.h"

#include "MonitorSource.h"
#include "Platform/Errors.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace platform::monitors;

namespace {

std::string AdapterName(size_t i) { return "\\\\.\\DISPLAY" + std::to_string(i + 1); }

// The adapter named name (null: the primary one), or -1.
int Find(const std::vector<Monitor>& all, LPCSTR name) {
  // Read() puts the primary monitor first, so index 0 stands for it.
  if (!name) return all.empty() ? -1 : 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (strcasecmp(AdapterName(i).c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

void Copy(char* to, size_t size, const std::string& from) { std::snprintf(to, size, "%s", from.c_str()); }

}  // namespace

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA info, DWORD flags) {
  // A structure that ends before DeviceKey is still accepted; cb says how much of it the caller
  // has.
  if (!info || info->cb < offsetof(DISPLAY_DEVICEA, DeviceKey)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Monitor> all = Read();
  DISPLAY_DEVICEA out{};
  if (!device) {
    if (index >= all.size()) return FALSE;
    const Monitor& m = all[index];
    Copy(out.DeviceName, sizeof out.DeviceName, AdapterName(index));
    Copy(out.DeviceString, sizeof out.DeviceString, m.adapter);
    out.StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    Copy(out.DeviceID, sizeof out.DeviceID, "X11\\OUTPUT\\" + m.output);
  } else {
    const int a = Find(all, device);
    // An adapter has one monitor, so any index above 0 ends the enumeration.
    if (a < 0 || index > 0) return FALSE;
    const Monitor& m = all[static_cast<size_t>(a)];
    Copy(out.DeviceName, sizeof out.DeviceName, AdapterName(static_cast<size_t>(a)) + "\\Monitor0");
    Copy(out.DeviceString, sizeof out.DeviceString, m.name);
    out.StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    // The monitor class of the platform, as in its device ids.
    Copy(out.DeviceID, sizeof out.DeviceID, "MONITOR\\" + m.pnpId + "\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  }
  out.cb = info->cb;
  // The answer is built in full and then cut to the caller's cb, so nothing is written past a
  // shorter structure.
  std::memcpy(info, &out, std::min<size_t>(info->cb, sizeof out));
  return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNum, LPDEVMODEA mode) {
  if (!mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Monitor> all = Read();
  const int a = Find(all, deviceName);
  if (a < 0) return FALSE;
  const Monitor& m = all[static_cast<size_t>(a)];
  Mode chosen;
  // Both special numbers give the current mode. Others count through the mode list, and the first
  // one past its end returns FALSE.
  const bool current = modeNum == ENUM_CURRENT_SETTINGS || modeNum == ENUM_REGISTRY_SETTINGS;
  if (current) chosen = m.current;
  else if (modeNum < m.modes.size()) chosen = m.modes[modeNum];
  else return FALSE;
  // dmDriverExtra is the caller's value and has to survive the memset.
  const WORD extra = mode->dmDriverExtra;
  std::memset(mode, 0, sizeof *mode);
  std::snprintf(reinterpret_cast<char*>(mode->dmDeviceName), sizeof mode->dmDeviceName, "%s", AdapterName(a).c_str());
  mode->dmSize = sizeof(DEVMODEA);
  mode->dmDriverExtra = extra;
  mode->dmSpecVersion = 0x0401;
  mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  mode->dmBitsPerPel = static_cast<DWORD>(chosen.bits);
  mode->dmPelsWidth = static_cast<DWORD>(chosen.width);
  mode->dmPelsHeight = static_cast<DWORD>(chosen.height);
  mode->dmDisplayFrequency = static_cast<DWORD>(chosen.refresh);
  // Only the current mode carries a position; listed modes leave dmPosition zero and its flag
  // unset.
  if (current) {
    mode->dmFields |= DM_POSITION;
    mode->dmPosition = {m.rect.left, m.rect.top};
  }
  return TRUE;
}
