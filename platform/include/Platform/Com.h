#pragma once
// The COM library's per-thread start and end. Objects of the layer need no apartment; the
// calls keep the documented counting so that callers' pairs balance.

#include "Platform/Types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

// S_OK on the thread's first call, S_FALSE on each later one (each needs a CoUninitialize).
HRESULT CoInitialize(LPVOID reserved);
// As CoInitialize; the threading flags are accepted and change nothing.
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
// Ends one CoInitialize of the calling thread; nothing when there is none.
void CoUninitialize();
