#pragma once
// The base of the platform's reference-counted object interfaces.

#include "Platform/Types.h"

struct IUnknown {
  // S_OK with *object set and a reference added when the object has interface iid, else
  // E_NOINTERFACE with *object null.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Adds a reference; returns the new count.
  virtual ULONG AddRef() = 0;
  // Drops a reference, destroying the object at zero; returns the new count.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
