// One frame of the landscape on the recording back end: what draws, in the frame's order, under
// which states; the transparency-supersampling switch around the alpha-tested parts by adapter
// and multisampling; the waterfall targets left alone while they are not created and their new
// textures taken by the waterfall materials after a reset; updated effects; the environment
// pass. The landscape is loaded once for the process (leaves and smoke are not built yet and draw
// nothing; the flares test the sun's point, which the recording device finds hidden, so no flare
// is drawn); the frame is what reaches the back buffer.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Graphics/Effect.h"
#include "Graphics/Material.h"
#include "RecordedLandscape.h"
#include "Scene/Camera.h"
#include "Utils/Log.h"
#include "WaterParticleSystem.h"

namespace {

using namespace landscapetest;
using platform::RecordedCall;

enum class Step { Sky, Sun, Scene, AlphaTested, Water, Waterfall, WaterParticles, SunTest, Other };

const char* Name(Step s) {
  switch (s) {
    case Step::Sky:
      return "sky";
    case Step::Sun:
      return "sun";
    case Step::Scene:
      return "scene";
    case Step::AlphaTested:
      return "alpha-tested";
    case Step::Water:
      return "water";
    case Step::Waterfall:
      return "waterfall";
    case Step::WaterParticles:
      return "water particles";
    case Step::SunTest:
      return "sun test";
    default:
      return "other";
  }
}

bool Holds(const RenderQueue& parts, const GeomObject* pObject) {
  return std::any_of(parts.begin(), parts.end(), [&](RenderQueueObjectPart* p) {
    auto* pPart = dynamic_cast<GeomObjectPart*>(p);
    return pPart && pPart->m_pOwner == pObject;
  });
}

DWORD Bits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

struct Frame {
  struct Draw {
    Step step;
    const GeomObject* pObject;  // null when the draw is not a mesh of the scenes
    RecordedCall call;
  };
  std::vector<Draw> draws;
  // The steps in order, each run of equal steps once.
  std::string Order() const {
    std::string text;
    for (size_t i = 0; i < draws.size(); ++i)
      if (i == 0 || draws[i].step != draws[i - 1].step)
        text += std::string(text.empty() ? "" : ", ") + Name(draws[i].step);
    return text;
  }
};

struct FrameOrder : ::testing::Test {
  RecordedLandscape& l = RecordedLandscape::Get();
  CFellbrook& app = l.app;

  void SetUp() override { ASSERT_NE(app.m_pMainScene, nullptr); }

  void DrawOnce() {
    CStateManager::Instance()->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    app.UpdateAndRenderScene();
  }

  // Stops the camera on its path and turns it from eye to look at target.
  static void Aim(Camera& camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
    // The camera's world matrix is its left-handed view's inverse with the z row negated.
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    D3DXMatrixInverse(&camera.m_local, nullptr, &view);
    camera.m_local._31 = -camera.m_local._31;
    camera.m_local._32 = -camera.m_local._32;
    camera.m_local._33 = -camera.m_local._33;
    camera.m_bPlaying = false;
  }

  // Which of the frame's lists drew the object.
  Step StepOf(const GeomObject* pObject) const {
    if (!pObject) return Step::Other;
    if (Holds(app.m_skyboxParts, pObject)) return Step::Sky;
    if (pObject == app.m_pSunObject) return Step::Sun;
    if (Holds(app.m_alphaTestedParts, pObject)) return Step::AlphaTested;
    if (Holds(app.m_waterfallRenderList, pObject)) return Step::Waterfall;
    if (Holds(app.m_pMainScene->m_renderQueue, pObject)) return Step::Scene;
    return Step::Other;
  }

  DrawIndex Index() const {
    DrawIndex index;
    index.Add(*app.m_pMainScene);
    index.Add(*app.m_pSkyboxScene);
    return index;
  }

