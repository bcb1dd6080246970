/*
 * Checks that the system presents itself as one fixed Windows version while the figures about the
 * machine come from Linux. The expected machine values are read separately, through uname,
 * sysconf, /proc/meminfo, gethostname and the password database, and then compared. Structures
 * passed in must carry their size beforehand, and some tests set a wrong one to see it refused.
 */
#include "Platform/Errors.h"
#include "Platform/Memory.h"
#include "Platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Builds the version a caller asks for. VerifyVersionInfoW looks only at the members its field
// mask names, so a row can leave the rest at their defaults.
OSVERSIONINFOEXW Wanted(DWORD major, DWORD minor, WORD servicePack = 0, DWORD build = 0) {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.wServicePackMajor = servicePack;
  v.dwBuildNumber = build;
  v.wProductType = VER_NT_WORKSTATION;
  return v;
}

}  // namespace

TEST(SystemInfo, VersionIsAWindows10WorkstationWithTheKernelAsServicePack) {
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  const std::string kernel = std::string(u.sysname) + " " + u.release;

  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The parameter has the type of the shorter structure; the size set above tells the call that
  // the extended members are there to be filled.
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 19045u);  // below 22000: a Windows 10 build
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(ex.szCSDVersion, kernel);
  EXPECT_EQ(ex.wServicePackMajor, 0);

  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExA(&plain));
  EXPECT_EQ(plain.szCSDVersion, kernel);
  OSVERSIONINFOA wrong{};
  // 12 is the size of neither structure.
  wrong.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SystemInfo, VerifyVersionInfoComparesTheVersionAsOneNumber) {
  const DWORD versionFields = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  ULONGLONG atLeast = 0;
  // VerSetConditionMask returns the extended mask instead of changing its argument, so each result
  // has to feed the next call.
  atLeast = VerSetConditionMask(atLeast, VER_MAJORVERSION, VER_GREATER_EQUAL);
  atLeast = VerSetConditionMask(atLeast, VER_MINORVERSION, VER_GREATER_EQUAL);
  atLeast = VerSetConditionMask(atLeast, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  struct Case {
    OSVERSIONINFOEXW wanted;
    DWORD fields;
    ULONGLONG conditions;
    bool met;
  };
  // Each condition reads "system compared with wanted", the system being 10.0, service pack 0,
  // build 19045. For 6.5 the major number already decides, 10 over 6, and the minor 0 is never
  // held against 5. For 10.0 with service pack 1 the first two are equal, and 0 against 1 fails.
  const Case cases[] = {
      {Wanted(6, 2), versionFields, atLeast, true},   // the wallpaper host's "6.2 or later"
      {Wanted(6, 5), versionFields, atLeast, true},   // a higher minor of a lower major still passes
      {Wanted(10, 0), versionFields, atLeast, true},
      {Wanted(10, 1), versionFields, atLeast, false},
      {Wanted(10, 0, 1), versionFields, atLeast, false},
      {Wanted(11, 0), versionFields, atLeast, false},
      {Wanted(10, 0), VER_MAJORVERSION | VER_MINORVERSION,
       VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL), VER_MINORVERSION, VER_EQUAL), true},
      {Wanted(10, 0), VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER), false},
      {Wanted(0, 0, 0, 22000), VER_BUILDNUMBER, VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL), false},
      {Wanted(0, 0), VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), true},
  };
  for (const Case& c : cases) {
    // The call takes a pointer to a structure it could change, so it gets a copy of the constant
    // row.
    OSVERSIONINFOEXW w = c.wanted;
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoW(&w, c.fields, c.conditions), c.met ? TRUE : FALSE)
        << w.dwMajorVersion << "." << w.dwMinorVersion << " sp " << w.wServicePackMajor << " build " << w.dwBuildNumber;
    if (!c.met) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }
  OSVERSIONINFOEXA a{};
  a.dwOSVersionInfoSize = sizeof a;
  a.dwMajorVersion = 6;
  a.dwMinorVersion = 1;
  EXPECT_TRUE(VerifyVersionInfoA(&a, versionFields, atLeast));
  // The same structure passes above; here the empty field mask leaves nothing to compare, which
  // counts as a bad argument and not as an old version.
  EXPECT_FALSE(VerifyVersionInfoA(&a, 0, atLeast));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST(SystemInfo, MachineQueriesAnswerFromLinux) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#endif
  BOOL wow64 = TRUE;
  // On Windows, -1 is the pseudo handle of the current process.
  EXPECT_TRUE(IsWow64Process(reinterpret_cast<HANDLE>(-1), &wow64));
  EXPECT_FALSE(wow64);

  // Physical memory as /proc/meminfo gives it.
  std::ifstream meminfo("/proc/meminfo");
  // A line holds a name, a number and mostly a unit. Skipping to the line's end puts the next read
  // on a name again, and the loop stops with the number of MemTotal in kb, in units of 1024 bytes.
  std::string key;
  unsigned long long kb = 0;
  while (meminfo >> key >> kb && key != "MemTotal:") meminfo.ignore(256, '\n');
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_EQ(memory.ullTotalPhys, kb * 1024);
  EXPECT_GT(memory.ullAvailPhys, 0u);
  EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);
  EXPECT_GE(memory.ullTotalPageFile, memory.ullTotalPhys);
  EXPECT_GT(memory.ullAvailVirtual, 0u);
  EXPECT_LT(memory.ullAvailVirtual, memory.ullTotalVirtual);
  memory.dwLength = 8;
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemInfo, ComputerAndUserNames) {
  char host[256] = {};
  // The last byte is kept back from gethostname, so even a cut name ends in a zero.
  gethostname(host, sizeof host - 1);
  // Mirrors a Windows computer name: the part before the first dot, cut to the maximum length, in
  // capitals. "build.example" becomes "BUILD".
  std::string expected(host, std::min<std::size_t>(std::strcspn(host, "."), MAX_COMPUTERNAME_LENGTH));
  // toupper is undefined for negative values, which a plain char can have.
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(name, expected);
  // On success the size leaves out the zero, on failure it includes it: "BUILD" gives 5 here and 6
  // below.
  EXPECT_EQ(size, expected.size());
  // The size is both input and output, so it must be set anew before each call.
  size = 1;
  EXPECT_FALSE(GetComputerNameA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, expected.size() + 1);

  const std::string user = getpwuid(geteuid())->pw_name;
  char login[256];
  size = sizeof login;
  ASSERT_TRUE(GetUserNameA(login, &size));
  EXPECT_EQ(login, user);
  // Unlike the computer name, the user name counts its zero on success as well: "root" gives 5
  // both times. The error code for a short buffer differs too.
  EXPECT_EQ(size, user.size() + 1);
  size = 1;
  EXPECT_FALSE(GetUserNameA(login, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, user.size() + 1);
}
