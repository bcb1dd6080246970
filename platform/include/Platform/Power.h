#pragma once
// Power: the monitor power notification, the power policies and status, suspend. The monitors'
// power is DPMS; a display without DPMS (Xvfb) counts as always on with no power-off time-out.
// Switching the monitors off and suspending go through a PowerControl that tests replace, so
// no test ever powers anything down.

#include "Platform/Types.h"

using HPOWERNOTIFY = void*;
using NTSTATUS = LONG;

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u

#define PBT_APMQUERYSUSPEND 0x0000u
#define PBT_APMSUSPEND 0x0004u
#define PBT_APMRESUMESUSPEND 0x0007u
#define PBT_APMPOWERSTATUSCHANGE 0x000Au
#define PBT_APMRESUMEAUTOMATIC 0x0012u
#define PBT_POWERSETTINGCHANGE 0x8013u

#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#define STATUS_BUFFER_TOO_SMALL (static_cast<NTSTATUS>(0xC0000023))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000D))
#define STATUS_NOT_IMPLEMENTED (static_cast<NTSTATUS>(0xC0000002))

// {02731015-4510-4526-99E6-E5A17EBD1AEA}
inline constexpr GUID GUID_MONITOR_POWER_ON = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// What WM_POWERBROADCAST PBT_POWERSETTINGCHANGE points to in lParam.
struct POWERBROADCAST_SETTING {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];  // GUID_MONITOR_POWER_ON: a DWORD, 0 off, 1 on
};

enum POWER_INFORMATION_LEVEL { SystemPowerPolicyAc = 0, SystemPowerPolicyDc = 1, ProcessorInformation = 11 };

struct PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

enum POWER_ACTION {
  PowerActionNone = 0, PowerActionReserved, PowerActionSleep, PowerActionHibernate, PowerActionShutdown,
  PowerActionShutdownReset, PowerActionShutdownOff, PowerActionWarmEject
};

enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0, PowerSystemWorking, PowerSystemSleeping1, PowerSystemSleeping2,
  PowerSystemSleeping3, PowerSystemHibernate, PowerSystemShutdown, PowerSystemMaximum
};

struct POWER_ACTION_POLICY {
  POWER_ACTION Action;
  ULONG Flags;
  ULONG EventCode;
};

struct SYSTEM_POWER_LEVEL {
  BOOLEAN Enable;
  UCHAR Spare[3];
  ULONG BatteryLevel;
  POWER_ACTION_POLICY PowerPolicy;
  SYSTEM_POWER_STATE MinSystemState;
};

struct GLOBAL_MACHINE_POWER_POLICY {
  ULONG Revision;
  SYSTEM_POWER_STATE LidOpenWakeAc;
  SYSTEM_POWER_STATE LidOpenWakeDc;
  ULONG BroadcastCapacityResolution;
};

struct GLOBAL_USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY PowerButtonAc;
  POWER_ACTION_POLICY PowerButtonDc;
  POWER_ACTION_POLICY SleepButtonAc;
  POWER_ACTION_POLICY SleepButtonDc;
  POWER_ACTION_POLICY LidCloseAc;
  POWER_ACTION_POLICY LidCloseDc;
  SYSTEM_POWER_LEVEL DischargePolicy[4];
  ULONG GlobalFlags;
};

struct GLOBAL_POWER_POLICY {
  GLOBAL_USER_POWER_POLICY user;
  GLOBAL_MACHINE_POWER_POLICY mach;
};

struct USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  ULONG IdleTimeoutAc;   // seconds before the idle action, 0: never
  ULONG IdleTimeoutDc;
  UCHAR IdleSensitivityAc;
  UCHAR IdleSensitivityDc;
  UCHAR ThrottlePolicyAc;
  UCHAR ThrottlePolicyDc;
  SYSTEM_POWER_STATE MaxSleepAc;
  SYSTEM_POWER_STATE MaxSleepDc;
  ULONG Reserved[2];
  ULONG VideoTimeoutAc;  // seconds before the monitors power off, 0: never
  ULONG VideoTimeoutDc;
  ULONG SpindownTimeoutAc;
  ULONG SpindownTimeoutDc;
  BOOLEAN OptimizeForPowerAc;
  BOOLEAN OptimizeForPowerDc;
  UCHAR FanThrottleToleranceAc;
  UCHAR FanThrottleToleranceDc;
  UCHAR ForcedThrottleAc;
  UCHAR ForcedThrottleDc;
};

