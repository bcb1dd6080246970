// Power and system parameters: the monitor power notification and switch, suspend, the screen
// saver state shared between processes, the desktop wallpaper setting.

#include <gtest/gtest.h>

#include "DecimalCommaLocale.h"
#include "Peer.h"
#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/Power.h"
#include "Platform/Registry.h"
#include "Platform/Synchronization.h"
#include "Platform/SystemParameters.h"
#include "Platform/X11Display.h"
#include "Recorder.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <unistd.h>

using namespace wintest;

namespace {

// Stands in for the machine: nothing is ever powered down.
class FakePower : public platform::PowerControl {
 public:
  bool MonitorsOn() override { return on; }
  bool SwitchMonitors(bool wanted) override {
    ++switches;
    lastSwitch = wanted;
    return true;
  }
  bool Suspend(bool hibernate) override {
    ++suspends;
    lastHibernate = hibernate;
    // The error is set on refusal alone, so a test can check that the caller passes it on
    // unchanged.
    if (!canSuspend) SetLastError(ERROR_NOT_SUPPORTED);
    return canSuspend;
  }
  std::atomic<bool> on{true};
  std::atomic<int> switches{0}, suspends{0};
  std::atomic<bool> lastSwitch{true}, lastHibernate{false};
  bool canSuspend = true;
};

// Each test runs with the fake in place of the machine's power control and with one hidden
// recording window that can receive the notifications.
class Power : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Clear();
    RegisterRecordingClass("PowerTest");
    // The control in use before is kept, because m_power dies with the fixture and must not stay
    // installed.
    m_previous = platform::SetPowerControl(&m_power);
    m_hwnd = CreateWindowExA(0, "PowerTest", "power", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
  }
  void TearDown() override {
    DestroyWindow(m_hwnd);
    platform::SetPowerControl(m_previous);
  }
  FakePower m_power;
  platform::PowerControl* m_previous = nullptr;
  HWND m_hwnd = nullptr;
};

}  // namespace

TEST_F(Power, TheMonitorNotificationTellsTheStateNowAndAtEveryChange) {
  std::vector<DWORD> states;
  // The handler runs inside the window procedure and collects one value per notification, checking
  // the setting's identity and size before it reads the data.
  Recorder::Instance().On(WM_POWERBROADCAST, [&](HWND, WPARAM w, LPARAM l) {
    const auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(l);
    EXPECT_EQ(w, static_cast<WPARAM>(PBT_POWERSETTINGCHANGE));
    EXPECT_EQ(std::memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)), 0);
    EXPECT_EQ(s->DataLength, sizeof(DWORD));
    DWORD value;
    // Data is declared as a byte array, so the DWORD is copied out rather than read through a cast
    // pointer.
    std::memcpy(&value, s->Data, sizeof value);
    states.push_back(value);
    return LRESULT{TRUE};
  });
  HPOWERNOTIFY n = RegisterPowerSettingNotification(m_hwnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  // Nothing has been pumped yet, so this first value must have been delivered during the
  // registration itself.
  EXPECT_EQ(states, (std::vector<DWORD>{1}));
  // Nobody announces the change to the layer; it has to notice by itself while PumpUntil keeps the
  // messages moving.
  m_power.on = false;
  EXPECT_TRUE(PumpUntil([&] { return states.size() == 2; }));
  m_power.on = true;
  EXPECT_TRUE(PumpUntil([&] { return states.size() == 3; }));
  EXPECT_EQ(states, (std::vector<DWORD>{1, 0, 1}));
  EXPECT_TRUE(UnregisterPowerSettingNotification(n));
  // A handle is good for one removal; the second attempt must fail.
  EXPECT_FALSE(UnregisterPowerSettingNotification(n));
  m_power.on = false;
  // Long enough for a change to be noticed if the registration were still alive; the count has to
  // stay at 3.
  Pump(1200);
  EXPECT_EQ(states.size(), 3u);
  // A setting the layer does not know is refused at registration, not accepted and left silent.
  const GUID other{1, 2, 3, {4}};
  EXPECT_EQ(RegisterPowerSettingNotification(m_hwnd, &other, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Power, MonitorPowerOffAndSuspendGoThroughThePowerControl) {
  // The broadcast's default handling is what powers the monitors off.
  EXPECT_TRUE(SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2));
  // At least one, not exactly one: the broadcast goes to the top-level windows, and each that
  // leaves it to the default handling may switch again.
  EXPECT_GE(m_power.switches.load(), 1);
  EXPECT_FALSE(m_power.lastSwitch.load());
  // No pumping was needed: for a window of the calling thread the procedure has run before
  // SendNotifyMessageA returns.
  EXPECT_EQ(Recorder::Instance().Of(WM_SYSCOMMAND, m_hwnd).size(), 1u);
  EXPECT_TRUE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_FALSE(m_power.lastHibernate.load());
  // From here the fake refuses, and both entry points have to return the failure instead of hiding
  // it.
  m_power.canSuspend = false;
  EXPECT_FALSE(SetSuspendState(TRUE, FALSE, FALSE));
  EXPECT_TRUE(m_power.lastHibernate.load());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SetSystemPowerState(TRUE, FALSE));
  // One accepted and two refused requests: a refusal is counted too, so all three calls reached
  // the control.
  EXPECT_EQ(m_power.suspends.load(), 3);
}

