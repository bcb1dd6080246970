// The settings dialog's display and hardware model on fake machines (monitors from an override
// file, /sys and /proc from a test tree; Direct3D on the test's Xvfb): the modes offered, the table of monitors, each
// monitor's remembered mode, its name, the video memory and the analytics switch.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FakeHardware.h"
#include "SettingsDlg.h"
#include "Platform/Monitors.h"
#include "Platform/Registry.h"
#include "Platform/SystemMetrics.h"
#include "Platform/WinInetTesting.h"
#include "Reporting/GoogleAnalytics4.h"
#include "Utils/Helpers.h"

namespace {

constexpr char kKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";
constexpr char kMakerKey[] = "Software\\Quillmere";

struct Mode {
  UINT width, height;
  D3DFORMAT format;
  bool operator==(const Mode&) const = default;
};

std::vector<Mode> ModesOf(const MonitorEntry& entry) {
  std::vector<Mode> modes;
  for (const VideoModeEntry& e : entry.Modes) modes.push_back({e.Width, e.Height, e.Format});
  return modes;
}

class DisplayModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Analytics stay off unless a test turns them on: the model's session is not what most test.
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true);
  }
  void TearDown() override { fbtest::RealHardware(); }
  static void Machine(const char* name, const std::string& monitors, const fbtest::Files& files = {}) {
    fbtest::FakeHardware(name, files, monitors);
  }
};

const D3DFORMAT X8 = D3DFMT_X8R8G8B8, R5 = D3DFMT_R5G6B5;

void DeleteValue(const char* key, const char* name) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
  RegDeleteValueA(hKey, name);
  RegCloseKey(hKey);
}

}  // namespace

// Each size once per format whatever its refresh rates, X8R8G8B8 first, largest first down to
// 640 x 480; smaller sizes are not offered.
TEST_F(DisplayModel, ModesOfOneMonitor) {
  std::string monitors = "monitor DELL-U2412 0 0 1920 1080 60 primary\n";
  for (const char* mode : {"1920 1080 60", "1920 1080 144", "1280 1024 60", "1024 768 75", "800 600 60", "800 400 60",
                           "640 480 60", "320 240 60"})
    monitors += std::string("mode ") + mode + "\nmode " + mode + " 16\n";
  Machine("one", monitors);
  CSettingsDlg dialog;
  ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
  ASSERT_EQ(dialog.m_dwNumMonitors, 1u);
  const std::vector<Mode> expected = {{1920, 1080, X8}, {1920, 1080, R5}, {1280, 1024, X8}, {1280, 1024, R5},
                                      {1024, 768, X8},  {1024, 768, R5},  {800, 600, X8},   {800, 600, R5},
                                      {640, 480, X8},   {640, 480, R5}};
  EXPECT_EQ(ModesOf(dialog.m_monitors[0]), expected);
  for (const VideoModeEntry& e : dialog.m_monitors[0].Modes) {
    EXPECT_NE(e.DepthStencilFormat, D3DFMT_UNKNOWN);
    EXPECT_TRUE(e.dwBehavior == D3DCREATE_HARDWARE_VERTEXPROCESSING || e.dwBehavior == D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  }
  EXPECT_EQ(dialog.m_monitors[0].DesktopMode.Width, 1920u);
  EXPECT_EQ(dialog.m_monitors[0].DeviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(dialog.FindModeIndex(0, 1024, 768, R5), 5u);
  EXPECT_EQ(dialog.FindModeIndex(0, 800, 400, X8), 0u);
  EXPECT_EQ(dialog.FindModeIndex(3, 1024, 768, R5), 0u);
}

// A display whose modes all have the screen's one depth lists each size once: no entry stands for
// a 16-bit mode that the display does not have.
TEST_F(DisplayModel, EachSizeOnceWhereTheDisplayHasOneFormat) {
  const struct {
    const char* monitors;  // null: the test's own Xvfb, 24 bits deep
    std::vector<Mode> modes;
  } cases[] = {
      {"monitor ONE 0 0 1280 720 60 primary\n", {{1280, 720, X8}}},
      {"monitor ONE 0 0 1280 720 60 primary\nmode 1280 720 50\nmode 1024 768 60\n", {{1280, 720, X8}, {1024, 768, X8}}},
      {"monitor ONE 0 0 1280 720 60 primary\nmode 1024 768 60 16\n", {{1280, 720, X8}, {1024, 768, R5}}},
      {nullptr, {{static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN)), static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN)), X8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitors ? c.monitors : "Xvfb");
    if (c.monitors) Machine("one-format", c.monitors);
    else fbtest::RealHardware();
    CSettingsDlg dialog;
    ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
    ASSERT_EQ(dialog.m_dwNumMonitors, 1u);
    EXPECT_EQ(ModesOf(dialog.m_monitors[0]), c.modes);
  }
}

