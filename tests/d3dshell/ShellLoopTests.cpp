// The shell's running loop under Xvfb: the window on the chosen monitor with covering windows,
// the frame limiter measured at each present, recovery from a lost device, and repeatable
// testing-mode pictures. Each run is a fresh child process, as the real renderer is one run per
// process; the parent never opens the display, so forking is safe.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "D3DApplication/DeviceObject.h"
#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "Graphics/RenderToTexture.h"
#include "Platform/D3D9Testing.h"
#include "Scene/DirectInputMouse.h"
#include "ShellChild.h"
#include "SurfacePixels.h"
#include "Utils/Log.h"
#include "TestRoot.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;

// A render target in the default pool: lost with the device and made again on next use.
class CTargetObject : public CDeviceObject {
public:
  void OnDeviceLost() override {
    if (m_pTexture) m_pTexture->Release();
    m_pTexture = nullptr;
    ++m_nLosses;
  }
  void EnsureCreated(IDirect3DDevice9* pDevice) {
    if (m_pTexture) return;
    if (SUCCEEDED(pDevice->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         &m_pTexture, nullptr)))
      ++m_nCreations;
  }
  IDirect3DTexture9* m_pTexture = nullptr;
  int m_nLosses = 0;
  int m_nCreations = 0;
};

// Fills the hooks as the screensaver application does: the display-mode choice logs the format
// lists, a restore resets the device through the render-state cache. The picture depends only
// on the scene time. It closes itself after a number of presents and can stall one frame or
// lose the device once.
class CLoopApp : public CD3DApplication {
public:
  CLoopApp(const std::string& commandLine, DWORD nMonitor, bool bBlackScreens) : CD3DApplication(commandLine) {
    m_nCurMonitor = nMonitor;
    m_bShowBlackScreens = bBlackScreens;
  }
  const char* GetProductName() override { return "LoopTest"; }
  // The screensaver's default: its "Windowed" setting is 0.
  HRESULT SetupGraphicsQuality() override {
    m_bWindowedDevice = FALSE;
    SelectDisplayMode(m_nCurMonitor);
    return S_OK;
  }
  void SelectDisplayMode(DWORD n) override {
    const D3DDeviceInfo& device = m_adapters[n].devices[0];
    const D3DFORMAT format = device.modes[device.dwCurrentMode].Format;
    CLog::Print(GetMainLog(), "Supported texture formats for %s:\n", m_adapters[n].d3dAdapterIdentifier.Description);
    m_nTextureFormats = LogTextureFormats(0, format);
    CLog::Print(GetMainLog(), "Supported depth/stencil buffer formats for %s:\n",
                m_adapters[n].d3dAdapterIdentifier.Description);
    m_nDepthFormats = LogDepthFormats(format);
    CLog::Print(GetMainLog(), "\n");
  }
  HRESULT RestoreDeviceObjects() override {
    ++m_nRestores;
    return CStateManager::Instance()->ResetDevice(m_pPresentParams) ? S_OK : E_FAIL;
  }
  HRESULT Render() override {
    m_target.EnsureCreated(m_pd3dDevice);
    const UINT w = m_backBufferDesc.Width, h = m_backBufferDesc.Height;
    const D3DRECT left{0, 0, static_cast<LONG>(w / 2), static_cast<LONG>(h)};
    const D3DRECT right{static_cast<LONG>(w / 2), 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    const DWORD g = static_cast<DWORD>(m_pGlobalTimer->GetTime() * 50.0) & 255;
    m_pd3dDevice->Clear(1, &left, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    m_pd3dDevice->Clear(1, &right, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, g, 255), 1.0f, 0);
    m_sceneTimes.push_back(m_pGlobalTimer->GetTime());
    return S_OK;
  }
  void AfterRender() override {
    const size_t n = m_sceneTimes.size();
    if (n == m_nStallAtFrame) std::this_thread::sleep_for(m_stall);
    if (n == m_nLoseAtFrame) platform::SimulateDeviceLoss(m_pd3dDevice);
  }
  // Brackets the limiter's due moments by its looks: a frame falls due after the look before the
  // one that finds it due, and no frame falls due between a release and the last look that
  // found none (the limiter restarts its clock at every release).
  bool IsFrameDue() override {
    const Clock::time_point start = Clock::now();
    const bool bDue = CD3DApplication::IsFrameDue();
    if (bDue) {
      m_dueAfter.push_back(m_lastLook);
      m_quiet.push_back({m_lastRelease, m_lastNotDue > m_lastRelease ? m_lastNotDue : m_lastRelease});
      m_lastRelease = Clock::now();
    } else {
      m_lastNotDue = start;
    }
    m_lastLook = start;
    return bDue;
  }
  // Reached only when the limiter has released a frame, so this is the moment of the present.
  bool CanRender() override {
    const bool bCan = CD3DApplication::CanRender();
    if (bCan) m_presentTimes.push_back(Clock::now());
    if (m_presentTimes.size() == m_nPresents) PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    return bCan;
  }

  size_t m_nPresents = 40;
  size_t m_nStallAtFrame = 0;
  std::chrono::milliseconds m_stall{0};
  size_t m_nLoseAtFrame = 0;
  int m_nRestores = 0;
  int m_nTextureFormats = 0;
  int m_nDepthFormats = 0;
  CTargetObject m_target;
  std::vector<double> m_sceneTimes;
  std::vector<Clock::time_point> m_presentTimes;
  // Per present: the look before the releasing one, and the span of looks that found no frame due.
  std::vector<Clock::time_point> m_dueAfter;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> m_quiet;
  Clock::time_point m_lastLook{}, m_lastNotDue{}, m_lastRelease{};
};

// Whether run's checks held in one of `tries` child processes. For runs that time presents: a busy
// machine may delay frames in one run, not in every one, while a fault shows in all.
template <class Run>
bool HoldsInOneOf(int tries, Run run) {
  for (int i = 0; i < tries; ++i) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      run();
      std::_Exit(1);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == kPassed) return true;
    std::fprintf(stderr, "run %d of %d failed\n", i + 1, tries);
  }
  return false;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The chosen monitor is the primary one: the device layer has one adapter, the primary head.
