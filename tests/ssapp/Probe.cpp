// A renderer for the tests: the screensaver application on an empty scene with a chosen number
// of loading steps. It writes what it chose into a facts file (renamed into place, rewritten
// when a fact changes), can close itself after some frames, and faults on request.
//
// Environment: PROBE_FACTS (facts file), PROBE_FRAMES (close after that many frames),
// PROBE_STEPS (loading steps), PROBE_STEP_MS (each step lasts that long and writes the facts),
// PROBE_FAULT=first-frame (a fault in the first frame), PROBE_QUADRANTS=1 (frames of four
// colours, those of tests/wallpaper/ProbePicture.h), PROBE_COMMAND_LINES (a file each start
// appends its command line to).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "D3DApplication/ScreensaverApp.h"
#include "FactsFile.h"
#include "Graphics/Material.h"
#include "Platform/Win32.h"
#include "Scene/Scene.h"

namespace {

using fbtest::Env;

class CProbe : public CScreensaverApp {
public:
  explicit CProbe(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
    m_strProductName = "Fellbrook";
    m_strScreensaverName = "Fellbrook 3D Screensaver";
    m_strWallpaperName = "Fellbrook 3D Animated Wallpaper";
    m_strProductId = "fellbrook";
  }

  HRESULT Update() override { return S_OK; }
  HRESULT LoadScene() override {
    m_pMainScene = new Scene(m_pd3dDevice);
    const UINT nSteps = static_cast<UINT>(std::atoi(Env("PROBE_STEPS")));
    m_nLoadingCount += nSteps;
    const int nStepMs = std::atoi(Env("PROBE_STEP_MS"));
    for (UINT i = 0; i < nSteps; ++i) {
      if (nStepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nStepMs));
      OnLoadingProgress(i + 1, nSteps);
      if (nStepMs > 0) WriteFacts();
    }
    return S_OK;
  }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  // Its null write must fault as a real one does, also in the sanitizer build.
  __attribute__((no_sanitize("undefined"))) HRESULT UpdateAndRenderScene() override {
    if (std::string(Env("PROBE_FAULT")) == "first-frame") *static_cast<volatile int*>(nullptr) = 1;
    if (std::string(Env("PROBE_QUADRANTS")) == "1") DrawQuadrants();
    return S_OK;
  }
  // Kept out of UpdateAndRenderScene so that the compiler leaves that function whole: the crash
  // tests look for its name in the dump's backtrace.
  __attribute__((noinline)) void DrawQuadrants() {
    static constexpr D3DCOLOR kQuadrants[4] = {0xFFC83C28, 0xFF28B450, 0xFF3050D0, 0xFFE6D2AA};
    const LONG w = static_cast<LONG>(m_backBufferDesc.Width), h = static_cast<LONG>(m_backBufferDesc.Height);
    for (int q = 0; q < 4; ++q) {
      const D3DRECT r{(q % 2) * w / 2, (q / 2) * h / 2, (q % 2 + 1) * w / 2, (q / 2 + 1) * h / 2};
      m_pd3dDevice->Clear(1, &r, D3DCLEAR_TARGET, kQuadrants[q], 1.0f, 0);
    }
  }
  void SetDefaultSettings() override {
    CScreensaverApp::SetDefaultSettings();
    m_Settings.Get("UseDesktopRes") = NodeValue(1);
  }

  void AfterRender() override {
    ++m_nFrames;
    WriteFacts();
    const int nClose = std::atoi(Env("PROBE_FRAMES"));
    if (nClose > 0 && m_nFrames == static_cast<unsigned>(nClose)) RequestClose();
  }

private:
  void WriteFacts() {
    const std::string path = Env("PROBE_FACTS");
    if (path.empty()) return;
    std::ostringstream facts;
    UINT w = 256, h = 128;
    ModifyTextureSize("probe", w, h);
    D3DGAMMARAMP ramp{};
    m_pd3dDevice->GetGammaRamp(0, &ramp);
    const D3DModeInfo& mode =
        m_adapters[m_nCurMonitor].devices[0].modes[m_adapters[m_nCurMonitor].devices[0].dwCurrentMode];
    facts << "pid=" << GetCurrentProcessId() << "\n"
        << "frames=" << m_nFrames << "\n"
        << "frameCap=" << m_fFrameCap << "\n"
        << "multiSampleMode=" << m_nMultiSampleMode << "\n"
        << "multiSampleLevel=" << m_nMultiSampleLevel << "\n"
        << "windowed=" << m_bWindowedDevice << "\n"
        << "wallpaper=" << m_bWallpaperMode << "\n"
        << "gamma=" << m_fGamma << "\n"
        << "gammaRamp32768=" << ramp.green[128] << "\n"
        << "texture256x128=" << w << "x" << h << "\n"
        << "mode=" << mode.Width << "x" << mode.Height << "\n"
        << "window=" << reinterpret_cast<uintptr_t>(m_hMainWnd) << "\n"
        << "backBuffer=" << m_backBufferDesc.Width << "x" << m_backBufferDesc.Height << "\n"
        << "version=" << m_strVersion << "\n"
        << "title=" << m_pszTitle << "\n"
        << "showFps=" << m_bShowFps << "\n"
        << "vsync=" << m_bVSync << "\n"
        << "loading=" << m_nLoadingIndex << "/" << m_nLoadingCount << "\n"
        << "DisableOnMouseActivate=" << m_Settings.Get("DisableOnMouseActivate").GetInt() << "\n"
        << "GammaControl=" << m_Settings.Get("GammaControl").GetInt() << "\n"
        << "UseDesktopRes=" << m_Settings.Get("UseDesktopRes").GetInt() << "\n"
        << "firstMouse=" << m_firstMousePos.x << "," << m_firstMousePos.y << "\n"
        << "multipassDepthBias=" << GetMultipassDepthBias() << "\n";
    facts << "hotkeys=";
    for (const Hotkey& hotkey : m_hotkeys) facts << hotkey.m_strLabel << "[" << hotkey.m_strDescription << "] ";
    facts << "\n";
    m_facts.Write(path, facts.str());
  }

  unsigned m_nFrames = 0;
  fbtest::CFactsFile m_facts;
};

}  // namespace

int main(int argc, char** argv) {
  if (*Env("PROBE_COMMAND_LINES")) std::ofstream(Env("PROBE_COMMAND_LINES"), std::ios::app) << GetCommandLineA() << "\n";
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  CProbe app(commandLine);
  return RunApplication(app, GetModuleHandleA(nullptr));
}
