// Monitors and display modes: Xvfb's one output as it is, and two monitors given through the
// test override, enumerated the way the renderer and the settings dialog do.

#include <gtest/gtest.h>

#include "Platform/DisplayDevices.h"
#include "Platform/Monitors.h"
#include "Platform/SystemMetrics.h"
#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "TestRoot.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// What one enumeration callback was given. The rectangle is held by value, so it outlives the
// pointer passed to the callback.
struct Seen {
  HMONITOR monitor;
  RECT rect;
};

// The LPARAM carries the address of the caller's vector. Returning TRUE keeps the enumeration
// going; FALSE would end it after the first monitor.
BOOL CALLBACK Collect(HMONITOR m, HDC, LPRECT r, LPARAM lp) {
  reinterpret_cast<std::vector<Seen>*>(lp)->push_back({m, *r});
  return TRUE;
}

// With a clip, the rectangles collected are the parts of the monitors inside it, not the whole
// monitors.
std::vector<Seen> All(const RECT* clip = nullptr) {
  std::vector<Seen> seen;
  EXPECT_TRUE(EnumDisplayMonitors(nullptr, clip, Collect, reinterpret_cast<LPARAM>(&seen)));
  return seen;
}

// A monitor record of the renderer's own search: device by device, current settings, monitor.
struct Found {
  std::string device, monitor;
  RECT rect;
  DWORD refresh;
  // Looked up from the rectangle with MONITOR_DEFAULTTONULL, so it is null when the mode's
  // position and size meet no monitor.
  HMONITOR handle;
  bool primary;
};

// Walks the adapters until the first index that has none. The checks inside run for every adapter,
// so a test calling this also asserts that each has exactly one monitor and a readable current
// mode.
std::vector<Found> Search() {
  std::vector<Found> out;
  DISPLAY_DEVICEA dev{};
  dev.cb = sizeof dev;
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &dev, 0); ++i) {
    DISPLAY_DEVICEA mon{};
    mon.cb = sizeof mon;
    EXPECT_TRUE(EnumDisplayDevicesA(dev.DeviceName, 0, &mon, 0));
    EXPECT_FALSE(EnumDisplayDevicesA(dev.DeviceName, 1, &mon, 0));
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    EXPECT_TRUE(EnumDisplaySettingsA(dev.DeviceName, ENUM_CURRENT_SETTINGS, &mode));
    // The rectangle is rebuilt from the mode's position and size rather than taken from
    // EnumDisplayMonitors. Finding a handle with it therefore shows that the two interfaces agree
    // on where the monitor lies.
    const RECT r{mode.dmPosition.x, mode.dmPosition.y, mode.dmPosition.x + static_cast<LONG>(mode.dmPelsWidth),
                 mode.dmPosition.y + static_cast<LONG>(mode.dmPelsHeight)};
    out.push_back({dev.DeviceName, mon.DeviceString, r, mode.dmDisplayFrequency,
                   MonitorFromRect(&r, MONITOR_DEFAULTTONULL), (dev.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0});
  }
  return out;
}

// Points the monitor source at a file for one test. TearDown removes the variable again, because
// the Xvfb test expects the display's real output and shares the process environment.
class Override : public ::testing::Test {
 protected:
  void Use(const std::string& text) {
    const auto path = fbtest::FreshDir("monitors") / "monitors.txt";
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before anything can read it.
    std::ofstream(path) << text;
    setenv("QUILLMERE_MONITORS", path.c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILLMERE_MONITORS"); }
};

// The mode and work lines apply to the monitor line above them. The current modes, 1920x1080 at 60
// and 1280x1024 at 75, have no mode line of their own, and one mode is given both with and without
// a depth, to show that a missing depth means 32.
const char* const kTwo =
    "# two monitors side by side\n"
    "monitor DP-1 0 0 1920 1080 60 primary\n"
    "mode 1280 720 60\n"
    "mode 1920 1080 50\n"
    "monitor HDMI-1 1920 0 1280 1024 75\n"
    "work 1920 0 1280 984\n"
    "mode 1024 768 60\n"
    "mode 1024 768 60 16\n";

}  // namespace

TEST(Monitors, XvfbsOneOutputIsEnumeratedAsItIs) {
  const std::vector<Seen> seen = All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rect.right, 1280);
  EXPECT_EQ(seen[0].rect.bottom, 1024);
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(seen[0].monitor, &info));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  const std::vector<Found> found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(found[0].refresh, 0u);  // Xvfb's mode has no clock
  EXPECT_EQ(found[0].handle, seen[0].monitor);
  EXPECT_TRUE(found[0].primary);
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  // A null device name asks about the primary monitor, and index 0 is the first entry of its mode
  // list, not the current mode.
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 0, &mode));
  EXPECT_EQ(mode.dmPelsWidth, 1280u);
  EXPECT_EQ(mode.dmBitsPerPel, 32u);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
}

