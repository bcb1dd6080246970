// The hardware queries without a display (so without a GL renderer): video memory from the DRM
// cards of a fake /sys, monitor ids from the monitor layer's override, and the real machine.

#include <gtest/gtest.h>

#include "FakeHardware.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Errors.h"
#include "Platform/Wmi.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace fbtest;

namespace {

// No display: the renderer is unknown, so the cards decide.
class Wmi : public ::testing::Test {
 protected:
  // Has to run before the first memory query, because the renderer's name is kept for the rest of
  // the process. Nothing in the suite sets the variable again.
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
  void TearDown() override { RealHardware(); }
};

// HDMI-1 comes first, so it is the device GetAvailableVidMem answers for, and DP-1 is the second
// controller.
const char* kTwoMonitors = "monitor HDMI-1 0 0 1920 1080 60 primary\nmonitor DP-1 1920 0 1280 1024 60\n";
const std::string kGB = "1073741824\n";

// One fake machine and the size expected for each monitor, in the order of kTwoMonitors.
// GetAvailableVidMem must agree with the first entry.
struct MemoryCase {
  const char* name;
  Files files;
  std::vector<DWORD> adapterRam;  // HDMI-1, DP-1
};

// A PCI resource list: a port region, a 16 MB and a 256 MB memory region, an empty slot.
const char* kResource =
    "0x000000000000e000 0x000000000000e07f 0x0000000000040101\n"
    "0x00000000f6000000 0x00000000f6ffffff 0x0000000000040200\n"
    "0x00000000e0000000 0x00000000efffffff 0x000000000004220c\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";

// Cases without connector entries give both monitors the same size through the fallback. In
// "resource_regions" the port region is ignored and 0x10000000 beats 0x1000000. In
// "cards_by_connector" HDMI-1 matches card1's HDMI-A-1 and gets 0x80000000, DP-1 gets card0's
// 0x40000000, and renderD128 must not count as a card. In "first_card_with_a_size" card0 has the
// HDMI connector but no size, so the search moves on to card1 for both monitors.
const MemoryCase kMemoryCases[] = {
    {"no_cards", {}, {0, 0}},
    {"vram_total", {{"sys/class/drm/card0/device/mem_info_vram_total", "268435456\n"}}, {268435456, 268435456}},
    {"saturated", {{"sys/class/drm/card0/device/mem_info_vram_total", "8589934592\n"}}, {0xFFF00000u, 0xFFF00000u}},
    {"resource_regions", {{"sys/class/drm/card0/device/resource", kResource}}, {0x10000000u, 0x10000000u}},
    {"vram_before_regions",
     {{"sys/class/drm/card0/device/resource", kResource}, {"sys/class/drm/card0/device/mem_info_vram_total", kGB}},
     {0x40000000u, 0x40000000u}},
    {"unreadable_card", {{"sys/class/drm/card0/device/mem_info_vram_total", "n/a\n"}}, {0, 0}},
    {"cards_by_connector",
     {{"sys/class/drm/card0/device/mem_info_vram_total", kGB},
      {"sys/class/drm/card0-DP-1/status", "connected\n"},
      {"sys/class/drm/card1/device/mem_info_vram_total", "2147483648\n"},
      {"sys/class/drm/card1-HDMI-A-1/status", "connected\n"},
      {"sys/class/drm/renderD128/dev", "226:128\n"}},
     {0x80000000u, 0x40000000u}},
    {"first_card_with_a_size",
     {{"sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
      {"sys/class/drm/card0/device/vendor", "0x1234\n"},
      {"sys/class/drm/card1/device/mem_info_vram_total", kGB}},
     {0x40000000u, 0x40000000u}},
};

// Runs each case through both memory queries, so the list per controller and the single total
// can't drift apart.
TEST_F(Wmi, VideoMemoryComesFromTheCardOfEachMonitor) {
  for (const MemoryCase& c : kMemoryCases) {
    SCOPED_TRACE(c.name);
    FakeHardware(c.name, c.files, kTwoMonitors);
    const std::vector<platform::VideoController> controllers = platform::VideoControllers();
    ASSERT_EQ(controllers.size(), 2u);
    const char* ids[] = {"X11\\OUTPUT\\HDMI-1", "X11\\OUTPUT\\DP-1"};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(controllers[i].PNPDeviceID, ids[i]);
      EXPECT_EQ(controllers[i].AdapterRAM, c.adapterRam[i]);
    }
    // A nonzero start shows that the query writes 0 itself when it returns E_FAIL.
    DWORD total = 1;
    EXPECT_EQ(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &total), c.adapterRam[0] ? S_OK : E_FAIL);
    EXPECT_EQ(total, c.adapterRam[0]);
  }
}

