// Frame rendering and overlays: the frame hook, the loading screen, the hotkey list and hints,
// the frame-rate text, the tuning panel and the frame statistics.

#include <cstdint>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/StateManager.h"
#include "D3DApplication/TimedTextOverlay.h"
#include "Graphics/RenderToTexture.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/Win32.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// Draws each frame with its overlays, and the loading screen shown while content loads. Both paths
// queue text in m_Font.text and flush it before EndScene, so it lands on top of what was drawn
// earlier. Render leaves presenting to its caller, while DrawLoadingScreen presents by itself or
// ends the splash capture. The hotkey list and the timed hints both walk m_hotkeys with the same
// column and row arithmetic. The variables at file scope belong to the process, not to one
// application object, so they keep their values across calls.
bool g_bFirstFrame = true;
bool g_bFirstRate = true;

// The loading screen's state across calls.
uint8_t g_nLastPercent = 255;
double g_fLastLoadingDraw = 0;  // seconds of timeGetTime; set before the first draw
bool g_bLoadingClockStarted = false;
// Holds a reference that DrawLoadingScreen releases once the steps run past the total and 100% has
// been drawn.
IDirect3DTexture9* g_pLogo = nullptr;
RECT g_logoRect{};
bool g_bLogoTried = false;

// The layout has to match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats, then a 32-bit colour.
struct LoadingVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

// Takes pixel coordinates and draws two triangles that share the diagonal from corner 0 to corner
// 2. The caller must have set the vertex format and the colour stages.
void DrawBar(IDirect3DDevice9* pDevice, float x0, float y0, float x1, float y1, D3DCOLOR colour) {
  const LoadingVertex v[4] = {{x0, y0, 0, 1, colour}, {x1, y0, 0, 1, colour}, {x1, y1, 0, 1, colour}, {x0, y1, 0, 1, colour}};
  static const WORD kIndices[6] = {0, 1, 2, 0, 2, 3};
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, v, sizeof(LoadingVertex));
}

bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D15S1 || format == D3DFMT_D24FS8;
}

// Opaque RGB from three tuning keys, each truncated and taken modulo 256.
D3DXCOLOR TuningColour(TuningControl& tuning, const char* r, const char* g, const char* b) {
  // For example 300.7 becomes 300, then 44, and gives about 0.17.
  auto channel = [&](const char* key) {
    return static_cast<float>(static_cast<int>(*tuning.GetValuePtrWithDefault(key, 0.0f)) & 0xFF) / 255.0f;
  };
  return D3DXCOLOR(channel(r), channel(g), channel(b), 1.0f);
}

// Unlike TuningColour, this takes the channels as they are, on a scale where 1 is full; absent
// keys give black.
D3DXCOLOR TuningRgb(TuningControl& tuning, const std::string& prefix, float alpha) {
  return D3DXCOLOR(*tuning.GetValuePtrWithDefault(prefix + ".r", 0.0f), *tuning.GetValuePtrWithDefault(prefix + ".g", 0.0f),
                   *tuning.GetValuePtrWithDefault(prefix + ".b", 0.0f), alpha);
}

}  // namespace

