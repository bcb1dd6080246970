#pragma once
// Process enumeration from /proc.

#include "Platform/KernelObject.h"
#include "Platform/Types.h"

#include <filesystem>
#include <string>

#define TH32CS_SNAPHEAPLIST 0x00000001u
#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPTHREAD 0x00000004u
#define TH32CS_SNAPMODULE 0x00000008u
#define TH32CS_SNAPALL 0x0000000Fu

struct PROCESSENTRY32 {
  DWORD dwSize;  // set by the caller to sizeof(PROCESSENTRY32)
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // the executable's file name without its folder
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;

// A snapshot of the processes running now (with TH32CS_SNAPPROCESS, alone or in
// TH32CS_SNAPALL; the process id argument is ignored), closed with CloseHandle.
// INVALID_HANDLE_VALUE with ERROR_NOT_SUPPORTED for a snapshot without processes.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// Fills *entry with the snapshot's first process; FALSE with ERROR_BAD_LENGTH when dwSize is
// too small, ERROR_NO_MORE_FILES when the snapshot is empty.
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
// Fills *entry with the next process; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

namespace platform {

// The whole of a file of /proc, such as another process's cmdline or status; empty when it
// cannot be read, also when its process ends while it is read.
std::string ReadProcFile(const std::filesystem::path& path);

}  // namespace platform
