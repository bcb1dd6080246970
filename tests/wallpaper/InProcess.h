#pragma once
// The wallpaper probe run inside a test's child process, for tests that look at it from within
// (its menu as shown), and the registry as the probe sees it. No X or engine headers here, so
// both sides can include it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wallpaper {

// Runs the probe with command line /w in this process, user() on a thread beside it; the entry
// sequence's exit code once both ended.
int RunProbeInProcess(const std::function<void()>& user);
// A text value of the current user's (hkcu) or the machine's key; "<none>" when absent.
std::string ReadRegistryText(bool hkcu, const char* key, const char* name);
void WriteRegistryText(bool hkcu, const char* key, const char* name, const std::string& text);
// The pixels (ARGB, rows top-down) of this program's icon resource id as the layer loads it at the
// small icon size; empty when it has none.
std::vector<std::uint32_t> SmallIconPixels(int id, int* width, int* height);
// This program's path as the layer gives it.
std::string ModulePath();
// Named objects of other renderers, as the layer keeps them: a screensaver's mutex held
// (true) or given up (false), and a named event set.
void HoldScreensaverMutex(bool bHold);
bool SetNamedEvent(const char* name);
// Makes the monitors' power what *on says, for this process (no monitor is switched).
void UseMonitorSwitch(const bool* on);

}  // namespace wallpaper
