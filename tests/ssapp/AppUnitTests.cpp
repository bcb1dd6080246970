// The screensaver application's parts that need no window: the sampler filters it sets on a
// recording device, the report date, the crash relaunch's dump and the data-file finder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/StateManager.h"
#include "ForkedChild.h"
#include "Graphics/MapTextureLoading.h"
#include "Platform/D3D9Testing.h"
#include "Platform/Paths.h"
#include "Platform/Win32.h"
#include "RecordingDevices.h"
#include "Reporting/CrashReport.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

namespace {

// Builds a bare application object, or calls free functions of the program, and compares what they
// leave behind on a recording Direct3D device, in the registry or on disk. A test first stores the
// settings it depends on, then constructs CTestApp and calls one step of it. The registry values,
// the crash report sender, the state manager and the working directory belong to the whole
// process, and the tests here do not put them back. A new test should therefore set what it relies
// on itself.
class CTestApp : public CScreensaverApp {
public:
  CTestApp() : CScreensaverApp("") {
    m_strProductName = "Fellbrook";
    m_strScreensaverName = "Fellbrook 3D Screensaver";
    m_strProductId = "fellbrook";
  }
  // The scene hooks succeed without doing anything, since no test here loads or draws a scene.
  HRESULT Update() override { return S_OK; }
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override { return S_OK; }
};

// The last part equals m_strScreensaverName above and the crash report sender set below; change
// the three together.
const char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

// A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void WriteSetting(const char* name, const std::string& text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true), S_OK);
}

// The Windows form of a Linux path: Z: and backslashes.
std::string WindowsPath(const std::filesystem::path& path) {
  // "/tmp/app" becomes "Z:\tmp\app". The path has to be absolute, or no backslash follows the
  // colon.
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

struct Filters : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(64, 32, false), &device));
    // The state manager is a singleton, so each test has to point it at its own new device before
    // filters are set through it.
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override {
    device->Release();
    d3d->Release();
  }
  // Asks the device and not the state manager, so a test sees what really arrived there. A failed
  // query reads as 0, which is D3DTEXF_NONE.
  DWORD Sampler(DWORD s, D3DSAMPLERSTATETYPE type) {
    DWORD v = 0;
    device->GetSamplerState(s, type, &v);
    return v;
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(Filters, FollowTheCapsTheSwitchAndTheDeviceId) {
  const DWORD kAniso = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MINFANISOTROPIC;
  const DWORD kLinear = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
  const DWORD kPoint = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT;
  struct Case {
    const char* what;
    DWORD caps;
    int disableAniso;  // -1: not set
    DWORD deviceId;
    DWORD textureCaps;
    DWORD mag, min, mip;  // expected; mip 0 = left as the device had it
  } cases[] = {
      {"anisotropic", kAniso | kLinear | D3DPTFILTERCAPS_MIPFLINEAR, -1, 0x1234, D3DPTEXTURECAPS_MIPMAP,
       D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
      {"anisotropic switched off", kAniso | kLinear | D3DPTFILTERCAPS_MIPFLINEAR, 1, 0x1234, D3DPTEXTURECAPS_MIPMAP,
       D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
      {"point only", kPoint | D3DPTFILTERCAPS_MIPFPOINT, -1, 0x1234, D3DPTEXTURECAPS_MIPMAP, D3DTEXF_POINT,
       D3DTEXF_POINT, D3DTEXF_POINT},
      {"linear mip on device 0x0028 falls to point", kLinear | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT,
       -1, 0x0028, D3DPTEXTURECAPS_MIPMAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT},
      {"linear mip on device 0x0028 without point: untouched", kLinear | D3DPTFILTERCAPS_MIPFLINEAR, -1, 0x0028,
       D3DPTEXTURECAPS_MIPMAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 0},
      {"no mipmap cap: untouched", kLinear | D3DPTFILTERCAPS_MIPFLINEAR, -1, 0x1234, 0, D3DTEXF_LINEAR,
       D3DTEXF_LINEAR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (DWORD s = 0; s < 8; ++s) {
      // Start from a filter that no case expects to be set, so "untouched" can be told apart. The
      // fourth case leaves the mip filter at point; without this reset the fifth would read point
      // instead of none. Going through the state manager keeps it in step with the device.
      CStateManager::Instance()->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
      CStateManager::Instance()->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_NONE);
      CStateManager::Instance()->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
    CTestApp app;
    // The capabilities and the device id are written straight into the application, so the
    // recording device's own play no part in the choice.
    app.m_deviceCaps.TextureFilterCaps = c.caps;
    app.m_deviceCaps.TextureCaps = c.textureCaps;
    app.m_adapters[0].d3dAdapterIdentifier.DeviceId = c.deviceId;
    // With -1 the setting is not written at all, which tests the behaviour without it.
    if (c.disableAniso >= 0) app.m_Settings.Get("DisableAnisotropicFiltering") = NodeValue(c.disableAniso);
    *app.m_Tuning.GetValuePtr("MipMapNumber") = 7;
    app.SetTextureFiltering();
    for (DWORD s = 0; s < 8; ++s) {
      EXPECT_EQ(Sampler(s, D3DSAMP_MAGFILTER), c.mag) << s;
      EXPECT_EQ(Sampler(s, D3DSAMP_MINFILTER), c.min) << s;
      EXPECT_EQ(Sampler(s, D3DSAMP_MIPFILTER), c.mip == 0 ? DWORD(D3DTEXF_NONE) : c.mip) << s;
    }
    // The reset loop stops at sampler 7, so this one still has Direct3D's default, point. Another
    // value would mean that the filters were set on one sampler too many.
    EXPECT_EQ(Sampler(8, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT)) << "sampler 8 is not the application's";
    EXPECT_EQ(GetMapMipLevels().colour, 7);
    EXPECT_EQ(GetMapMipLevels().alpha, 7);
    DWORD v = 0;
    // Direct3D starts with D3DCMP_ALWAYS, so GREATER must have been set since the device was made.
    device->GetRenderState(D3DRS_ALPHAFUNC, &v);
    EXPECT_EQ(v, DWORD(D3DCMP_GREATER));
    device->GetRenderState(D3DRS_DITHERENABLE, &v);
    EXPECT_EQ(v, DWORD(FALSE));
  }
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  // Local time, two digits each for day, month and year: six characters and the terminator fit the
  // buffer.
  std::strftime(text, sizeof text, "%d%m%y", std::localtime(&now));
  return text;
}

TEST(Font, TheInterfaceLanguageAndItsCodePageAreChosenBeforeTheFontLoads) {
  // The font's kerning pairs are UTF-16 and filed under their bytes in the ANSI code page.
  ASSERT_NO_FATAL_FAILURE(WriteSetting("Language", "3: ru"));
  CTestApp app;
  app.LoadFont();
  // 1251 is the Windows code page for Cyrillic, the one that goes with Russian.
  EXPECT_EQ(GetACP(), 1251u);
}

TEST(CrashReportDate, IsStoredAsDayMonthYearUnderTheSendersKey) {
  g_strCrashReportSender = "Fellbrook 3D Screensaver";
  StoreCrashReportDate();
  std::string stored;
  // Reads the raw value, so the key and the value name are checked along with the text.
  ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "LastErrorReportTime", stored, true), S_OK);
  EXPECT_EQ(stored, Today());
  EXPECT_EQ(CrashReportDateText(), Today());
}

TEST(CrashRelaunch, AFatalErrorWithoutADumpRemovesAnEarlierCrashsDump) {
  g_strCrashReportSender = "Fellbrook 3D Screensaver";
  const std::filesystem::path dump = platform::DriveC() / "temp" / "minidump.dmp";
  // The relaunch call ends its process, so it runs in a child, which inherits the sender set
  // above.
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    PrepareMiniDump();
    // Written after PrepareMiniDump, so only a later call can have removed it. The temporary
    // stream closes at the end of the statement, before the relaunch call looks at the folder.
    std::ofstream(dump) << "an earlier crash's dump";
    StoreCrashReportDate();  // so the hook ends here, without a relaunch
    RelaunchForCrashReport();
  });
  ASSERT_TRUE(end.bEnded);
  EXPECT_EQ(end.nExitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dump));
}

