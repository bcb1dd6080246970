// The system description of the start-up log for the systems the names cover.

#include <gtest/gtest.h>

#include <cstring>

#include "D3DApplication/d3dapp.h"

namespace {

// The rows of the table below fill this struct by position, so a member added, removed or moved
// here shifts the meaning of the columns in every row.
struct VersionRow {
  DWORD major, minor, build;
  BYTE productType;
  WORD suite;
  WORD arch;
  // Copied to dwProductType, which is separate from wProductType above: the first carries the
  // edition, as 48 for Pro, the second tells workstation from server.
  DWORD edition;
  int serverR2;
  const char* servicePack;
  const char* expected;  // null: unsupported
};

WindowsVersionFacts Facts(const VersionRow& r) {
  // The braces zero the whole struct, so the service pack text starts out as all null characters.
  WindowsVersionFacts f{};
  f.version.dwMajorVersion = r.major;
  f.version.dwMinorVersion = r.minor;
  f.version.dwBuildNumber = r.build;
  f.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  f.version.wProductType = r.productType;
  f.version.wSuiteMask = r.suite;
  // strncpy writes no terminator when the source fills the count. Stopping one short of the array
  // keeps the last zero from the initialisation, so the text stays terminated at any length.
  std::strncpy(f.version.szCSDVersion, r.servicePack, sizeof f.version.szCSDVersion - 1);
  f.wProcessorArchitecture = r.arch;
  f.dwProductType = r.edition;
  f.nServerR2 = r.serverR2;
  return f;
}

constexpr BYTE kWs = VER_NT_WORKSTATION, kSrv = VER_NT_SERVER;
constexpr WORD kX64 = PROCESSOR_ARCHITECTURE_AMD64, kX86 = PROCESSOR_ARCHITECTURE_INTEL,
               kIa64 = PROCESSOR_ARCHITECTURE_IA64;

TEST(SystemVersion, DescriptionsFollowVersionEditionSuiteAndProcessor) {
  // Version 10.0 is split by build: 22631 expects Windows 11 and 19045 Windows 10. Version 5.2 on
  // x64 is XP for a workstation but Server 2003 for a server. The row with both the compute server
  // and datacenter bits expects Compute Cluster, so the compute server bit has to win. The
  // processor suffix is expected from 6.0 upwards, not for 5.x.
  const VersionRow rows[] = {
      {10, 0, 22631, kWs, 0, kX64, 48, 0, "", "Microsoft Windows 11 Pro (build 22631), 64-bit"},
      {10, 0, 19045, kWs, 0, kX64, 101, 0, "", "Microsoft Windows 10 Home (build 19045), 64-bit"},
      // A product type without a name adds nothing, leaving two blanks.
      {10, 0, 19045, kWs, 0, kX64, 3, 0, "", "Microsoft Windows 10  (build 19045), 64-bit"},
      {10, 0, 17763, kSrv, 0, kX64, 0, 0, "", "Microsoft Windows Server 2016  (build 17763), 64-bit"},
      {6, 1, 7601, kWs, 0, kX86, 1, 0, "Service Pack 1",
       "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 32-bit"},
      {6, 0, 6002, kSrv, 0, kX64, 8, 0, "", "Microsoft Windows Server 2008 Datacenter Edition (build 6002), 64-bit"},
      {6, 3, 9600, kWs, 0, kX64, 48, 0, "", "Microsoft Windows 8.1 Professional (build 9600), 64-bit"},
      {5, 1, 2600, kWs, VER_SUITE_PERSONAL, kX86, 0, 0, "Service Pack 3",
       "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
      {5, 1, 2600, kWs, 0, kX86, 0, 0, "", "Microsoft Windows XP Professional (build 2600)"},
      {5, 2, 3790, kWs, 0, kX64, 0, 0, "", "Microsoft Windows XP Professional x64 Edition (build 3790)"},
      {5, 2, 3790, kSrv, VER_SUITE_ENTERPRISE, kX86, 0, 1, "",
       "Microsoft Windows Server 2003 R2, Enterprise Edition (build 3790)"},
      {5, 2, 3790, kSrv, VER_SUITE_DATACENTER, kIa64, 0, 0, "",
       "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
      {5, 2, 3790, kSrv, 0, kX64, 0, 0, "", "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
      {5, 2, 3790, kSrv, VER_SUITE_BLADE, kX86, 0, 0, "", "Microsoft Windows Server 2003, Web Edition (build 3790)"},
      {5, 2, 3790, kSrv, VER_SUITE_COMPUTE_SERVER | VER_SUITE_DATACENTER, kX86, 0, 0, "",
       "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
      {5, 2, 3790, kSrv, VER_SUITE_STORAGE_SERVER, kX86, 0, 0, "",
       "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
      {5, 0, 2195, kSrv, VER_SUITE_ENTERPRISE, kX86, 0, 0, "", "Microsoft Windows 2000 Advanced Server (build 2195)"},
      {5, 0, 2195, kWs, 0, kX86, 0, 0, "", "Microsoft Windows 2000 Professional (build 2195)"},
      {4, 0, 1381, kWs, 0, kX86, 0, 0, "", nullptr},
  };
  for (const VersionRow& r : rows) {
    SCOPED_TRACE(r.expected ? r.expected : "unsupported");
    // Filled beforehand so that a call returning true without writing fails the comparison.
    char text[256] = "untouched";
    const bool bOk = DescribeWindowsVersion(Facts(r), text);
    // A mismatch ends the whole test here, so later rows do not run. For the 4.0 row the result
    // must be false, and the text is then left unchecked.
    ASSERT_EQ(bOk, r.expected != nullptr);
    if (r.expected) EXPECT_STREQ(text, r.expected);
  }
}

}  // namespace