  // The draws of pass (a frame unless given), each traced to its step. The pass runs until the
  // buffer pools stay as they are over a whole run, then once more recorded.
  Frame Record(const std::function<void()>& pass = nullptr) {
    auto run = [&] { pass ? pass() : DrawOnce(); };
    for (int i = 0; i < 5; ++i) {
      const DrawIndex before = Index();
      run();
      if (Index() == before) break;
    }
    const DrawIndex index = Index();
    platform::ClearRecordedCalls(l.device);
    run();
    EXPECT_TRUE(Index() == index) << "the buffer pools moved during the recorded pass";
    Frame frame;
    IDirect3DSurface9* pBack = nullptr;
    l.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    if (pBack) pBack->Release();
    const auto& surface = app.m_water.m_pond.m_mesh.m_pVertices;
    for (const RecordedCall& call : *platform::RecordedCalls(l.device)) {
      if (call.kind == RecordedCall::Clear || call.kind == RecordedCall::Present) continue;
      if (call.renderTargets[0] != pBack) continue;
      const GeomObject* pObject = index.Find(call).pObject;
      Step step = StepOf(pObject);
      if (!pObject && surface && call.streams[0].buffer == surface->GetDeviceBuffer()) step = Step::Water;
      for (const auto& pSystem : app.m_waterParticleSystems)
        if (!pObject && call.streams[0].buffer == pSystem->m_renderer.m_pVertexBuffer) step = Step::WaterParticles;
      // The flares' occlusion test: one pre-transformed point.
      if (call.kind == RecordedCall::DrawUP && call.primitive == D3DPT_POINTLIST) step = Step::SunTest;
      frame.draws.push_back({step, pObject, call});
    }
    return frame;
  }
};

// The sky at the far end of the depth range without depth writes or fog, the sun, the scene,
// the alpha-tested parts, the river's surface, then the waterfall list unfogged (given the parts
// of an object the scene drew as well), then the water particles, one draw per system, then the
// flares' test of the sun's point; leaves and smoke draw nothing yet. The camera is turned to the
// sun, which it would cull otherwise. Fog is off at the end.
TEST_F(FrameOrder, DrawsInItsOrderUnderItsStates) {
  ASSERT_FALSE(app.m_skyboxParts.empty());
  ASSERT_FALSE(app.m_alphaTestedParts.empty());
  ASSERT_NE(app.m_pSunObject, nullptr);
  DrawOnce();
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  ASSERT_NE(pCamera, nullptr);
  const D3DXMATRIX local = pCamera->m_local;
  const bool bPlaying = pCamera->m_bPlaying;
  Aim(*pCamera, *pCamera->GetPosition(), *app.m_pSunObject->GetPosition());
  const Frame seen = Record();
  const auto scene =
      std::find_if(seen.draws.begin(), seen.draws.end(), [](const Frame::Draw& d) { return d.step == Step::Scene; });
  ASSERT_NE(scene, seen.draws.end());
  GeomObject* pFall = app.m_pMainScene->FindGeomObject(scene->pObject->m_name);
  ASSERT_NE(pFall, nullptr);
  RemoveRenderQueueParts(app.m_pMainScene->m_renderQueue, *pFall);
  AddRenderQueueParts(app.m_waterfallRenderList, *pFall);
  const Frame frame = Record();
  RemoveRenderQueueParts(app.m_waterfallRenderList, *pFall);
  AddRenderQueueParts(app.m_pMainScene->m_renderQueue, *pFall);
  pCamera->m_local = local;
  pCamera->m_bPlaying = bPlaying;

  EXPECT_EQ(frame.Order(), "sky, sun, scene, alpha-tested, water, waterfall, water particles, sun test");
  EXPECT_EQ(std::count_if(frame.draws.begin(), frame.draws.end(),
                          [](const Frame::Draw& d) { return d.step == Step::WaterParticles; }),
            static_cast<long>(app.m_waterParticleSystems.size()));
  EXPECT_EQ(app.m_pMainScene->m_pCurrentCamera, pCamera);
  const D3DCOLOR fogArgb = D3DCOLOR_ARGB(255, 150, 174, 222);  // each channel x 255 + 0.5, truncated
  const D3DCOLOR ambient = D3DCOLOR_ARGB(255, 168, 187, 199);
  for (const Frame::Draw& d : frame.draws) {
    const auto& s = d.call.state;
    SCOPED_TRACE(Name(d.step));
    EXPECT_EQ(s.render[D3DRS_AMBIENT], ambient);
    EXPECT_EQ(s.render[D3DRS_FOGCOLOR], fogArgb);
    EXPECT_EQ(s.render[D3DRS_FOGDENSITY], Bits(0.0f));
    EXPECT_EQ(s.render[D3DRS_FOGVERTEXMODE], static_cast<DWORD>(D3DFOG_NONE));
    if (d.step == Step::Sky) {
      EXPECT_EQ(s.projection._33, 0.0f);
      EXPECT_EQ(Bits(s.projection._43), 0x3F7FFFEFu);
      EXPECT_EQ(s.projection._11, pCamera->m_projection._11);
      EXPECT_EQ(s.projection._34, pCamera->m_projection._34);
      EXPECT_EQ(s.render[D3DRS_ZWRITEENABLE], static_cast<DWORD>(FALSE));
      EXPECT_EQ(s.render[D3DRS_FOGENABLE], static_cast<DWORD>(FALSE));
    } else {
      EXPECT_EQ(std::memcmp(&s.projection, &pCamera->m_projection, sizeof(D3DMATRIX)), 0);
    }
    if (d.step == Step::Waterfall || d.step == Step::Water || d.step == Step::SunTest) {
      EXPECT_EQ(s.render[D3DRS_FOGENABLE], static_cast<DWORD>(FALSE));
    }
  }
  DWORD fogEnable = TRUE;
  l.device->GetRenderState(D3DRS_FOGENABLE, &fogEnable);
  EXPECT_EQ(fogEnable, static_cast<DWORD>(FALSE));
}

// The waterfall passes fill their whole targets whatever part of them the sheet shows: no
// scissor, the viewport over every texel, also with the sheet far off and small on the screen.
TEST_F(FrameOrder, TheWaterfallPassesFillTheirWholeTargets) {
  GeomObject* pSheet = app.m_pMainScene->FindGeomObject("Water_high_01");
  ASSERT_NE(pSheet, nullptr);
  DrawOnce();
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  ASSERT_NE(pCamera, nullptr);
  const D3DXMATRIX local = pCamera->m_local;
  const bool bPlaying = pCamera->m_bPlaying;
  D3DXVECTOR3 lo, hi;
  pSheet->GetBoundingBoxMin(lo, false);
  pSheet->GetBoundingBoxMax(hi, false);
  const D3DXVECTOR3 size = hi - lo, centre = (lo + hi) * 0.5f;
  Aim(*pCamera, centre + D3DXVECTOR3(0, -2.5f, 0.6f) * D3DXVec3Length(&size), centre);
  DrawOnce();
  platform::ClearRecordedCalls(l.device);
  app.RenderWaterfallTargets();
  pCamera->m_local = local;
  pCamera->m_bPlaying = bPlaying;
  for (CRenderToTexture* pTarget : {&app.m_waterfallReflectionTarget, &app.m_waterfallDepthTarget}) {
    ASSERT_TRUE(pTarget->created && pTarget->texture);
    IDirect3DSurface9* pLevel = nullptr;
    pTarget->texture->GetSurfaceLevel(0, &pLevel);
    pLevel->Release();
    int draws = 0;
    for (const RecordedCall& call : *platform::RecordedCalls(l.device)) {
      if (call.renderTargets[0] != pLevel) continue;
      draws += call.kind != RecordedCall::Clear;
      EXPECT_EQ(call.state.render[D3DRS_SCISSORTESTENABLE], static_cast<DWORD>(FALSE));
      EXPECT_EQ(call.state.viewport.X, 0u);
      EXPECT_EQ(call.state.viewport.Y, 0u);
      EXPECT_EQ(call.state.viewport.Width, pTarget->width);
      EXPECT_EQ(call.state.viewport.Height, pTarget->height);
    }
    EXPECT_GT(draws, 0) << "nothing drawn into the target";
  }
}
// The driver's transparency-supersampling switch (render state 181) is set around the alpha-tested
// parts on an NVIDIA adapter only: on while multisampled, 0 otherwise, and 0 again after them;
// the mip-map bias goes to samplers 0 and 1 only on a multisampled NVIDIA adapter. Other draws
// keep what the states held before the frame.
TEST_F(FrameOrder, TransparencySupersamplingAroundTheAlphaTestedPartsOnNvidiaOnly) {
  constexpr auto k181 = static_cast<D3DRENDERSTATETYPE>(181);
  constexpr DWORD kBefore = 7;
  const DWORD kBiasBefore = Bits(0.25f);
  struct Row {
    const char* what;
    bool bNvidia;
    D3DMULTISAMPLE_TYPE multisample;
    DWORD alphaTested, after, bias;
  } rows[] = {
      {"NVIDIA, multisampled", true, D3DMULTISAMPLE_4_SAMPLES, 0x41415353, 0, Bits(-0.5f)},
      {"NVIDIA, not multisampled", true, D3DMULTISAMPLE_NONE, 0, 0, kBiasBefore},
      {"other adapter, multisampled", false, D3DMULTISAMPLE_4_SAMPLES, kBefore, kBefore, kBiasBefore},
  };
  const bool bNvidia = app.m_bNvidia;
  const D3DMULTISAMPLE_TYPE multisample = app.m_presentParams.MultiSampleType;
  EXPECT_EQ(*app.m_Tuning.GetValuePtr("MipMapLODBias"), -0.5f);
  CStateManager* pCache = CStateManager::Instance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    app.m_bNvidia = row.bNvidia;
    app.m_presentParams.MultiSampleType = row.multisample;
    const Frame frame = Record([&] {
      pCache->SetRenderState(k181, kBefore);
      for (DWORD s : {0u, 1u}) pCache->SetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, kBiasBefore);
      DrawOnce();
    });
    bool bSeen = false;
    for (const Frame::Draw& d : frame.draws) {
      const auto& s = d.call.state;
      if (d.step == Step::AlphaTested) bSeen = true;
      const DWORD expected = d.step == Step::AlphaTested ? row.alphaTested : bSeen ? row.after : kBefore;
      EXPECT_EQ(s.render[181], expected) << Name(d.step);
    }
    EXPECT_TRUE(bSeen);
    DWORD value = 0;
    l.device->GetRenderState(k181, &value);
    EXPECT_EQ(value, row.after);
    for (DWORD s : {0u, 1u}) {
      l.device->GetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, &value);
      EXPECT_EQ(value, row.bias) << "sampler " << s;
    }
  }
  app.m_bNvidia = bNvidia;
  app.m_presentParams.MultiSampleType = multisample;
}