struct MACHINE_POWER_POLICY {
  ULONG Revision;
  SYSTEM_POWER_STATE MinSleepAc;
  SYSTEM_POWER_STATE MinSleepDc;
  SYSTEM_POWER_STATE ReducedLatencySleepAc;
  SYSTEM_POWER_STATE ReducedLatencySleepDc;
  ULONG DozeTimeoutAc;
  ULONG DozeTimeoutDc;
  ULONG DozeS4TimeoutAc;
  ULONG DozeS4TimeoutDc;
  UCHAR MinThrottleAc;
  UCHAR MinThrottleDc;
  UCHAR pad1[2];
  POWER_ACTION_POLICY OverThrottledAc;
  POWER_ACTION_POLICY OverThrottledDc;
};

struct POWER_POLICY {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
};

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;         // 0 on battery, 1 on mains, 255 unknown
  BYTE BatteryFlag;          // 128: no battery, 255: unknown
  BYTE BatteryLifePercent;   // 255: unknown
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;     // seconds, (DWORD)-1: unknown
  DWORD BatteryFullLifeTime;
};
using LPSYSTEM_POWER_STATUS = SYSTEM_POWER_STATUS*;

// Makes the window (of this process) receive WM_POWERBROADCAST PBT_POWERSETTINGCHANGE for
// GUID_MONITOR_POWER_ON: once at once with the current state, then at every change the layer's
// power watch sees (it looks twice a second). Null with ERROR_INVALID_PARAMETER for another setting
// or flag, ERROR_INVALID_WINDOW_HANDLE for a bad window. Test setting:
// $QUILLMERE_POWER_NOTIFICATIONS "off" refuses every registration (ERROR_NOT_SUPPORTED).
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags);
// Ends a registration; FALSE with ERROR_INVALID_HANDLE for one that does not exist.
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
// ProcessorInformation: one PROCESSOR_POWER_INFORMATION per processor from the kernel's
// frequency information (STATUS_BUFFER_TOO_SMALL when they do not fit). Other levels give
// STATUS_NOT_IMPLEMENTED.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID input, ULONG inputLength, PVOID output,
                                ULONG outputLength);
// The user's power policy: no idle action (the desktop's own suspend rules are not visible) and
// the DPMS power-off time-out as both video time-outs.
BOOLEAN GetCurrentPowerPolicies(GLOBAL_POWER_POLICY* global, POWER_POLICY* policy);
// Mains and battery state from /sys/class/power_supply (a machine without any supply: on mains,
// no battery).
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);
// The power of the device behind an open handle. The monitors are the only devices whose power the
// layer knows, so every handle answers with theirs (PowerControl); FALSE with ERROR_INVALID_HANDLE
// for a handle that is not open, ERROR_INVALID_PARAMETER for a null out.
BOOL GetDevicePowerState(HANDLE device, BOOL* on);
// Asks the PowerControl to suspend (hibernate: to hibernate); FALSE with its error when it
// cannot.
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled);
// As SetSuspendState (suspend: TRUE to suspend, FALSE to hibernate).
BOOL SetSystemPowerState(BOOL suspend, BOOL force);

namespace platform {

// What powers things down. The default switches the monitors with DPMS and suspends through
// `systemctl suspend` / `systemctl hibernate`.
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Whether the monitors are on.
  virtual bool MonitorsOn();
  // Switches the monitors on or off; false when that is not possible (no DPMS).
  virtual bool SwitchMonitors(bool on);
  // Suspends (or hibernates) the machine and returns once it is running again; false with
  // the last error set when it could not.
  virtual bool Suspend(bool hibernate);
};

// Makes control the process's PowerControl (null: the default) and returns the previous one.
PowerControl* SetPowerControl(PowerControl* control);
// The process's PowerControl.
PowerControl& CurrentPowerControl();

}  // namespace platform