// The other one runs at a rate that would give the other cap, so the cap is seen to follow
// the chosen monitor.
std::string MonitorsWithChosenAt(int nRefresh) {
  const int nOther = nRefresh % 25 == 0 ? 60 : 50;
  return "monitor A 0 0 640 480 " + std::to_string(nRefresh) + " primary\nmonitor B 640 0 320 240 " +
         std::to_string(nOther) + "\n";
}

struct PacingRow {
  int nRefresh;
  float fCap;
  bool bBlackScreens;
};

// Opens on monitor 0 of two, stalls one frame for 2.3 intervals and checks the windows, the cap
// and where every present fell.
void RunPacing(const PacingRow& row) {
  const auto dir = fbtest::FreshDir("pacing");
  WriteMonitors(dir / "monitors.txt", MonitorsWithChosenAt(row.nRefresh));
  const double interval = 1.0 / row.fCap;
  CLoopApp app("\"renderer\"", 0, row.bBlackScreens);
  app.m_nStallAtFrame = 15;
  app.m_stall = std::chrono::milliseconds(static_cast<int>(interval * 2300));
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();

  RECT rc{};
  GetWindowRect(app.m_hMainWnd, &rc);
  f.Check(SameRect(rc, RECT{0, 0, 640, 480}), "main window not over monitor A");
  f.Check(!app.m_presentParams.Windowed, "device not full screen");
  f.Check(app.m_fFrameCap == row.fCap, "cap " + std::to_string(app.m_fFrameCap));
  const HWND hCover = app.m_monitors[1].hWnd;
  if (row.bBlackScreens) {
    RECT rcCover{};
    f.Check(hCover && IsWindowVisible(hCover), "no covering window on monitor B");
    GetWindowRect(hCover, &rcCover);
    f.Check(SameRect(rcCover, RECT{640, 0, 960, 240}), "covering window not over monitor B");
    f.Check(GetClassLongPtrA(hCover, GCLP_HBRBACKGROUND) == reinterpret_cast<ULONG_PTR>(GetStockObject(BLACK_BRUSH)),
            "covering window not black");
  } else {
    f.Check(hCover == nullptr, "covering window made with ShowBlackScreens off");
  }

  f.Check(app.Run() == 0, "Run did not end with 0");
  const auto& t = app.m_presentTimes;
  f.Check(t.size() == app.m_nPresents, "presents: " + std::to_string(t.size()));
  if (t.size() != app.m_nPresents) f.Finish();
  if (app.m_dueAfter.size() != t.size()) f.Check(false, "looks and presents differ").Finish();
  // The limiter carries the phase, so its due moments lie on one grid of the interval; the
  // moments a stall passes are dropped, never caught up with a burst. Every present must find a
  // due moment between the look before it and itself, and none may fall while looks found no
  // frame due: some phase of the grid must meet that for every present. A busy machine only
  // widens the brackets; drift, a burst or an early present leaves no phase. The grid starts
  // after the first frames, whose GL set-up may make them late.
  const double tolerance = 0.003, bin = 0.0001;
  const size_t warm = 5;
  const auto at = [&](Clock::time_point p) { return std::chrono::duration<double>(p - t[warm]).count(); };
  // Whether the phase x has a grid moment within [lo, hi] (seconds from the warm present).
  const auto gridIn = [&](double x, double lo, double hi) {
    if (hi - lo >= interval) return true;
    const double into = std::fmod(x - lo, interval);
    return (into < 0 ? into + interval : into) <= hi - lo;
  };
  std::vector<bool> phases(static_cast<size_t>(interval / bin), true);
  size_t nPossible = phases.size(), nEmptiedAt = 0;
  for (size_t i = warm + 1; i < t.size() && nPossible; ++i) {
    const double lo = at(app.m_dueAfter[i]) - tolerance, hi = at(t[i]) + tolerance;
    const double quietLo = at(app.m_quiet[i].first) + tolerance, quietHi = at(app.m_quiet[i].second) - tolerance;
    for (size_t b = 0; b < phases.size(); ++b) {
      if (!phases[b]) continue;
      const double x = (b + 0.5) * bin;
      if (!gridIn(x, lo, hi) || (quietHi > quietLo && gridIn(x, quietLo, quietHi))) {
        phases[b] = false;
        if (--nPossible == 0) nEmptiedAt = i;
      }
    }
  }
  f.Check(nPossible > 0, "no one grid holds the presents up to " + std::to_string(nEmptiedAt));
  f.Finish();
}

