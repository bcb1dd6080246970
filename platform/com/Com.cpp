/*
 * Creates COM objects through a process-wide table that maps class IDs to factories.
 * RegisterComClass fills the table, and CoCreateInstance looks a class up and lets its factory
 * build the object.
 */
#include "Platform/Com.h"

// CoInitialize and its pair live in the base layer; class creation here.

#include <mutex>
#include <vector>

namespace {

struct ComClass {
  CLSID clsid;
  platform::ComClassFactory factory;
};

struct ClassTable {
  std::mutex lock;
  std::vector<ComClass> classes;
};

ClassTable& Classes() {
  static auto* table = new ClassTable;
  return *table;
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  platform::ComClassFactory factory = nullptr;
  {
    ClassTable& t = Classes();
    std::lock_guard guard(t.lock);
    for (const ComClass& c : t.classes)
      if (IsEqualGUID(c.clsid, clsid)) factory = c.factory;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  // Called after the lock is released, so a factory may itself create or register classes without
  // deadlock.
  const HRESULT hr = factory(iid, out);
  // Callers see null on failure, even if the factory left something in out.
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

namespace platform {

bool RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  for (ComClass& c : t.classes)
    if (IsEqualGUID(c.clsid, clsid)) {
      // Registering a class again replaces its factory, so each class ID has at most one entry.
      c.factory = factory;
      return true;
    }
  t.classes.push_back({clsid, factory});
  return true;
}

}  // namespace platform