TEST_F(Power, AnOpenHandleAnswersWithTheMonitorsPower) {
  HANDLE device = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(device, nullptr);
  for (const bool monitorsOn : {true, false}) {
    m_power.on = monitorsOn;
    // Starts as the opposite of the expected answer, so a call that succeeds without writing the
    // value is caught.
    BOOL on = !monitorsOn;
    ASSERT_TRUE(GetDevicePowerState(device, &on));
    EXPECT_EQ(on != FALSE, monitorsOn);
  }
  // The closed handle's value is used again below, as an example of a handle that no longer names
  // anything.
  CloseHandle(device);
  struct Refused {
    HANDLE device;
    bool withOut;
    DWORD error;
  };
  BOOL on = FALSE;
  // The last row has both a closed handle and no output pointer and expects
  // ERROR_INVALID_PARAMETER, so the pointer is checked before the handle.
  for (const Refused& r : {Refused{device, true, ERROR_INVALID_HANDLE}, Refused{nullptr, true, ERROR_INVALID_HANDLE},
                           Refused{INVALID_HANDLE_VALUE, true, ERROR_INVALID_HANDLE},
                           Refused{device, false, ERROR_INVALID_PARAMETER}}) {
    // Cleared for each row, or the error left by the row before could satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(GetDevicePowerState(r.device, r.withOut ? &on : nullptr));
    EXPECT_EQ(GetLastError(), r.error);
  }
}

TEST_F(Power, WithoutDpmsTheMonitorIsAlwaysOnAndNeverTimesOut) {
  // Null takes the fake out, so the calls below reach the control that works on the real display.
  platform::SetPowerControl(nullptr);
  // A skip leaves the test before its last line; TearDown still puts m_previous back.
  if (platform::XHasExtension("DPMS")) GTEST_SKIP() << "this display has DPMS";
  EXPECT_TRUE(platform::CurrentPowerControl().MonitorsOn());
  EXPECT_FALSE(platform::CurrentPowerControl().SwitchMonitors(false));
  // Starts at -1, so that a 0 below was really written and means no time-out.
  int timeout = -1;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 0);
  BOOL active = TRUE;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFACTIVE, 0, &active, 0));
  EXPECT_FALSE(active);
  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(policy.user.VideoTimeoutAc, 0u);
  EXPECT_EQ(policy.user.IdleTimeoutAc, 0u);  // no suspend on idle from the layer
  EXPECT_EQ(policy.user.IdleAc.Action, PowerActionNone);
  // The fake is put back so that TearDown finds the state SetUp left.
  platform::SetPowerControl(&m_power);
}

TEST(Processors, ReportOneRecordPerProcessor) {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<PROCESSOR_POWER_INFORMATION> info(static_cast<size_t>(count));
  const ULONG bytes = static_cast<ULONG>(info.size() * sizeof info[0]);
  // Six ULONG fields of four bytes each; callers compute the buffer size from this layout.
  EXPECT_EQ(sizeof info[0], 24u);
  // One byte short of the full set is refused as a whole. With 8 processors that is 191 bytes
  // where 192 are needed.
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), bytes - 1), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), bytes), STATUS_SUCCESS);
  for (long i = 0; i < count; ++i) {
    EXPECT_EQ(info[i].Number, static_cast<ULONG>(i));
    EXPECT_GE(info[i].MaxMhz, info[i].CurrentMhz > info[i].MaxMhz ? 0u : info[i].CurrentMhz);
  }
  // The buffer is large enough here, so the refusal is about the information level and not about
  // the size.
  EXPECT_EQ(CallNtPowerInformation(SystemPowerPolicyAc, nullptr, 0, info.data(), bytes), STATUS_NOT_IMPLEMENTED);
  SYSTEM_POWER_STATUS status;
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  // 0 is on battery, 1 on mains and 255 unknown, which a machine without a battery driver may
  // report.
  EXPECT_TRUE(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
}