// More sizes than the list holds: the 100 largest entries stay.
TEST_F(DisplayModel, ManySizesKeepTheLargest) {
  std::string monitors = "monitor BIG 0 0 3000 2000 60 primary\nmode 3000 2000 60 16\n";
  for (int i = 0; i < 70; ++i) {
    const std::string mode = "mode " + std::to_string(640 + 20 * i) + " 480 60";
    monitors += mode + "\n" + mode + " 16\n";
  }
  Machine("many", monitors);
  CSettingsDlg dialog;
  ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
  const std::vector<Mode> modes = ModesOf(dialog.m_monitors[0]);
  ASSERT_EQ(modes.size(), 100u);
  EXPECT_EQ(modes.front(), (Mode{3000, 2000, X8}));
  EXPECT_EQ(modes[1], (Mode{3000, 2000, R5}));
  // 71 sizes in two formats: the 50 largest are kept, down to 1060 x 480.
  EXPECT_EQ(modes.back(), (Mode{640 + 20 * 21, 480, R5}));
}

// A "CurMonitor" outside the table becomes 0; a monitor without a usable mode leaves the table
// and the next takes its place, with its own adapter; names come from the monitor's record.
TEST_F(DisplayModel, TableOfMonitors) {
  Machine("three", "monitor LEFT-1 0 0 1920 1080 60 primary\n"
                   "monitor TINY 1920 0 600 400 60\nmode 320 240 60\n"
                   "monitor ABCDEFGHIJKLM 2520 0 1280 1024 60\n");
  CSettingsDlg dialog;
  dialog.m_settings.Get("CurMonitor") = NodeValue(3);
  ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
  ASSERT_EQ(dialog.m_dwNumMonitors, 2u);
  EXPECT_EQ(dialog.m_settings.Get("CurMonitor").GetType(), NodeValue::TYPE_INT);
  EXPECT_EQ(dialog.m_settings.Get("CurMonitor").GetInt(), 0);
  EXPECT_EQ(dialog.m_monitors[0].nAdapterOrdinal, 0);
  EXPECT_EQ(dialog.m_monitors[1].nAdapterOrdinal, 2);
  EXPECT_STREQ(dialog.m_monitors[0].szDisplayName, "LEFT-1");
  EXPECT_STREQ(dialog.m_monitors[1].szDisplayName, "ABCDEFGHIJKLM");
  EXPECT_EQ(dialog.m_monitors[1].rcMonitor.left, 2520);
  EXPECT_EQ(dialog.m_monitors[1].rcMonitor.right, 2520 + 1280);
  EXPECT_EQ(dialog.m_monitors[1].DesktopMode.Width, 1280u);
  EXPECT_EQ(ModesOf(dialog.m_monitors[1]).front(), (Mode{1280, 1024, X8}));
  EXPECT_NE(dialog.m_monitors[1].szAdapterDescription[0], '\0');

  for (int inside : {0, 1}) {
    CSettingsDlg again;
    again.m_settings.Get("CurMonitor") = NodeValue(inside);
    ASSERT_EQ(again.InitDisplayModel(), S_OK);
    EXPECT_EQ(again.m_settings.Get("CurMonitor").GetInt(), inside);
  }
}

// Each monitor remembers its own saved mode: monitor 0 under the plain names (or "...0"), the
// others under their indexed names, each found in its own list.
TEST_F(DisplayModel, EachMonitorRemembersItsOwnMode) {
  Machine("two", "monitor A 0 0 1920 1080 60 primary\nmode 1920 1080 60 16\nmode 1280 1024 60\nmode 1280 1024 60 16\n"
                 "mode 1024 768 60\nmode 1024 768 60 16\n"
                 "monitor B 1920 0 1600 900 60\nmode 1600 900 60 16\nmode 1024 768 60\nmode 1024 768 60 16\n"
                 "mode 800 600 60\nmode 800 600 60 16\n");
  CSettingsDlg dialog;
  Node& s = dialog.m_settings;
  s.Get("CurMonitor") = NodeValue(1);
  s.Get("ModeWidth") = NodeValue(1280);
  s.Get("ModeHeight") = NodeValue(1024);
  s.Get("ModeFormat") = NodeValue(22);
  s.Get("ModeWidth1") = NodeValue(800);
  s.Get("ModeHeight1") = NodeValue(600);
  s.Get("ModeFormat1") = NodeValue(23);
  ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
  ASSERT_EQ(dialog.m_dwNumMonitors, 2u);
  EXPECT_EQ(dialog.m_monitors[0].dwCurrentMode, dialog.FindModeIndex(0, 1280, 1024, X8));
  EXPECT_EQ(dialog.m_monitors[0].dwCurrentMode, 2u);
  EXPECT_EQ(dialog.m_monitors[1].dwCurrentMode, dialog.FindModeIndex(1, 800, 600, R5));
  EXPECT_EQ(dialog.m_monitors[1].dwCurrentMode, 5u);

  // A stored "ModeWidth0" wins over the plain name for monitor 0.
  CSettingsDlg zero;
  zero.m_settings.Get("ModeWidth") = NodeValue(1280);
  zero.m_settings.Get("ModeHeight") = NodeValue(1024);
  zero.m_settings.Get("ModeFormat") = NodeValue(22);
  zero.m_settings.Get("ModeWidth0") = NodeValue(1024);
  zero.m_settings.Get("ModeHeight0") = NodeValue(768);
  ASSERT_EQ(zero.InitDisplayModel(), S_OK);
  EXPECT_EQ(zero.m_monitors[0].dwCurrentMode, zero.FindModeIndex(0, 1024, 768, X8));
}

