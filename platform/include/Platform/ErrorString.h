#pragma once
// Symbolic names of result codes, for the log.

#include "Platform/Errors.h"

// Returns the symbolic name of hr ("D3DERR_DEVICELOST", "ERROR_FILE_NOT_FOUND" for a wrapped
// Win32 error, ...), or its hexadecimal form ("0x8BADF00D") when the code is unknown. The text
// lives until the process ends.
const char* DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA
#define DXGetErrorString9 DXGetErrorStringA
#define DXGetErrorString9A DXGetErrorStringA
