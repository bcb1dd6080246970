// The shell in testing mode under Xvfb: a known picture rendered at 25 frames of scene time per
// second, three numbered JPEG screenshots of the chosen monitor, exit code 0, and the start-up
// and clean-up log lines; on one monitor and on either of two. Each run is a child process.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "ShellChild.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

using namespace shelltest;

// Draws a picture that depends only on the scene time: red left half, blue right half whose
// green channel follows the clock. Full screen on its monitor's desktop mode when asked.
class CTestApp : public CD3DApplication {
public:
  CTestApp(const std::string& commandLine, DWORD nMonitor, bool bFullScreen)
      : CD3DApplication(commandLine), m_bFullScreen(bFullScreen) {
    m_nCurMonitor = nMonitor;
  }
  const char* GetProductName() override { return "ShellTest"; }
  HRESULT SetupGraphicsQuality() override {
    if (!m_bFullScreen) return S_OK;
    m_bWindowedDevice = FALSE;
    D3DAdapterInfo& adapter = m_adapters[m_nCurMonitor];
    const D3DDISPLAYMODE& desktop = adapter.d3ddmDesktop;
    adapter.devices[0].dwCurrentMode = FindModeIndex(m_nCurMonitor, desktop.Width, desktop.Height, desktop.Format);
    return S_OK;
  }
  HRESULT RestoreDeviceObjects() override {
    return CStateManager::Instance()->ResetDevice(m_pPresentParams) ? S_OK : E_FAIL;
  }
  HRESULT Render() override {
    const UINT w = m_backBufferDesc.Width, h = m_backBufferDesc.Height;
    const D3DRECT left{0, 0, static_cast<LONG>(w / 2), static_cast<LONG>(h)};
    const D3DRECT right{static_cast<LONG>(w / 2), 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    const DWORD g = static_cast<DWORD>(m_pGlobalTimer->GetTime() * 50.0) & 255;
    m_pd3dDevice->Clear(1, &left, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    m_pd3dDevice->Clear(1, &right, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, g, 255), 1.0f, 0);
    m_times.push_back(m_pGlobalTimer->GetTime());
    return S_OK;
  }
  bool m_bFullScreen;
  std::vector<double> m_times;
};

struct ShotsRow {
  const char* name;
  const char* monitors;
  DWORD nMonitor;
  bool bFullScreen;
  int nShotWidth, nShotHeight;  // the chosen monitor's mode
  float fCap;
  const char* monitorLine;      // the chosen monitor's line in the log
};

void RunShots(const ShotsRow& row) {
  const auto dir = fbtest::FreshDir(row.name);
  WriteMonitors(dir / "monitors.txt", row.monitors);
  std::filesystem::current_path(dir);
  Failures f;
  CTestApp app("\"renderer\" /TESTINGMODE=3,1,1", row.nMonitor, row.bFullScreen);
  f.Check(app.m_bTestingMode && app.m_nTestShots == 3, "testing mode not selected");
  f.Check(RunApplication(app, nullptr) == 0, "exit code not 0");
  f.Check(app.m_backBufferDesc.Width > 0, "no device");

  for (const char* name : {"ShellTest01.jpg", "ShellTest02.jpg", "ShellTest03.jpg"}) {
    int w = 0, h = 0, channels = 0;
    unsigned char* px = stbi_load((dir / name).c_str(), &w, &h, &channels, 3);
    if (!px) {
      f.Check(false, std::string(name) + " not saved");
      continue;
    }
    f.Check(w == row.nShotWidth && h == row.nShotHeight,
            std::string(name) + " is " + std::to_string(w) + "x" + std::to_string(h));
    // The frame sits at the monitor's top-left corner, at its back buffer's size.
    const int y = static_cast<int>(app.m_backBufferDesc.Height / 2);
    const unsigned char* left = &px[(static_cast<size_t>(y) * w + app.m_backBufferDesc.Width / 4) * 3];
    const unsigned char* right = &px[(static_cast<size_t>(y) * w + app.m_backBufferDesc.Width * 3 / 4) * 3];
    f.Check(left[0] > 240 && left[2] < 16, std::string(name) + ": left half not red");
    f.Check(right[2] > 240 && right[0] < 16, std::string(name) + ": right half not blue");
    stbi_image_free(px);
  }
  f.Check(!std::filesystem::exists(dir / "ShellTest04.jpg"), "a fourth shot");
  // 25 frames before the first shot and 25 between shots, 0.04 s of scene time each.
  f.Check(app.m_times.size() == 75u, "frames: " + std::to_string(app.m_times.size()));
  if (app.m_times.size() == 75u)
    f.Check(std::abs(app.m_times[74] - app.m_times[0] - 74 * 0.04) < 1e-6, "scene time not 0.04 s a frame");
  f.Check(app.m_fFrameCap == row.fCap, "cap " + std::to_string(app.m_fFrameCap));

  for (const char* line : {"Local date/time: ", "CPU: ", "Microsoft Windows 10 ", "Adapter description: ",
                           "Chipset VendorId: ", "MaxTextureWidth = ", "PixelShaderVersion = ", row.monitorLine,
                           "Using device: HAL", "Release m_pd3dDevice", "Release m_pD3D", "FinalCleanup"})
    f.Check(Logged(line), std::string("not logged: ") + line);
  f.Check(app.m_pd3dDevice == nullptr && app.m_pD3D == nullptr, "device or Direct3D left");
  f.Finish();
}

// With two monitors the shot is the chosen monitor's screen, of its mode's size.
TEST(TestingMode, SavesThreeShotsOfTheChosenMonitorAtSceneTimeAndCleansUp) {
  const char* two = "monitor A 0 0 640 480 50 primary\nmonitor B 640 0 640 512 60\n";
  const ShotsRow rows[] = {
      {"one", "monitor A 0 0 640 480 50 primary\n", 0, false, 640, 480, 25.0f,
       "Monitor 0 found. l: 0 r: 640 t: 0 b: 480 50 Hz"},
      {"two_first", two, 0, true, 640, 480, 25.0f, "Monitor 1 found. l: 640 r: 1280 t: 0 b: 512 60 Hz"},
      {"two_second", two, 1, true, 640, 512, 30.0f, "Monitor 1 found. l: 640 r: 1280 t: 0 b: 512 60 Hz"},
  };
  for (const ShotsRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(RunShots(row), ::testing::ExitedWithCode(kPassed), "");
  }
}

// A shot that cannot be saved is passed over without a word; the run goes on to the next.
void RunWithBlockedShot() {
  const auto dir = fbtest::FreshDir("blocked");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  std::filesystem::current_path(dir);
  std::filesystem::create_directory(dir / "ShellTest02.jpg");
  Failures f;
  CTestApp app("\"renderer\" /TESTINGMODE=3,1,1", 0, false);
  f.Check(RunApplication(app, nullptr) == 0, "exit code not 0");
  f.Check(std::filesystem::is_regular_file(dir / "ShellTest01.jpg"), "first shot not saved");
  f.Check(std::filesystem::is_regular_file(dir / "ShellTest03.jpg"), "the shot after the failed one not saved");
  f.Check(app.m_times.size() == 75u, "frames: " + std::to_string(app.m_times.size()));
  f.Check(!Logged("Screenshot"), "the failed shot was logged");
  f.Check(Logged("FinalCleanup"), "no clean-up");
  f.Finish();
}

TEST(TestingMode, AShotThatCannotBeSavedIsPassedOverSilently) {
  EXPECT_EXIT(RunWithBlockedShot(), ::testing::ExitedWithCode(kPassed), "");
}

}  // namespace
