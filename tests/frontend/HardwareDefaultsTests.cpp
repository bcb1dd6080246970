// The hardware-dependent defaults as one table over the pixel-shader version P, the vendor V and
// the video memory M, and the dialog's own inputs for them.

#include <gtest/gtest.h>

#include <string>

#include "FakeHardware.h"
#include "SettingsDlg.h"
#include "Platform/Registry.h"
#include "Utils/Helpers.h"

namespace {

struct Row {
  int p;
  DWORD v, m;  // m in MiB
  int quality, desktop, width, height, format, antialiasing;
};

// clang-format off
const Row kRows[] = {
    // P 3.0 with 512 MiB: capable everywhere; antialiasing only on 0x10DE.
    {30, 0x10DE, 512, 4, 1, 1024, 768, 22, 1},
    {30, 0x1002, 512, 4, 1, 1024, 768, 22, 0},
    {30, 0x8086, 512, 4, 1, 1024, 768, 22, 0},
    {30, 0,      512, 4, 1, 1024, 768, 22, 0},
    // 0x1002 at P 2.0 with 192 MiB: capable; quality needs more than 256, the desktop more than 128.
    {20, 0x1002, 192, 0, 1, 1024, 768, 22, 0},
    // 0x8086 at P 2.0 is not capable whatever the memory.
    {20, 0x8086, 1024, 0, 0, 800, 600, 22, 0},
    // The memory's boundaries.
    {30, 0x10DE, 256, 0, 1, 1024, 768, 22, 0},
    {30, 0x10DE, 257, 4, 1, 1024, 768, 22, 1},
    {30, 0x8086, 128, 0, 0, 1024, 768, 22, 0},
    {30, 0x8086, 129, 0, 1, 1024, 768, 22, 0},
    {30, 0x8086, 15,  0, 0, 1024, 768, 23, 0},
    {30, 0x8086, 16,  0, 0, 1024, 768, 22, 0},
    // Unknown memory: 16-bit, no quality and no desktop resolution even when capable.
    {30, 0x10DE, 0,   0, 0, 1024, 768, 23, 0},
    // The shader's boundaries: 1.4 for the two vendors, 3.0 for any.
    {13, 0x10DE, 512, 0, 0, 800, 600, 22, 0},
    {14, 0x10DE, 512, 4, 1, 1024, 768, 22, 1},
    {14, 0x1002, 512, 4, 1, 1024, 768, 22, 0},
    {29, 0x8086, 512, 0, 0, 800, 600, 22, 0},
    {30, 0x8086, 512, 4, 1, 1024, 768, 22, 0},
    // Without Direct3D: P 0, V 0.
    {0,  0,      0,   0, 0, 800, 600, 23, 0},
};
// clang-format on

const std::pair<const char*, int> kFixed[] = {
    {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},       {"ShowFPS", 0},
    {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 70},
    {"MusicVolumePercentage", 80}, {"DisableSound", 0},           {"DisableMusic", 0},
    {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},
};

constexpr char kKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

}  // namespace

TEST(HardwareDefaults, FollowShaderVendorAndMemory) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::Message() << "P " << row.p << ", V " << std::hex << row.v << std::dec << ", M " << row.m);
    Node settings;
    ApplyHardwareDefaults(settings, row.p, row.v, row.m);
    EXPECT_EQ(settings.Get("GraphicsQuality").GetInt(), row.quality);
    EXPECT_EQ(settings.Get("UseDesktopRes").GetInt(), row.desktop);
    EXPECT_EQ(settings.Get("ModeWidth").GetInt(), row.width);
    EXPECT_EQ(settings.Get("ModeHeight").GetInt(), row.height);
    EXPECT_EQ(settings.Get("ModeFormat").GetInt(), row.format);
    EXPECT_EQ(settings.Get("EnableAntialiasing").GetInt(), row.antialiasing);
    for (const auto& [name, value] : kFixed) EXPECT_EQ(settings.Get(name).GetInt(), value) << name;
    // Monitor choice, playlist and clock get none.
    for (const char* name : {"CurMonitor", "UsePlaylist", "ShowClock", "ModeWidth1"})
      EXPECT_FALSE(settings.HasValue(name, NodeValue::TYPE_INT)) << name;
  }
}

// The dialog's inputs: the shader version from adapter 0's capabilities, the vendor from its
// identifier, the memory from the machine (a 512 MiB card here); the values are integers, so
// they are saved as "2: " texts.
TEST(HardwareDefaults, DialogReadsItsHardwareAndSavesIntegers) {
  fbtest::FakeHardware("card", {{"sys/class/drm/card0/device/mem_info_vram_total", "536870912\n"},
                                {"sys/class/drm/card0-HDMI-A-1/status", "connected\n"}},
                       "monitor HDMI-1 0 0 1920 1080 60 primary\n");
  unsetenv("DISPLAY");
  CSettingsDlg dialog;
  dialog.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  dialog.m_monitors[0].AdapterIdentifier.VendorId = 0x10DE;
  dialog.ApplyHardwareDefaults();
  ASSERT_TRUE(dialog.m_settings.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  for (const auto& [name, text] : {std::pair{"GraphicsQuality", "2: 4"}, std::pair{"EnableAntialiasing", "2: 1"},
                                   std::pair{"UseDesktopRes", "2: 1"}, std::pair{"ModeFormat", "2: 22"},
                                   std::pair{"GammaControl", "2: 50"}}) {
    std::string stored;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, name, stored, true), S_OK) << name;
    EXPECT_EQ(stored, text) << name;
  }
  fbtest::RealHardware();
}
