/*
 * Keeps a client id and a session counter as text values in the machine's registry. Both public
 * functions read the stored value through ReadText, fall back to a fresh one when it cannot be
 * used, and save through WriteText.
 */
#include "Reporting/AnalyticsIds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/Com.h"
#include "Platform/Win32.h"

namespace {

const char kMakerKey[] = "Software\\Quillmere";

// The text value, or false when it is missing or not text.
bool ReadText(const char* name, std::string& text) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS) return false;
  char buffer[256] = {};
  // One byte is held back so the buffer stays terminated. A value of more than 255 bytes fails the
  // query and counts as missing.
  DWORD dwType = 0, dwSize = sizeof buffer - 1;
  const bool bOk = RegQueryValueExA(hKey, name, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer), &dwSize) ==
                       ERROR_SUCCESS &&
                   dwType == REG_SZ;
  RegCloseKey(hKey);
  // Registry text may lack its terminator, so the length is bounded by the size read.
  if (bOk) text.assign(buffer, strnlen(buffer, dwSize));
  return bOk;
}

bool WriteText(const char* name, const std::string& text) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &hKey,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The stored size includes the terminating zero.
  const bool bOk = RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
  RegFlushKey(hKey);
  RegCloseKey(hKey);
  return bOk;
}

}  // namespace

std::string GetClientGuid(bool& bNew) {
  bNew = false;
  std::string stored;
  if (ReadText("ClientGuid", stored)) return stored;
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  // An id that could not be saved is not handed out, since the next run would make a different
  // one.
  if (!WriteText("ClientGuid", text)) return {};
  bNew = true;
  return text;
}

int32_t NextSessionCount() {
  int32_t nCount = 1;
  std::string stored;
  if (ReadText("SessionCount", stored) && !stored.empty() &&
      stored.find_first_not_of("0123456789") == std::string::npos) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t nStored = 0;
    // Capping at kMax + 1 keeps long digit strings from overflowing the 64-bit sum. A stored
    // 2147483646 gives 2147483647, while 2147483647 or more gives 1.
    for (char c : stored) nStored = std::min<int64_t>(nStored * 10 + (c - '0'), kMax + 1);
    // The largest count starts over rather than overflowing.
    if (nStored < kMax) nCount = static_cast<int32_t>(nStored) + 1;
  }
  WriteText("SessionCount", std::to_string(nCount));
  return nCount;
}
