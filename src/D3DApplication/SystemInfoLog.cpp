// The start-up diagnostic blocks of the log: system, adapter, capabilities and formats.

#include <cpuid.h>

#include <cstring>
#include <string>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/d3dapp.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// Arguments go on by value to a printf-style call, and nothing here checks them against the
// format. That is why many DWORD fields, unsigned long on Windows, are cast to unsigned for %u and
// %x, and why std::string values are passed as c_str().
template <class... Args>
void P(const char* format, Args... args) {
  CLog::Print(GetMainLog(), format, args...);
}

// Maps a GetProductInfo product type to the edition suffix of a version 10 system. A type that is
// not listed, such as 7, gives an empty string, so the caller's text simply goes on without an
// edition. The results are string literals and must not be freed.
const char* EditionOf10(DWORD dwType) {
  switch (dwType) {
    case 4: return "Enterprise";
    case 27: return "Enterprise N";
    case 48: return "Pro";
    case 49: return "Pro N";
    case 70: return "Enterprise E";
    case 72: return "Enterprise Evaluation ";
    case 84: return "Enterprise N Evaluation ";
    case 98: return "Home N";
    case 99: return "Home China";
    case 100: return "Home Single Language";
    case 101: return "Home";
    case 121: return "Education";
    case 122: return "Education N";
    case 123: return "IoT Core";
    case 125: return "Enterprise 2015 LTSB ";
    case 126: return "Enterprise 2015 LTSB N";
    case 129: return "Enterprise 2015 LTSB Evaluation";
    case 130: return "nterprise 2015 LTSB N Evaluation";
    case 161: return "Pro for Workstations";
    case 162: return "Pro for Workstations N";
    default: return "";
  }
}

// The version 6 counterpart of EditionOf10. The two tables cannot be merged, because the same type
// has different wording: 48 is Professional here and Pro there. An unlisted type gives an empty
// string here too.
const char* EditionOf6(DWORD dwType) {
  switch (dwType) {
    case 1: return "Ultimate Edition";
    case 2: return "Home Basic Edition";
    case 3: return "Home Premium Edition";
    case 4: case 10: return "Enterprise Edition";
    case 6: return "Business Edition";
    case 7: return "Standard Edition";
    case 8: return "Datacenter Edition";
    case 9: return "Small Business Server";
    case 11: return "Starter Edition";
    case 12: return "Datacenter Edition (core installation)";
    case 13: return "Standard Edition (core installation)";
    case 14: return "Enterprise Edition (core installation)";
    case 15: return "Enterprise Edition for Itanium-based Systems";
    case 17: return "Web Server Edition";
    case 18: return "Cluster Server Edition";
    case 25: return "Small Business Server Premium Edition";
    case 48: return "Professional";
    default: return "";
  }
}

// Logs vendor and brand, then the feature line. The highest basic and extended leaf numbers are
// read first and guard the later queries, because a processor may answer a leaf beyond its range
// with unrelated data instead of an error.
void LogProcessor() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  const unsigned nBasic = eax;
  char vendor[13] = {};
  // Leaf 0 spreads the twelve vendor letters over EBX, EDX and ECX in that order, so the copies
  // must not be sorted by register name: Genu, ineI and ntel make GenuineIntel. The thirteenth
  // byte stays zero and ends the string for strcmp.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  const bool bAmd = std::strcmp(vendor, "AuthenticAMD") == 0;
  const bool bIntel = std::strcmp(vendor, "GenuineIntel") == 0;
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  const unsigned nExtended = eax;
  // The brand text takes leaves 0x80000002 to 0x80000004, so the last of them decides. A processor
  // that reports a smaller maximum gets a line with the vendor alone.
  if (nExtended < 0x80000004u) {
    P("CPU: %s\n", vendor);
  } else {
    // Three leaves of 16 bytes fill 48 characters. The 49th byte stays zero, so strlen stops even
    // when the processor uses all 48.
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      unsigned r[4];
      __cpuid(0x80000002u + i, r[0], r[1], r[2], r[3]);
      std::memcpy(brand + 16 * i, r, 16);
    }
    // Cuts padding spaces off the end. The n > 0 test in the loop keeps an all-blank brand from
    // reading before the buffer. Leading spaces are kept.
    size_t n = std::strlen(brand);
    while (n > 0 && brand[n - 1] == ' ') brand[--n] = 0;
    P("CPU: %s (%s)\n", brand, vendor);
  }
  // The feature bits are in leaf 1, so with leaf 0 alone there is nothing more to log.
  if (nBasic < 1) return;
  // The feature words start at zero. extended1Edx keeps that zero when the extended query below is
  // skipped, which CpuFeatureList reads as no extended features.
  CpuFeatureFacts facts{bIntel, bAmd, nExtended, 0, 0, 0};
  __cpuid(1, eax, ebx, facts.leaf1Ecx, facts.leaf1Edx);
  if (nExtended >= 0x80000001u) __cpuid(0x80000001u, eax, ebx, ecx, facts.extended1Edx);
  const std::string features = CpuFeatureList(facts);
  if (!features.empty()) P(" features: %s\n", features.c_str());
}

}  // namespace