TEST_F(Override, TwoMonitorsComeWithTheirRectanglesModesAndRefreshRates) {
  Use(kTwo);
  const std::vector<Found> found = Search();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].device, "\\\\.\\DISPLAY1");
  EXPECT_TRUE(found[0].primary);
  EXPECT_EQ(found[0].refresh, 60u);
  EXPECT_EQ(found[1].device, "\\\\.\\DISPLAY2");
  EXPECT_FALSE(found[1].primary);
  EXPECT_EQ(found[1].rect.left, 1920);
  EXPECT_EQ(found[1].rect.bottom, 1024);
  EXPECT_EQ(found[1].refresh, 75u);
  EXPECT_EQ(found[1].monitor, "HDMI-1");
  EXPECT_NE(found[0].handle, found[1].handle);
  ASSERT_NE(found[1].handle, nullptr);

  // The modes of the second one, sorted, its current one among them.
  std::vector<std::string> modes;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  // The name is in lower case on purpose: device names have to match whatever their case.
  for (DWORD i = 0; EnumDisplaySettingsA("\\\\.\\display2", i, &mode); ++i)
    modes.push_back(std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight) + "@" +
                    std::to_string(mode.dmDisplayFrequency) + "/" + std::to_string(mode.dmBitsPerPel));
  // The order is by width, height and refresh rate, then depth, so the 16-bit mode comes before
  // the 32-bit one that is otherwise equal.
  EXPECT_EQ(modes, (std::vector<std::string>{"1024x768@60/16", "1024x768@60/32", "1280x1024@75/32"}));
  modes.clear();
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i)
    modes.push_back(std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight) + "@" +
                    std::to_string(mode.dmDisplayFrequency));
  EXPECT_EQ(modes, (std::vector<std::string>{"1280x720@60", "1920x1080@50", "1920x1080@60"}));
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));

  // The plain structure, without the device name, must be accepted as well as the extended one
  // used in the Xvfb test; cbSize tells the callee which it was given.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(found[1].handle, &info));
  EXPECT_EQ(info.rcWork.bottom, 984);
  EXPECT_EQ(info.dwFlags, 0u);
  // A size that fits neither structure must be refused, and so must a handle that belongs to no
  // monitor.
  info.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfoA(found[1].handle, &info));
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(99), &info));

  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  // The widths add up, 1920 + 1280 = 3200, while the height is that of the taller monitor, 1080
  // against 1024.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

TEST_F(Override, PointsRectanglesAndWindowsFindTheirMonitor) {
  Use(kTwo);
  const std::vector<Seen> seen = All();
  ASSERT_EQ(seen.size(), 2u);
  const HMONITOR left = seen[0].monitor, right = seen[1].monitor;
  EXPECT_EQ(MonitorFromPoint({2000, 10}, MONITOR_DEFAULTTONULL), right);
  // The last pixel of the left monitor: right and bottom edges are exclusive, so x = 1920 would
  // already belong to the other one.
  EXPECT_EQ(MonitorFromPoint({1919, 1079}, MONITOR_DEFAULTTONULL), left);
  // 120 columns lie on the left monitor and 180 on the right one, and the larger share decides.
  const RECT mostlyRight{1800, 0, 2100, 100};
  EXPECT_EQ(MonitorFromRect(&mostlyRight, MONITOR_DEFAULTTONULL), right);
  EXPECT_EQ(MonitorFromPoint({5000, 500}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint({5000, 500}, MONITOR_DEFAULTTOPRIMARY), left);
  // The point is 1800 pixels beyond the right monitor's edge at 3200 but more than 3000 from the
  // left one's at 1920. The next point is off the lower left corner, so there the left monitor is
  // nearest.
  EXPECT_EQ(MonitorFromPoint({5000, 500}, MONITOR_DEFAULTTONEAREST), right);
  EXPECT_EQ(MonitorFromPoint({-50, 1200}, MONITOR_DEFAULTTONEAREST), left);
  const RECT clip{1900, 0, 2000, 10};
  const std::vector<Seen> clipped = All(&clip);
  // The clip straddles the border at 1920, so both monitors are reported, the second cut down to
  // 1920..2000.
  ASSERT_EQ(clipped.size(), 2u);
  EXPECT_EQ(clipped[1].rect.left, 1920);
  EXPECT_EQ(clipped[1].rect.right, 2000);

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MonitorTest";
  RegisterClassA(&wc);
  // The window covers x 1950 to 2250, wholly on the right monitor.
  HWND w = CreateWindowExA(0, "MonitorTest", "", WS_POPUP, 1950, 100, 300, 300, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), right);
  DestroyWindow(w);
  // A destroyed window is on no monitor, so the default flag alone decides the answer.
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), left);
}

TEST_F(Override, ABadFileIsReportedWithItsLineAndTheDisplaysMonitorsAreUsed) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"monitor A 0 0 800 600 60\nmode 640 x 60\n", "line 2"},
      {"mode 640 480 60\n", "line 1"},
      {"monitor A 0 0 800 600 60 main\n", "unknown word 'main'"},
      {"monitor A 0 0 800 600 60\nmode 640 480 60 24\n", "must be 16 or 32, not '24'"},
      {"monitor A 0 0 800 600 60\nmode 640 480 60 16 x\n", "unknown word 'x'"},
      {"monitor A 0 0 800 600 60 primary\nmonitor B 800 0 800 600 60 primary\n", "more than one primary"},
      {"# nothing\n", "names no monitor"},
  };
  // The file is parsed during the enumeration, which is why stderr is captured around All(). Each
  // bad file must produce its message and still leave the one 1280-wide Xvfb output, not a
  // half-read list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Use(c.text);
    testing::internal::CaptureStderr();
    const std::vector<Seen> seen = All();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rect.right, 1280);
  }
  // A path that cannot be opened falls back in the same way, with a message of its own.
  setenv("QUILLMERE_MONITORS", "/nonexistent/monitors.txt", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(All().size(), 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
}
