#pragma once
// The crash file's open descriptor, for the dump writer.

#include "Platform/Types.h"

namespace platform::crash {

// The descriptor behind a handle of CreateCrashFile, -1 for any other handle.
int CrashFileDescriptor(HANDLE hFile);

}  // namespace platform::crash