// Turns raw CPUID words into names without running CPUID, so the result depends on the facts
// alone. Every name is followed by a space, the last one too: leaf1Edx 0x06800001 has bits 0, 23,
// 25 and 26 set and, with the other words zero, gives FPU MMX SSE SSE2 and a trailing space. If no
// tested bit is set the string is empty, and LogProcessor leaves the line out.
std::string CpuFeatureList(const CpuFeatureFacts& facts) {
  std::string features;
  // The masked word is converted to bool, so any nonzero value counts, bit 31 included. Names come
  // out in the order of the calls below, not in bit order.
  auto add = [&](bool bHas, const char* name) {
    if (bHas) features += std::string(name) + " ";
  };
  const unsigned ecx = facts.leaf1Ecx, edx = facts.leaf1Edx;
  add(edx & (1u << 0), "FPU");
  add(edx & (1u << 23), "MMX");
  add(edx & (1u << 25), "SSE");
  add(edx & (1u << 26), "SSE2");
  add(ecx & (1u << 0), "SSE3");
  // These two are looked at only when bIntel is set, so their absence from another vendor's line
  // says nothing about that processor.
  if (facts.bIntel) {
    add(ecx & (1u << 9), "SSSE3");
    add(ecx & (1u << 7), "EST");
  }
  add(edx & (1u << 28), "HTT");
  // The meaning of these extended bits depends on the vendor, hence the bAmd test. The leaf test
  // keeps the word from being read when the facts say that the processor has no such leaf.
  if (facts.bAmd && facts.nMaxExtended >= 0x80000001u) {
    add(facts.extended1Edx & (1u << 31), "3DNow!");
    add(facts.extended1Edx & (1u << 30), "Ex3DNow!");
    add(facts.extended1Edx & (1u << 22), "MmxExt");
  }
  return features;
}

namespace {

// Asks the power manager for one record per logical processor and logs the clocks of each. If that
// call fails, the log gets the status and one overall figure from EstimateCpuClockMhz instead.
void LogCores() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // The string serves as a zeroed byte buffer. The call needs room for the records of all
  // processors and fails on a smaller buffer: 8 processors at 24 bytes each need 192 bytes.
  std::string buffer(sizeof(PROCESSOR_POWER_INFORMATION) * info.dwNumberOfProcessors, '\0');
  const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, buffer.data(),
                                                 static_cast<ULONG>(buffer.size()));
  if (status == STATUS_SUCCESS) {
    const auto* cores = reinterpret_cast<const PROCESSOR_POWER_INFORMATION*>(buffer.data());
    for (DWORD i = 0; i < info.dwNumberOfProcessors; ++i)
      P(" core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
        static_cast<unsigned>(cores[i].CurrentMhz), static_cast<unsigned>(cores[i].MaxMhz));
  } else {
    // NTSTATUS is a signed type and its error codes are negative. The cast prints them in their
    // usual form, such as c0000023.
    P("CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
    P("CPU ~ %i Mhz.\n", EstimateCpuClockMhz().m_nMhz);
  }
}

