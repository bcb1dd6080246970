// Adapters follow the monitor layer: Xvfb's one output, and two monitors of the test override
// listed with the primary one second, so that the adapters are seen to take the layer's order.

#include "GLDevice.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Monitors.h"
#include "Platform/D3D9Testing.h"
#include "TestRoot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// Found by argument lookup, which searches the global namespace of the platform's records.
static bool operator==(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate && a.Format == b.Format;
}

// Lets a failed comparison print the modes in readable form.
static std::ostream& operator<<(std::ostream& out, const D3DDISPLAYMODE& m) {
  return out << m.Width << "x" << m.Height << "@" << m.RefreshRate << " format " << m.Format;
}

namespace {

struct Expected {
  // In desktop coordinates, with right and bottom exclusive; a monitor left of the primary one has
  // a negative left.
  RECT rect;
  D3DDISPLAYMODE current;
  std::vector<D3DDISPLAYMODE> modes;  // empty: whatever the display lists
};

struct Layout {
  const char* name;
  const char* file;  // the override's text; null for the display's own outputs
  std::vector<Expected> adapters;
};

constexpr D3DFORMAT X = D3DFMT_X8R8G8B8, R5 = D3DFMT_R5G6B5;

// The override gives a monitor as x, y, width, height and rate, so HDMI-1 spans -1280 to 0. The
// primary monitor is second in the text but first in the expected adapters. The expected modes are
// sorted by size and then rate, and include the current mode even where no mode line names it, as
// with 1920x1080 at 60.
const Layout kLayouts[] = {
    // Xvfb's mode has no clock, so its refresh rate is 0.
    {"Xvfb", nullptr, {{{0, 0, 1280, 1024}, {1280, 1024, 0, X}, {}}}},
    {"Override",
     "monitor HDMI-1 -1280 0 1280 1024 75\n"
     "mode 1024 768 60\n"
     "mode 1024 768 60 16\n"
     "mode 800 600 0\n"
     "monitor DP-1 0 0 1920 1080 60 primary\n"
     "mode 1280 720 60\n"
     "mode 1920 1080 50\n",
     {{{0, 0, 1920, 1080}, {1920, 1080, 60, X}, {{1280, 720, 60, X}, {1920, 1080, 50, X}, {1920, 1080, 60, X}}},
      {{-1280, 0, 0, 1024}, {1280, 1024, 75, X}, {{800, 600, 0, X}, {1024, 768, 60, X}, {1024, 768, 60, R5}, {1280, 1024, 75, X}}}}},
};

class Adapters : public ::testing::TestWithParam<Layout> {
 protected:
  // The variable has to be set before Direct3DCreate9, so that the object is created with the
  // override's monitors in place. The temporary stream closes at the end of its statement, which
  // puts the whole text on disk by then.
  void SetUp() override {
    if (GetParam().file) {
      const auto path = fbtest::FreshDir("monitors") / "monitors.txt";
      std::ofstream(path) << GetParam().file;
      setenv("QUILLMERE_MONITORS", path.c_str(), 1);
    }
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
  }
  // Runs even if SetUp failed, hence the null check. The variable is removed so that later tests
  // see the display's own outputs again.
  void TearDown() override {
    if (d3d) d3d->Release();
    unsetenv("QUILLMERE_MONITORS");
  }
  IDirect3D9* d3d = nullptr;
};

// Gives an empty string for an index past the last device, which the tests use to check where the
// list ends.
std::string DisplayDevice(UINT index) {
  DISPLAY_DEVICEA dev{};
  dev.cb = sizeof dev;
  return EnumDisplayDevicesA(nullptr, index, &dev, 0) ? dev.DeviceName : "";
}

std::vector<D3DDISPLAYMODE> DisplaySettings(const std::string& device, D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  DEVMODEA m{};
  m.dmSize = sizeof m;
  // Enumeration ends at the first index that is refused. A depth of 16 counts as R5G6B5 and any
  // other depth as X8R8G8B8, so each mode falls under exactly one of the two formats.
  for (DWORD i = 0; EnumDisplaySettingsA(device.c_str(), i, &m); ++i)
    if ((m.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8) == format)
      modes.push_back({m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, format});
  return modes;
}

// Compares each adapter with two sources: the layout's expected values, and what the display
// functions report for the device of the same index.
TEST_P(Adapters, AreTheMonitorsWithTheirDevicesModesAndGroup) {
  const auto& expected = GetParam().adapters;
  const UINT count = static_cast<UINT>(expected.size());
  ASSERT_EQ(d3d->GetAdapterCount(), count);
  EXPECT_EQ(DisplayDevice(count), "");
  for (UINT a = 0; a < count; ++a) {
    SCOPED_TRACE("adapter " + std::to_string(a));
    const RECT& r = expected[a].rect;
    // The window lies 10 pixels inside the monitor's corner. MONITOR_DEFAULTTONULL allows no
    // fallback to a nearby monitor, so the handles agree only if the adapter really is the monitor
    // at that place.
    TestWindow window(r.left + 10, r.top + 10, 100, 100);
    EXPECT_EQ(d3d->GetAdapterMonitor(a), MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONULL));

    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(a, 0, &id), D3D_OK);
    EXPECT_EQ(id.DeviceName, DisplayDevice(a));
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(d3d->GetAdapterMonitor(a), &info));
    EXPECT_STREQ(info.szDevice, id.DeviceName);
    // Adapter 0 must be the primary monitor, and no other may carry the flag.
    EXPECT_EQ(info.dwFlags, a == 0 ? MONITORINFOF_PRIMARY : 0u);

    D3DDISPLAYMODE current;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(a, &current), D3D_OK);
    EXPECT_EQ(current, expected[a].current);
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
      std::vector<D3DDISPLAYMODE> modes(d3d->GetAdapterModeCount(a, format));
      for (UINT m = 0; m < modes.size(); ++m) EXPECT_EQ(d3d->EnumAdapterModes(a, format, m, &modes[m]), D3D_OK);
      D3DDISPLAYMODE past;
      // The index equal to the count is the first one past the end and must be refused.
      EXPECT_EQ(d3d->EnumAdapterModes(a, format, static_cast<UINT>(modes.size()), &past), D3DERR_INVALIDCALL);
      // Order matters as well as content, since vectors are compared element by element.
      EXPECT_EQ(modes, DisplaySettings(id.DeviceName, format));
      if (!expected[a].modes.empty()) {
        std::vector<D3DDISPLAYMODE> want;
        // The expected list mixes both formats; filtering keeps its order, so it can be compared
        // directly with the one format asked for.
        std::copy_if(expected[a].modes.begin(), expected[a].modes.end(), std::back_inserter(want),
                     [&](const D3DDISPLAYMODE& m) { return m.Format == format; });
        EXPECT_EQ(modes, want);
      }
      if (format == current.Format) {
        // The current mode must also be among the modes listed for its own format.
        EXPECT_NE(std::find(modes.begin(), modes.end(), current), modes.end());
      }
    }
    // Xvfb's 24-bit screen has no 16-bit mode to offer.
    if (!GetParam().file) {
      EXPECT_EQ(d3d->GetAdapterModeCount(a, D3DFMT_R5G6B5), 0u);
    }

    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // All adapters form one group led by adapter 0. Only the leader reports the group's size: with
    // two monitors the counts are 2 and 0.
    EXPECT_EQ(caps.AdapterOrdinal, a);
    EXPECT_EQ(caps.MasterAdapterOrdinal, 0u);
    EXPECT_EQ(caps.AdapterOrdinalInGroup, a);
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, a == 0 ? count : 0u);
  }
  // The first ordinal past the end gives a null monitor, an error and a count of zero, depending
  // on the method.
  EXPECT_EQ(d3d->GetAdapterMonitor(count), nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  EXPECT_EQ(d3d->GetAdapterIdentifier(count, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterModeCount(count, D3DFMT_X8R8G8B8), 0u);
}

// First makes a windowed device on each adapter in turn, then a single device over the whole
// group, with one full-screen head per adapter.
TEST_P(Adapters, TakeADeviceEachOrOneForTheWholeGroup) {
  const auto& expected = GetParam().adapters;
  const UINT count = static_cast<UINT>(expected.size());
  // Keeps the windows alive past the loop, because the group device below uses their handles
  // again.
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
    // The size was left at 0, so the device takes it from the window's client area and writes it
    // back.
    EXPECT_EQ(p.BackBufferWidth, 64u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode, expected[a].current);
    device->Release();
    // The parameters are cleared because CreateDevice has written into them. Windowed stays 0 this
    // time, which asks for a full-screen head, and the zero size leaves the choice to the device.
    p = {};
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = windows.back()->hwnd();
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
  }

  IDirect3DDevice9* group = nullptr;
  // With D3DCREATE_ADAPTERGROUP_DEVICE the parameters are an array with one entry per adapter of
  // the group, which is why the whole vector is passed.
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params[0].hDeviceWindow,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, params.data(), &group),
            D3D_OK);
  for (UINT a = 0; a < count; ++a) {
    SCOPED_TRACE("head " + std::to_string(a));
    // Each head's zero size must have been filled in from its own monitor's current mode.
    EXPECT_EQ(params[a].BackBufferWidth, expected[a].current.Width);
    EXPECT_EQ(params[a].BackBufferHeight, expected[a].current.Height);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(group->GetDisplayMode(a, &mode), D3D_OK);
    EXPECT_EQ(mode, expected[a].current);
  }
  // One swap chain per head.
  EXPECT_EQ(group->GetNumberOfSwapChains(), count);
  group->Release();
}

