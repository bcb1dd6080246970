/*
 * Reports and changes the power state of monitors, battery, processors and the system. Monitor
 * state and suspend go through the current PowerControl, by default one that uses the X DPMS
 * extension and systemctl, and SetPowerControl can put another in its place. Windows that register
 * for monitor changes are served by one detached thread, started with the first registration,
 * which polls the state and shares the Watch record with the register and unregister calls under
 * its lock. Battery and processor figures are read from /sys and /proc on each call.
 */
#include "Platform/Power.h"

#include "Platform/Errors.h"
#include "Platform/KernelObject.h"
#include "Platform/Messages.h"
#include "Platform/NumberText.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

// dpms.h brings the X protocol's own BOOL (a byte), which must not meet the platform's.
#define BOOL XmdBool
#include <X11/extensions/dpms.h>
#undef BOOL
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Callers rely on this to reject a null display before they make a DPMS call.
bool DpmsAvailable(Display* dpy) {
  int ev, err;
  return dpy && XHasExtension("DPMS") && DPMSQueryExtension(dpy, &ev, &err) && DPMSCapable(dpy);
}

// Never destroyed: the monitor watch may still ask it while the process exits.
PowerControl& DefaultControl() {
  static auto* control = new PowerControl;
  return *control;
}
// Null selects DefaultControl.
std::atomic<PowerControl*> g_control{nullptr};

struct Registration {
  HPOWERNOTIFY id;
  HWND hwnd;
};

// The lock guards the fields below. Ids count up from 1, so a handle is never null, and running
// stays true once set, which keeps the polling thread to one.
struct Watch {
  std::mutex lock;
  std::vector<Registration> registrations;
  std::uintptr_t next = 1;
  bool running = false;
  bool lastOn = true;  // the state last told
};

Watch& W() {
  // Left allocated on purpose, as the detached thread may still use it while the process exits.
  static auto* w = new Watch;
  return *w;
}

void Notify(HWND hwnd, bool on) {
  POWERBROADCAST_SETTING setting{GUID_MONITOR_POWER_ON, sizeof(DWORD), {0}};
  const DWORD value = on ? 1 : 0;
  // The structure ends in a small Data array, so the buffer has extra room for a DWORD there. The
  // value is copied second, or the structure's own zero Data would overwrite it.
  alignas(POWERBROADCAST_SETTING) unsigned char buffer[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)];
  std::memcpy(buffer, &setting, sizeof setting);
  std::memcpy(buffer + offsetof(POWERBROADCAST_SETTING, Data), &value, sizeof value);
  SendMessageA(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(buffer));
}

// Polls the monitors' power and tells the registered windows of every change.
void RunWatch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool on = CurrentPowerControl().MonitorsOn();
    std::vector<Registration> regs;
    {
      std::lock_guard g(W().lock);
      // Only a difference from the last told state is sent. A change that reverts between two
      // polls goes unnoticed.
      if (on == W().lastOn) continue;
      W().lastOn = on;
      // The list is copied and the lock dropped before sending, because a window's handler may
      // register or unregister and would need the same lock.
      regs = W().registrations;
    }
    for (const Registration& r : regs)
      if (IsWindow(r.hwnd)) Notify(r.hwnd, on);
  }
}

// Yields 0 when the file is missing or holds no number, which callers treat as not known.
unsigned long ReadNumber(const std::filesystem::path& p) {
  std::ifstream in(p);
  unsigned long v = 0;
  in >> v;
  return v;
}

std::string ReadWord(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  in >> s;
  return s;
}

}  // namespace

bool PowerControl::MonitorsOn() {
  Display* dpy = XDisplay();
  if (!DpmsAvailable(dpy)) return true;
  CARD16 level = DPMSModeOn;
  XmdBool enabled = False;
  DPMSInfo(dpy, &level, &enabled);
  // With DPMS disabled the monitors count as on whatever the level says; standby and suspend count
  // as off.
  return !enabled || level == DPMSModeOn;
}

