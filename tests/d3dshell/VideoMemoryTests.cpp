// The shell's video-memory queries on a fake machine: two monitors on two cards of a /sys tree
// under the test root, without a display (so the cards, not a software renderer, decide).

#include <gtest/gtest.h>

#include <cwchar>

#include "D3DApplication/d3dapp.h"
#include "FakeHardware.h"

namespace {

using fbtest::Files;

// HDMI-1 (primary) on card1 with 2 GB, DP-1 on card0 with 1 GB.
const Files kTwoCards = {{"sys/class/drm/card0/device/mem_info_vram_total", "1073741824\n"},
                         {"sys/class/drm/card0-DP-1/status", "connected\n"},
                         {"sys/class/drm/card1/device/mem_info_vram_total", "2147483648\n"},
                         {"sys/class/drm/card1-HDMI-A-1/status", "connected\n"}};
const Files kNoCards = {};

class VideoMemory : public ::testing::Test {
protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
  void TearDown() override { fbtest::RealHardware(); }
  // A fresh machine, named, with these files and the two monitors.
  static void Machine(const char* name, const Files& files) {
    fbtest::FakeHardware(name, files, "monitor HDMI-1 0 0 1920 1080 60 primary\nmonitor DP-1 1920 0 1280 1024 60\n");
  }
  static HMONITOR MonitorAt(int x) { return MonitorFromPoint(POINT{x, 10}, MONITOR_DEFAULTTONULL); }
};

// Each monitor's display device names its own controller, and so its card's memory.
TEST_F(VideoMemory, AdapterMemoryIsThatOfTheMonitorsCard) {
  struct Row {
    const char* name;
    const Files& files;
    int x;  // a point on the monitor
    const wchar_t* deviceId;
    DWORD adapterRam;
  } rows[] = {
      {"HDMI-1", kTwoCards, 10, L"X11\\OUTPUT\\HDMI-1", 0x80000000u},
      {"DP-1", kTwoCards, 1930, L"X11\\OUTPUT\\DP-1", 0x40000000u},
      {"DP-1 without cards", kNoCards, 1930, L"X11\\OUTPUT\\DP-1", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine(row.name, row.files);
    const HMONITOR monitor = MonitorAt(row.x);
    ASSERT_NE(monitor, nullptr);
    WCHAR deviceId[512] = {};
    ASSERT_EQ(DirectDrawDeviceForMonitor(monitor, deviceId), S_OK);
    EXPECT_STREQ(deviceId, row.deviceId);
    DWORD adapterRam = 1;
    EXPECT_EQ(GetAdapterMemoryFromWmi(monitor, &adapterRam), S_OK);
    EXPECT_EQ(adapterRam, row.adapterRam);
  }
}

TEST_F(VideoMemory, NoDeviceForAMonitorThatIsNone) {
  Machine("no monitor", kTwoCards);
  WCHAR deviceId[512] = {};
  EXPECT_EQ(DirectDrawDeviceForMonitor(reinterpret_cast<HMONITOR>(99), deviceId), E_FAIL);
}

// The size is the adapter memory found for the monitor; unknown (-1) or none (0), it is the
// primary display device's total, 0 when that is unknown too.
TEST_F(VideoMemory, SizeIsTheAdapterMemoryElseThePrimaryDevicesTotal) {
  struct Row {
    const char* name;
    const Files& files;
    int32_t nAdapterRam;
    UINT expected;
  } rows[] = {
      {"found", kTwoCards, 0x40000000, 0x40000000u},
      {"unknown", kTwoCards, -1, 0x80000000u},
      {"none", kTwoCards, 0, 0x80000000u},
      {"unknown without cards", kNoCards, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine(row.name, row.files);
    CD3DApplication app("\"renderer\"");
    app.m_nAdapterRam = row.nAdapterRam;
    EXPECT_EQ(app.GetVideoMemorySize(), row.expected);
  }
}

}  // namespace