// The video memory of the adapter of the raw "CurMonitor" (a monitor outside the table counts as
// monitor 0): the software renderer of the test display draws in system memory and gets half of
// it; with nothing known, 0.
TEST_F(DisplayModel, VideoMemoryFromTheMachine) {
  const std::string monitors = "monitor HDMI-1 0 0 1920 1080 60 primary\nmonitor DP-1 1920 0 1280 1024 60\n";
  const fbtest::Files memory = {{"proc/meminfo", "MemTotal:        4194304 kB\nMemFree:         1000000 kB\n"}};
  struct Row {
    const char* name;
    const char* curMonitor;  // raw value, null: none
    const fbtest::Files& files;
    DWORD bytes;
  } rows[] = {
      {"none stored", nullptr, memory, 0x80000000u},
      {"monitor 1", "2: 1", memory, 0x80000000u},
      {"outside", "2: 7", memory, 0x80000000u},
      {"too short", "2", memory, 0x80000000u},
      {"nothing known", "2: 1", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine(row.name, monitors, row.files);
    DeleteValue(kKey, "CurMonitor");
    if (row.curMonitor) WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "CurMonitor", row.curMonitor, true);
    EXPECT_EQ(GetVideoMemory(), row.bytes);
  }
}

// The keys of a recorded hit's query.
std::map<std::string, std::string> HitKeys(const std::string& object) {
  std::map<std::string, std::string> keys;
  const std::string query = object.substr(object.find('?') + 1);
  for (size_t at = 0; at <= query.size();) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    keys[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return keys;
}

std::vector<std::map<std::string, std::string>> Hits() {
  std::vector<std::map<std::string, std::string>> hits;
  for (const auto& r : platform::RecordedInternetRequests()) hits.push_back(HitKeys(r.object));
  return hits;
}

// Switched off, the session writes no identifiers, makes no client and sends nothing. On, it
// stores them and sends the settings page's view with the machine's properties, in the
// installer's language; the client's end sends "end".
TEST_F(DisplayModel, AnalyticsSessionFollowsTheSwitch) {
  Machine("analytics", "monitor A 0 0 1920 1080 60 primary\nmonitor B 1920 0 1280 1024 60\n");
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "Language", "3: fr", true);
  platform::RecordInternetRequests(true);
  std::string value;
  {
    CSettingsDlg dialog;
    ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", value, true), E_FAIL);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", value, true), E_FAIL);
    EXPECT_EQ(FrontendAnalytics(), nullptr);
    EXPECT_TRUE(Hits().empty());
  }
  DeleteValue(kMakerKey, "DisableAnalytics");
  {
    CSettingsDlg dialog;
    ASSERT_EQ(dialog.InitDisplayModel(), S_OK);
    std::string guid;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", guid, true), S_OK);
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "SessionCount", value, true), S_OK);
    EXPECT_EQ(value, "1");
    EXPECT_NE(FrontendAnalytics(), nullptr);
    const auto hits = Hits();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].at("en"), "page_view");
    EXPECT_EQ(hits[0].at("dl"), "Fellbrook%2FSettings");
    EXPECT_EQ(hits[1].at("en"), "ScreenView");
    EXPECT_EQ(hits[1].at("ep.page_title"), "Fellbrook%2FSettings");
    const std::map<std::string, std::string> expected = {
        {"cid", guid},           {"sct", "1"},
        {"sr", "1920x1080"},     {"ul", "fr"},
        {"up.app_name", "Fellbrook"}, {"up.app_version", "1.1.6"},
        {"up.language", "fr"},   {"upn.screen_count", "2"},
        {"up.screen_size", "1920x1080"}, {"up.screen_size2", "1280x1024"}};
    for (const auto& [key, want] : expected) {
      const auto it = hits[0].find(key);
      EXPECT_TRUE(it != hits[0].end() && it->second == want) << key << " = " << (it == hits[0].end() ? "(absent)" : it->second);
    }
    EXPECT_EQ(hits[0].count("up.is_wallpaper"), 0u);
    EXPECT_EQ(hits[0].count("up.os_version"), 1u);
  }
  platform::RecordInternetRequests(true);
  FrontendAnalytics().reset();
  const auto hits = Hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("en"), "end");
  platform::RecordInternetRequests(false);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true);
  DeleteValue(kKey, "Language");
}

