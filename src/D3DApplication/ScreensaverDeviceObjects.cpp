// The device-object hooks, the loading-progress and texture-size callbacks, and the texts and
// names of the application.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/DXUtil.h"
#include "D3DApplication/DeviceObject.h"
#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Graphics/RenderToTexture.h"
#include "Platform/Termination.h"
#include "Platform/Win32.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Settings/Languages.h"
#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// Set at the end of SelectLanguage and never cleared here, so the language and text block are
// chosen once per process, whichever of LoadFont and GetLocalizedText asks first.
bool g_bLanguageSelected = false;

// The leading decimal number of text (blanks, an optional sign, digits); false when the text
// does not start with one or it does not fit an int.
bool LeadingNumber(const std::string& text, long* pValue) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  // strtol gives 0 for a text without digits, so this test is what tells "abc" from "0". "-5x"
  // passes and gives -5, while "- 5" fails because a blank follows the sign.
  if (*digits < '0' || *digits > '9') return false;
  // strtol sets errno only on failure, so a stale ERANGE from an earlier call would reject a good
  // number.
  errno = 0;
  const long value = std::strtol(p, nullptr, 10);
  // Where long is wider than int, the comparison rejects 3000000000; where both have the same
  // size, ERANGE does.
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
  *pValue = value;
  return true;
}

}  // namespace

CLanguages& GetRendererLanguages() {
  static CLanguages languages("", 111);
  return languages;
}

// The upper bounds are inclusive: with the default scales a width of 1024 gives 1.2, 1025 gives
// 1.1, and anything above 1280 gives 1.0.
float CScreensaverApp::HelpScaleForWidth(UINT nWidth) const {
  if (nWidth <= 640) return m_helpScales[0];
  if (nWidth <= 800) return m_helpScales[1];
  if (nWidth <= 1024) return m_helpScales[2];
  if (nWidth <= 1280) return m_helpScales[3];
  return 1.0f;
}

// The order matters: the progress handler, font, texture-size modifier and splash target are set
// up before LoadScene, because the loaders report back through OnLoadingProgress, which draws the
// loading screen while they run.
HRESULT CScreensaverApp::InitDeviceObjects() {
  m_Tuning.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight", [](float x, float y, float h) {
    CDebugInfo::GetInstance()->SetConsole(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(h));
  });
  m_Tuning.Bind("Debug.VectorsLength", [](float v) { g_fDebugVectorLength = v; });
  m_Tuning.GetValuePtrWithDefault("MultipassDepthBias", -0.00001f);
  m_Tuning.Bind("MultipassDepthBias", [](float v) { SetMultipassDepthBias(v); });

  SoundObject::s_pLoadingProgressHandler = this;
  MaxCameraAspect = 32.0f / 9.0f;

  m_pd3dDevice->GetViewport(&m_viewport);
  m_fAspectRatio = GetMonitorAspectRatio();
  LoadFont();
  m_pStateManager = CStateManager::Instance();

  // The setting maps linearly to gamma: 0 gives 0.5, 50 gives 1.0 and 100 gives 1.5. At 50 the
  // ramp is left untouched; 30 gives 0.8 and uses GammaScale, 80 gives 1.3 and uses GammaPower.
  const int nGamma = m_Settings.Get("GammaControl").GetInt();
  m_fGamma = nGamma * 0.01f + 0.5f;
  if (nGamma != 50)
    DXUtil::SetGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? DXUtil::GammaScale : DXUtil::GammaPower, m_fGamma);

  // An integer "GraphicsQuality" wins over "HighQualityTextures": 2 or more keeps full size, 1
  // halves. The flag must be settled before LoadScene, since ModifyTextureSize reads it for each
  // texture it is asked about.
  if (m_Settings.HasValue("GraphicsQuality", NodeValue::TYPE_INT))
    m_bHighQualityTextures = m_Settings.Get("GraphicsQuality").GetInt() >= 2;
  else
    m_bHighQualityTextures = m_Settings.Get("HighQualityTextures").GetInt();
  Map::SetTextureSizeModifier(this);

  if (!m_bWallpaperMode && !m_bCursorInFullscreen && !m_bWindowedDevice) SetCursor(nullptr);
  SetTextureFiltering();

  // The key code is registered both as the trigger and as the callback's argument, which is how
  // the one OnHotkey tells the keys apart.
  auto hotkey = [this](UINT nKey, const char* label, const char* description) {
    RegisterHotkey(nKey, WM_KEYDOWN, label, GetLocalizedText(description),
                   [this](uintptr_t nArgument) { return OnHotkey(static_cast<UINT>(nArgument)); }, nKey);
  };
  hotkey(VK_F1, "F1", "- Help");
  if (!m_bFpsHotkeyLocked) hotkey('F', "F", "- Show FPS");
  hotkey('M', "M", "- Mute");
  hotkey('P', "P", "- Take a screenshot to My Pictures");
  if (!m_bWallpaperMode) hotkey('S', "S", "- Open settings");
  std::string videoRecording;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "EnableVideoRecording", videoRecording,
                                   true)) &&
      videoRecording == "1")
    hotkey(VK_F9, "F9", "- Start/stop video recording");

  // "60" caps at 60 frames; "0" or a negative number selects the fallback refresh rate. When the
  // value cannot be read, m_fFrameCap keeps what it had.
  if (!m_bWallpaperMode) {
    std::string limit;
    long n = 0;
    // A text that does not start with a number, or overflows, counts as not read.
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "CustomFPSLimit", limit, true)) &&
        LeadingNumber(limit, &n))
      // An output that reports no refresh rate (0 Hz) gives the usual 30.
      m_fFrameCap = n > 0 ? static_cast<float>(n) : m_fFallbackRefreshRate > 0.0f ? m_fFallbackRefreshRate : 30.0f;
  }

  if (m_bWallpaperMode && m_bWallpaperTargetReady) SetUpWallpaperTray();

  auto* pSplash = new CRenderToTexture();
  // A failure here does not stop the start-up: m_pSplash becomes null and loading goes on without
  // the target.
  if (FAILED(pSplash->Create(m_pd3dDevice, false, m_backBufferDesc.Width, m_backBufferDesc.Height,
                             m_backBufferDesc.Format, nullptr))) {
    delete pSplash;
    pSplash = nullptr;
  }
  m_pSplash = pSplash;

  LoadScene();

  if (m_bSoundInitPending || m_bMusicInitPending) {
    CLog::Print(GetMainLog(), "Sound initialization...\n");
    InitSounds();
    CLog::Print(GetMainLog(), "Sound initialization completed\n");
  }
  // These calls flip the mute state instead of setting it, so they rely on sound and music being
  // audible at this point.
  if (m_bWallpaperMode) {
    if (m_bSoundActive && !IsSoundsInWallpaper()) SoundObject::ToggleMuteAll();
    if (m_bMusicActive && !IsMusicInWallpaper()) m_pMusicPlayer->ToggleMute();
  }

  m_bShowFps = !m_bFpsHotkeyLocked && m_Settings.Get("ShowFPS").GetInt() != 0;
  // The unsigned difference is cast to int so that a shortfall reads as negative: 95 steps of 100
  // logs -5.
  if (m_nLoadingIndex != m_nLoadingCount)
    CLog::Print(GetMainLog(), "Loading index: %u of %u (diff. %i)\n", m_nLoadingIndex, m_nLoadingCount,
                static_cast<int>(m_nLoadingIndex - m_nLoadingCount));
  // Far more steps than a load reports, so the finished screen appears despite any mismatch just
  // logged. It changes the step count, so it has to follow that log line.
  DrawLoadingScreen(100000);
  return S_OK;
}