// Returns S_OK even when BeginScene fails: that frame's drawing and statistics are skipped, but
// the first-frame report and the wallpaper check still run.
HRESULT CScreensaverApp::Render() {
  if (g_bFirstFrame) m_fFirstFrameTime = static_cast<float>(m_frameClock.GetTime());
  CStateManager* pCache = m_pStateManager ? m_pStateManager : CStateManager::Instance();
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    // Replaces the mask of 7 left by the previous frame, so alpha is open too during the clear.
    pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD dwClear = D3DCLEAR_TARGET;
    if (m_presentParams.EnableAutoDepthStencil) {
      dwClear |= D3DCLEAR_ZBUFFER;
      // Stencil may be cleared only if the depth format has it; otherwise the whole Clear call
      // fails.
      if (HasStencil(m_presentParams.AutoDepthStencilFormat)) dwClear |= D3DCLEAR_STENCIL;
    }
    m_pd3dDevice->Clear(0, nullptr, dwClear, m_clearColor, 1.0f, 0);
    // The scene never writes alpha.
    pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 7);

    m_bInputEnabled = true;
    UpdateAndRenderScene();
    if (m_bSoundActive) UpdateSoundListener();

    // Read once per process: the panel's switches, the shadow shift and the logo colour.
    static const bool s_bPanel = *m_Tuning.GetValuePtrWithDefault("Tuning.EnableDraw", 0.0f) > 0.5f &&
                                 *m_Tuning.GetValuePtrWithDefault("EnableControl", 0.0f) > 0.5f;
    static const D3DXVECTOR2 s_shadowShift(*m_Tuning.GetValuePtrWithDefault("NamesTextShadowShiftX", 0.0f) * m_fScreenScaleX,
                                           *m_Tuning.GetValuePtrWithDefault("NamesTextShadowShiftY", 0.0f) * m_fScreenScaleY);
    static const D3DXCOLOR s_logoColour = TuningColour(m_Tuning, "LogoColorR", "LogoColorG", "LogoColorB");

    if (s_bPanel) {
      m_pd3dDevice->SetPixelShader(nullptr);
      // The style is read anew each frame, so edited panel colours show at once, while the static
      // values above stay as first read.
      TuningControl::CDrawParams style;
      style.m_activeColor = TuningRgb(m_Tuning, "Tuning.Colors.ActiveAdd", 1.0f);
      style.m_branchColor = TuningRgb(m_Tuning, "Tuning.Colors.Branches", 1.0f);
      style.m_leafColor = TuningRgb(m_Tuning, "Tuning.Colors.Leaves", 1.0f);
      style.m_valueColor = TuningRgb(m_Tuning, "Tuning.Colors.Values", 1.0f);
      style.m_detailColor = TuningRgb(m_Tuning, "Tuning.Colors.Details", 1.0f);
      style.m_backgroundColor = TuningRgb(m_Tuning, "Tuning.Colors.BackgroundColor", 1.0f);
      style.m_filterColor = TuningRgb(m_Tuning, "Tuning.Colors.Filter", 1.0f);
      style.m_pathColor = TuningRgb(m_Tuning, "Tuning.Colors.Path", 1.0f);
      style.m_backgroundOn = *m_Tuning.GetValuePtrWithDefault("Tuning.EnableBackground", 0.0f) > 0.5f;
      style.m_backgroundOffsetX = *m_Tuning.GetValuePtrWithDefault("Tuning.BackgroundDispl.x", 0.0f);
      style.m_backgroundOffsetY = *m_Tuning.GetValuePtrWithDefault("Tuning.BackgroundDispl.y", 0.0f);
      style.m_tabShift = static_cast<int>(*m_Tuning.GetValuePtrWithDefault("Tuning.TabShift", 0.0f));
      style.m_fontScale = *m_Tuning.GetValuePtrWithDefault("Tuning.FontScale", 1.0f) * m_fTextScale;
      style.m_x = *m_Tuning.GetValuePtrWithDefault("Tuning.Pos.x", 0.0f);
      style.m_y = *m_Tuning.GetValuePtrWithDefault("Tuning.Pos.y", 0.0f);
      style.m_linesShown = static_cast<int>(*m_Tuning.GetValuePtrWithDefault("Tuning.ShowedParametersDispl", 0.0f));
      m_Tuning.DrawPanel(m_Font, style);
    }

    if (m_bShowFps) {
      const std::string text = FormatString("FPS: %4.1f", m_fMeasuredFps);
      const D3DXVECTOR2 at(8.0f * m_fScreenScaleX, 8.0f * m_fScreenScaleY);
      // The black copy goes first so that the coloured one covers it. With a shift of (2, 2) and a
      // scale of 1, black sits at (8, 8) and colour at (6, 6).
      m_Font.text.AddText(text, at, D3DXCOLOR(0, 0, 0, 1), m_fTextScale);
      m_Font.text.AddText(text, at - s_shadowShift, s_logoColour, m_fTextScale);
    }

    CTimedTextOverlay& hints = CTimedTextOverlay::Instance();
    hints.m_fShadowShiftX = s_shadowShift.x;
    hints.m_fShadowShiftY = s_shadowShift.y;
    hints.Draw(m_Font);

    // Flushing has to happen inside the scene, as it draws; Clear then empties the queue for the
    // next frame.
    m_Font.text.Flush();
    m_Font.text.Clear();
    m_pd3dDevice->EndScene();

    ++m_nStatFrames;
    if (m_fMeasuredFps > 1.0f) {
      // The first rate above 1 seeds both extremes, so their earlier contents cannot distort them.
      // Rates of 60, 58 and 61 give a lowest of 58 and a highest of 61.
      if (g_bFirstRate) {
        m_fLowestFps = m_fHighestFps = m_fMeasuredFps;
        g_bFirstRate = false;
      }
      if (m_fMeasuredFps < m_fLowestFps) m_fLowestFps = m_fMeasuredFps;
      if (m_fMeasuredFps > m_fHighestFps) m_fHighestFps = m_fMeasuredFps;
    }
  }

  if (g_bFirstFrame) {
    g_bFirstFrame = false;
    // A reciprocal to multiply by: 52428800 bytes print as 50.0.
    constexpr float kMiB = 1.0f / 1048576.0f;
    CLog::Print(GetMainLog(), "Total video memory used: %.1f\n", pCache->m_nMemoryTotal * kMiB);
    CLog::Print(GetMainLog(), " vertex buffers: %.1f\n", pCache->m_nMemoryVertexBuffers * kMiB);
    CLog::Print(GetMainLog(), " index buffers: %.1f\n", pCache->m_nMemoryIndexBuffers * kMiB);
    CLog::Print(GetMainLog(), " created textures: %.1f\n", pCache->m_nMemoryCreatedTextures * kMiB);
    CLog::Print(GetMainLog(), " loaded textures: %.1f\n", pCache->m_nMemoryLoadedTextures * kMiB);
  }
  // The desktop check comes before the readiness flag, so it runs on every wallpaper frame, even
  // when the stop itself is skipped.
  if (m_bWallpaperMode && CheckDesktopWallpaperChanged() && m_bDeviceObjectsReady) {
    StopWallpaper();
    ShowTrayNotice("Wallpaper has been stopped.");
  }
  return S_OK;
}

