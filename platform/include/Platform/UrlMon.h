#pragma once
// The URL-moniker library's user-agent query. No browser stands behind it here, so it has no
// agent string to give.

#include "Platform/Errors.h"
#include "Platform/Types.h"

// Always E_FAIL, *pcchUAOut left alone: the caller's fallback agent is used.
HRESULT ObtainUserAgentString(DWORD dwOption, LPSTR pcszUAOut, DWORD* pcchUAOut);