// A full-screen device's front buffer is its head's screen, its monitor's size, with the frame
// over all of it; a windowed one's is the desktop of all monitors, with the frame where the window
// is. Each refuses the other's size when they differ.
TEST_P(Adapters, ReadTheFrontBufferOfTheirHeadOrTheDesktop) {
  const auto& expected = GetParam().adapters;
  const UINT count = static_cast<UINT>(expected.size());
  // Grows to the bounding box of all monitors. For the override it runs from -1280, 0 to 1920,
  // 1080, which is 3200 by 1080.
  RECT desktop = expected[0].rect;
  for (const Expected& e : expected)
    desktop = {std::min(desktop.left, e.rect.left), std::min(desktop.top, e.rect.top),
               std::max(desktop.right, e.rect.right), std::max(desktop.bottom, e.rect.bottom)};
  const UINT desktopW = desktop.right - desktop.left, desktopH = desktop.bottom - desktop.top;
  for (UINT a = 0; a < count; ++a) {
    for (BOOL windowed : {FALSE, TRUE}) {
      SCOPED_TRACE("adapter " + std::to_string(a) + (windowed ? " windowed" : " full screen"));
      const RECT& r = expected[a].rect;
      const UINT headW = expected[a].current.Width, headH = expected[a].current.Height;
      const int windowW = windowed ? 64 : static_cast<int>(headW), windowH = windowed ? 48 : static_cast<int>(headH);
      // The full-screen window covers its monitor. The windowed one is 64 by 48 and sits 30 right
      // of and 20 below the corner, so that an ignored offset would show.
      TestWindow window(r.left + (windowed ? 30 : 0), r.top + (windowed ? 20 : 0), windowW, windowH);
      D3DPRESENT_PARAMETERS p{};
      p.SwapEffect = D3DSWAPEFFECT_DISCARD;
      p.hDeviceWindow = window.hwnd();
      p.Windowed = windowed;
      p.BackBufferFormat = D3DFMT_X8R8G8B8;
      IDirect3DDevice9* device = nullptr;
      ASSERT_EQ(d3d->CreateDevice(a, D3DDEVTYPE_HAL, window.hwnd(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                D3D_OK);
      // Each adapter gets its own colour, 0x204080 and then 0x606080, so a read of the wrong head
      // does not pass.
      const DWORD colour = 0x204080u + a * 0x402000u;
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | colour, 1.f, 0);
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

      // w and h are the size this mode must accept; the other pair is the size that belongs to the
      // opposite mode.
      const UINT w = windowed ? desktopW : headW, h = windowed ? desktopH : headH;
      const UINT otherW = windowed ? headW : desktopW, otherH = windowed ? headH : desktopH;
      IDirect3DSurface9* screen = nullptr;
      ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen, nullptr), D3D_OK);
      ASSERT_EQ(device->GetFrontBufferData(0, screen), D3D_OK);
      const std::vector<DWORD> px = CopyRows(screen, w, h);
      screen->Release();
      // The window's first and last pixels, on the surface.
      const int left = windowed ? r.left + 30 - desktop.left : 0, top = windowed ? r.top + 20 - desktop.top : 0;
      // Desktop coordinates may be negative, so positions are taken relative to the desktop's
      // corner. For a window on the override's primary monitor the two pixels are 1310, 20 and
      // 1373, 67.
      for (const auto& [x, y] : {std::pair{left, top}, std::pair{left + windowW - 1, top + windowH - 1}})
        EXPECT_TRUE(Near(px[static_cast<size_t>(y) * w + x], colour, 0)) << x << "," << y << ": " << std::hex << px[y * w + x];
      if (windowed) {
        // The row just under the window must be black, which shows that the frame was not spread
        // over the desktop.
        EXPECT_TRUE(Near(px[static_cast<size_t>(top + windowH) * w + left], 0, 0));  // below the window
      }

      // With a single monitor the head and the desktop are the same size, so there is no wrong
      // size to try.
      if (otherW != w || otherH != h) {
        ASSERT_EQ(device->CreateOffscreenPlainSurface(otherW, otherH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen,
                                                      nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetFrontBufferData(0, screen), D3DERR_INVALIDCALL);
        screen->Release();
      }
      device->Release();
    }
  }
}

