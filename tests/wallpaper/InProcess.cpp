#include "InProcess.h"

#include <thread>

#include "ProbeApp.h"
#include "Utils/Helpers.h"

namespace wallpaper {

int RunProbeInProcess(const std::function<void()>& user) {
  probe::CWallpaperProbe app("/w");
  std::thread userThread(user);
  const INT code = RunApplication(app, nullptr);
  userThread.join();
  return code;
}

std::string ReadRegistryText(bool hkcu, const char* key, const char* name) {
  std::string text;
  if (FAILED(ReadRegistryString(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, name, text, true))) return "<none>";
  return text;
}

void WriteRegistryText(bool hkcu, const char* key, const char* name, const std::string& text) {
  WriteRegistryString(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, name, text, true);
}

std::string ModulePath() {
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, 1023);
  return path;
}

void HoldScreensaverMutex(bool bHold) {
  static HANDLE s_hMutex = nullptr;
  if (bHold && !s_hMutex) s_hMutex = CreateMutexA(nullptr, FALSE, "Quillmere Screensaver mutex");
  if (!bHold && s_hMutex) {
    CloseHandle(s_hMutex);
    s_hMutex = nullptr;
  }
}

bool SetNamedEvent(const char* name) {
  HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (!hEvent) return false;
  SetEvent(hEvent);
  CloseHandle(hEvent);
  return true;
}

}  // namespace wallpaper
