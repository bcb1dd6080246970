// The landscape's frame: the frame step (fade-in of sounds and music, the sounds' volume at the
// selector's cuts, scene sounds, music commands) and the drawing of one frame in its fixed
// order, with the passes the landscape draws itself: the sky box, the waterfall targets, the
// sorted leaves and the environment-map pass.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/Effect.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Sound/MusicPlayer.h"

namespace {

// Length of the opening fade. Until then Update drives the scene's visibility; afterwards the
// camera selector's fade does.
constexpr double kFadeInSeconds = 3.0;
constexpr float kHalfPi = 1.57079632679489662f;
// The driver's transparency-supersampling switch on NVIDIA adapters, and its "on" value.
constexpr auto kTransparencySupersampling = static_cast<D3DRENDERSTATETYPE>(181);
constexpr DWORD kSupersamplingOn = 0x41415353;  // 'S', 'S', 'A', 'A'
// The sky's depth after the divide is this over its view depth: never cut by the far plane.
constexpr DWORD kSkyDepthBits = 0x3F7FFFEF;  // 0.99999899

// Direct3D 9 takes float-valued states as a DWORD holding the float's bits, not a converted
// number: 1.0f has to arrive as 0x3F800000, not as 1. Copying the bytes avoids reading a float
// through a pointer of another type.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float BitsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Channels are clamped to 0..1 and rounded to the nearest step, so 0.5 becomes 128. The result is
// packed with alpha in the top byte, then red, green and blue.
D3DCOLOR ToArgb(const D3DXCOLOR& c) {
  auto channel = [](float v) -> DWORD {
    return v >= 1.0f ? 255u : v <= 0.0f ? 0u : static_cast<DWORD>(v * 255.0f + 0.5f);
  };
  return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// The key's value, the key created with 0 when missing; marked used and not commented.
float TuningValue(TuningControl& tuning, const char* key) { return *tuning.GetValuePtr(key); }

// Computes every part's keys, sorts them as the scene's queue is sorted, and draws them.
void DrawSorted(RenderQueue& parts) {
  // Every key is refreshed before sorting starts, so no part is compared by a key from an earlier
  // frame. The sort is stable, so parts that compare equal keep their order and do not swap places
  // between frames. The caller's list itself is reordered.
  for (RenderQueueObjectPart* pPart : parts) pPart->UpdateSortKey();
  std::stable_sort(parts.begin(), parts.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* pPart : parts) pPart->Render();
}

// A debug marker around one pass of the frame: graphics debuggers and the frame benchmark see
// where each pass begins and ends.
class PassEvent {
public:
  // Begin and end are tied to the scope, so the markers stay paired however the block is left.
  // Copying is disabled because a copy would end the event a second time.
  explicit PassEvent(const wchar_t* name) { D3DPERF_BeginEvent(0xFFFFFFFF, name); }
  ~PassEvent() { D3DPERF_EndEvent(); }
  PassEvent(const PassEvent&) = delete;
  PassEvent& operator=(const PassEvent&) = delete;
};

// The music starts once per process, on the first frame with music on.
bool g_bMusicStartPending = true;

// The waterfall targets' textures as last bound into the waterfall materials.
bool g_bWaterfallTexturesTaken = false;
// Kept only for comparison with the targets' present textures; they are not used to reach the
// texture and hold no reference to it.
IDirect3DTexture9* g_pLastReflectionTexture = nullptr;
IDirect3DTexture9* g_pLastDepthTexture = nullptr;

}  // namespace

// Sound follows one of two rules, depending on the frame clock. During the fade-in the volume
// climbs with time; after it, the volume follows the camera selector's fade, so the sounds dip
// together with the picture at a cut.
HRESULT CFellbrook::Update() {
  const double t = m_frameClock.GetTime();
  if (t < kFadeInSeconds) {
    const float f = static_cast<float>(t / kFadeInSeconds);
    // A quarter sine wave rises quickly and levels off at 1. Halfway, at 1.5 s, f is 0.5:
    // visibility is about 0.71, the sounds are at 50, and music set to 80 percent plays at 56.
    m_fSceneVisibility = std::sin(f * kHalfPi);
    if (m_bSoundActive) SetSoundsVolume(static_cast<int>(f * 100.0f), false);
    if (m_bMusicActive && m_pMusicPlayer) {
      const int nPercent = m_Settings.HasValue("MusicVolumePercentage", NodeValue::TYPE_INT)
                               ? m_Settings.Get("MusicVolumePercentage").GetInt()
                               : 0;
      // Sets the player and the track it is on, so that both hold the same volume. The track index
      // is checked against the list before use, and a negative volume counts as 0.
      auto setVolume = [this](int v) {
        const uint32_t nVolume = v > 0 ? static_cast<uint32_t>(v) : 0u;
        m_pMusicPlayer->SetVolume(nVolume);
        const int32_t nTrack = m_pMusicPlayer->m_nCurrentTrack;
        if (nTrack >= 0 && nTrack < static_cast<int32_t>(m_pMusicPlayer->m_tracks.size()))
          m_pMusicPlayer->m_tracks[nTrack]->SetVolume(static_cast<int32_t>(nVolume));
      };
      setVolume(static_cast<int>(static_cast<float>(nPercent) * m_fSceneVisibility));
      if (g_bMusicStartPending) {
        // The volume is taken to 0 just before playback starts; the next frame of the fade raises
        // it to the level computed above.
        setVolume(0);
        const bool bPlaylist =
            m_Settings.HasValue("UsePlaylist", NodeValue::TYPE_INT) && m_Settings.Get("UsePlaylist").GetInt() != 0;
        m_pMusicPlayer->Play(!bPlaylist, false);
        g_bMusicStartPending = false;
      }
    }
  } else if (m_bSoundActive) {
    // The selector's fade counts only while the selector is steering: the controlled camera is off
    // and the selector is on. Otherwise the sounds stay at 100. A fade of 0.25 gives a volume of
    // 25.
    const bool bSelector = !(TuningValue(m_Tuning, "ControlledCamera.Enable") > 0.0f) &&
                           TuningValue(m_Tuning, "CameraSelector.Enable") > 0.5f;
    SetSoundsVolume(bSelector ? static_cast<int>(m_cameraControl.GetFade() * 100.0) : 100, false);
  }
  StartSceneSounds();
  if (m_pMusicPlayer) m_pMusicPlayer->ProcessCommands();
  return S_OK;
}

HRESULT CFellbrook::UpdateAndRenderScene() {
  if (!m_pMainScene) return S_OK;
  CStateManager* pCache = CStateManager::Instance();
  CDebugInfo::GetInstance()->ResetFrame();

  const bool bMultisample = m_presentParams.MultiSampleType != D3DMULTISAMPLE_NONE;
  if (m_bNvidia && bMultisample) {
    // Being static, the value is read from its key on the first frame that gets here and kept for
    // the run; a later edit of the key does not show. The ambient colour below works the same way.
    static const DWORD s_nMipBias = FloatBits(TuningValue(m_Tuning, "MipMapLODBias"));
    pCache->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, s_nMipBias);
    pCache->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, s_nMipBias);
  }
  static const D3DCOLOR s_ambient =
      ToArgb(D3DXCOLOR(TuningValue(m_Tuning, "Ambient.r"), TuningValue(m_Tuning, "Ambient.g"),
                       TuningValue(m_Tuning, "Ambient.b"), 1.0f));
  pCache->SetRenderState(D3DRS_AMBIENT, s_ambient);

  // Passed on each frame before the selector's update, so an edited black time counts from that
  // same update.
  m_cameraControl.m_blackTime = TuningValue(m_Tuning, "CameraSelector.BlackTime");
  Camera* pSelected = m_cameraControl.Update();
  // The shot count acts as the shot's identity: the trace gets one entry when it changes, not one
  // per frame.
  if (m_cameraControl.m_shotCount != m_nLoggedShot && m_cameraControl.m_pCurrentShot &&
      m_cameraControl.m_pCurrentShot->m_pCamera) {
    m_nLoggedShot = m_cameraControl.m_shotCount;
    m_cameraTrace.Shot(m_nLoggedShot, m_cameraControl.m_pCurrentShot->m_pCamera->m_name);
  }
  if (m_frameClock.GetTime() > kFadeInSeconds) m_fSceneVisibility = static_cast<float>(m_cameraControl.GetFade());
  // With no selected camera, the scene keeps the one it had.
  if (pSelected) m_pMainScene->m_pCurrentCamera = pSelected;
  Camera* pCamera = m_pMainScene->m_pCurrentCamera;
  if (pCamera) {
    pCamera->Apply(m_pd3dDevice);
    pCamera->Apply(m_pd3dDevice);
  }

  UpdateTrain();
  {
    PassEvent event(L"Render_waterfall_targets");
    RenderWaterfallTargets();
  }
  m_pMainScene->m_root.Update();
  UpdateButterflies();

  // Fog: the effects read these states; the fixed-function fog stays off.
  static const bool s_bControllerColour = TuningValue(m_Tuning, "Fog.UseControllerColor") > 0.5f;
  // The controller switches and the linear limits are read once per run. The fog colour and
  // density keys are read again each frame, as long as the controller does not supply them.
  static const bool s_bControllerDensity = TuningValue(m_Tuning, "Fog.UseControllerDensity") > 0.5f;
  static const float s_fLinearStart = TuningValue(m_Tuning, "Fog.LinearStart");
  static const float s_fLinearEnd = TuningValue(m_Tuning, "Fog.LinearEnd");
  if (s_bControllerColour || s_bControllerDensity) m_fogController.m_pCamera = pCamera;
  // The controller works from the angles of the camera assigned above and leaves its results in
  // m_color and m_density, so it has to run before either is read.
  auto evaluateController = [this] {
    float fHeading = 0.0f, fElevation = 0.0f;
    m_fogController.GetCameraAngles(fHeading, fElevation);
    m_fogController.Update(fHeading, fElevation);
  };
  // Gathers the fog values for two receivers: the render states set below and the leaves system,
  // which is handed the structure before its pass.
  LeavesFogSettings fog;
  if (s_bControllerColour) {
    evaluateController();
    fog.m_color = ToArgb(m_fogController.m_color);
  } else {
    fog.m_color = ToArgb(D3DXCOLOR(TuningValue(m_Tuning, "Fog.Color.r"), TuningValue(m_Tuning, "Fog.Color.g"),
                                   TuningValue(m_Tuning, "Fog.Color.b"), 1.0f));
  }
  if (s_bControllerDensity) {
    evaluateController();
    fog.m_density = m_fogController.m_density;
  } else {
    fog.m_density = TuningValue(m_Tuning, "Fog.Density");
  }
  fog.m_mode = D3DFOG_NONE;
  fog.m_linearStart = s_fLinearStart;
  fog.m_linearEnd = s_fLinearEnd;
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGCOLOR, fog.m_color);
  pCache->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  pCache->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.m_density));

  m_water.RenderTargets(pCamera);
  {
    PassEvent event(L"Render_sky");
    RenderSkybox();
  }
  // The sun's parts are not in the main queue: it lies between the sky and the landscape.
  if (m_pSunObject && !m_pSunObject->m_meshes.empty()) {
    PassEvent event(L"Render_sun");
    m_pSunObject->RenderMesh(m_pd3dDevice, 0);
  }
  {
    PassEvent event(L"Render_scene");
    m_pMainScene->Render();
  }

  // Transparency supersampling is wanted for the alpha-tested parts alone and only with a
  // multisampled back buffer. It is switched off again right after them so that the later passes
  // do not run with it.
  if (m_bNvidia) pCache->SetRenderState(kTransparencySupersampling, bMultisample ? kSupersamplingOn : 0);
  {
    PassEvent event(L"Render_alpha_tested");
    for (RenderQueueObjectPart* pPart : m_alphaTestedParts) pPart->Render();
  }
  if (m_bNvidia) pCache->SetRenderState(kTransparencySupersampling, 0);

  // Fog is off for the water and the waterfalls, on for the leaves, particles and smoke, and off
  // again before the lens flares. Moving a pass across one of these switches changes the fog state
  // it is drawn with.
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m_water.Render();
  {
    PassEvent event(L"Render_waterfall");
    DrawSorted(m_waterfallRenderList);
  }
  pCache->SetRenderState(D3DRS_FOGENABLE, TRUE);

  if (m_pLeavesSystem) m_pLeavesSystem->SetFog(fog);
  if (m_pLeavesSystem) {
    PassEvent event(L"Render_leaves");
    RenderSortedLeaves();
  }
  if (m_bWaterParticles) {
    PassEvent event(L"Render_water_particles");
    UpdateAndRenderWaterParticles(true);
  }
  if (pCamera) pCamera->Apply(m_pd3dDevice);
  {
    PassEvent event(L"Render_smoke");
    UpdateAndRenderSmoke();
  }
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  if (m_pLensFlares) {
    PassEvent event(L"Render_lens_flares");
    m_pLensFlares->Render(pCamera);
  }
  return S_OK;
}