// Tells whether the token in effect has the local Administrators group enabled. Under User Account
// Control an administrator's process that is not elevated holds the group as deny-only, so the
// answer is no. It is also no when the SID cannot be built.
bool IsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID pAdmins = nullptr;
  BOOL bMember = FALSE;
  if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &pAdmins)) {
    // After a failed check the output value means nothing, so it is set back to no. The SID is
    // freed whether or not the check worked, and FreeSid is the matching call for this allocation.
    if (!CheckTokenMembership(nullptr, pAdmins, &bMember)) bMember = FALSE;
    FreeSid(pAdmins);
  }
  return bMember;
}

// The 5.x names: 2000, XP and Server 2003 with their suite editions.
std::string NameOf5(const WindowsVersionFacts& facts) {
  const OSVERSIONINFOEXA& v = facts.version;
  const WORD suite = v.wSuiteMask;
  const bool bWorkstation = v.wProductType == VER_NT_WORKSTATION;
  const WORD arch = facts.wProcessorArchitecture;
  // Several suite bits can be set at once, so the order of the tests matters: with both the
  // datacenter and the enterprise bit set, the name is Datacenter Server.
  if (v.dwMinorVersion == 0)
    return bWorkstation                      ? "Windows 2000 Professional"
           : suite & VER_SUITE_DATACENTER ? "Windows 2000 Datacenter Server"
           : suite & VER_SUITE_ENTERPRISE ? "Windows 2000 Advanced Server"
                                          : "Windows 2000 Server";
  // Minor version 1 has two names here, told apart by the personal suite bit. A minor version
  // above 2 gives an empty name, and the caller still adds the build number.
  if (v.dwMinorVersion == 1) return suite & VER_SUITE_PERSONAL ? "Windows XP Home Edition" : "Windows XP Professional";
  if (v.dwMinorVersion != 2) return "";
  // The first match wins. The R2 mark comes from a system metric and not from the suite mask, so
  // it takes precedence over the storage and home server bits.
  std::string s = facts.nServerR2                       ? "Windows Server 2003 R2, "
                  : suite & VER_SUITE_STORAGE_SERVER ? "Windows Storage Server 2003"
                  : suite & VER_SUITE_WH_SERVER      ? "Windows Home Server"
                  : bWorkstation && arch == PROCESSOR_ARCHITECTURE_AMD64 ? "Windows XP Professional x64 Edition"
                                                                         : "Windows Server 2003, ";
  if (bWorkstation) return s;
  // The architecture is tested first, then the suite bits. The AMD64 and the last branch fall back
  // to Standard when no bit fits, while the Itanium branch adds nothing. For example, R2 on AMD64
  // with only the enterprise bit gives Windows Server 2003 R2, Enterprise x64 Edition.
  if (arch == PROCESSOR_ARCHITECTURE_IA64) {
    if (suite & VER_SUITE_DATACENTER) s += "Datacenter Edition for Itanium-based Systems";
    else if (suite & VER_SUITE_ENTERPRISE) s += "Enterprise Edition for Itanium-based Systems";
  } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
    s += suite & VER_SUITE_DATACENTER ? "Datacenter x64 Edition"
         : suite & VER_SUITE_ENTERPRISE ? "Enterprise x64 Edition"
                                        : "Standard x64 Edition";
  } else {
    s += suite & VER_SUITE_COMPUTE_SERVER ? "Compute Cluster Edition"
         : suite & VER_SUITE_DATACENTER   ? "Datacenter Edition"
         : suite & VER_SUITE_ENTERPRISE   ? "Enterprise Edition"
         : suite & VER_SUITE_BLADE        ? "Web Edition"
                                          : "Standard Edition";
  }
  return s;
}

}  // namespace