TEST(ShellLoop, OpensOnChosenMonitorAndPacesPresentsOnAGrid) {
  const PacingRow rows[] = {{50, 25.0f, true}, {60, 30.0f, false}, {75, 25.0f, false}, {144, 30.0f, true}};
  for (const PacingRow& row : rows) {
    SCOPED_TRACE(row.nRefresh);
    EXPECT_TRUE(HoldsInOneOf(5, [&] { RunPacing(row); }));
  }
}

// Loses the device after frame 20 and checks that the clock stood still, the device was reset
// once, the target came back and frames went on.
void RunDeviceLoss() {
  const auto dir = fbtest::FreshDir("loss");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  CLoopApp app("\"renderer\"", 0, true);
  app.m_nLoseAtFrame = 20;
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
  f.Check(app.Run() == 0, "Run did not end with 0");
  const auto& s = app.m_sceneTimes;
  f.Check(app.m_nRestores == 1, "restores: " + std::to_string(app.m_nRestores));
  f.Check(app.m_target.m_nLosses == 1 && app.m_target.m_nCreations == 2,
          "target lost " + std::to_string(app.m_target.m_nLosses) + ", made " +
              std::to_string(app.m_target.m_nCreations));
  f.Check(s.size() >= 35, "frames rendered: " + std::to_string(s.size()));
  if (s.size() < 35) f.Finish();
  // At least 100 ms pass while the device is lost; the scene clock must not see them.
  const double jump = s[20] - s[19];
  f.Check(jump < 0.08, "scene time jumped " + std::to_string(jump) + " s over the loss");
  for (size_t i = 21; i < s.size(); ++i)
    f.Check(s[i] > s[i - 1], "scene time stands still at frame " + std::to_string(i));
  const std::string log = GetMainLog().GetText();
  f.Check(log.find("FAILED to reset device") == std::string::npos, "reset failed");
  f.Finish();
}

TEST(ShellLoop, RecoversFromALostDevice) { EXPECT_TRUE(HoldsInOneOf(5, RunDeviceLoss)); }

