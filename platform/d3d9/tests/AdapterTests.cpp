// Adapters follow the monitor layer: Xvfb's one output, and two monitors of the test override
// listed with the primary one second, so that the adapters are seen to take the layer's order.

#include "GLDevice.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Monitors.h"
#include "TestRoot.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Found by argument lookup, which searches the global namespace of the platform's records.
static bool operator==(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate && a.Format == b.Format;
}

static std::ostream& operator<<(std::ostream& out, const D3DDISPLAYMODE& m) {
  return out << m.Width << "x" << m.Height << "@" << m.RefreshRate << " format " << m.Format;
}

namespace {

struct Expected {
  RECT rect;
  D3DDISPLAYMODE current;
  std::vector<D3DDISPLAYMODE> modes;  // empty: whatever the display lists
};

struct Layout {
  const char* name;
  const char* file;  // the override's text; null for the display's own outputs
  std::vector<Expected> adapters;
};

constexpr D3DFORMAT X = D3DFMT_X8R8G8B8;

const Layout kLayouts[] = {
    // Xvfb's mode has no clock, so its refresh rate is 0.
    {"Xvfb", nullptr, {{{0, 0, 1280, 1024}, {1280, 1024, 0, X}, {}}}},
    {"Override",
     "monitor HDMI-1 -1280 0 1280 1024 75\n"
     "mode 1024 768 60\n"
     "mode 800 600 0\n"
     "monitor DP-1 0 0 1920 1080 60 primary\n"
     "mode 1280 720 60\n"
     "mode 1920 1080 50\n",
     {{{0, 0, 1920, 1080}, {1920, 1080, 60, X}, {{1280, 720, 60, X}, {1920, 1080, 50, X}, {1920, 1080, 60, X}}},
      {{-1280, 0, 0, 1024}, {1280, 1024, 75, X}, {{800, 600, 0, X}, {1024, 768, 60, X}, {1280, 1024, 75, X}}}}},
};

class Adapters : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (GetParam().file) {
      const auto path = fbtest::FreshDir("monitors") / "monitors.txt";
      std::ofstream(path) << GetParam().file;
      setenv("QUILLMERE_MONITORS", path.c_str(), 1);
    }
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
  }
  void TearDown() override {
    if (d3d) d3d->Release();
    unsetenv("QUILLMERE_MONITORS");
  }
  IDirect3D9* d3d = nullptr;
};

std::string DisplayDevice(UINT index) {
  DISPLAY_DEVICEA dev{};
  dev.cb = sizeof dev;
  return EnumDisplayDevicesA(nullptr, index, &dev, 0) ? dev.DeviceName : "";
}

std::vector<D3DDISPLAYMODE> DisplaySettings(const std::string& device, D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  DEVMODEA m{};
  m.dmSize = sizeof m;
  for (DWORD i = 0; EnumDisplaySettingsA(device.c_str(), i, &m); ++i)
    modes.push_back({m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, format});
  return modes;
}

TEST_P(Adapters, AreTheMonitorsWithTheirDevicesModesAndGroup) {
  const auto& expected = GetParam().adapters;
  const UINT count = static_cast<UINT>(expected.size());
  ASSERT_EQ(d3d->GetAdapterCount(), count);
  EXPECT_EQ(DisplayDevice(count), "");
  for (UINT a = 0; a < count; ++a) {
    SCOPED_TRACE("adapter " + std::to_string(a));
    const RECT& r = expected[a].rect;
    TestWindow window(r.left + 10, r.top + 10, 100, 100);
    EXPECT_EQ(d3d->GetAdapterMonitor(a), MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONULL));

    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(a, 0, &id), D3D_OK);
    EXPECT_EQ(id.DeviceName, DisplayDevice(a));
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(d3d->GetAdapterMonitor(a), &info));
    EXPECT_STREQ(info.szDevice, id.DeviceName);
    EXPECT_EQ(info.dwFlags, a == 0 ? MONITORINFOF_PRIMARY : 0u);

    D3DDISPLAYMODE current;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(a, &current), D3D_OK);
    EXPECT_EQ(current, expected[a].current);
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
      std::vector<D3DDISPLAYMODE> modes(d3d->GetAdapterModeCount(a, format));
      for (UINT m = 0; m < modes.size(); ++m) EXPECT_EQ(d3d->EnumAdapterModes(a, format, m, &modes[m]), D3D_OK);
      D3DDISPLAYMODE past;
      EXPECT_EQ(d3d->EnumAdapterModes(a, format, static_cast<UINT>(modes.size()), &past), D3DERR_INVALIDCALL);
      EXPECT_EQ(modes, DisplaySettings(id.DeviceName, format));
      if (!expected[a].modes.empty()) {
        std::vector<D3DDISPLAYMODE> want = expected[a].modes;
        for (D3DDISPLAYMODE& m : want) m.Format = format;
        EXPECT_EQ(modes, want);
      }
      D3DDISPLAYMODE currentIn{current.Width, current.Height, current.RefreshRate, format};
      EXPECT_NE(std::find(modes.begin(), modes.end(), currentIn), modes.end());
    }

    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.AdapterOrdinal, a);
    EXPECT_EQ(caps.MasterAdapterOrdinal, 0u);
    EXPECT_EQ(caps.AdapterOrdinalInGroup, a);
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, a == 0 ? count : 0u);
  }
  EXPECT_EQ(d3d->GetAdapterMonitor(count), nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  EXPECT_EQ(d3d->GetAdapterIdentifier(count, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterModeCount(count, D3DFMT_X8R8G8B8), 0u);
}

TEST_P(Adapters, TakeADeviceEachOrOneForTheWholeGroup) {
  const auto& expected = GetParam().adapters;
  const UINT count = static_cast<UINT>(expected.size());
  std::vector<std::unique_ptr<TestWindow>> windows;
  std::vector<D3DPRESENT_PARAMETERS> params(count);
  for (UINT a = 0; a < count; ++a) {
    SCOPED_TRACE("adapter " + std::to_string(a));
    const RECT& r = expected[a].rect;
    windows.push_back(std::make_unique<TestWindow>(r.left, r.top, 64, 48));
    D3DPRESENT_PARAMETERS& p = params[a];
    p = {};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = windows.back()->hwnd();
    p.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(a, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
              D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, 64u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode, expected[a].current);
    device->Release();
    p = {};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = windows.back()->hwnd();
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
  }

  IDirect3DDevice9* group = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params[0].hDeviceWindow,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, params.data(), &group),
            D3D_OK);
  for (UINT a = 0; a < count; ++a) {
    SCOPED_TRACE("head " + std::to_string(a));
    EXPECT_EQ(params[a].BackBufferWidth, expected[a].current.Width);
    EXPECT_EQ(params[a].BackBufferHeight, expected[a].current.Height);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(group->GetDisplayMode(a, &mode), D3D_OK);
    EXPECT_EQ(mode, expected[a].current);
  }
  EXPECT_EQ(group->GetNumberOfSwapChains(), count);
  group->Release();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Adapters, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