// Builds the description from the given facts and asks the system nothing, so any version can be
// described on any machine. The buffer must hold 256 bytes. False means the facts are not for an
// NT system of version 5 or later, and text is then left untouched. A 10.0 workstation of build
// 22631 and type 48 on AMD64, with no service pack, gives Microsoft Windows 11 Pro (build 22631),
// 64-bit.
bool DescribeWindowsVersion(const WindowsVersionFacts& facts, char* text) {
  const OSVERSIONINFOEXA& version = facts.version;
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) return false;
  const bool bWorkstation = version.wProductType == VER_NT_WORKSTATION;
  const WORD arch = facts.wProcessorArchitecture;
  const bool bAmd64 = arch == PROCESSOR_ARCHITECTURE_AMD64;
  std::string s = "Microsoft ";
  if (version.dwMajorVersion == 10) {
    // Windows 11 still reports version 10.0, so only the build number tells it apart: 19045 is
    // named Windows 10, and 22000 or higher Windows 11.
    if (version.dwMinorVersion == 0)
      s += !bWorkstation ? "Windows Server 2016 " : version.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ";
    s += EditionOf10(facts.dwProductType);
  } else if (version.dwMajorVersion == 6) {
    static const char* const kWorkstation[] = {"Windows Vista ", "Windows 7 ", "Windows 8 ", "Windows 8.1 "};
    static const char* const kServer[] = {"Windows Server 2008 ", "Windows Server 2008 R2 ", "Windows Server 2008 R2 ",
                                          "Windows Server 2012 R2 "};
    // The minor version is the index into both tables, so this bound must stay equal to their
    // length. A higher minor version gets no name but still gets its edition and build.
    if (version.dwMinorVersion < 4) s += bWorkstation ? kWorkstation[version.dwMinorVersion] : kServer[version.dwMinorVersion];
    s += EditionOf6(facts.dwProductType);
  } else if (version.dwMajorVersion == 5) {
    s += NameOf5(facts);
  }
  // This field holds the service pack text and is empty when there is none. The test avoids a
  // stray space in that case.
  if (version.szCSDVersion[0]) s += std::string(" ") + version.szCSDVersion;
  s += FormatString(" (build %d)", static_cast<int>(version.dwBuildNumber));
  // Another architecture, such as ARM64, gets no suffix. Version 5 is left out because NameOf5
  // puts the architecture into the names that need it.
  if (version.dwMajorVersion >= 6) s += bAmd64 ? ", 64-bit" : arch == PROCESSOR_ARCHITECTURE_INTEL ? ", 32-bit" : "";
  // The 256 here is a contract with the callers' buffers. A longer description is cut to 255
  // characters and still ends with a zero.
  std::snprintf(text, 256, "%s", s.c_str());
  return true;
}

// Gathers the facts from the system and passes them to DescribeWindowsVersion, so text needs the
// same 256 bytes. False means that the version query failed or that the version is not one it
// describes.
bool GetWindowsVersionText(char* text) {
  WindowsVersionFacts facts{};
  // The size has to be set before the call. It tells Windows that the extended structure is
  // wanted, and the plain one has no suite mask or product type.
  facts.version.dwOSVersionInfoSize = sizeof facts.version;
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&facts.version))) return false;
  SYSTEM_INFO system{};
  // The native call gives the machine's real architecture even to a 32-bit process on 64-bit
  // Windows, where GetSystemInfo would report a 32-bit one.
  GetNativeSystemInfo(&system);
  facts.wProcessorArchitecture = system.wProcessorArchitecture;
  // Product types begin with version 6. For version 5 the field stays 0, and NameOf5 does not read
  // it.
  if (facts.version.dwMajorVersion >= 6)
    GetProductInfo(facts.version.dwMajorVersion, facts.version.dwMinorVersion, 0, 0, &facts.dwProductType);
  // Server 2003 R2 has the same version number, 5.2, as the release before it, so this metric is
  // needed to tell them apart. It is 0 elsewhere.
  facts.nServerR2 = GetSystemMetrics(SM_SERVERR2);
  return DescribeWindowsVersion(facts, text);
}

std::string GetWindowsVersionString() {
  char text[256];
  return GetWindowsVersionText(text) ? std::string(text) : std::string("Unsupported Windows version");
}

void LogSystemInformation() {
  SYSTEMTIME now{};
  GetLocalTimeOrDebug(&now);
  // The fourth number is the day of the week, with 0 for Sunday. The 2 in %02u is only a minimum
  // width, so the year still prints with four digits.
  P("Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear, now.wDayOfWeek, now.wHour,
    now.wMinute, now.wSecond);
  LogProcessor();
  LogCores();
  P("%s\n", GetWindowsVersionString().c_str());
  P("User has administrative rights: %s\n", IsAdministrator() ? "yes" : "no");
  BOOL bActive = FALSE;
  // When a query fails its line is left out, so a missing line means unknown and not no. The
  // timeout below is in seconds.
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &bActive, 0)) P("Screensaver active: %s\n", bActive ? "yes" : "no");
  int nTimeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &nTimeout, 0)) P("Screensaver timeout: %i\n", nTimeout);
}

