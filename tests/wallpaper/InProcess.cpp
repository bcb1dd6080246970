/*
 * Runs the wallpaper probe inside the calling process and gives tests the Windows-style calls
 * behind plain C++ types. The probe holds the calling thread while the test's function works
 * beside it on a second one. The registry helpers turn a flag into the root key. The mutex and the
 * monitor switch live in function statics, so they last from one call to the next.
 */
#include "InProcess.h"

#include <thread>

#include "Platform/Icons.h"
#include "Platform/Power.h"
#include "ProbeApp.h"
#include "Utils/Helpers.h"

namespace wallpaper {

int RunProbeInProcess(const std::function<void()>& user) {
  probe::CWallpaperProbe app("/w");
  std::thread userThread(user);
  const INT code = RunApplication(app, nullptr);
  // Joined without a time limit, so user() has to return by itself even when the probe ends early.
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

std::vector<std::uint32_t> SmallIconPixels(int id, int* width, int* height) {
  auto icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  platform::IconPixels px{};
  if (!icon || !platform::GetIconPixels(icon, &px)) return {};
  *width = px.width, *height = px.height;
  // Copied before the icon is destroyed, so the result does not depend on the icon's lifetime.
  std::vector<std::uint32_t> out(px.argb, px.argb + px.width * px.height);
  DestroyIcon(icon);
  return out;
}

std::string ModulePath() {
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, 1023);
  return path;
}

void HoldScreensaverMutex(bool bHold) {
  static HANDLE s_hMutex = nullptr;
  // A repeated call with the same value does nothing, since the handle tells whether the mutex is
  // held.
  if (bHold && !s_hMutex) s_hMutex = CreateMutexA(nullptr, FALSE, "Quillmere Screensaver mutex");
  if (!bHold && s_hMutex) {
    CloseHandle(s_hMutex);
    s_hMutex = nullptr;
  }
}

bool SetNamedEvent(const char* name) {
  // Opened, not created: false means that nobody has made the event yet.
  HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (!hEvent) return false;
  SetEvent(hEvent);
  CloseHandle(hEvent);
  return true;
}

void UseMonitorSwitch(const bool* on) {
  class Switch : public platform::PowerControl {
  public:
    // Keeps the pointer and reads it at each query, so *on must outlive the switch and may change
    // meanwhile.
    explicit Switch(const bool* on) : m_on(on) {}
    bool MonitorsOn() override { return __atomic_load_n(m_on, __ATOMIC_SEQ_CST); }
    bool SwitchMonitors(bool) override { return false; }
    bool Suspend(bool) override { return false; }

  private:
    const bool* m_on;
  };
  static Switch* s_switch = nullptr;
  delete s_switch;
  s_switch = new Switch(on);
  platform::SetPowerControl(s_switch);
}

}  // namespace wallpaper
