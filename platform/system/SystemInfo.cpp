/*
 * Answers questions about the operating system, processor, computer and user in the platform's
 * terms. The version is a fixed one, shared by the calls that report it and those that compare
 * against it, while processor, host and user data come from the running Linux system. For a
 * comparison, a caller first packs conditions with VerSetConditionMask, and Verify later unpacks
 * them with ConditionOf and applies them with Meets. The A and W variants share templates, as
 * their records differ only in character type.
 */
#include "Platform/SystemInfo.h"

#include "Platform/Errors.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iterator>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr DWORD kMajor = 10;
constexpr DWORD kMinor = 0;
constexpr DWORD kBuild = 19045;

// The service-pack text: the kernel's name and release.
std::string KernelText() {
  utsname u;
  if (uname(&u) != 0) return {};
  std::string text = std::string(u.sysname) + " " + u.release;
  // szCSDVersion holds 128 characters, so 127 leave room for the terminating zero.
  return text.substr(0, 127);
}

template <class Record>
void FillVersion(Record& r) {
  r.dwMajorVersion = kMajor;
  r.dwMinorVersion = kMinor;
  r.dwBuildNumber = kBuild;
  r.dwPlatformId = VER_PLATFORM_WIN32_NT;
  const std::string csd = KernelText();
  // Clearing the whole array first also terminates the text, since the copy below writes no zero.
  std::fill(std::begin(r.szCSDVersion), std::end(r.szCSDVersion), 0);
  std::copy(csd.begin(), csd.end(), r.szCSDVersion);
}

template <class Extended>
void FillExtended(Extended& r) {
  r.wServicePackMajor = 0;
  r.wServicePackMinor = 0;
  r.wSuiteMask = VER_SUITE_SINGLEUSERTS;
  r.wProductType = VER_NT_WORKSTATION;
  r.wReserved = 0;
}

// For VER_AND every wanted bit must be present, for VER_OR at least one. A condition of 0, meaning
// none was set for the field, is never met.
bool Meets(ULONGLONG actual, ULONGLONG wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    case VER_AND: return (actual & wanted) == wanted;
    case VER_OR: return (actual & wanted) != 0;
    default: return false;
  }
}

// Each type bit owns three bits of the mask, placed by the bit's index: VER_BUILDNUMBER is 4,
// index 2, so its condition sits in bits 6 to 8. typeBit must not be 0, for which the count of
// trailing zeros is undefined.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
  const int index = __builtin_ctz(typeBit);
  return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

template <class Extended>
BOOL Verify(const Extended* wanted, DWORD typeMask, ULONGLONG conditions) {
  if (!wanted || typeMask == 0 || conditions == 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  bool ok = true;
  // Major, minor and service-pack numbers are one version: the first asked field that differs
  // decides, by its own condition; when all are equal, the last asked field's condition does.
  const struct {
    DWORD bit;
    ULONGLONG actual;
    ULONGLONG wanted;
  } version[] = {{VER_MAJORVERSION, kMajor, wanted->dwMajorVersion},
                 {VER_MINORVERSION, kMinor, wanted->dwMinorVersion},
                 {VER_SERVICEPACKMAJOR, 0, wanted->wServicePackMajor},
                 {VER_SERVICEPACKMINOR, 0, wanted->wServicePackMinor}};
  // Remembers the condition of the last asked field, for the case where no field differs.
  BYTE lastCondition = 0;
  bool decided = false;
  for (const auto& field : version) {
    if (!(typeMask & field.bit)) continue;
    lastCondition = ConditionOf(conditions, field.bit);
    // Wanting 6.1 with VER_GREATER_EQUAL on both fields stops at the major number: 10 >= 6 holds,
    // and the minor numbers 0 and 1 are never compared.
    if (field.actual != field.wanted) {
      ok = Meets(field.actual, field.wanted, lastCondition);
      decided = true;
      break;
    }
  }
  // All asked fields were equal, so two equal numbers stand in for them: wanting 10.0 passes with
  // VER_GREATER_EQUAL but fails with VER_GREATER.
  if (!decided && lastCondition != 0) ok = Meets(0, 0, lastCondition);
  const struct {
    DWORD bit;
    ULONGLONG actual;
    ULONGLONG wanted;
  } single[] = {{VER_BUILDNUMBER, kBuild, wanted->dwBuildNumber},
                {VER_PLATFORMID, VER_PLATFORM_WIN32_NT, wanted->dwPlatformId},
                {VER_PRODUCT_TYPE, VER_NT_WORKSTATION, wanted->wProductType},
                {VER_SUITENAME, VER_SUITE_SINGLEUSERTS, wanted->wSuiteMask}};
  // These fields stand alone and must each hold. Wanting 6.1 with build 20000, all with
  // VER_GREATER_EQUAL, fails because 19045 is lower, although 10 is above 6.
  for (const auto& field : single)
    if (typeMask & field.bit) ok = ok && Meets(field.actual, field.wanted, ConditionOf(conditions, field.bit));
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // The caller must set the size beforehand; it is the only sign of which record the pointer leads
  // to.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  FillVersion(*lpVersionInformation);
  // The extended record starts with the same fields as the basic one, so only its tail remains to
  // be filled. The cast is valid only for this size.
  if (size == sizeof(OSVERSIONINFOEXA)) FillExtended(*reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation));
  return TRUE;
}