// The identifier carries the PCI ids of the DRM device behind the GL context: none on the
// software renderer of the test display, and a test's own ids when it sets them.
TEST(AdapterIdentifier, HasNoPciIdsOnTheSoftwareRendererUnlessATestSetsThem) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  // The zero ids below are expected of the software renderer, so the test stops here if another
  // one is in use.
  ASSERT_NE(std::string(id.Description).find("llvmpipe"), std::string::npos) << id.Description;
  EXPECT_EQ(id.VendorId, 0u);
  EXPECT_EQ(id.DeviceId, 0u);
  d3d->Release();

  platform::SetD3D9PciIds(0x10DE, 0x1B80);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // The ids are cleared before they are read, so the object must have taken them when it was
  // created. The environment variable below is treated the same way.
  platform::ClearD3D9PciIds();
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, 0x10DEu);
  EXPECT_EQ(id.DeviceId, 0x1B80u);
  d3d->Release();

  // The variable holds vendor and device in hexadecimal, without a prefix and separated by a
  // colon.
  setenv("FELLBROOK_D3D9_PCI_IDS", "1002:67df", 1);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  unsetenv("FELLBROOK_D3D9_PCI_IDS");
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, 0x1002u);
  EXPECT_EQ(id.DeviceId, 0x67DFu);
  d3d->Release();
}

