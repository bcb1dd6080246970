/*
 * Loads a sky box and a scene file into one Scene object and draws them through that scene's
 * current camera. LoadScene fills m_pMainScene; after that Update advances the fade and starts the
 * camera path, and UpdateAndRenderScene moves the sky box to the eye, sets the fog states and
 * renders. Both per-frame methods accept a scene that does not exist yet. The fade and the camera
 * start are one-time steps, each closed by its own flag.
 */
#include "PlaceholderLandscape.h"

#include <cmath>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

constexpr float kFadeSeconds = 3.0f;
constexpr float kHalfPi = 1.57079632679f;
const char* const kSceneFiles[] = {"Skybox.sss", "Fellbrook.SSS"};
// The sky's haze behind everything, where the sky box leaves the frame open.
constexpr D3DCOLOR kHazeColour = 0xFFA7C4DE;
// The landscape's shipped fog density: no fog until its controller arrives.
constexpr float kFogDensity = 0.0f;

DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

CPlaceholderLandscape::CPlaceholderLandscape(std::string commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Fellbrook";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "fellbrook";
  m_strVersion = "1.1";
  m_clearColor = kHazeColour;
}

void CPlaceholderLandscape::SetDefaultSettings() {
  CScreensaverApp::SetDefaultSettings();
  m_Settings.Get("UseDesktopRes") = NodeValue(1);
  m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
  m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
}

HRESULT CPlaceholderLandscape::LoadScene() {
  m_pMainScene = new Scene(m_pd3dDevice);
  // Both files are parsed before either is loaded, so m_nLoadingCount already holds the full
  // number of steps when loading begins.
  for (const char* name : kSceneFiles) m_nLoadingCount += m_pMainScene->ParseSceneFile(name);
  for (const char* name : kSceneFiles) m_pMainScene->LoadSceneFile(name, this);
  return S_OK;
}

HRESULT CPlaceholderLandscape::Update() {
  if (!m_bFadeDone) {
    const float t = static_cast<float>(m_sceneClock.GetTime());
    m_bFadeDone = t >= kFadeSeconds;
    // A quarter sine rises quickly and eases out: at 1.5 s the visibility is sin(pi / 4), about
    // 0.71, and from 3 s on it is exactly 1.
    m_fSceneVisibility = m_bFadeDone ? 1.0f : std::sin(t / kFadeSeconds * kHalfPi);
  }
  Camera* pCamera = m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr;
  if (pCamera && !m_bCameraStarted && pCamera->m_keyTimes && !pCamera->m_keyTimes->empty()) {
    // The last key time is scaled by 1000: a path whose last key is 12.5 ends at 12500.
    const auto nEnd = static_cast<std::uint32_t>(pCamera->m_keyTimes->back() * 1000.0f);
    pCamera->StartAnimation(0, nEnd, 1.0f, -1, true, false, 0.0f);
    m_bCameraStarted = true;
  }
  return S_OK;
}

HRESULT CPlaceholderLandscape::UpdateAndRenderScene() {
  if (!m_pMainScene) return S_OK;
  // The sky box stays centred on the eye, so it never comes nearer.
  if (Camera* pCamera = m_pMainScene->m_pCurrentCamera) {
    if (GeomObject* pSky = m_pMainScene->FindGeomObject("Skybox_01")) {
      const D3DXVECTOR3* pEye = pCamera->GetPosition();
      pSky->m_local._41 = pEye->x;
      pSky->m_local._42 = pEye->y;
      pSky->m_local._43 = pEye->z;
    }
  }
  // The effects fog by these states; the device's defaults (black, density 1) would swallow the
  // whole scene.
  CStateManager* pCache = CStateManager::Instance();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGCOLOR, kHazeColour);
  pCache->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  // Render states are DWORDs, so the float's bits go through unchanged; a numeric cast would turn
  // 0.5 into 0.
  pCache->SetRenderState(D3DRS_FOGDENSITY, FloatBits(kFogDensity));
  m_pMainScene->Render();
  return S_OK;
}