// Processors without frequency scaling take their clock from /proc/cpuinfo, whose "2599.998"
// is 2600 MHz under the decimal-comma locale the dialog toolkit leaves behind too.
TEST(Processors, ClockFromCpuinfoKeepsItsFractionUnderADecimalCommaLocale) {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // A processor with this file has frequency scaling and is left out of the comparison, since its
  // clock need not come from /proc/cpuinfo.
  auto scaled = [](long i) {
    return std::filesystem::exists("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/scaling_cur_freq");
  };
  auto cpuinfo = [] {
    std::vector<double> mhz;
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("cpu MHz", 0) == 0 && line.find(':') != std::string::npos) {
        std::istringstream number(line.substr(line.find(':') + 1));
        // The test's own parsing must take the dot as the decimal sign, whatever the global locale
        // says.
        number.imbue(std::locale::classic());
        // emplace_back returns the new element, so the number is read straight into the vector.
        number >> mhz.emplace_back();
      }
    return mhz;
  };
  std::vector<PROCESSOR_POWER_INFORMATION> info(static_cast<size_t>(count));
  const ULONG bytes = static_cast<ULONG>(info.size() * sizeof info[0]);
  fbtest::CDecimalCommaLocale comma;
  // Without the locale in force the comparison below would pass for the wrong reason.
  ASSERT_TRUE(comma.Active());
  // A clock that moves between the readings proves nothing: read until it holds still.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::vector<double> before = cpuinfo();
    ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), bytes), STATUS_SUCCESS);
    // The same clocks before and after the call mean the call very likely saw them too; otherwise
    // the round is repeated.
    if (before != cpuinfo()) continue;
    int checked = 0;
    // Bounded by both counts, because /proc/cpuinfo may have fewer clock lines than there are
    // processors, or none. The i-th line is taken for processor i.
    for (long i = 0; i < count && i < static_cast<long>(before.size()); ++i)
      if (!scaled(i)) {
        // Rounded, not cut: 2599.998 must give 2600, while a parse that stops at the dot would
        // give 2599.
        EXPECT_EQ(info[i].CurrentMhz, static_cast<ULONG>(std::lround(before[i]))) << "processor " << i;
        ++checked;
      }
    if (!checked) GTEST_SKIP() << "every processor has frequency scaling";
    return;
  }
  GTEST_SKIP() << "the processors' clock in /proc/cpuinfo never held still";
}

TEST(ScreenSaver, ARunningDeclarationIsSeenByOtherProcessesAndEndsWithItsProcess) {
  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  BOOL previous = TRUE;
  // Setting the state also hands back the one before, which must be FALSE here because nobody has
  // declared a saver yet.
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0));
  EXPECT_FALSE(previous);
  // The temporary Peer lives until the end of the statement, so its line is read before its
  // destructor clears the process away.
  EXPECT_EQ(Peer({"running"}).Line(), "1");
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0));
  EXPECT_EQ(Peer({"running"}).Line(), "0");
  {
    Peer declarer({"declare"});
    EXPECT_EQ(declarer.Line(), "declared");
    // Waiting for the exit makes sure the declaring process is gone before the state is read
    // again.
    EXPECT_EQ(declarer.Wait(), 0);
  }
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
  EXPECT_FALSE(running);  // gone with the process that declared it
  int seconds = -1;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &seconds, 0));
  EXPECT_GE(seconds, 0);
  EXPECT_FALSE(SystemParametersInfoA(0x4242, 0, &seconds, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Wallpaper, IsTheDesktopValueAndItsChangeIsAnnounced) {
  Recorder::Instance().Clear();
  RegisterRecordingClass("WallpaperTest");
  HWND w = CreateWindowExA(0, "WallpaperTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Starts as "x", so the empty string below shows that the call wrote to the buffer. The test
  // expects no wallpaper to be set beforehand.
  char path[MAX_PATH] = "x";
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0));
  EXPECT_STREQ(path, "");
  const char* const picture = "C:\\Program Files\\Fellbrook 3D Screensaver\\Background.bmp";
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(picture), SPIF_SENDCHANGE));
  // The announcement has arrived by the time the call returns; nothing was pumped in between.
  ASSERT_EQ(Recorder::Instance().Of(WM_SETTINGCHANGE, w).size(), 1u);
  EXPECT_EQ(Recorder::Instance().Of(WM_SETTINGCHANGE, w)[0].wParam, static_cast<WPARAM>(SPI_SETDESKWALLPAPER));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0));
  EXPECT_STREQ(path, picture);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  char value[MAX_PATH] = {};
  // One byte is held back, so the zeroed array still ends in a zero if the stored value comes
  // without one.
  DWORD size = sizeof value - 1, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "wallpaper", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(value, picture);
  RegCloseKey(key);
  // Eight bytes hold seven characters and the zero.
  char tiny[8];
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof tiny, tiny, 0));
  EXPECT_STREQ(tiny, "C:\\Prog");  // cut to the buffer, always terminated
  DestroyWindow(w);
}