void CD3DApplication::LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id) {
  P("Adapter description: %s\n", id.Description);
  // The shift by 20 turns bytes into whole megabytes and drops the remainder: 268435456 gives 256.
  P("Free video memory: %uMB\n", GetVideoMemorySize() >> 20);
  // The ids are printed in decimal and then in hex, the usual form for PCI ids: 4318 appears as
  // 4318(10de).
  P("Chipset VendorId: %u(%x)\n", static_cast<unsigned>(id.VendorId), static_cast<unsigned>(id.VendorId));
  P("Chipset DeviceId: %u(%x)\n", static_cast<unsigned>(id.DeviceId), static_cast<unsigned>(id.DeviceId));
  P("Chipset SubSysId: %u(%x)\n", static_cast<unsigned>(id.SubSysId), static_cast<unsigned>(id.SubSysId));
  P("Chipset Revision: %u(%x)\n", static_cast<unsigned>(id.Revision), static_cast<unsigned>(id.Revision));
  // Driver holds the driver's file name. The readable adapter name is Description, in the first
  // line of this block.
  P("Driver description: %s\n", id.Driver);
  P("Driver WHQLLevel: %u\n", static_cast<unsigned>(id.WHQLLevel));
  // The driver version is four 16-bit numbers packed into two 32-bit halves. A high half of
  // 0x0009000F and a low half of 0x000B0D3C are logged as product 9, version 15.11 and build 3388.
  const DWORD dwHigh = static_cast<DWORD>(id.DriverVersion.HighPart);
  const DWORD dwLow = id.DriverVersion.LowPart;
  P("Product ID: %u\n", static_cast<unsigned>(HIWORD(dwHigh)));
  P("Version: %u.%u\n", static_cast<unsigned>(LOWORD(dwHigh)), static_cast<unsigned>(HIWORD(dwLow)));
  P("Build: %u\n", static_cast<unsigned>(LOWORD(dwLow)));
}