// Reports failure through the returned status alone and leaves the last error untouched, unlike
// GetVersionExA.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
  if (!lpVersionInformation) return kInvalidParameter;
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) return kInvalidParameter;
  FillVersion(*lpVersionInformation);
  if (size == sizeof(OSVERSIONINFOEXW)) FillExtended(*reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation));
  return STATUS_SUCCESS;
}

// Returns the updated mask, so calls are chained, one per condition. Several type bits in one call
// get the same condition.
ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD dwTypeBitMask, BYTE dwConditionMask) {
  for (int index = 0; index < 8; ++index) {
    if (!(dwTypeBitMask & (1u << index))) continue;
    // Clearing the old three bits lets a later call replace a condition instead of mixing with it.
    // VER_GREATER_EQUAL, 3, for VER_BUILDNUMBER adds 3 << 6, or 0xC0.
    ConditionMask &= ~(ULONGLONG{7} << (index * 3));
    ConditionMask |= ULONGLONG{dwConditionMask & 7u} << (index * 3);
  }
  return ConditionMask;
}

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
  return Verify(lpVersionInformation, dwTypeMask, dwlConditionMask);
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
  return Verify(lpVersionInformation, dwTypeMask, dwlConditionMask);
}

// Only the major version asked about matters; a FALSE for an older one sets no last error.
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
  if (!pdwReturnedProductType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Product types exist from version 6.0 on.
  *pdwReturnedProductType = dwOSMajorVersion >= 6 ? PRODUCT_PROFESSIONAL : 0;
  return dwOSMajorVersion >= 6 ? TRUE : FALSE;
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  SYSTEM_INFO& s = *lpSystemInfo;
  // Fields that a processor branch or a failed CPUID query leaves out read as zero.
  std::memset(&s, 0, sizeof s);
#if defined(__x86_64__)
  s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  s.dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__i386__)
  s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  s.dwProcessorType = PROCESSOR_INTEL_PENTIUM;
#elif defined(__aarch64__)
  s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  s.dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  s.dwAllocationGranularity = 65536;
  s.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  // The top of the 47-bit user address space, short of its last 64 KiB, as on the platform.
  s.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(sizeof(void*) == 8 ? 0x00007FFFFFFEFFFFull : 0x7FFEFFFFull);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  s.dwNumberOfProcessors = static_cast<DWORD>(online > 0 ? online : 1);
  // One bit per processor: 4 give 0xF. A count as large as the mask's width needs its own case,
  // because shifting by the full width is undefined.
  s.dwActiveProcessorMask = s.dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8
                                ? ~DWORD_PTR{0}
                                : (DWORD_PTR{1} << s.dwNumberOfProcessors) - 1;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    unsigned int family = (eax >> 8) & 0xF;
    unsigned int model = (eax >> 4) & 0xF;
    // The extended family counts only when the base family is 0xF: 0xF plus 8 gives 0x17.
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family >= 6) model |= ((eax >> 16) & 0xF) << 4;
    s.wProcessorLevel = static_cast<WORD>(family);
    // Model goes in the high byte and stepping in the low one. For eax 0x906EA the family is 6,
    // the model 0x9E and the stepping 0xA, so the revision is 0x9E0A.
    s.wProcessorRevision = static_cast<WORD>((model << 8) | (eax & 0xF));
  }
#endif
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetSystemInfo(lpSystemInfo); }

// The answer is FALSE for whatever process handle is passed.
BOOL IsWow64Process(HANDLE, PBOOL Wow64Process) {
  if (!Wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = FALSE;
  return TRUE;
}

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  // The buffer is zeroed and its last byte withheld from gethostname, so a cut name still ends in
  // a zero.
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  // Keeps the part before the first dot, at most 15 characters, in upper case:
  // "build-server-01.lan" becomes "BUILD-SERVER-01".
  std::string name(host, std::strcspn(host, "."));
  name = name.substr(0, MAX_COMPUTERNAME_LENGTH);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // On failure nSize receives the room needed, including the terminating zero; on success it
  // receives the length without it. For a 15-character name that is 16 and 15.
  if (!lpBuffer || *nSize < name.size() + 1) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> scratch(16384);
  // A user without an entry gives 0 with found null, so both are checked. pw_name points into
  // scratch, so it is copied into name here.
  if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found) name = found->pw_name;
  if (name.empty())
    if (const char* user = std::getenv("USER")) name = user;
  // The last resort is the numeric user ID, so the name is never empty.
  if (name.empty()) name = std::to_string(geteuid());
  // Here the terminating zero is counted on success as well as on failure, unlike in
  // GetComputerNameA.
  if (!lpBuffer || *pcbBuffer < name.size() + 1) {
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
  *pcbBuffer = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}