void CScreensaverApp::LoadFont() {
  // The font's characters map through the language's code page, so it is chosen first.
  SelectLanguage();
  // Russian takes its font from the resources alone; for the other languages a newfont.fnt in the
  // current directory overrides the built-in one.
  if (std::strcmp(GetLanguage(), "ru") == 0) {
    m_Font.LoadFromResource("rusfont.fnt");
  } else if (!m_Font.LoadFromFile("newfont.fnt")) {
    m_Font.LoadFromResource("newfont.fnt");
  }
  // A missing line height counts as 15, which avoids a division by zero and makes the font's own
  // factor 1.
  const float fLineHeight = m_Font.lineHeight > 0 ? static_cast<float>(m_Font.lineHeight) : 15.0f;
  // Brings any font to a nominal line height of 15 before the screen and help scales apply: height
  // 30 at screen scale 1 and width 1024 gives 15 / 30 * 1.2 = 0.6.
  m_fTextScale = m_fScreenScaleY * 15.0f / fLineHeight * HelpScaleForWidth(m_backBufferDesc.Width);
  const float grey = 110.0f / 255.0f;
  m_fontColor = D3DXCOLOR(grey, grey, grey, 1.0f);
  m_Font.text.font = &m_Font;
}

HRESULT CScreensaverApp::RestoreDeviceObjects() {
  // A Direct3D 9 reset returns the device states to their defaults, hence the filters set again
  // below. The clock resumes only after a successful reset.
  if (CStateManager::Instance()->ResetDevice(&m_presentParams)) m_pGlobalTimer->Resume();
  SetTextureFiltering();
  return S_OK;
}