// With no monitor at all there is no table, and "CurMonitor" is left as it was.
TEST_F(DisplayModel, NoUsableAdapterFails) {
  Machine("small", "monitor S 0 0 600 400 60 primary\nmode 320 240 60\n");
  CSettingsDlg dialog;
  dialog.m_settings.Get("CurMonitor") = NodeValue(5);
  EXPECT_EQ(dialog.InitDisplayModel(), E_FAIL);
  EXPECT_EQ(dialog.m_dwNumMonitors, 0u);
  EXPECT_EQ(dialog.m_settings.Get("CurMonitor").GetInt(), 5);
}

// The table from the display devices: every monitor in device order, including one without a
// usable mode, with its own adapter, its rectangle, the monitor handle there and its name.
TEST_F(DisplayModel, EnumMonitorsWalksTheDisplayDevices) {
  Machine("three", "monitor LEFT-1 0 0 1920 1080 60 primary\n"
                   "monitor TINY 1920 0 600 400 60\nmode 320 240 60\n"
                   "monitor ABCDEFGHIJKLM 2520 100 1280 1024 60\n");
  CSettingsDlg dialog;
  dialog.EnumMonitors();
  ASSERT_EQ(dialog.m_dwNumMonitors, 3u);
  const RECT expected[] = {{0, 0, 1920, 1080}, {1920, 0, 2520, 400}, {2520, 100, 3800, 1124}};
  const char* const names[] = {"LEFT-1", "TINY", "ABCDEFGHIJKLM"};
  for (DWORD m = 0; m < 3; ++m) {
    const MonitorEntry& e = dialog.m_monitors[m];
    EXPECT_EQ(e.nAdapterOrdinal, static_cast<int>(m));
    EXPECT_EQ(e.rcMonitor.left, expected[m].left) << m;
    EXPECT_EQ(e.rcMonitor.top, expected[m].top) << m;
    EXPECT_EQ(e.rcMonitor.right, expected[m].right) << m;
    EXPECT_EQ(e.rcMonitor.bottom, expected[m].bottom) << m;
    ASSERT_NE(e.hMonitor, nullptr) << m;
    EXPECT_EQ(e.hMonitor, MonitorFromPoint(POINT{expected[m].left + 1, expected[m].top + 1}, MONITOR_DEFAULTTONULL));
    EXPECT_STREQ(e.szDisplayName, names[m]);
    EXPECT_NE(e.szAdapterDescription[0], '\0');
    EXPECT_TRUE(e.Modes.empty());
  }
  EXPECT_EQ(FindAdapterByDeviceName("\\\\.\\DISPLAY3"), 2);
  EXPECT_EQ(FindAdapterByDeviceName("\\\\.\\DISPLAY9"), -1);
}

TEST(DisplayModelHelpers, BitsPerPixelOfTheFormats) {
  const std::pair<D3DFORMAT, UINT> cases[] = {{D3DFMT_A8R8G8B8, 32}, {D3DFMT_X8R8G8B8, 32}, {D3DFMT_R5G6B5, 16},
                                              {D3DFMT_X1R5G5B5, 16}, {D3DFMT_A1R5G5B5, 0},  {D3DFMT_R8G8B8, 0},
                                              {D3DFMT_UNKNOWN, 0}};
  for (const auto& [format, bits] : cases) EXPECT_EQ(BitsPerPixelOfFormat(format), bits) << format;
}

// The layer's version record through ntdll: a Windows 10.0 NT system whose service-pack text
// names the running kernel.
TEST(DisplayModelHelpers, OsVersionFromTheSystemLibrary) {
  const OsVersion version = GetOsVersion();
  EXPECT_EQ(version.dwMajor, 10u);
  EXPECT_EQ(version.dwMinor, 0u);
  EXPECT_EQ(version.dwBuild, 19045u);
  EXPECT_EQ(version.dwPlatform, 2u);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(version.servicePack, std::string(u.sysname) + " " + u.release);
}