// Prints m_deviceCaps as it stands and queries no device, so the member must be filled before the
// call. The capability masks are in decimal, so convert them to check a single flag: 48 is 0x30,
// bits 4 and 5.
void CD3DApplication::LogDeviceCaps() {
  const D3DCAPS9& c = m_deviceCaps;
  P("Caps = %u\n", static_cast<unsigned>(c.Caps));
  P("Caps2 = %u\n", static_cast<unsigned>(c.Caps2));
  P("Caps3 = %u\n", static_cast<unsigned>(c.Caps3));
  P("CursorCaps = %u\n", static_cast<unsigned>(c.CursorCaps));
  P("DevCaps = %u\n", static_cast<unsigned>(c.DevCaps));
  P("PrimitiveMiscCaps = %u\n", static_cast<unsigned>(c.PrimitiveMiscCaps));
  P("RasterCaps = %u\n", static_cast<unsigned>(c.RasterCaps));
  P("ZCmpCaps = %u\n", static_cast<unsigned>(c.ZCmpCaps));
  P("SrcBlendCaps = %u\n", static_cast<unsigned>(c.SrcBlendCaps));
  P("DestBlendCaps = %u\n", static_cast<unsigned>(c.DestBlendCaps));
  P("AlphaCmpCaps = %u\n", static_cast<unsigned>(c.AlphaCmpCaps));
  P("ShadeCaps = %u\n", static_cast<unsigned>(c.ShadeCaps));
  P("TextureCaps = %u\n", static_cast<unsigned>(c.TextureCaps));
  P("TextureFilterCaps = %u\n", static_cast<unsigned>(c.TextureFilterCaps));
  P("CubeTextureFilterCaps = %u\n", static_cast<unsigned>(c.CubeTextureFilterCaps));
  P("VolumeTextureFilterCaps = %u\n", static_cast<unsigned>(c.VolumeTextureFilterCaps));
  P("TextureAddressCaps = %u\n", static_cast<unsigned>(c.TextureAddressCaps));
  P("VolumeTextureAddressCaps = %u\n", static_cast<unsigned>(c.VolumeTextureAddressCaps));
  P("LineCaps = %u\n", static_cast<unsigned>(c.LineCaps));
  P("MaxTextureWidth = %u\n", static_cast<unsigned>(c.MaxTextureWidth));
  P("MaxTextureHeight = %u\n", static_cast<unsigned>(c.MaxTextureHeight));
  P("MaxVolumeExtent = %u\n", static_cast<unsigned>(c.MaxVolumeExtent));
  P("MaxTextureRepeat = %u\n", static_cast<unsigned>(c.MaxTextureRepeat));
  P("MaxTextureAspectRatio = %u\n", static_cast<unsigned>(c.MaxTextureAspectRatio));
  P("MaxAnisotropy = %u\n", static_cast<unsigned>(c.MaxAnisotropy));
  P("MaxVertexW = %f\n", static_cast<double>(c.MaxVertexW));
  P("GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", c.GuardBandLeft, c.GuardBandTop, c.GuardBandRight, c.GuardBandBottom);
  P("ExtentsAdjust = %f\n", static_cast<double>(c.ExtentsAdjust));
  P("StencilCaps = %u\n", static_cast<unsigned>(c.StencilCaps));
  P("FVFCaps = %u\n", static_cast<unsigned>(c.FVFCaps));
  P("TextureOpCaps = %u\n", static_cast<unsigned>(c.TextureOpCaps));
  P("MaxTextureBlendStages = %u\n", static_cast<unsigned>(c.MaxTextureBlendStages));
  P("MaxSimultaneousTextures = %u\n", static_cast<unsigned>(c.MaxSimultaneousTextures));
  P("VertexProcessingCaps = %u\n", static_cast<unsigned>(c.VertexProcessingCaps));
  P("MaxActiveLights = %u\n", static_cast<unsigned>(c.MaxActiveLights));
  P("MaxUserClipPlanes = %u\n", static_cast<unsigned>(c.MaxUserClipPlanes));
  P("MaxVertexBlendMatrices = %u\n", static_cast<unsigned>(c.MaxVertexBlendMatrices));
  P("MaxVertexBlendMatrixIndex = %u\n", static_cast<unsigned>(c.MaxVertexBlendMatrixIndex));
  // MaxPointSize is a float in D3DCAPS9. The cast drops the fraction, so 63.75 would be logged as
  // 63.
  P("MaxPointSize = %u\n", static_cast<unsigned>(c.MaxPointSize));
  P("MaxPrimitiveCount = %u\n", static_cast<unsigned>(c.MaxPrimitiveCount));
  P("MaxVertexIndex = %u\n", static_cast<unsigned>(c.MaxVertexIndex));
  P("MaxStreams = %u\n", static_cast<unsigned>(c.MaxStreams));
  P("MaxStreamStride = %u\n", static_cast<unsigned>(c.MaxStreamStride));
  // The low word holds the major version in its high byte and the minor in its low byte; the high
  // word only marks the shader type. So 0xFFFE0300 is logged as 3.0, and the pixel shader version
  // below is unpacked in the same way.
  P("VertexShaderVersion = %u.%u\n", (c.VertexShaderVersion >> 8) & 0xFF, c.VertexShaderVersion & 0xFF);
  P("MaxVertexShaderConst = %u\n", static_cast<unsigned>(c.MaxVertexShaderConst));
  P("PixelShaderVersion = %u.%u\n", (c.PixelShaderVersion >> 8) & 0xFF, c.PixelShaderVersion & 0xFF);
  P("PixelShader1xMaxValue = %f\n", static_cast<double>(c.PixelShader1xMaxValue));
  P("DevCaps2 = %u\n", static_cast<unsigned>(c.DevCaps2));
  P("MasterAdapterOrdinal = %u\n", static_cast<unsigned>(c.MasterAdapterOrdinal));
  P("AdapterOrdinalInGroup = %u\n", static_cast<unsigned>(c.AdapterOrdinalInGroup));
  P("NumberOfAdaptersInGroup = %u\n", static_cast<unsigned>(c.NumberOfAdaptersInGroup));
  P("DeclTypes = %u\n", static_cast<unsigned>(c.DeclTypes));
  P("NumSimultaneousRTs = %u\n", static_cast<unsigned>(c.NumSimultaneousRTs));
  P("StretchRectFilterCaps = %u\n", static_cast<unsigned>(c.StretchRectFilterCaps));
  P("VS20Caps.Caps = %u\n", static_cast<unsigned>(c.VS20Caps.Caps));
  P("VS20Caps.DynamicFlowControlDepth = %i\n", static_cast<int>(c.VS20Caps.DynamicFlowControlDepth));
  P("VS20Caps.NumTemps = %i\n", static_cast<int>(c.VS20Caps.NumTemps));
  P("VS20Caps.StaticFlowControlDepth = %i\n", static_cast<int>(c.VS20Caps.StaticFlowControlDepth));
  P("PS20Caps.Caps = %u\n", static_cast<unsigned>(c.PS20Caps.Caps));
  P("PS20Caps.DynamicFlowControlDepth = %i\n", static_cast<int>(c.PS20Caps.DynamicFlowControlDepth));
  P("PS20Caps.NumTemps = %i\n", static_cast<int>(c.PS20Caps.NumTemps));
  P("PS20Caps.StaticFlowControlDepth = %i\n", static_cast<int>(c.PS20Caps.StaticFlowControlDepth));
  P("PS20Caps.NumInstructionSlots = %i\n", static_cast<int>(c.PS20Caps.NumInstructionSlots));
  P("VertexTextureFilterCaps = %u\n", static_cast<unsigned>(c.VertexTextureFilterCaps));
  P("MaxVShaderInstructionsExecuted = %u\n", static_cast<unsigned>(c.MaxVShaderInstructionsExecuted));
  P("MaxPShaderInstructionsExecuted = %u\n", static_cast<unsigned>(c.MaxPShaderInstructionsExecuted));
  P("MaxVertexShader30InstructionSlots = %u\n", static_cast<unsigned>(c.MaxVertexShader30InstructionSlots));
  P("MaxPixelShader30InstructionSlots = %u\n", static_cast<unsigned>(c.MaxPixelShader30InstructionSlots));
  P("\n");
}