// Controllers must keep the enumeration's order, so that index i means the same device in both
// lists.
TEST_F(Wmi, ControllerIdsAreTheDisplayDeviceIds) {
  FakeHardware("device_ids", {}, kTwoMonitors);
  const std::vector<platform::VideoController> controllers = platform::VideoControllers();
  DISPLAY_DEVICEA d{};
  // The structure's size has to be set before the call, as the API requires.
  d.cb = sizeof d;
  for (DWORD i = 0; i < controllers.size(); ++i) {
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, i, &d, 0));
    EXPECT_EQ(controllers[i].PNPDeviceID, d.DeviceID);
  }
}

// No monitors means no controllers, yet the total is still found: the empty output matches no
// connector and the fallback takes card0's 1 GB.
TEST_F(Wmi, DefaultDeviceWithoutMonitorsIsTheFirstCard) {
  FakeHardware("no_monitors", {{"sys/class/drm/card0/device/mem_info_vram_total", kGB}}, "");
  EXPECT_TRUE(platform::VideoControllers().empty());
  DWORD total = 0;
  EXPECT_EQ(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &total), S_OK);
  EXPECT_EQ(total, 0x40000000u);
}

// The middle part of InstanceName is cut from the monitor's device id and the number before "_0"
// is the adapter's index, so DP-1, the second adapter, ends in "1_0".
TEST_F(Wmi, MonitorIdsCarryTheMonitorNames) {
  FakeHardware("monitor_ids", {}, kTwoMonitors);
  const std::vector<platform::MonitorID> ids = platform::MonitorIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].InstanceName, "DISPLAY\\HDMI-1\\0_0");
  EXPECT_EQ(ids[0].UserFriendlyName, "HDMI-1");
  EXPECT_EQ(ids[1].InstanceName, "DISPLAY\\DP-1\\1_0");
  EXPECT_EQ(ids[1].UserFriendlyName, "DP-1");
}

TEST_F(Wmi, VideoMemoryQueryRefusesOtherCapsAndNoOutput) {
  struct Refused {
    DWORD caps;
    bool withTotal;
  };
  // Two wrong caps with a valid pointer, then the right caps with a null one, so each half of the
  // argument check is met alone.
  for (const Refused r : {Refused{0x00000800u, true}, Refused{0, true}, Refused{DDSCAPS_VIDEOMEMORY, false}}) {
    DWORD total = 0;
    EXPECT_EQ(platform::GetAvailableVidMem(r.caps, r.withTotal ? &total : nullptr), E_INVALIDARG) << r.caps;
  }
}

// What the machine has is unknown here, so only the rules that hold on any machine are checked.
TEST_F(Wmi, RealMachineAnswersConsistently) {
  RealHardware();
  DWORD total = 7;
  const HRESULT hr = platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &total);
  // Compares two truth values: success must come with a size and failure with 0. The 7 set above
  // would give away a failure that left total unwritten.
  EXPECT_EQ(hr == S_OK, total != 0);
  EXPECT_LE(total, 0xFFF00000u);
  for (const platform::VideoController& c : platform::VideoControllers()) EXPECT_LE(c.AdapterRAM, 0xFFF00000u);
}

}  // namespace
