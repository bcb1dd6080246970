// The shell in testing mode under Xvfb: a known picture rendered at 25 frames of scene time per
// second, three numbered JPEG screenshots, exit code 0, and the start-up and clean-up log lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "Utils/Log.h"
#include "TestRoot.h"

namespace {

// Draws a picture that depends only on the scene time: red left half, blue right half whose
// green channel follows the clock.
class CTestApp : public CD3DApplication {
public:
  explicit CTestApp(const std::string& commandLine) : CD3DApplication(commandLine) {}
  const char* GetProductName() override { return "ShellTest"; }
  HRESULT RestoreDeviceObjects() override {
    ++m_nRestores;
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
  int m_nRestores = 0;
  std::vector<double> m_times;
};

void WriteMonitors(const std::filesystem::path& file, const char* text) {
  std::ofstream(file) << text;
  setenv("QUILLMERE_MONITORS", file.c_str(), 1);
}

TEST(TestingMode, SavesThreeShotsAtSceneTimeAndCleansUp) {
  const auto dir = fbtest::FreshDir("shots");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  std::filesystem::current_path(dir);

  CTestApp app("\"renderer\" /TESTINGMODE=3,1,1");
  ASSERT_TRUE(app.m_bTestingMode);
  EXPECT_EQ(app.m_nTestShots, 3);
  EXPECT_EQ(RunApplication(app, nullptr), 0);

  for (const char* name : {"ShellTest01.jpg", "ShellTest02.jpg", "ShellTest03.jpg"}) {
    ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_GT(std::filesystem::file_size(dir / name), 100u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ShellTest04.jpg"));
  // 25 frames before the first shot and 25 between shots, 0.04 s of scene time each.
  ASSERT_EQ(app.m_times.size(), 75u);
  EXPECT_NEAR(app.m_times[74] - app.m_times[0], 74 * 0.04, 1e-6);
  EXPECT_EQ(app.m_fFrameCap, 25.0f);

  const std::string log = GetMainLog().GetText();
  for (const char* line : {"Local date/time: ", "CPU: ", "Microsoft Windows 10 ", "Adapter description: ",
                           "Chipset VendorId: ", "MaxTextureWidth = ", "PixelShaderVersion = ",
                           "Monitor 0 found. l: 0 r: 640 t: 0 b: 480 50 Hz", "Using device: HAL",
                           "Release m_pd3dDevice", "Release m_pD3D", "FinalCleanup"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(app.m_pD3D, nullptr);
}

}  // namespace