void CFellbrook::RenderSkybox() {
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Camera* pCamera = m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr;
  if (pCamera) pCamera->Apply(m_pd3dDevice);
  // A copy, because the projection on the device is replaced below and has to be put back
  // afterwards.
  const D3DXMATRIX saved = *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX sky = pCamera ? pCamera->m_projection : saved;
  // Without _33 the clip-space z no longer depends on distance; it is the constant in _43. Divided
  // by a w equal to the view depth, a point 2 units away lands at about 0.5 and one 100000 away at
  // about 0.00001, so distant sky stays within the valid depth range.
  sky._33 = 0.0f;
  sky._43 = BitsFloat(kSkyDepthBits);
  pCache->SetTransform(D3DTS_PROJECTION, sky);
  DrawSorted(m_skyboxParts);
  pCache->SetTransform(D3DTS_PROJECTION, saved);
  pCache->PopStates();
}

void CFellbrook::RenderWaterfallTargets() {
  CRenderToTexture& reflection = m_waterfallReflectionTarget;
  CRenderToTexture& depth = m_waterfallDepthTarget;
  Camera* pCamera = m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr;
  // A target whose Create did not succeed is left alone: no texture is made for it, and no
  // pass, projection change or binding is spent on it.
  if (pCamera && (reflection.created || depth.created)) {
    const D3DXMATRIX projection = pCamera->m_projection;
    D3DXMATRIX scale;
    // Multiplied in after the projection, the factors stretch the picture about its centre: 0.5
    // fits twice the width into the target, 2 only half. The camera's own matrix is changed, not
    // just the device's, and is restored after both targets.
    D3DXMatrixScaling(&scale, m_waterfallProjectionScale[0], m_waterfallProjectionScale[1], 1.0f);
    pCamera->m_projection = projection * scale;
    pCamera->Apply(m_pd3dDevice);
    // Drawing and End follow only a Begin that succeeded; the same holds for the depth target.
    if (reflection.created && SUCCEEDED(reflection.Begin(true))) {
      for (GeomObject* pObject : m_underwaterObjects)
        for (std::uint32_t i = 0; i < pObject->m_meshes.size(); ++i) pObject->RenderMesh(m_pd3dDevice, i);
      reflection.End();
    }
    if (depth.created && SUCCEEDED(depth.Begin(true))) {
      for (GeomObject* pObject : m_underwaterObjects)
        for (std::uint32_t i = 0; i < pObject->m_meshes.size(); ++i) {
          Mesh* pMesh = pObject->m_meshes[i].get();
          Material* pOwn = pMesh->m_pMaterial;
          // The depth material is lent to one mesh for one draw. The mesh gets its own material
          // back at once, because the same objects are drawn with it elsewhere. With no depth
          // material, the mesh is drawn as it is.
          if (m_pWaterfallDepthMaterial) pMesh->m_pMaterial = m_pWaterfallDepthMaterial.get();
          pObject->RenderMesh(m_pd3dDevice, i);
          pMesh->m_pMaterial = pOwn;
        }
      depth.End();
    }
    pCamera->m_projection = projection;
    pCamera->Apply(m_pd3dDevice);
  }

  // A device reset gives the targets new textures; the waterfall materials take them.
  for (CRenderToTexture* pTarget : {&reflection, &depth})
    if (pTarget->created && !pTarget->texture) pTarget->CreateTexture();
  // The first call only notes the textures and leaves the materials alone. Later, a change in
  // either texture rebuilds both maps of every waterfall material: the old frames are dropped
  // first, or the new texture would be added behind the stale one. A target without a texture
  // leaves its map empty.
  if (!g_bWaterfallTexturesTaken) {
    g_bWaterfallTexturesTaken = true;
    g_pLastReflectionTexture = reflection.texture;
    g_pLastDepthTexture = depth.texture;
  } else if (reflection.texture != g_pLastReflectionTexture || depth.texture != g_pLastDepthTexture) {
    g_pLastReflectionTexture = reflection.texture;
    g_pLastDepthTexture = depth.texture;
    for (Material* pMaterial : m_waterfallMaterials) {
      Map& projection = pMaterial->m_effect.m_projectionMap;
      Map& alpha = pMaterial->m_effect.m_environmentAlphaMap;
      for (Map* pMap : {&projection, &alpha}) {
        pMap->frames.clear();
        pMap->changed = true;
      }
      if (reflection.texture) projection.AddTexture(reflection.texture);
      if (depth.texture) alpha.AddTexture(depth.texture);
    }
  }

  // Set by OnEffectsUpdated. Waiting until here means that several waterfall effects reloaded
  // between two frames cost one firing of the bindings.
  if (m_bWaterfallEffectsChanged) {
    m_Tuning.FireAllBindings();
    m_bWaterfallEffectsChanged = false;
  }
}

