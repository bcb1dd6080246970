#pragma once
// The objects behind HANDLE values (files, processes, threads, events, mutexes, ...): one
// reference-counted base, so CloseHandle and the waits work on every kind.

#include "Platform/Types.h"

#include <atomic>

namespace platform {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Adds a reference (another handle or an internal user).
  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; the object is deleted with the last one.
  void Release();

 private:
  std::atomic<int> m_refs{1};
};

// Registers obj (holding one reference) and returns its handle.
HANDLE MakeHandle(KernelObject* obj);
// Returns the live object behind h with a reference added, or null (ERROR_INVALID_HANDLE set)
// when h is not a live handle. The caller releases it.
KernelObject* AcquireHandle(HANDLE h);

// As AcquireHandle, but only for objects of type T.
template <class T>
T* AcquireHandleAs(HANDLE h) {
  KernelObject* obj = AcquireHandle(h);
  if (!obj) return nullptr;
  if (T* t = dynamic_cast<T*>(obj)) return t;
  obj->Release();
  return nullptr;
}

}  // namespace platform

// Closes a handle of any kind; FALSE with ERROR_INVALID_HANDLE for one that is not open.
BOOL CloseHandle(HANDLE hObject);