// The format lists the display-mode choice asks for, in a normal start-up.
void RunFormatLog() {
  const auto dir = fbtest::FreshDir("formats");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 60 primary\n");
  CLoopApp app("\"renderer\"", 0, true);
  app.m_nPresents = 2;
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
  app.Run();
  const std::string log = GetMainLog().GetText();
  const size_t textures = log.find("Supported texture formats for ");
  const size_t depths = log.find("Supported depth/stencil buffer formats for ");
  f.Check(textures != std::string::npos && depths != std::string::npos && textures < depths, "format headings");
  f.Check(app.m_nTextureFormats > 0 && app.m_nDepthFormats > 0, "empty format lists");
  if (textures == std::string::npos || depths == std::string::npos) f.Finish();
  const std::string textureList = log.substr(textures, depths - textures);
  const std::string depthList = log.substr(depths, log.find(" - \n", depths) - depths);
  f.Check(textureList.find(" - D3DFMT_A8R8G8B8\n") != std::string::npos, "A8R8G8B8 not listed");
  f.Check(depthList.find(" - D3DFMT_D24S8\n") != std::string::npos, "D24S8 not listed");
  const auto countLines = [](const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
  };
  f.Check(countLines(textureList) == app.m_nTextureFormats, "texture list length differs from its count");
  f.Check(countLines(depthList) == app.m_nDepthFormats, "depth list length differs from its count");
  f.Finish();
}

TEST(ShellLoop, LogsTheFormatListsOfTheChosenMode) {
  EXPECT_EXIT(RunFormatLog(), ::testing::ExitedWithCode(kPassed), "");
}

DWORD BackBufferPixel(IDirect3DDevice9* pDevice, int x, int y) {
  IDirect3DSurface9* pBack = nullptr;
  if (FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack))) return 0xDEAD;
  D3DSURFACE_DESC desc{};
  pBack->GetDesc(&desc);
  const DWORD value = Read(pDevice, pBack)[y * desc.Width + x] & 0xFFFFFF;
  pBack->Release();
  return value;
}

std::string Hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(v));
  return text;
}

// Reads the presented frame after the third present, to see the device cursor in it.
class CCursorApp : public CLoopApp {
public:
  using CLoopApp::CLoopApp;
  void AfterRender() override {
    if (m_presentTimes.size() != 3 || !m_frontPixels.empty()) return;
    UINT nWidth = 0;
    const std::vector<DWORD> screen = ReadFront(m_pd3dDevice, &nWidth);
    for (const POINT& p : {POINT{0, 0}, POINT{1, 2}, POINT{5, 8}, POINT{20, 5}})
      m_frontPixels.push_back(screen[p.y * nWidth + p.x] & 0xFFFFFF);
  }
  std::vector<DWORD> m_frontPixels;
};

// With the cursor asked for in full screen the class's arrow becomes the device cursor at the
// top-left corner; without it the frame stays clear. Either way the mouse is acquired.
void RunDeviceCursor(bool bCursor) {
  const auto dir = fbtest::FreshDir("cursor");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  CCursorApp app("\"renderer\"", 0, true);
  app.m_bCursorInFullscreen = bCursor;
  app.m_nPresents = 5;
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
  IDirectInputDevice8A* pMouse = GetDirectInputMouse().m_pDevice;
  DIMOUSESTATE state{};
  f.Check(pMouse && SUCCEEDED(pMouse->GetDeviceState(sizeof state, &state)), "mouse not acquired");
  app.Run();
  const std::vector<DWORD>& px = app.m_frontPixels;
  if (px.size() != 4) f.Check(false, "front buffer not read").Finish();
  const DWORD red = 0xFF0000;
  const DWORD expected[4] = {bCursor ? 0x000000u : red, bCursor ? 0xFFFFFFu : red, bCursor ? 0xFFFFFFu : red, red};
  for (int i = 0; i < 4; ++i)
    f.Check(Near(px[i], expected[i], 2), "front pixel " + std::to_string(i) + ": " + Hex(px[i]));
  f.Finish();
}

TEST(ShellLoop, ShowsTheClassCursorOnlyWhenAskedAndAcquiresTheMouse) {
  for (bool bCursor : {true, false}) {
    SCOPED_TRACE(bCursor);
    EXPECT_EXIT(RunDeviceCursor(bCursor), ::testing::ExitedWithCode(kPassed), "");
  }
}

