/*
 * Keeps reference-counted objects behind handles that are their own addresses, listed in one
 * locked table. MakeHandle hands the caller's reference to the table, AcquireHandle adds one for
 * its user, and CloseHandle drops the table's. An object therefore outlives its handle while a
 * user still holds it.
 */
#include "Platform/KernelObject.h"

#include "Platform/Errors.h"

#include <mutex>
#include <unordered_set>

namespace platform {

namespace {

// Live handles: a closed or foreign value is refused instead of being dereferenced.
struct HandleTable {
  std::mutex lock;
  std::unordered_set<KernelObject*> live;
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

void KernelObject::Release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

HANDLE MakeHandle(KernelObject* obj) {
  HandleTable& t = Table();
  std::lock_guard guard(t.lock);
  t.live.insert(obj);
  return obj;
}

KernelObject* AcquireHandle(HANDLE h) {
  HandleTable& t = Table();
  // The lookup and AddRef share one lock, so CloseHandle cannot drop the last reference between
  // them.
  std::lock_guard guard(t.lock);
  auto it = t.live.find(static_cast<KernelObject*>(h));
  if (it == t.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  (*it)->AddRef();
  return *it;
}

}  // namespace platform

BOOL CloseHandle(HANDLE hObject) {
  platform::KernelObject* obj = nullptr;
  {
    auto& t = platform::Table();
    std::lock_guard guard(t.lock);
    auto it = t.live.find(static_cast<platform::KernelObject*>(hObject));
    if (it == t.live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = *it;
    t.live.erase(it);
  }
  // Released after the lock is gone, because a destructor that closes another handle would
  // otherwise lock the same mutex twice.
  obj->Release();
  return TRUE;
}