TEST(AdapterIdentifier, PciIdsComeFromTheDrmClassFolder) {
  const auto root = fbtest::FreshDir("drm");
  const auto device = [&](const char* node, const char* vendor, const char* id) {
    std::filesystem::create_directories(root / node / "device");
    if (vendor) std::ofstream(root / node / "device" / "vendor") << vendor;
    if (id) std::ofstream(root / node / "device" / "device") << id;
  };
  device("card0", "0x10de\n", "0x1b80\n");
  device("renderD128", "0x8086\n", "0x3e92\n");
  device("card1", nullptr, nullptr);  // a device without a PCI parent
  // The last part of the node's path selects the folder. A node without id files, an unknown node,
  // an empty name and ".." must all give zeros and not an error.
  const struct {
    const char* node;
    DWORD vendor, device;
  } cases[] = {{"/dev/dri/card0", 0x10DE, 0x1B80}, {"/dev/dri/renderD128", 0x8086, 0x3E92},
               {"/dev/dri/card1", 0, 0},           {"/dev/dri/card7", 0, 0},
               {"/dev/dri/", 0, 0},                {"/dev/dri/..", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    const platform::PciIds ids = platform::DrmDevicePciIds(root.string(), c.node);
    EXPECT_EQ(ids.vendorId, c.vendor);
    EXPECT_EQ(ids.deviceId, c.device);
  }
}

// The layout's name becomes the last part of each test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, Adapters, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program may change the mode while the Direct3D object lives: the current mode is
// the mode now.
TEST(AdapterDisplayMode, IsTheModeNowNotTheOneAtCreation) {
  const auto path = fbtest::FreshDir("monitors") / "monitors.txt";
  // Both versions of the file offer both modes, so the current mode is the one thing that changes
  // between the two reads.
  const char* modes = "mode 1024 768 60\nmode 1280 1024 60\n";
  std::ofstream(path) << "monitor DP-1 0 0 1280 1024 60 primary\n" << modes;
  setenv("QUILLMERE_MONITORS", path.c_str(), 1);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode, (D3DDISPLAYMODE{1280, 1024, 60, X}));
  // Opening the file again replaces its text. The same object is then asked once more, so it
  // passes only if the mode is looked up at each call and not kept from creation.
  std::ofstream(path) << "monitor DP-1 0 0 1024 768 60 primary\n" << modes;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode, (D3DDISPLAYMODE{1024, 768, 60, X}));
  d3d->Release();
  unsetenv("QUILLMERE_MONITORS");
}

}  // namespace
