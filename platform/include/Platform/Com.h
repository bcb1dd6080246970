#pragma once
// The COM library: the per-thread start and end, and class creation. Objects of the layer need
// no apartment; the calls keep the documented counting so that callers' pairs balance. Classes
// come from the layer's own table: a layer adds the classes it implements with
// RegisterComClass; any other class id is not registered.

#include "Platform/Errors.h"
#include "Platform/Types.h"
#include "Platform/Unknown.h"

using CLSID = GUID;
using REFCLSID = const CLSID&;

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_ALL 0x17u

// Whether the two ids are the same.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// A new random (version 4) id from the kernel's generator; E_FAIL when it cannot be had.
HRESULT CoCreateGuid(GUID* pguid);

// S_OK on the thread's first call, S_FALSE on each later one (each needs a CoUninitialize).
HRESULT CoInitialize(LPVOID reserved);
// As CoInitialize; the threading flags are accepted and change nothing.
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
// Ends one CoInitialize of the calling thread; nothing when there is none.
void CoUninitialize();

#define RPC_C_AUTHN_LEVEL_DEFAULT 0u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define EOAC_NONE 0u
#define RPC_E_TOO_LATE FB_HR(0x80010119)

// The process's security defaults: the layer's objects take no calls from outside, so the
// arguments are accepted and change nothing. S_OK on the process's first call, RPC_E_TOO_LATE
// on each later one.
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authServiceList, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);

// Makes an object of class clsid and hands out its interface iid (a reference the caller
// releases). REGDB_E_CLASSNOTREG for a class the table lacks, CLASS_E_NOAGGREGATION with an
// outer object, E_POINTER without out; *out is null on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out);

namespace platform {

// Makes a new object and returns its interface iid in *out, or a failure code.
using ComClassFactory = HRESULT (*)(REFIID iid, void** out);

// Adds (or replaces) the factory of clsid. Returns true so a layer may register from a static
// initializer in a source file its callers link for another reason.
bool RegisterComClass(REFCLSID clsid, ComClassFactory factory);

}  // namespace platform
