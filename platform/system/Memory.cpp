/*
 * Implements the Local and Global memory calls over malloc and reports memory totals read from
 * /proc. Both call families share one table of live blocks, so a handle from LocalAlloc also works
 * with GlobalFree. Allocate puts a Header before the data and records the handle; locking,
 * unlocking, sizing and freeing look it up again under the table's mutex.
 */
#include "Platform/Memory.h"

#include "Platform/Errors.h"
#include "Platform/SystemInfo.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// What comes before a block's data.
struct alignas(16) Header {
  SIZE_T size;
  unsigned locks;
  bool movable;
};

// Header is aligned to 16 and its size is a multiple of 16, so the data keeps the header's
// alignment.
void* DataOf(Header* h) { return h + 1; }

// Every live block by its handle, so that a foreign value is refused, not dereferenced.
struct Heap {
  std::mutex lock;
  std::unordered_map<void*, Header*> blocks;
};

Heap& TheHeap() {
  // Never deleted, so blocks can still be freed while static objects are destroyed at exit.
  static auto* heap = new Heap;
  return *heap;
}

// The caller must hold the heap's lock, also while it uses the returned header, since Free could
// release it.
Header* Find(void* handle) {
  Heap& heap = TheHeap();
  auto it = heap.blocks.find(handle);
  return it == heap.blocks.end() ? nullptr : it->second;
}

void* Allocate(UINT flags, SIZE_T bytes) {
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->size = bytes;
  h->locks = 0;
  h->movable = flags & LMEM_MOVEABLE;
  if (flags & LMEM_ZEROINIT) std::memset(DataOf(h), 0, bytes);
  // A movable block's handle is its header's address, so callers must lock it to reach the data. A
  // fixed block's handle is the data pointer itself.
  void* handle = h->movable ? static_cast<void*>(h) : DataOf(h);
  Heap& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  heap.blocks.emplace(handle, h);
  return handle;
}

void* Lock(void* handle) {
  std::lock_guard guard(TheHeap().lock);
  Header* h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (h->movable) ++h->locks;
  return DataOf(h);
}

BOOL Unlock(void* handle) {
  std::lock_guard guard(TheHeap().lock);
  Header* h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // TRUE means still locked: with two locks, the first call returns TRUE and the second FALSE.
  // ERROR_SUCCESS tells that FALSE apart from a failure.
  if (h->movable && h->locks > 0 && --h->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

void* Free(void* handle) {
  if (!handle) return nullptr;
  Heap& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  Header* h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Returning the handle signals failure; null means the block is gone.
    return handle;
  }
  heap.blocks.erase(handle);
  std::free(h);
  return nullptr;
}

// The "name: value kB" lines of a /proc file, in bytes.
std::map<std::string, DWORDLONG> ReadKilobytes(const char* path) {
  std::map<std::string, DWORDLONG> values;
  std::ifstream in(path);
  std::string name;
  DWORDLONG value;
  std::string unit;
  while (in >> name) {
    // A value that is no number sets the stream's fail state, which must be cleared before the
    // rest of the line can be skipped.
    if (name.back() == ':' && in >> value) {
      values[name.substr(0, name.size() - 1)] = value * 1024;
      std::getline(in, unit);
    } else {
      in.clear();
      std::getline(in, unit);
    }
  }
  return values;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return Allocate(uFlags, uBytes); }
LPVOID LocalLock(HLOCAL hMem) { return Lock(hMem); }
BOOL LocalUnlock(HLOCAL hMem) { return Unlock(hMem); }
HLOCAL LocalFree(HLOCAL hMem) { return Free(hMem); }
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return Allocate(uFlags, dwBytes); }
LPVOID GlobalLock(HGLOBAL hMem) { return Lock(hMem); }
BOOL GlobalUnlock(HGLOBAL hMem) { return Unlock(hMem); }
HGLOBAL GlobalFree(HGLOBAL hMem) { return Free(hMem); }

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard guard(TheHeap().lock);
  Header* h = Find(hMem);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return h->size;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto mem = ReadKilobytes("/proc/meminfo");
  const DWORDLONG total = mem["MemTotal"];
  // count comes first because operator[] would insert a zero for a missing name.
  DWORDLONG available = mem.count("MemAvailable") ? mem["MemAvailable"] : mem["MemFree"] + mem["Buffers"] + mem["Cached"];
  if (available > total) available = total;
  lpBuffer->ullTotalPhys = total;
  lpBuffer->ullAvailPhys = available;
  // With 16 GiB in total and 4 GiB available this gives 75. An unreadable file leaves the total at
  // 0, hence the guard against division.
  lpBuffer->dwMemoryLoad = total ? static_cast<DWORD>((total - available) * 100 / total) : 0;
  lpBuffer->ullTotalPageFile = total + mem["SwapTotal"];
  lpBuffer->ullAvailPageFile = available + mem["SwapFree"];
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORDLONG space = reinterpret_cast<DWORDLONG>(info.lpMaximumApplicationAddress) -
                          reinterpret_cast<DWORDLONG>(info.lpMinimumApplicationAddress) + 1;
  const DWORDLONG used = ReadKilobytes("/proc/self/status")["VmSize"];
  lpBuffer->ullTotalVirtual = space;
  // The values are unsigned, so a plain subtraction could wrap.
  lpBuffer->ullAvailVirtual = used < space ? space - used : 0;
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}