// Until the water is built neither waterfall target is created: a frame then makes no texture,
// logs nothing and binds nothing. A target that was created gets its texture, the waterfall
// materials take it, and take its new one after a reset, each time in place of the old; the
// other target's map stays empty.
TEST_F(FrameOrder, WaterfallTargetsCostNothingUntilCreatedAndRebindAfterAReset) {
  CRenderToTexture& reflection = app.m_waterfallReflectionTarget;
  CRenderToTexture& depth = app.m_waterfallDepthTarget;
  // The set-up made both; the test starts from targets that were not.
  const std::vector<Material*> materials = app.m_waterfallMaterials;
  app.m_waterfallMaterials.clear();
  for (CRenderToTexture* pTarget : {&reflection, &depth}) {
    pTarget->ReleaseTextures();
    pTarget->created = false;
  }
  app.RenderWaterfallTargets();  // forgets the set-up's textures
  Material material;
  app.m_waterfallMaterials.push_back(&material);
  Map& projection = material.m_effect.m_projectionMap;
  Map& alpha = material.m_effect.m_environmentAlphaMap;
  size_t mark = GetMainLog().GetText().size();
  auto logged = [&] {
    const std::string text = GetMainLog().GetText().substr(mark);
    mark += text.size();
    return text;
  };

  for (int i = 0; i < 3; ++i) app.RenderWaterfallTargets();
  EXPECT_EQ(logged(), "");
  EXPECT_EQ(reflection.texture, nullptr);
  EXPECT_EQ(depth.texture, nullptr);
  EXPECT_TRUE(projection.frames.empty());
  EXPECT_FALSE(projection.changed);

  ASSERT_EQ(reflection.Create(l.device, true, 64, 64, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  ASSERT_TRUE(reflection.created);
  app.RenderWaterfallTargets();
  ASSERT_NE(reflection.texture, nullptr);
  EXPECT_EQ(projection.frames, std::vector<IDirect3DBaseTexture9*>{reflection.texture});
  EXPECT_TRUE(projection.changed);
  EXPECT_TRUE(alpha.frames.empty());
  EXPECT_EQ(depth.texture, nullptr);

  projection.changed = alpha.changed = false;
  app.RenderWaterfallTargets();
  EXPECT_FALSE(projection.changed) << "re-bound without a new texture";

  // The old texture is held meanwhile, so that the new one cannot take its address.
  IDirect3DTexture9* pOld = reflection.texture;
  pOld->AddRef();
  reflection.OnDeviceLost();
  ASSERT_EQ(reflection.texture, nullptr);
  app.RenderWaterfallTargets();
  ASSERT_NE(reflection.texture, nullptr);
  EXPECT_NE(reflection.texture, pOld);
  pOld->Release();
  EXPECT_EQ(projection.frames, std::vector<IDirect3DBaseTexture9*>{reflection.texture});
  EXPECT_TRUE(projection.changed);
  EXPECT_TRUE(alpha.frames.empty());
  logged();

  app.m_waterfallMaterials.pop_back();
  reflection.ReleaseTextures();
  reflection.created = false;
  app.RenderWaterfallTargets();
  EXPECT_EQ(logged(), "");
  app.m_waterfallMaterials = materials;
  EXPECT_EQ(reflection.Create(l.device, true, 1024, 1024, D3DFMT_UNKNOWN, nullptr), D3D_OK);
  EXPECT_EQ(depth.Create(l.device, true, 1024, 1024, D3DFMT_R16F, nullptr), D3D_OK);
  app.RenderWaterfallTargets();
}

// An updated "Waterfall…" effect makes the next waterfall step fire every tuning binding once;
// "BasicDiffuseBumpLightEnvironment2.0" fires them at once; any other name, none.
TEST_F(FrameOrder, UpdatedEffectsFireTheTuningBindingsByName) {
  int nFired = 0;
  app.m_Tuning.Bind("Tests.FrameOrder.Counter", [&](float) { ++nFired; });
  ASSERT_EQ(nFired, 1);
  auto notify = [&](const char* name) {
    auto pEffect = std::make_shared<Effect>();
    pEffect->SetName(name);
    app.OnEffectsUpdated(pEffect);
  };
  struct Row {
    const char* name;
    int nAtOnce, nNextFrame;
  } rows[] = {
      {"WaterfallAlpha", 0, 1}, {"Water", 0, 0}, {"Waterfal", 0, 0}, {"BasicDiffuseBumpLightEnvironment2.0", 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nFired = 0;
    notify(row.name);
    EXPECT_EQ(nFired, row.nAtOnce);
    app.RenderWaterfallTargets();
    EXPECT_EQ(nFired, row.nAtOnce + row.nNextFrame);
    app.RenderWaterfallTargets();
    EXPECT_EQ(nFired, row.nAtOnce + row.nNextFrame);
  }
}

// The environment pass draws the sky and the scene through the view and projection the state
// cache holds, then gives the main scene its camera back.
TEST_F(FrameOrder, EnvironmentPassDrawsSkyThenSceneAndRestoresTheCamera) {
  DrawOnce();
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  ASSERT_NE(pCamera, nullptr);
  CStateManager* pCache = CStateManager::Instance();
  D3DXMATRIX view = pCamera->m_view;
  view._41 += 50.0f;  // somewhere else than the camera
  const Frame frame = Record([&] {
    pCache->SetTransform(D3DTS_VIEW, view);
    pCache->SetTransform(D3DTS_PROJECTION, pCamera->m_projection);
    app.RenderDynamicEnvironment();
  });
  const std::string order = frame.Order();
  for (const Frame::Draw& d : frame.draws)
    EXPECT_EQ(std::memcmp(&d.call.state.view, &view, sizeof(D3DMATRIX)), 0) << Name(d.step);
  EXPECT_EQ(order, "sky, scene");
  EXPECT_EQ(app.m_pMainScene->m_pCurrentCamera, pCamera);
}

}  // namespace
