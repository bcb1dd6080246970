#pragma once
// A small screensaver on CScreensaverApp for the frame and input tests, run in a forked child
// on a fresh maker-wide root: a scene of its chosen clear colour, chosen loading steps with a
// hook after each, a hook after each frame, and markers for the test that drives it from
// outside (files renamed into place, and log lines for every input it was given).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/ScreensaverApp.h"
#include "ForkedChild.h"
#include "Platform/Win32.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace ssframe {

constexpr int kPassed = 42;
inline const char* const kSettingsKey = "Software\\Quillmere\\Fellbrook 3D Screensaver";
inline const char* const kMakerKey = "Software\\Quillmere";

// Failures collected in the child; its exit code and standard error carry them.
class Failures {
public:
  template <class T>
  Failures& Check(bool bOk, const T& what) {
    if (!bOk) m_text << what << "\n";
    return *this;
  }
  bool Empty() const { return m_text.str().empty(); }
  [[noreturn]] void Finish() {
    const std::string text = m_text.str();
    std::fputs(text.c_str(), stderr);
    if (!text.empty()) std::fputs(GetMainLog().GetText().c_str(), stderr);
    std::_Exit(text.empty() ? kPassed : 1);
  }

private:
  std::ostringstream m_text;
};

// Gives this process a root, home, runtime and XDG folders of its own inside dir.
inline void UseFreshRoot(const std::filesystem::path& dir) {
  for (const char* sub : {"quillmere", "home", "run", "data", "config"}) std::filesystem::create_directories(dir / sub);
  chmod((dir / "run").c_str(), 0700);
  setenv("QUILLMERE_ROOT", (dir / "quillmere").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::filesystem::current_path(dir);
}

// Where the renderer's system directory and its log lie under that root.
inline std::filesystem::path SystemDir(const std::filesystem::path& dir) {
  return dir / "quillmere" / "drive_c" / "Windows" / "System32";
}
inline std::filesystem::path LogPath(const std::filesystem::path& dir) { return SystemDir(dir) / "Fellbrook.log"; }

// Writes a file whole under a temporary name and renames it into place, so a reader never
// sees it half written.
inline void Publish(const std::filesystem::path& file, const std::string& text = "") {
  const std::filesystem::path part = file.string() + ".part";
  std::ofstream(part) << text;
  std::filesystem::rename(part, file);
}

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TestSaverSetup {
  std::string commandLine = "\"Fellbrook 3D Screensaver.exe\"";
  UINT nLoadingSteps = 2;
  bool bCountSteps = true;  // add the steps to the expected count before loading
  D3DCOLOR clearColor = 0xFF808080;
  float fSceneVisibility = 1.0f;
  // After each loading step (1 based), before the next.
  std::function<void(class CTestSaver&, UINT)> afterStep;
  // After each rendered frame (1 based).
  std::function<void(class CTestSaver&, uint32_t)> afterFrame;
};

class CTestSaver : public CScreensaverApp {
public:
  explicit CTestSaver(TestSaverSetup setup) : CScreensaverApp(setup.commandLine), m_setup(std::move(setup)) {
    m_strProductName = "Fellbrook";
    m_strScreensaverName = "Fellbrook 3D Screensaver";
    m_strWallpaperName = "Fellbrook 3D Animated Wallpaper";
    m_strProductId = "fellbrook";
    m_clearColor = m_setup.clearColor;
  }

  void SetDefaultSettings() override {
    CScreensaverApp::SetDefaultSettings();
    m_Settings.Get("UseDesktopRes") = NodeValue(1);
  }
  HRESULT Update() override {
    m_fSceneVisibility = m_setup.fSceneVisibility;
    return S_OK;
  }
  HRESULT LoadScene() override {
    if (m_setup.bCountSteps) m_nLoadingCount += m_setup.nLoadingSteps;
    for (UINT i = 1; i <= m_setup.nLoadingSteps; ++i) {
      OnLoadingProgress();
      if (m_setup.afterStep) m_setup.afterStep(*this, i);
    }
    return S_OK;
  }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override { return S_OK; }
  void AfterRender() override {
    ++m_nFramesSeen;
    if (m_setup.afterFrame) m_setup.afterFrame(*this, m_nFramesSeen);
  }

  // Every key, button and movement is logged with whether it asked the window to close.
  bool OnKeyOrButton(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const BOOL bBefore = m_bDeviceObjectsReady;
    const bool bTaken = CScreensaverApp::OnKeyOrButton(hWnd, uMsg, wParam, lParam);
    CLog::Print(GetMainLog(), "input %04X %02X closes %d fps %d\n", uMsg, static_cast<unsigned>(wParam),
                bBefore && !m_bDeviceObjectsReady ? 1 : 0, m_bShowFps ? 1 : 0);
    return bTaken;
  }
  bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const BOOL bBefore = m_bDeviceObjectsReady;
    const bool bTaken = CScreensaverApp::OnMouseMove(hWnd, uMsg, wParam, lParam);
    CLog::Print(GetMainLog(), "move %d %d closes %d\n", static_cast<SHORT>(LOWORD(lParam)),
                static_cast<SHORT>(HIWORD(lParam)), bBefore && !m_bDeviceObjectsReady ? 1 : 0);
    return bTaken;
  }
  LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const BOOL bBefore = m_bDeviceObjectsReady;
    const LRESULT result = CScreensaverApp::HandleMessage(hWnd, uMsg, wParam, lParam);
    if (uMsg == WM_ACTIVATEAPP) m_bActive = wParam != 0;
    if (uMsg == WM_ACTIVATEAPP)
      CLog::Print(GetMainLog(), "activateapp %u closes %d\n", static_cast<unsigned>(wParam),
                  bBefore && !m_bDeviceObjectsReady ? 1 : 0);
    return result;
  }

  TestSaverSetup m_setup;
  uint32_t m_nFramesSeen = 0;
  bool m_bActive = false;  // the window has the focus (it is mapped, under the pointer)
};