// The candidates are filled from the last in rank to the first: working directory, wallpaper
// installation, screensaver installation, AppPath. Each new file must win over all those already
// there, which proves the order with one lookup per step.
TEST(DataFileFinder, TakesTheFirstCandidateThatExists) {
  const std::filesystem::path appPath = fbtest::FreshDir("app"), inno = fbtest::FreshDir("inno"),
                              innoWallpaper = fbtest::FreshDir("inno-wallpaper"), current = fbtest::FreshDir("cwd");
  // The process id keeps the name from matching a file left by another run.
  const std::string name = "probe-data-" + std::to_string(getpid()) + ".sss";
  ASSERT_NO_FATAL_FAILURE(WriteSetting("AppPath", WindowsPath(appPath)));
  const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fellbrook 3D Screensaver";
  // This location is stored with a trailing backslash and the wallpaper's without one, to cover
  // both forms.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, (uninstall + "_is1").c_str(), "InstallLocation",
                                WindowsPath(inno) + "\\", false),
            S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, (uninstall + " and Animated Wallpaper_is1").c_str(),
                                "InstallLocation", WindowsPath(innoWallpaper), false),
            S_OK);
  std::filesystem::current_path(current);
  CTestApp app;

  EXPECT_EQ(app.FindDataFile(name), "") << "none exists";
  std::ofstream(current / name) << "x";
  EXPECT_EQ(app.FindDataFile(name), WindowsPath(current) + "\\" + name) << "AppPath without the file";
  std::ofstream(innoWallpaper / name) << "x";
  EXPECT_EQ(app.FindDataFile(name), WindowsPath(innoWallpaper) + "\\" + name);
  std::ofstream(inno / name) << "x";
  // The finder adds its own separator without looking at the end of the folder, hence two
  // backslashes in a row.
  EXPECT_EQ(app.FindDataFile(name), WindowsPath(inno) + "\\\\" + name) << "the stored backslash stays";
  // A directory under the file's name is enough: the finder asks whether the path exists, not what
  // it is.
  std::filesystem::create_directory(appPath / name);
  EXPECT_EQ(app.FindDataFile(name), WindowsPath(appPath) + "\\" + name) << "a folder counts";

  // The external scene's folder, with its backslash.
  std::ofstream(appPath / "fellbrook.sss") << "x";
  EXPECT_EQ(app.FindExternalScene(), WindowsPath(appPath) + "\\");
}

}  // namespace