void CFellbrook::RenderSortedLeaves() {
  if (!m_pLeavesSystem) return;
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // Sorting works on a copy, so the order of the system's own list is untouched. The order matters
  // because each leaf is blended over what has already been drawn.
  std::vector<Leaves*> leaves = m_pLeavesSystem->m_leaves;
  for (Leaves* pLeaves : leaves) pLeaves->UpdateSortKey();
  std::stable_sort(leaves.begin(), leaves.end(), CompareLeavesByDistance);
  for (Leaves* pLeaves : leaves) pLeaves->Render();
  pCache->PopStates();
}

// Draws the sky, scene and leaves with the view and projection already set on the device, so the
// caller has to set both first. The scene's current camera is replaced for the duration, because
// RenderSkybox takes its projection from that camera.
void CFellbrook::RenderDynamicEnvironment() {
  if (!m_pMainScene || !m_pMainScene->m_pCurrentCamera) return;
  CStateManager* pCache = CStateManager::Instance();
  Camera* pPrevious = m_pMainScene->m_pCurrentCamera;
  const D3DXMATRIX view = *pCache->GetTransform(D3DTS_VIEW);
  // The inverse of a view matrix places the camera in the world, so its fourth row is the eye
  // position.
  D3DXMATRIX eye;
  D3DXMatrixInverse(&eye, nullptr, &view);
  CSimpleCamera temporary(*pPrevious, D3DXVECTOR3(eye._41, eye._42, eye._43), view);
  temporary.m_projection = *pCache->GetTransform(D3DTS_PROJECTION);
  // Points to a local object, so the previous camera must be put back before this method returns.
  m_pMainScene->m_pCurrentCamera = &temporary;
  RenderSkybox();
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // All bits zero is also 0.0f, so no conversion is needed here.
  pCache->SetRenderState(D3DRS_FOGDENSITY, 0);
  m_pMainScene->Render();
  RenderSortedLeaves();
  m_pMainScene->m_pCurrentCamera = pPrevious;
}

// The effect may already be gone when this call arrives; then there is nothing to do. A name
// beginning with "Waterfall" only raises a flag for the next RenderWaterfallTargets, while the
// basic effect fires the bindings at once.
void CFellbrook::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  const std::shared_ptr<Effect> pEffect = effect.lock();
  if (!pEffect) return;
  const std::string name = pEffect->GetName();
  if (name.compare(0, 9, "Waterfall") == 0)
    m_bWaterfallEffectsChanged = true;
  else if (name == "BasicDiffuseBumpLightEnvironment2.0")
    m_Tuning.FireAllBindings();
}