// Runs a screensaver in a forked child on a fresh root in dir: prepare() there first (registry
// values, files), then the renderer's entry sequence; the child exits with its code, or with
// kPassed / 1 when finish is given (it runs after the entry sequence, with the object).
inline fbtest::ChildEnd RunSaver(const std::filesystem::path& dir, const std::function<void()>& prepare,
                                 const std::function<TestSaverSetup()>& setup,
                                 const std::function<void(CTestSaver&, Failures&)>& finish = nullptr) {
  return fbtest::RunInChild([&] {
    UseFreshRoot(dir);
    if (prepare) prepare();
    CTestSaver app(setup());
    const INT code = RunApplication(app, nullptr);
    if (!finish) std::_Exit(code);
    Failures f;
    f.Check(code == 0, "exit code " + std::to_string(code));
    finish(app, f);
    f.Finish();
  });
}

inline void SetMakerValue(const char* name, const std::string& value) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true);
}
inline void SetSetting(const char* name, const std::string& value) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, value, true);
}

// A 32-bit picture read back from the device, rows top-down.
struct Pixels {
  UINT width = 0, height = 0;
  std::vector<DWORD> px;
  DWORD At(UINT x, UINT y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// The smallest rectangle [left, right) x [top, bottom) holding every pixel that pick accepts
// within the region; empty (right <= left) when none.
inline RECT Bounds(const Pixels& p, const RECT& region, const std::function<bool(DWORD)>& pick) {
  constexpr LONG kBig = 1 << 30;
  RECT r{kBig, kBig, -kBig, -kBig};
  for (LONG y = std::max<LONG>(0, region.top); y < std::min(static_cast<LONG>(p.height), region.bottom); ++y)
    for (LONG x = std::max<LONG>(0, region.left); x < std::min(static_cast<LONG>(p.width), region.right); ++x)
      if (pick(p.At(x, y))) {
        r.left = std::min(r.left, x), r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
      }
  if (r.right < r.left) r = RECT{0, 0, 0, 0};
  return r;
}

inline int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 255); }
// Each of red, green and blue within tolerance of (r, g, b).
inline bool Near(DWORD c, int r, int g, int b, int tolerance) {
  return std::abs(Channel(c, 16) - r) <= tolerance && std::abs(Channel(c, 8) - g) <= tolerance &&
         std::abs(Channel(c, 0) - b) <= tolerance;
}

// Where the ink of text set at scale lies from its pen start: [left, right) in pixels, from its
// first glyph's offset to its last glyph's right edge.
inline std::pair<float, float> InkSpan(const Font& font, const std::string& text, float fScale) {
  if (text.empty()) return {0, 0};
  const FontGlyph& first = font.glyphs[static_cast<unsigned char>(text.front())];
  const FontGlyph& last = font.glyphs[static_cast<unsigned char>(text.back())];
  const float fWidth = font.text.MeasureText(text, fScale);
  return {first.xOffset * fScale, fWidth - (last.xAdvance - last.xOffset - last.width) * fScale};
}

inline std::string Describe(const RECT& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

}  // namespace ssframe
