#pragma once
// Memory blocks of the local and global heaps (one heap here, as on the platform since Win32)
// and the machine's memory status, from /proc/meminfo.

#include "Platform/Types.h"

using DWORDLONG = ULONGLONG;

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

struct MEMORYSTATUSEX {
  DWORD dwLength;  // set to sizeof(MEMORYSTATUSEX) by the caller
  DWORD dwMemoryLoad;  // percent of physical memory in use
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;  // the commit limit: physical memory and swap
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;  // the process's user address space
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;  // always 0
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// Fills the record from /proc/meminfo and the process's own size; ERROR_INVALID_PARAMETER when
// dwLength is not the record's size.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

// Allocates dwBytes (zeroed with LMEM_ZEROINIT). A fixed block's handle is its address; a
// movable block's handle is distinct and LocalLock gives the address. Null with
// ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// The address of a block; null with ERROR_INVALID_HANDLE for a handle that is not a block.
LPVOID LocalLock(HLOCAL hMem);
// Ends one lock: nonzero while the block stays locked, FALSE with the last error 0 after the last.
BOOL LocalUnlock(HLOCAL hMem);
// Frees a block; null on success, the handle with ERROR_INVALID_HANDLE otherwise.
HLOCAL LocalFree(HLOCAL hMem);
// The same calls on the same heap.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
// The size asked for when the block was made; 0 with ERROR_INVALID_HANDLE for another handle.
SIZE_T GlobalSize(HGLOBAL hMem);
