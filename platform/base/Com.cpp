#include "Platform/Com.h"

#include "Platform/Errors.h"

namespace {
thread_local unsigned t_inits = 0;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) { return t_inits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_inits > 0) --t_inits;
}
