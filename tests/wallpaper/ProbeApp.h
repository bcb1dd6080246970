#pragma once
// The wallpaper probe application: the screensaver application on a scene of four known
// quadrants (ProbePicture.h), writing its state into the facts file $PROBE_FACTS after each
// frame and each message (renamed into place). Tray commands written into the file
// $PROBE_COMMANDS (renamed into place; one identifier a line) reach its main window as the tray
// menu sends them. Run as its own program (Probe.cpp) or inside a test's child process.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/ScreensaverApp.h"
#include "FactsFile.h"
#include "Platform/Win32.h"
#include "ProbePicture.h"
#include "Scene/Scene.h"

namespace probe {

using fbtest::Env;

class CWallpaperProbe : public CScreensaverApp {
public:
  explicit CWallpaperProbe(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
    m_strProductName = "Fellbrook";
    m_strScreensaverName = "Fellbrook 3D Screensaver";
    m_strWallpaperName = "Fellbrook 3D Animated Wallpaper";
    m_strProductId = "fellbrook";
  }

  HRESULT Update() override { return S_OK; }
  HRESULT LoadScene() override {
    m_pMainScene = new Scene(m_pd3dDevice);
    return S_OK;
  }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override {
    const LONG w = static_cast<LONG>(m_backBufferDesc.Width), h = static_cast<LONG>(m_backBufferDesc.Height);
    for (int q = 0; q < 4; ++q) {
      const D3DRECT r{(q % 2) * w / 2, (q / 2) * h / 2, (q % 2 + 1) * w / 2, (q / 2 + 1) * h / 2};
      m_pd3dDevice->Clear(1, &r, D3DCLEAR_TARGET, kQuadrants[q], 1.0f, 0);
    }
    return S_OK;
  }
  void SetDefaultSettings() override {
    CScreensaverApp::SetDefaultSettings();
    m_Settings.Get("UseDesktopRes") = NodeValue(1);
  }
  void AfterRender() override {
    ++m_nFrames;
    WriteFacts();
  }
  void ServiceFrame() override {
    CScreensaverApp::ServiceFrame();
    PostCommands();
    WriteFacts();
  }
  LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CScreensaverApp::HandleMessage(hWnd, uMsg, wParam, lParam);
    WriteFacts();
    return result;
  }

protected:
  void PostCommands() {
    const std::string path = Env("PROBE_COMMANDS");
    if (path.empty() || !m_hMainWnd) return;
    std::ifstream in(path);
    if (!in) return;
    std::vector<unsigned> ids;
    for (unsigned id; in >> id;) ids.push_back(id);
    in.close();
    std::remove(path.c_str());
    for (unsigned id : ids) PostMessageA(m_hMainWnd, WM_COMMAND, id, 0);
  }
  void WriteFacts() {
    const std::string path = Env("PROBE_FACTS");
    if (path.empty()) return;
    std::ostringstream facts;
    char workerClass[64] = {};
    if (m_hDesktopWorker) GetClassNameA(m_hDesktopWorker, workerClass, sizeof workerClass);
    facts << "pid=" << GetCurrentProcessId() << "\n"
          << "frames=" << (m_nFrames > 0 ? 1 : 0) << "\n"
          << "running=" << (m_bDeviceObjectsReady ? 1 : 0) << "\n"
          << "paused=" << (m_bWallpaperPaused ? 1 : 0) << "\n"
          << "composition=" << (m_bDesktopComposition ? 1 : 0) << "\n"
          << "layered=" << (m_bLayeredWindow ? 1 : 0) << "\n"
          << "worker=" << workerClass << "\n"
          << "window=" << reinterpret_cast<uintptr_t>(m_hMainWnd) << "\n"
          << "backBuffer=" << m_backBufferDesc.Width << "x" << m_backBufferDesc.Height << "\n";
    m_facts.Write(path, facts.str());
  }

  unsigned m_nFrames = 0;
  fbtest::CFactsFile m_facts;
};

}  // namespace probe
