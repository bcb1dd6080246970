// The hardware queries on a display whose GL renderer is software (Xvfb): video memory is a
// share of system memory whatever the cards say; and the real machine.

#include <gtest/gtest.h>

#include "FakeHardware.h"
#include "Platform/D3D9.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Errors.h"
#include "Platform/Wmi.h"

#include <string>
#include <vector>

using namespace fbtest;

namespace {

// SetUp asks Direct3D for the renderer itself and skips the test unless it is llvmpipe, since the
// expected sizes hold only on the software path.
class WmiOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 id{};
    d3d->GetAdapterIdentifier(0, 0, &id);
    d3d->Release();
    if (std::string(id.Description).find("llvmpipe") == std::string::npos)
      GTEST_SKIP() << "the renderer is not llvmpipe: " << id.Description;
  }
  void TearDown() override { RealHardware(); }
};

TEST_F(WmiOnDisplay, SoftwareRendererHasHalfOfSystemMemory) {
  struct Case {
    const char* name;
    const char* meminfo;
    DWORD expected;
  };
  // 2097152 kB is 0x80000000 bytes, so half is 0x40000000. Half of 16777216 kB is 8 GB, which no
  // longer fits in 32 bits and saturates. The third case finds MemTotal only after passing another
  // line: 524288 kB is 0x20000000 bytes, half of it 0x10000000.
  const Case cases[] = {
      {"two_gb", "MemTotal:        2097152 kB\nMemFree:          100000 kB\n", 0x40000000u},
      {"sixteen_gb", "MemTotal:       16777216 kB\n", 0xFFF00000u},
      {"later_line", "Buffers:            1000 kB\nMemTotal:         524288 kB\n", 0x10000000u},
      {"no_meminfo", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card claims 8 GB in every case, so a size taken from it would show as 0xFFF00000 where
    // less is expected.
    Files files = {{"sys/class/drm/card0/device/mem_info_vram_total", "8589934592\n"}};
    if (c.meminfo) files.push_back({"proc/meminfo", c.meminfo});
    FakeHardware(c.name, files, "monitor screen 0 0 1024 768 60\n");
    const std::vector<platform::VideoController> controllers = platform::VideoControllers();
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0].AdapterRAM, c.expected);
    // Starts nonzero so that "no_meminfo" proves the query wrote the 0.
    DWORD total = 1;
    EXPECT_EQ(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &total), c.expected ? S_OK : E_FAIL);
    EXPECT_EQ(total, c.expected);
  }
}

// Sets up no fake files. MonitorIDs skips adapters without a monitor, so the equal counts below
// also require a monitor on each device.
TEST(WmiOnRealDisplay, EveryDisplayDeviceHasMemoryAndAMonitorId) {
  const std::vector<platform::VideoController> controllers = platform::VideoControllers();
  DISPLAY_DEVICEA d{};
  d.cb = sizeof d;
  DWORD devices = 0;
  while (EnumDisplayDevicesA(nullptr, devices, &d, 0)) ++devices;
  ASSERT_EQ(controllers.size(), devices);
  ASSERT_GT(devices, 0u);
  for (const platform::VideoController& c : controllers) EXPECT_GT(c.AdapterRAM, 0u) << c.PNPDeviceID;
  DWORD total = 0;
  EXPECT_EQ(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &total), S_OK);
  // The query takes the first display device, which is also the first controller.
  EXPECT_EQ(total, controllers[0].AdapterRAM);
  const std::vector<platform::MonitorID> ids = platform::MonitorIDs();
  ASSERT_EQ(ids.size(), devices);
  for (const platform::MonitorID& m : ids) {
    EXPECT_FALSE(m.UserFriendlyName.empty()) << m.InstanceName;
    EXPECT_EQ(m.InstanceName.rfind("DISPLAY\\", 0), 0u) << m.InstanceName;
  }
}

}  // namespace
