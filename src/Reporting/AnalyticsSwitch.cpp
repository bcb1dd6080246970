/*
 * Reports whether a machine-wide registry value turns analytics off, reading the 64-bit view
 * whatever the program's bitness and counting a missing key as not disabled.
 */
#include "Reporting/AnalyticsSwitch.h"

#include "Platform/Win32.h"

bool IsAnalyticsDisabled() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, KEY_READ | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
    return false;
  DWORD dwType = 0;
  const bool bText = RegQueryValueExA(hKey, "DisableAnalytics", nullptr, &dwType, nullptr, nullptr) == ERROR_SUCCESS &&
                     dwType == REG_SZ;
  RegCloseKey(hKey);
  return bText;
}