// A fade-in over a splash picture: half visible shows half the green splash over the red half of
// the frame; full visibility deletes the splash; a later fade without one darkens to the
// overlay colour.
class CSplashApp : public CLoopApp {
public:
  using CLoopApp::CLoopApp;
  HRESULT InitDeviceObjects() override {
    m_pSplash = new CRenderToTexture();
    m_pSplash->clearColour[0] = 0.0f;
    m_pSplash->clearColour[1] = 1.0f;
    m_pSplash->clearColour[2] = 0.0f;
    if (FAILED(m_pSplash->Create(m_pd3dDevice, false, 0, 0, D3DFMT_UNKNOWN, nullptr)) || FAILED(m_pSplash->Begin(true)) ||
        FAILED(m_pSplash->End()))
      return E_FAIL;
    m_fSceneVisibility = 0.5f;
    return S_OK;
  }
  void AfterRender() override {
    m_pixels.push_back(BackBufferPixel(m_pd3dDevice, 80, 240));
    m_bSplashAlive.push_back(m_pSplash != nullptr);
    if (m_pixels.size() == 2) m_fSceneVisibility = 1.0f;
    if (m_pixels.size() == 3) m_fSceneVisibility = 0.5f;
  }
  std::vector<DWORD> m_pixels;
  std::vector<bool> m_bSplashAlive;
};

void RunSplashFade() {
  const auto dir = fbtest::FreshDir("splash");
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  CSplashApp app("\"renderer\"", 0, true);
  app.m_nPresents = 5;
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
  app.Run();
  const auto& px = app.m_pixels;
  if (px.size() < 4) f.Check(false, "frames: " + std::to_string(px.size())).Finish();
  // Alpha (1 - 0.5) x 255 = 127: green at 127/255 over red.
  f.Check(Near(px[0], 0x807F00, 3) && Near(px[1], 0x807F00, 3), "splash fade: " + Hex(px[0]) + " " + Hex(px[1]));
  f.Check(app.m_bSplashAlive[1] && !app.m_bSplashAlive[2], "splash not deleted when fully visible");
  f.Check(Near(px[2], 0xFF0000, 2), "visible frame: " + Hex(px[2]));
  f.Check(Near(px[3], 0x800000, 3), "overlay fade: " + Hex(px[3]));
  const std::string log = GetMainLog().GetText();
  f.Check(log.find("Deleting splash screen\n") != std::string::npos, "no deletion line");
  f.Finish();
}

TEST(ShellLoop, FadesInOverTheSplashAndDropsIt) { EXPECT_EXIT(RunSplashFade(), ::testing::ExitedWithCode(kPassed), ""); }

void RunTestingMode(const std::filesystem::path& dir) {
  WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  std::filesystem::current_path(dir);
  CLoopApp app("\"renderer\" /TESTINGMODE=3,1,1", 0, true);
  std::_Exit(RunApplication(app, nullptr) == 0 ? kPassed : 1);
}

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
};

Picture Decode(const std::filesystem::path& file) {
  Picture p;
  int channels = 0;
  if (unsigned char* data = stbi_load(file.c_str(), &p.w, &p.h, &channels, 3)) {
    p.pixels.assign(data, data + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(data);
  }
  return p;
}

TEST(ShellLoop, TwoTestingRunsGiveTheSamePictures) {
  const std::filesystem::path runs[] = {fbtest::FreshDir("runA"), fbtest::FreshDir("runB")};
  for (const auto& dir : runs) EXPECT_EXIT(RunTestingMode(dir), ::testing::ExitedWithCode(kPassed), "");
  std::vector<unsigned char> previousShot;
  for (const char* name : {"LoopTest01.jpg", "LoopTest02.jpg", "LoopTest03.jpg"}) {
    SCOPED_TRACE(name);
    const Picture a = Decode(runs[0] / name), b = Decode(runs[1] / name);
    ASSERT_GT(a.w, 0);
    ASSERT_GT(a.h, 0);
    EXPECT_EQ(b.w, a.w);
    EXPECT_EQ(b.h, a.h);
    EXPECT_TRUE(a.pixels == b.pixels);
    // The known picture: red on the left, blue on the right, whose green follows scene time.
    const auto pixel = [&a](int x, int y) { return &a.pixels[(static_cast<size_t>(y) * a.w + x) * 3]; };
    ASSERT_GE(a.w, 640);
    ASSERT_GE(a.h, 480);
    const unsigned char* leftPixel = pixel(80, 240);
    const unsigned char* rightPixel = pixel(560, 240);
    EXPECT_GT(leftPixel[0], 240);
    EXPECT_LT(leftPixel[2], 16);
    EXPECT_GT(rightPixel[2], 240);
    EXPECT_LT(rightPixel[0], 16);
    EXPECT_NE(a.pixels, previousShot);
    previousShot = a.pixels;
  }
}

}  // namespace
