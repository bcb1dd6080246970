/*
 * Builds random GUIDs from the kernel's random source and keeps the COM start-up state: a
 * per-thread count of initialisations and a process-wide flag that lets one security call succeed.
 */
#include "Platform/Com.h"

#include "Platform/Errors.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
thread_local unsigned t_inits = 0;
std::atomic<bool> g_securitySet{false};
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  unsigned char bytes[16];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  // Data3 is copied from bytes 6 and 7 in memory order, so on a little-endian machine its top
  // digit sits in byte 7.
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);  // version 4: the top digit of Data3
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::memcpy(&pguid->Data1, bytes, 4);
  std::memcpy(&pguid->Data2, bytes + 4, 2);
  std::memcpy(&pguid->Data3, bytes + 6, 2);
  std::memcpy(pguid->Data4, bytes + 8, 8);
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// A repeated call returns S_FALSE but still counts, so it too needs its own CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_inits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_inits > 0) --t_inits;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  return g_securitySet.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
