/*
 * Turns values into text, reads and writes single registry strings, estimates the processor clock
 * and splits a text asset into lines. The helpers keep no state between calls. Both registry
 * functions get their access flag from ViewFlag, which consults IsWow64, so they address the same
 * view for the same arguments. The clock estimate times two routines with CyclesOf and takes the
 * difference.
 */
#include "Utils/Helpers.h"

#include <x86intrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/Errors.h"
#include "Platform/Modules.h"
#include "Platform/Registry.h"
#include "Platform/SystemInfo.h"
#include "Platform/Time.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

std::string FormatString(const char* format, ...) {
  char buffer[4096] = {};
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, so an output of 5000 characters is
  // recognised here and dropped. The limit lies below the buffer size, so a cut text is never
  // returned. A negative return means a formatting error.
  if (length < 1 || length > 4090) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string FixedDecimal(double value, int digits) {
  char text[512];  // the longest double in fixed notation, with room for the places
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  // to_chars writes no terminating zero, so the end pointer gives the length.
  return std::string(text, result.ptr);
}

std::string TruncatedInteger(float value) {
  // NaN fails every comparison, so clamp would pass it on to a cast that is undefined for it.
  if (std::isnan(value)) return "0";
  // Clamping is done in double because float cannot hold 2147483647 and would round it up past
  // int's range. 3e9 gives 2147483647 and -2.7 gives -2.
  const double held = std::clamp<double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return std::to_string(static_cast<int>(held));
}

bool IsWow64() {
  // Both functions are looked up at run time, so the program still loads where kernel32 does not
  // export them.
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  auto getNativeSystemInfo = reinterpret_cast<void (*)(LPSYSTEM_INFO)>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetNativeSystemInfo")));
  if (!getNativeSystemInfo) return false;  // older systems
  SYSTEM_INFO info;
  getNativeSystemInfo(&info);
  auto isWow64Process = reinterpret_cast<BOOL (*)(HANDLE, PBOOL)>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  // The documented pseudo handle of the calling process, as GetCurrentProcess returns it.
  const HANDLE currentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
  BOOL wow64 = FALSE;
  return isWow64Process && isWow64Process(currentProcess, &wow64) && wow64;
}

namespace {

REGSAM ViewFlag(bool b64BitView) { return b64BitView && IsWow64() ? KEY_WOW64_64KEY : 0; }

}  // namespace

HRESULT ReadRegistryString(HKEY root, const char* subkey, const char* valueName, std::string& text,
                           bool b64BitView) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ | ViewFlag(b64BitView), &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this query only yields the type and the size in bytes.
  if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    RegCloseKey(key);
    return E_FAIL;
  }
  // The extra byte gives even an empty value a real buffer. Should the value grow before the
  // second query, that query fails with ERROR_MORE_DATA and so does the read.
  std::vector<BYTE> data(size + 1);
  if (RegQueryValueExA(key, valueName, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  if (RegCloseKey(key) != ERROR_SUCCESS) return E_FAIL;
  if (size != 0) {
    const char* chars = reinterpret_cast<const char*>(data.data());
    // A stored string need not end in a zero, and WriteRegistryString adds none, so the search is
    // bounded by size: three bytes "abc" and four bytes "abc\0" both give "abc".
    text.assign(chars, strnlen(chars, size));
  }
  return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const char* subkey, const char* valueName, const std::string& text,
                            bool b64BitView) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | ViewFlag(b64BitView),
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  if (RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                     static_cast<DWORD>(text.size())) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  RegFlushKey(key);
  RegCloseKey(key);
  return 0;
}

namespace {

// Spins on the performance counter for 50 ms; returns at once without a counter.
void BusyWait50ms() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return;
  // A frequency of 10,000,000 gives 10,000 ticks per millisecond, so 500,000 for the wait.
  LONGLONG ticks = frequency.QuadPart / 1000 * 50;
  LARGE_INTEGER start, now;
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < ticks);
}

// The same set-up as BusyWait50ms without the spin: what the measurement itself costs.
void MeasurementOverhead() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return;
  // volatile keeps the compiler from removing the otherwise unneeded calculation.
  volatile LONGLONG ticks = frequency.QuadPart / 1000 * 50;
  (void)ticks;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
}

uint64_t CyclesOf(void (*routine)()) {
  uint64_t begin = __rdtsc();
  routine();
  return __rdtsc() - begin;
}

}  // namespace

EstimateCpuClockMhz::EstimateCpuClockMhz() {
  uint64_t waited = CyclesOf(BusyWait50ms);
  uint64_t overhead = CyclesOf(MeasurementOverhead);
  // Cycles divided by 50,000 microseconds are MHz: 150,000,000 cycles give 3000. The signed cast
  // keeps a slightly negative difference, possible when both routines return at once, from
  // becoming a huge number.
  m_nMhz = static_cast<int32_t>(static_cast<int64_t>(waited - overhead) / 50000);
}

float* SetFloat2(float* target, float x, float y) {
  target[0] = x;
  target[1] = y;
  return target;
}

float* SetFloat4(float* target, float a, float b, float c, float d) {
  target[0] = a;
  target[1] = b;
  target[2] = c;
  target[3] = d;
  return target;
}

void ReadStringsFile(const std::string& name, std::vector<std::string>& lines) {
  Storage::CMainStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(name);
  uint32_t size = pFile ? pFile->GetSize() : 0;
  if (size != 0) {
    std::string text(size, '\0');
    pFile->Read(text.data(), size);
    std::vector<std::string> pieces;
    size_t begin = 0;
    // After a separator in last place, the piece added behind the loop is empty: "a\n" gives "a"
    // and "".
    for (size_t end = text.find_first_of("\r\n"); end != std::string::npos;
         end = text.find_first_of("\r\n", begin)) {
      pieces.emplace_back(text, begin, end - begin);
      begin = end + 1;
    }
    pieces.emplace_back(text, begin, std::string::npos);
    lines = std::move(pieces);
  } else {
    CLog::Print(GetMainLog(), "Error: Failed to open strings file name \"%s\".\n", name.c_str());
  }
  // An asset that opened but is empty must be closed too.
  if (pFile) storage.Close(pFile);
}