// Asks Direct3D which formats of the fixed list can be textures with the given usage under the
// given adapter format, logs those and returns their count. The usage narrows the answer, so the
// same list can give different results per call. Zero means that none is supported. The test
// covers adapter 0 and the hardware device type only, and m_pD3D must already exist.
int CD3DApplication::LogTextureFormats(DWORD dwUsage, D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
      D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,     D3DFMT_P8,       D3DFMT_L8,
      D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,
      D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  int nSupported = 0;
  for (D3DFORMAT format : kFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, dwUsage, D3DRTYPE_TEXTURE, format))) {
      P("%s\n", GetFormatName(format));
      ++nSupported;
    }
  return nSupported;
}

// The depth-stencil counterpart of LogTextureFormats, asking about surfaces instead of textures. A
// listed format is available under this adapter format; whether it can be paired with a particular
// render target format is a separate question that CheckDeviceFormat does not answer.
int CD3DApplication::LogDepthFormats(D3DFORMAT adapterFormat) {
  // Names are kept next to the formats here, so a new entry needs both. The texture list gets its
  // names from GetFormatName.
  static const struct {
    D3DFORMAT format;
    const char* name;
  } kFormats[] = {{D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"}, {D3DFMT_D32, "D3DFMT_D32"},
                  {D3DFMT_D15S1, "D3DFMT_D15S1"},               {D3DFMT_D24S8, "D3DFMT_D24S8"},
                  {D3DFMT_D16, "D3DFMT_D16"},                   {D3DFMT_D24X8, "D3DFMT_D24X8"},
                  {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},           {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
                  {D3DFMT_D24FS8, "D3DFMT_D24FS8"}};
  int nSupported = 0;
  for (const auto& f : kFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            f.format))) {
      P("%s\n", f.name);
      ++nSupported;
    }
  return nSupported;
}