bool PowerControl::SwitchMonitors(bool on) {
  Display* dpy = XDisplay();
  if (!DpmsAvailable(dpy)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  CARD16 level;
  XmdBool enabled;
  DPMSInfo(dpy, &level, &enabled);
  if (!enabled) DPMSEnable(dpy);  // forcing a level needs DPMS on
  DPMSForceLevel(dpy, on ? DPMSModeOn : DPMSModeOff);
  // Without the flush the request could wait in Xlib's buffer until some later call.
  XFlush(dpy);
  return true;
}

// Runs systemctl and blocks until it exits. A failed start, a death by signal and a nonzero exit
// code are all reported as ERROR_NOT_SUPPORTED.
bool PowerControl::Suspend(bool hibernate) {
  char systemctl[] = "systemctl";
  char verb[16];
  std::strcpy(verb, hibernate ? "hibernate" : "suspend");
  char* argv[] = {systemctl, verb, nullptr};
  pid_t pid;
  int status = 0;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

// Returns the previous control, null if the default was in use. Nothing here deletes a control, so
// it must outlive its use, the polling thread's included.
PowerControl* SetPowerControl(PowerControl* control) { return g_control.exchange(control); }

PowerControl& CurrentPowerControl() {
  PowerControl* c = g_control.load();
  return c ? *c : DefaultControl();
}

}  // namespace platform

using namespace platform;

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  if (!setting || std::memcmp(setting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0 ||
      flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Test setting: a system without power notifications, where programs poll the monitor device.
  if (const char* refuse = std::getenv("QUILLMERE_POWER_NOTIFICATIONS"); refuse && std::strcmp(refuse, "off") == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const auto hwnd = static_cast<HWND>(recipient);
  if (!win::Find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HPOWERNOTIFY id;
  bool start, on = CurrentPowerControl().MonitorsOn();
  {
    std::lock_guard g(W().lock);
    id = reinterpret_cast<HPOWERNOTIFY>(W().next++);
    W().registrations.push_back({id, hwnd});
    start = !W().running;
    W().running = true;
    if (start) W().lastOn = on;
    else on = W().lastOn;  // what the others were told last
  }
  if (start) std::thread(RunWatch).detach();
  // Sent outside the lock and before the handle is returned, so the window receives its first
  // message during this call.
  Notify(hwnd, on);
  return id;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  std::lock_guard g(W().lock);
  auto& regs = W().registrations;
  const size_t before = regs.size();
  std::erase_if(regs, [&](const Registration& r) { return r.id == handle; });
  // An unchanged size means no registration had this handle. The thread keeps polling even when
  // the list becomes empty.
  if (regs.size() == before) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID input, ULONG inputLength, PVOID output,
                                ULONG outputLength) {
  if (level != ProcessorInformation) return STATUS_NOT_IMPLEMENTED;
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return STATUS_NOT_IMPLEMENTED;
  // The buffer must hold an entry for each online processor; nothing is written if it is too
  // small.
  if (!output || outputLength < count * sizeof(PROCESSOR_POWER_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
  // /proc/cpuinfo gives a current clock for machines without frequency scaling.
  std::vector<unsigned long> cpuinfoMhz;
  {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("cpu MHz", 0) == 0)
        if (auto colon = line.find(':'); colon != std::string::npos)
          cpuinfoMhz.push_back(static_cast<unsigned long>(platform::ReadDouble(line.c_str() + colon + 1) + 0.5));
  }
  auto* out = static_cast<PROCESSOR_POWER_INFORMATION*>(output);
  for (long i = 0; i < count; ++i) {
    const std::filesystem::path freq = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq";
    PROCESSOR_POWER_INFORMATION p{};
    p.Number = static_cast<ULONG>(i);
    // The cpufreq files are in kHz, so 3600000 becomes 3600 MHz.
    p.MaxMhz = static_cast<ULONG>(ReadNumber(freq / "cpuinfo_max_freq") / 1000);
    p.CurrentMhz = static_cast<ULONG>(ReadNumber(freq / "scaling_cur_freq") / 1000);
    p.MhzLimit = static_cast<ULONG>(ReadNumber(freq / "scaling_max_freq") / 1000);
    const ULONG fallback = i < static_cast<long>(cpuinfoMhz.size()) ? static_cast<ULONG>(cpuinfoMhz[i]) : 0;
    // The order of these fallbacks matters, as each may use the one before. Without cpufreq, a
    // cpuinfo clock of 2399.998 is rounded to 2400 and fills all three fields.
    if (!p.CurrentMhz) p.CurrentMhz = fallback;
    if (!p.MaxMhz) p.MaxMhz = p.CurrentMhz;
    if (!p.MhzLimit) p.MhzLimit = p.MaxMhz;
    out[i] = p;
  }
  return STATUS_SUCCESS;
}

namespace platform::win {

// The DPMS time-out after which the monitors power down, in seconds (0: never or no DPMS).
unsigned PowerOffTimeout() {
  Display* dpy = XDisplay();
  if (!DpmsAvailable(dpy)) return 0;
  CARD16 level;
  XmdBool enabled;
  DPMSInfo(dpy, &level, &enabled);
  if (!enabled) return 0;
  CARD16 standby = 0, suspend = 0, off = 0;
  DPMSGetTimeouts(dpy, &standby, &suspend, &off);
  unsigned best = 0;
  // The shortest nonzero time-out wins, as 0 means that stage is disabled: 600, 0 and 900 give
  // 600.
  for (CARD16 t : {standby, suspend, off})
    if (t && (!best || t < best)) best = t;
  return best;
}

}  // namespace platform::win

BOOLEAN GetCurrentPowerPolicies(GLOBAL_POWER_POLICY* global, POWER_POLICY* policy) {
  if (global) *global = GLOBAL_POWER_POLICY{};
  if (policy) {
    *policy = POWER_POLICY{};
    policy->user.Revision = 1;
    policy->user.IdleAc.Action = policy->user.IdleDc.Action = PowerActionNone;
    // X has one set of time-outs, so mains and battery policies get the same value.
    policy->user.VideoTimeoutAc = policy->user.VideoTimeoutDc = win::PowerOffTimeout();
    policy->user.MaxSleepAc = policy->user.MaxSleepDc = PowerSystemSleeping3;
    policy->mach.Revision = 1;
  }
  return TRUE;
}

BOOL GetDevicePowerState(HANDLE device, BOOL* on) {
  if (!on) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle is acquired just to check that it is valid; the answer is the monitors' state
  // whichever object it names.
  KernelObject* object = AcquireHandle(device);
  if (!object) return FALSE;
  object->Release();
  *on = CurrentPowerControl().MonitorsOn() ? TRUE : FALSE;
  return TRUE;
}

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *status = SYSTEM_POWER_STATUS{1, 128, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  bool mains = false, mainsOnline = false, battery = false;
  std::error_code ec;
  // The error code overload turns a missing directory into an empty loop where the plain one would
  // throw.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    const std::string type = ReadWord(entry.path() / "type");
    if (type == "Mains") {
      mains = true;
      mainsOnline = mainsOnline || ReadNumber(entry.path() / "online") != 0;
    } else if (type == "Battery" && !battery) {
      battery = true;
      const unsigned long capacity = ReadNumber(entry.path() / "capacity");
      status->BatteryLifePercent = static_cast<BYTE>(std::min(capacity, 100ul));
      // The test for below 5 must precede the one for below 33. A capacity of 80 gives 1, and 9
      // while charging; 50 gives 0, 20 gives 2 and 3 gives 4.
      status->BatteryFlag = capacity > 66 ? 1 : capacity < 5 ? 4 : capacity < 33 ? 2 : 0;
      if (ReadWord(entry.path() / "status") == "Charging") status->BatteryFlag |= 8;
    }
  }
  // One online supply is enough for mains power. A battery with no mains entry gives 255, and a
  // machine with neither counts as plugged in.
  status->ACLineStatus = mains ? (mainsOnline ? 1 : 0) : (battery ? 255 : 1);
  return TRUE;
}

BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled) {
  return CurrentPowerControl().Suspend(hibernate != 0) ? TRUE : FALSE;
}

// The flag has the opposite sense to Suspend's: nonzero suspends, zero hibernates.
BOOL SetSystemPowerState(BOOL suspend, BOOL force) { return CurrentPowerControl().Suspend(!suspend) ? TRUE : FALSE; }