// Adds nSteps to the running index and redraws if the percentage has moved enough. A device
// waiting for a reset is restored first and drawing goes on; with any other device failure the
// call ends before the index moves.
void CScreensaverApp::DrawLoadingScreen(UINT nSteps) {
  const HRESULT hrLevel = m_pd3dDevice->TestCooperativeLevel();
  if (hrLevel == D3DERR_DEVICENOTRESET) {
    CLog::Print(GetMainLog(), "DrawLoadingScreen: RestoreDeviceObjects\n");
    RestoreDeviceObjects();
  } else if (FAILED(hrLevel)) {
    CLog::Print(GetMainLog(), "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(hrLevel));
    return;
  }
  RECT window{};
  GetWindowRect(m_hMainWnd, &window);
  const float W = static_cast<float>(window.right - window.left), H = static_cast<float>(window.bottom - window.top);

  m_nLoadingIndex += nSteps;
  // Nothing expected: no share to show, and no division by zero.
  if (m_nLoadingCount == 0) return;
  UINT nPercent;
  if (m_nLoadingIndex > m_nLoadingCount) {
    // An overshoot draws 100% once if it has not been shown, and later calls only drop the logo.
    // The starting value 255 passes this test too, so a first call that already overshoots draws
    // nothing.
    if (g_nLastPercent >= 100) {
      if (g_pLogo) g_pLogo->Release();
      g_pLogo = nullptr;
      return;
    }
    nPercent = 100;
  } else {
    // The product is formed in 64 bits because index times 100 could overflow 32. Step 37 of 120
    // gives 3700 / 120 = 30.
    nPercent = static_cast<UINT>(static_cast<uint64_t>(m_nLoadingIndex) * 100 / m_nLoadingCount);
  }

  const double fNow = timeGetTime() * 0.001;
  if (!g_bLoadingClockStarted) {
    // Backdating by a second lets the first picture through the 0.05 s limit below.
    g_fLastLoadingDraw = fNow - 1.0;
    g_bLoadingClockStarted = true;
  }
  // Going from 30 to 31 after 0.02 s is skipped, but 100 is drawn however soon it comes, so the
  // finished bar is not lost.
  if (!((fNow - g_fLastLoadingDraw >= 0.05 && nPercent != g_nLastPercent) || nPercent == 100)) return;
  g_fLastLoadingDraw = fNow;
  g_nLastPercent = static_cast<uint8_t>(nPercent);

  CStateManager* pCache = m_pStateManager ? m_pStateManager : CStateManager::Instance();
  // The last picture becomes the splash that the first frames fade out.
  const bool bToSplash = nPercent == 100 && m_pSplash && SUCCEEDED(m_pSplash->Begin(false));

  const float bbW = static_cast<float>(m_backBufferDesc.Width), bbH = static_cast<float>(m_backBufferDesc.Height);
  if (!g_bLogoTried) {
    // Set before the attempt, so a logo that fails to load is not tried again at each step, nor is
    // a released one loaded anew.
    g_bLogoTried = true;
    D3DXIMAGE_INFO info{};
    if (FAILED(pCache->CreateTextureFromFileEx("logo.jpg", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                               nullptr, &g_pLogo)))
      pCache->CreateTextureFromResourceEx(MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                          D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                          nullptr, &g_pLogo);
    D3DSURFACE_DESC desc{};
    if (g_pLogo && SUCCEEDED(g_pLogo->GetLevelDesc(0, &desc))) {
      // Art sized for 1920x1080 is scaled to the back buffer. At 3840x2160 k is 2, so a 600x300
      // logo becomes 1200x600 with its corner at (1320, 780).
      const float k = m_fAspectRatio > 1.0f ? bbH / 1080.0f : bbW / 1920.0f;
      const LONG w = static_cast<LONG>(desc.Width * k), h = static_cast<LONG>(desc.Height * k);
      g_logoRect.left = static_cast<LONG>((bbW - w) * 0.5f);
      g_logoRect.top = static_cast<LONG>((bbH - h) * 0.5f);
      // Lifts a tall logo until its bottom edge is at three quarters of the window height, above
      // the text and the bar.
      if (g_logoRect.top + h > 0.75f * H) g_logoRect.top = static_cast<LONG>(0.75f * H) - h;
      g_logoRect.right = g_logoRect.left + w;
      g_logoRect.bottom = g_logoRect.top + h;
    }
  }

  pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
  m_pd3dDevice->BeginScene();
  if (g_pLogo) DXUtil::DrawTexturedRectAlpha(m_pd3dDevice, g_logoRect, g_pLogo, 255, TRUE);

  // The translated string is itself the format, so each translation must keep a single integer
  // conversion and the doubled percent sign.
  const std::string text = FormatString(GetLocalizedText("Loading... %.1i%%").c_str(), nPercent);
  m_Font.text.AddTextAligned(text, D3DXVECTOR2(0.5f * W, 0.7833333f * H), D3DXVECTOR2(0.5f, 0.5f),
                             D3DXCOLOR(107 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1.0f), 1.5f * m_fTextScale);
  if (!m_bWallpaperMode) DrawHelp(0xFF2E5E93, 37, 645, 15);

  // Pairs with PopStates at the end. Any return added between the two has to pop as well.
  pCache->PushStates();
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetTexture(1, nullptr);
  pCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Stage 0 passes on the vertex colour alone and stage 1 ends the chain, so the bars come out in
  // exactly the colours given.
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // XYZRHW vertices are already in screen space, so no matrix or lighting touches them. The null
  // shaders select the fixed pipeline these stage states belong to.
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  // The track spans 0.175 of the width, and each percent adds 0.00175. At a width of 1920 it runs
  // from 792 to 1128, and 30% fills it up to 892.8.
  const float y0 = 0.8316667f * H, y1 = y0 + 0.002f * bbH;
  DrawBar(m_pd3dDevice, 0.4125f * W, y0, 0.5875f * W, y1, 0xFF0B2A49);
  DrawBar(m_pd3dDevice, 0.4125f * W, y0, 0.4125f * W + nPercent * 0.00175f * W, y1, 0xFFF21906);

  DrawLoadingExtras();
  m_Font.text.Flush();
  m_Font.text.Clear();
  m_pd3dDevice->EndScene();

  // A captured picture is not presented here. With no splash object, or when Begin failed, the
  // 100% screen is presented like the others.
  if (bToSplash)
    m_pSplash->End();
  else
    PresentFrame();
  pCache->PopStates();
}

void CScreensaverApp::DrawHelp(D3DCOLOR colour, float x, float y, float fStep) {
  const float fHelpScale = HelpScaleForWidth(m_backBufferDesc.Width);
  // Positions are truncated to whole pixels. At a scale of 1 and x = 37, labels start at 37 and
  // descriptions at 57; skipped hotkeys leave no gap because y1 moves only for drawn rows.
  const int x1 = static_cast<int>(x * m_fScreenScaleX);
  const int x2 = static_cast<int>(20.0f * m_fScreenScaleX + x1);
  int y1 = static_cast<int>(y * m_fScreenScaleY);
  const int nStep = static_cast<int>(fStep * m_fScreenScaleY + 2.0f * fHelpScale);
  const D3DXCOLOR c(colour);
  for (const Hotkey& hotkey : m_hotkeys) {
    if (hotkey.m_strLabel.empty() || hotkey.m_strDescription.empty()) continue;
    m_Font.text.AddTextAligned(hotkey.m_strLabel, D3DXVECTOR2(static_cast<float>(x1), static_cast<float>(y1)),
                               D3DXVECTOR2(0, 1), c, m_fTextScale);
    m_Font.text.AddTextAligned(hotkey.m_strDescription, D3DXVECTOR2(static_cast<float>(x2), static_cast<float>(y1)),
                               D3DXVECTOR2(0, 1), c, m_fTextScale);
    y1 += nStep;
  }
}

// The first entry's alpha stands for the whole list; an empty list counts as 0.
int CScreensaverApp::GetHintsAlpha() {
  const CTimedTextOverlay& hints = CTimedTextOverlay::Instance();
  return hints.m_entries.empty() ? 0 : hints.m_entries.front().nAlpha;
}

// The first press, or one more than 7 seconds after the last showing began, queues the hints. A
// press while all lines are fully visible hurries them away, and a press at other times does
// nothing.
void CScreensaverApp::ShowHotkeyHints() {
  static CLocalTimer s_clock(GetGlobalTimer(), 1.0f);
  static bool s_bShown = false;
  static float s_fTotalDelay = 0.0f, s_fShortestLifetime = 7.0f;
  constexpr float kFadeIn = CTimedTextOverlay::kFadeInTime, kFadeOut = CTimedTextOverlay::kFadeOutTime;
  CTimedTextOverlay& hints = CTimedTextOverlay::Instance();
  const float t = static_cast<float>(s_clock.GetTime());

  if (!s_bShown || t > 7.0f) {
    s_bShown = true;
    const float fHelpScale = HelpScaleForWidth(m_backBufferDesc.Width);
    const int x1 = static_cast<int>(37.0f * m_fScreenScaleX);
    const int x2 = static_cast<int>(20.0f * m_fScreenScaleX + x1);
    int y = static_cast<int>(100.0f * m_fScreenScaleY);
    const int nStep = static_cast<int>(15.0f * m_fScreenScaleY + 2.0f * fHelpScale);
    const D3DXCOLOR colour = TuningColour(m_Tuning, "LogoColorR", "LogoColorG", "LogoColorB");
    // Each line starts 0.1 s later than the one above but gets 0.25 s less, so lower lines finish
    // first. After four lines d is 0.4 and s is 6.0, one step past the last line's own 0.3 and
    // 6.25.
    float d = 0.0f, s = 7.0f;
    for (const Hotkey& hotkey : m_hotkeys) {
      if (hotkey.m_strLabel.empty() || hotkey.m_strDescription.empty()) continue;
      hints.AddText(hotkey.m_strLabel, static_cast<float>(x1), static_cast<float>(y), colour, m_fTextScale, d, s);
      hints.AddText(hotkey.m_strDescription, static_cast<float>(x2), static_cast<float>(y), colour, m_fTextScale, d, s);
      d += 0.1f;
      y += nStep;
      s -= 0.25f;
    }
    s_fTotalDelay = d;
    s_fShortestLifetime = s;
    // Restarts the clock, so t measures the age of this showing.
    s_clock.SetTime(0.0f);
  } else if (t > kFadeIn + s_fTotalDelay && t < s_fShortestLifetime + s_fTotalDelay - kFadeOut) {
    // Every line is fully shown: send them away from the bottom up.
    const float x = s_fShortestLifetime - (t - (kFadeIn + s_fTotalDelay)) - kFadeOut;
    // Moving the start back by x makes each line that much older, which brings the fade-out
    // forward while keeping the stagger between lines.
    for (CTimedTextOverlay::Entry& entry : hints.m_entries) entry.fStart -= x;
    // Whatever t was, the clock now reads lifetime + delay + fade-in - fade-out. That is beyond
    // the window tested above, so another press cannot shift the lines again.
    s_clock.SetTime(t + x);
  }
}

float CScreensaverApp::GetMonitorAspectRatio() {
  switch (m_Settings.Get("MonitorAspectRatio").GetInt()) {
    case 0: return 1.25f;
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    case 3: return 1.6f;
    case 4: {
      // Setting 4, the default, asks the adapter for its current mode: 2560x1440 gives about 1.78.
      // A failed query or a zero height falls back to m_fAspectRatio.
      D3DDISPLAYMODE mode{};
      if (m_pD3D && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_nCurMonitor, &mode)) && mode.Height)
        return static_cast<float>(mode.Width) / static_cast<float>(mode.Height);
      return m_fAspectRatio;
    }
    case 5: return 7.0f / 3.0f;
    default: return m_fAspectRatio;
  }
}