// Teardown runs from users to providers: music stops first, the scene gives up its device
// resources before it is deleted, and the sounds go before DirectSound.
HRESULT CScreensaverApp::DeleteResources() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop();
  // Both ends of the average come from the statistics clock, which the frame hook started.
  const float fNow = static_cast<float>(m_frameClock.GetTime());
  // 1800 frames over 60 seconds log an average of 30. Without a frame or any elapsed time nothing
  // is logged, which also keeps the divisor above zero.
  if (m_nStatFrames > 0 && fNow > m_fFirstFrameTime) {
    CLog::Print(GetMainLog(), "\n");
    CLog::Print(GetMainLog(), "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
                m_nStatFrames / (fNow - m_fFirstFrameTime), m_fLowestFps, m_fHighestFps);
    CLog::Print(GetMainLog(), "\n");
  }
  if (m_bShowFpsChanged) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Quillmere\\" + m_strScreensaverName).c_str(), "ShowFPS",
                        FormatString("2: %u", m_bShowFps ? 1u : 0u), true);
  }
  CLog::Print(GetMainLog(), "Deleting resources...\n");
  ReleaseSceneResources();
  CLog::Print(GetMainLog(), "Delete m_pMainScene\n");
  delete m_pMainScene;
  m_pMainScene = nullptr;
  CLog::Print(GetMainLog(), "Delete sounds\n");
  ReleaseSounds();

  CLog::Print(GetMainLog(), "Releasing DirectSound\n");
  // The volume must be put back while the primary buffer still exists, so before
  // ReleaseDirectSound.
  if (g_pDSBPrimary) g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
  // These three messages precede the single call that does the releasing, so their presence in a
  // log does not show that it finished.
  CLog::Print(GetMainLog(), " Release g_pDSBPrimary\n");
  CLog::Print(GetMainLog(), " Release g_pDSListener\n");
  CLog::Print(GetMainLog(), " Release g_pDS\n");
  ReleaseDirectSound();

  CLog::Print(GetMainLog(), "Releasing managers\n");
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  ReleaseEffectManager();
  for (CDeviceObject* pObject : CStateManager::Instance()->GetDeviceObjects()) pObject->OnDeviceLost();
  CLog::Print(GetMainLog(), "Deleting resources completed\n");

  // Handles are nulled after closing so that a repeated call skips them. m_hInstanceMutex is left
  // out because it stays held until the process ends.
  for (HANDLE* pHandle : {&m_hQuitEvent, &m_hPauseEvent, &m_hWallpaperChangeEvent}) {
    if (*pHandle) CloseHandle(*pHandle);
    *pHandle = nullptr;
  }
  if (m_hDesktopKey) RegCloseKey(m_hDesktopKey);
  m_hDesktopKey = nullptr;
  return S_OK;
}

void CScreensaverApp::OnLoadingProgress() {
  // Loading may run for long: SIGTERM cannot wait for the loop.
  if (platform::TerminationRequested()) {
    CLog::Print(GetMainLog(), "SIGTERM received while loading\n");
    // ExitProcess does not unwind the stack or return to Run, so the desktop and the log must be
    // dealt with by hand first.
    GiveDesktopBack();
    GetMainLog().Close();
    ExitProcess(0);
  }
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Caught before dispatch, so the window procedure never starts a normal close on a half-loaded
    // scene. Only posted messages are seen here; sent ones go straight to the window procedure.
    if (msg.message == WM_CLOSE) ExitProcess(3);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void CScreensaverApp::ModifyTextureSize(const std::string&, UINT& width, UINT& height) {
  if (!m_bHighQualityTextures) {
    // The shift rounds down, so 257 becomes 128.
    width >>= 1;
    height >>= 1;
  }
}

void CScreensaverApp::SelectLanguage() {
  if (g_bLanguageSelected) return;
  CLanguages& languages = GetRendererLanguages();
  languages.SetLanguage(GetLanguage());
  languages.SetTextBlock("Screensaver");
  g_bLanguageSelected = true;
}

std::string CScreensaverApp::GetLocalizedText(const char* text) {
  SelectLanguage();
  return GetRendererLanguages().TranslateText(text);
}

// Reads the registry on each call instead of m_Settings, so it does not depend on ReadSettings,
// but m_strScreensaverName must already be set. The results are string literals and stay valid
// after the local text is gone.
const char* CScreensaverApp::GetLanguage() {
  std::string text;
  const std::string key = "Software\\Quillmere\\" + m_strScreensaverName;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "Language", text, true))) return "en";
  if (text == "3: de") return "de";
  if (text == "3: fr") return "fr";
  if (text == "3: ru") return "ru";
  return "en";
}

const char* CScreensaverApp::GetBuildHash() {
  // An empty string also means "not read yet", so a missing resource is looked up again on the
  // next call.
  if (m_strBuildHash.empty()) {
    if (HRSRC hInfo = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA)) {
      if (HGLOBAL hData = LoadResource(nullptr, hInfo)) {
        const char* p = static_cast<const char*>(LockResource(hData));
        const DWORD dwSize = SizeofResource(nullptr, hInfo);
        // Resource data need not end in a zero byte, so the search for one is bounded by the
        // resource's size.
        if (p) m_strBuildHash.assign(p, strnlen(p, dwSize));
      }
    }
  }
  return m_strBuildHash.c_str();
}
