#pragma once
// The system's version and hardware. The layer reports a Windows 10.0 workstation (build 19045,
// the Pro edition), so version rules take their modern path; its service-pack text is the
// running kernel's name and release ("Linux 6.1.0-18-amd64"). Processors and pages are the
// machine's; the process is a native 64-bit one, never WOW64.

#include "Platform/Types.h"

using NTSTATUS = LONG;
#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
using PBOOL = BOOL*;

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_SERVER 0x0000003
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_DATACENTER 0x00000080
#define VER_SUITE_SINGLEUSERTS 0x00000100
#define VER_SUITE_PERSONAL 0x00000200
#define VER_SUITE_BLADE 0x00000400
#define VER_SUITE_STORAGE_SERVER 0x00002000
#define VER_SUITE_COMPUTE_SERVER 0x00004000
#define VER_SUITE_WH_SERVER 0x00008000
#define PRODUCT_PROFESSIONAL 0x00000030

#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

#define MAX_COMPUTERNAME_LENGTH 15

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
// The wide records hold wchar_t text (32 bits here, see CodePages.h).
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;
using PRTL_OSVERSIONINFOW = OSVERSIONINFOW*;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// Fills an OSVERSIONINFOA or OSVERSIONINFOEXA chosen by its size field (else
// ERROR_INSUFFICIENT_BUFFER) with the version above.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW (by its size field) and returns STATUS_SUCCESS;
// also offered by name from "ntdll.dll".
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
// Adds the comparison condition for the fields of dwTypeBitMask to ConditionMask.
ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD dwTypeBitMask, BYTE dwConditionMask);
// TRUE when the version meets every asked field; major, minor and service-pack numbers compare as
// one version number, in that order. FALSE with ERROR_OLD_WIN_VERSION when it does not,
// ERROR_BAD_ARGUMENTS for an empty mask.
BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask);
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask);
// Writes PRODUCT_PROFESSIONAL for version 6.0 and later; TRUE.
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                    DWORD dwSpMinorVersion, PDWORD pdwReturnedProductType);
// The processors online, the page size and the processor's architecture, family and model.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// As GetSystemInfo (a native process sees the native system).
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// Writes FALSE into *Wow64Process for any process: no process here runs under WOW64.
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
// The host name up to its first dot, upper-cased and cut to MAX_COMPUTERNAME_LENGTH; *nSize is the
// length, or the size needed (with the zero) and ERROR_BUFFER_OVERFLOW.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
// The user's login name; *pcbBuffer is the size written with the zero, or the size needed and
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
