#pragma once
// Utilities beside the engine's own: a launcher that honours the secure-screensaver setting,
// checks of the user's clock format, location and group, an angle wrap, a ring of temporary
// texts, the video memory the diagnostics provider reports and a black material.

#include "Platform/Monitors.h"
#include "Platform/Types.h"

class Material;

// Starts program with arguments: through the secure launch library when "ScreenSaverIsSecure"
// is "1" and the library offers its entry, else through the shell with bUseShell, else as a
// process whose command line is the quoted program followed by the arguments. True once it started.
bool LaunchProgram(const char* program, const char* arguments, bool bUseShell);
// Whether the user's time format is a 24-hour clock.
bool IsUserTimeFormat24Hour();
// False when the user's location is 24 or 244, true otherwise, also when it is unknown.
bool IsUserOutsideGeoIds24And244();
// Whether the calling thread's user belongs to the built-in Administrators group.
bool IsUserAdministrator();
// The angle in [0, 2 pi).
float WrapAngle(float angle);
// printf in the "C" locale into the next of ten buffers, cut at 14,997 characters; a text stays
// valid for nine further calls. For one thread.
const char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The monitor's video memory from the diagnostics provider: S_OK with the bytes (4 GB and more
// as 0xFFF00000), else E_FAIL with 0.
HRESULT GetVideoMemoryFromDxDiag(HMONITOR hMonitor, DWORD* pdwBytes);
// A new default material whose Direct3D colours and power are all zero; the caller owns it.
Material* CreateBlankMaterial();
