// The river and the waterfall as the shipped landscape sets them up, on the recording back end
// (one load for the process): the water surface's mode, lists and keys, the waterfall's lists,
// the passes of a frame by their markers, the states the sky and scene draw under after them,
// and a device loss.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "FarObject.h"
#include "Graphics/Material.h"
#include "RecordedLandscape.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

namespace {

using namespace landscapetest;

struct WaterSetUp : ::testing::Test {
  RecordedLandscape& l = RecordedLandscape::Get();
  CFellbrook& app = l.app;
  ShallowWater& water = app.m_water;

  void SetUp() override { ASSERT_NE(app.m_pMainScene, nullptr); }

  // A panel edit: the leaf takes the value, then the bindings run.
  void Tune(const std::string& key, float value) {
    *app.m_Tuning.GetValuePtr(key) = value;
    app.m_Tuning.SetValue(key, value);
  }

  void DrawOnce() {
    l.device->BeginScene();
    app.UpdateAndRenderScene();
    l.device->EndScene();
  }

  // The names of the markers the frame opened, in order, with their nesting.
  std::vector<std::string> Markers() {
    std::vector<std::string> names;
    int depth = 0;
    for (const platform::RecordedEvent& e : *platform::RecordedEvents(l.device)) {
      if (e.begin) names.push_back(std::string(static_cast<size_t>(depth), '>') + e.name);
      depth += e.begin ? 1 : -1;
    }
    EXPECT_EQ(depth, 0) << "a marker left open";
    return names;
  }
};

TEST_F(WaterSetUp, TheRiverRunsInHighQualityWithItsObjectsAndTargets) {
  EXPECT_EQ(water.m_mode, 2);
  ASSERT_NE(water.m_pWaterObject, nullptr);
  EXPECT_EQ(water.m_pWaterObject->m_name, "Water_low_01");
  EXPECT_EQ(app.m_pMainScene->FindGeomObject("Water_low_01"), nullptr) << "the surface draws it, not the scene";
  // The shipped sizes, the clip shift and the crop.
  EXPECT_EQ(water.m_reflectionTarget.width, 1024u);
  EXPECT_EQ(water.m_refractionTarget.width, 1024u);
  EXPECT_EQ(water.m_pond.m_depthTarget.width, 512u);
  EXPECT_EQ(water.m_pond.m_depthTarget.format, D3DFMT_R16F);
  EXPECT_EQ(water.m_clipPlaneShift, 1.0f);
  EXPECT_TRUE(water.m_bTextureSpaceOptimization);
  EXPECT_EQ(water.m_pReflectionBlur, nullptr) << "TotalBlur 0: no blur";
  const float z = water.m_pWaterObject->GetPosition()->z;
  EXPECT_FLOAT_EQ(-water.m_reflectionClipPlane.d, z - 1);
  EXPECT_FLOAT_EQ(water.m_refractionClipPlane.d, z + 1);
  // The objects under and above the river, the sky only as the far object.
  EXPECT_FALSE(water.m_refractionEntries.empty());
  EXPECT_EQ(water.m_refractionEntries.size(), water.m_pond.m_depthObjects.size());
  EXPECT_FALSE(water.m_reflectionRenderList.empty());
  ASSERT_EQ(water.m_ownedParts.size(), 1u);
  auto* pFar = dynamic_cast<FarObject*>(water.m_ownedParts[0].get());
  ASSERT_NE(pFar, nullptr);
  EXPECT_EQ(pFar->m_pObject->m_name, "Abovewater_all_Skybox_01");
  EXPECT_TRUE(std::count(water.m_reflectionRenderList.begin(), water.m_reflectionRenderList.end(), pFar) == 1);
  for (RenderQueueObjectPart* pPart : water.m_reflectionRenderList)
    if (auto* pGeom = dynamic_cast<GeomObjectPart*>(pPart)) EXPECT_NE(pGeom->m_pOwner, pFar->m_pObject);
  EXPECT_EQ(water.m_reflectionCallbacks.size(), 1u);
  // Every mesh whose material has one of the expensive maps draws in the water's passes with a
  // clone without them, on the cheap effects; the others keep their own.
  const MaterialEffect::Slot kExpensive[] = {MaterialEffect::kBump, MaterialEffect::kEnvironment,
                                             MaterialEffect::kEnvironmentAlpha, MaterialEffect::kProjection,
                                             MaterialEffect::kSpecular};
  size_t clones = 0;
  std::vector<const MaterialSwapEntry*> entries;
  for (const MaterialSwapEntry& e : water.m_reflectionSwaps) entries.push_back(&e);
  for (const MaterialSwapEntry& e : water.m_refractionEntries) entries.push_back(&e);
  for (const MaterialSwapEntry* e : entries) {
    for (size_t i = 0; i < e->m_pObject->m_meshes.size(); ++i) {
      Material* pOwn = e->m_pObject->m_meshes[i]->m_pMaterial;
      const bool bExpensive = pOwn && std::any_of(std::begin(kExpensive), std::end(kExpensive),
                                                  [pOwn](MaterialEffect::Slot s) { return pOwn->m_effect.IsPresent(s); });
      Material* pClone = i < e->m_replacements.size() ? e->m_replacements[i] : nullptr;
      ASSERT_EQ(pClone != nullptr, bExpensive) << e->m_pObject->m_name << " mesh " << i;
      if (!pClone) continue;
      ++clones;
      EXPECT_EQ(e->m_own[i], pOwn);
      EXPECT_EQ(pClone->m_name, pOwn->m_name + "_clone");
      EXPECT_EQ(pClone->m_effect.m_effectPattern, "Basic.*");
      for (MaterialEffect::Slot s : kExpensive) EXPECT_FALSE(pClone->m_effect.IsPresent(s)) << pClone->m_name;
      if (pClone->m_bDirty) pClone->Prepare();
      EXPECT_TRUE(pClone->m_effect.m_bReady) << pClone->m_name;
      EXPECT_EQ(pClone->m_effect.m_effect.GetName().rfind("Basic", 0), 0u) << pClone->m_name;
    }
  }
  EXPECT_GT(clones, 0u) << "no material of the river's objects has an expensive map";
  EXPECT_EQ(clones, water.m_clones.size());
}

TEST_F(WaterSetUp, TheWaterfallListsItsObjectsAndItsKeysHoldTheShippedValues) {
  std::set<std::string> owners;
  for (RenderQueueObjectPart* pPart : app.m_waterfallRenderList)
    if (auto* pGeom = dynamic_cast<GeomObjectPart*>(pPart)) owners.insert(pGeom->m_pOwner->m_name);
  for (const char* name : {"Water_high_01", "Water_high_foam_01", "Waterfall_sheet_01", "Water_low_foam_01"})
    EXPECT_TRUE(owners.count(name)) << name;
  for (RenderQueueObjectPart* pPart : app.m_waterfallRenderList)
    EXPECT_EQ(std::count(app.m_pMainScene->m_renderQueue.begin(), app.m_pMainScene->m_renderQueue.end(), pPart), 0);
  ASSERT_EQ(app.m_waterfallMaterials.size(), 1u);
  Material& pond = *app.m_waterfallMaterials[0];
  EXPECT_EQ(pond.m_effect.m_effect.GetName(), "WaterfallAlpha");
  ASSERT_NE(pond.m_effect.m_pTechnique, nullptr);
  // A key of the shipped text reaches its component.
  const D3DXVECTOR4 specular = pond.m_effect.m_pTechnique->GetVariable("SpecularParams").m_pVariable->m_vValue;
  EXPECT_EQ(specular.x, 1000.0f);
  EXPECT_EQ(app.m_waterfallProjectionScale[0], 0.89f);
  EXPECT_EQ(app.m_waterfallProjectionScale[2], 1.0f);
  Tune("Water.High.ProjectionScale.y", 0.8f);
  EXPECT_EQ(app.m_waterfallProjectionScale[1], 0.8f);
  Tune("Water.High.ProjectionScale.y", 0.89f);
  EXPECT_FALSE(app.m_underwaterObjects.empty());
  EXPECT_TRUE(app.m_waterfallReflectionTarget.created);
  EXPECT_TRUE(app.m_waterfallDepthTarget.created);
  EXPECT_EQ(app.m_waterfallDepthTarget.format, D3DFMT_R16F);
}

// The frame's passes in their order, the river's depth pass inside the surface's own; the
// surface's passes leave their blending set for what draws after them.
TEST_F(WaterSetUp, AFrameRunsThePassesInOrderAndLeavesTheirBlendingSet) {
  CStateManager* pCache = CStateManager::Instance();
  DrawOnce();
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  platform::ClearRecordedCalls(l.device);
  DrawOnce();
  const std::vector<std::string> expected = {
      "Render_waterfall_targets", "Render_water_reflection_texture", "Render_water_refraction_texture",
      "Render_sky", "Render_sun", "Render_scene", "Render_alpha_tested", "Render_water", ">Render_water_depth_texture",
      "Render_waterfall", "Render_leaves", "Render_water_particles", "Render_smoke", "Render_lens_flares"};
  EXPECT_EQ(Markers(), expected);
  const auto& events = *platform::RecordedEvents(l.device);
  // Where the call log stood when the named marker opened or closed.
  auto at = [&](const char* name, bool begin) {
    auto e = std::find_if(events.begin(), events.end(),
                          [&](const platform::RecordedEvent& e) { return e.name == name && e.begin == begin; });
    return e == events.end() ? size_t{0} : e->calls;
  };
  const size_t reflectionStart = at("Render_water_reflection_texture", true);
  const size_t afterTargets = at("Render_water_refraction_texture", false);
  ASSERT_GT(afterTargets, reflectionStart);
  IDirect3DSurface9* pBack = nullptr;
  l.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  pBack->Release();
  const auto& calls = *platform::RecordedCalls(l.device);
  ASSERT_GT(calls.size(), afterTargets);
  // The first draw after the passes is the sky's, into the back buffer.
  auto first = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(afterTargets), calls.end(),
                            [&](const platform::RecordedCall& c) {
                              return c.kind != platform::RecordedCall::Clear && c.renderTargets[0] == pBack;
                            });
  ASSERT_NE(first, calls.end());
  // The reflection and refraction draw with clip plane 0, nothing else does.
  for (size_t i = 0; i < calls.size(); ++i) {
    const bool bInPass = i >= reflectionStart && i < afterTargets;
    if (calls[i].kind == platform::RecordedCall::Clear || bInPass) continue;
    EXPECT_EQ(calls[i].state.render[D3DRS_CLIPPLANEENABLE], 0u) << "call " << i;
  }

  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  l.device->BeginScene();
  water.RenderTargets(app.m_pMainScene->m_pCurrentCamera);
  l.device->EndScene();
  EXPECT_EQ(pCache->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(pCache->GetRenderState(D3DRS_ALPHATESTENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(pCache->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(pCache->GetRenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  DrawOnce();
}

// The depth pass calls its technique's change callback before each pass it applies, so what the
// callback writes reaches that pass's draw.
TEST_F(WaterSetUp, TheDepthPassCallsTheTechniquesCallbackBeforeEachPass) {
  constexpr float kMarker = 12345.5f;
  DrawOnce();  // the first frame sets the depth technique up
  Technique& technique = water.m_pond.m_depthTechnique;
  ASSERT_GT(technique.GetPassCount(), 0u);
  int calls = 0;
  Technique* pCalledWith = nullptr;
  technique.SetChangeCallback([&](Technique& t) {
    ++calls;
    pCalledWith = &t;
    t.SetVector("DepthFactor", D3DXVECTOR4(kMarker, 0, 0, 0));
  });
  platform::ClearRecordedCalls(l.device);
  DrawOnce();
  technique.SetChangeCallback({});
  size_t meshes = 0;
  for (GeomObject* pObject : water.m_pond.m_depthObjects) meshes += pObject->m_meshes.size();
  EXPECT_EQ(calls, static_cast<int>(meshes * technique.GetPassCount()));
  EXPECT_EQ(pCalledWith, &technique);

  const auto& events = *platform::RecordedEvents(l.device);
  size_t begin = 0, end = 0;
  for (const platform::RecordedEvent& e : events)
    if (e.name == "Render_water_depth_texture") (e.begin ? begin : end) = e.calls;
  ASSERT_GT(end, begin);
  const auto& recorded = *platform::RecordedCalls(l.device);
  auto carries = [&](const platform::RecordedCall& c) {
    for (const auto& r : c.state.vsConstF) if (r[0] == kMarker) return true;
    for (const auto& r : c.state.psConstF) if (r[0] == kMarker) return true;
    return false;
  };
  int draws = 0;
  for (size_t i = begin; i < end; ++i) {
    if (recorded[i].kind == platform::RecordedCall::Clear) continue;
    ++draws;
    EXPECT_TRUE(carries(recorded[i])) << "depth draw " << i << " without the callback's depth factor";
  }
  EXPECT_GT(draws, 0);
}

// A camera that sees none of the river keeps the crop of the last frame, finite and unmirrored.
TEST_F(WaterSetUp, TheCropStaysWhileTheRiverIsOffScreen) {
  DrawOnce();
  const D3DXVECTOR4 scale = water.m_pond.m_projectionScale, shift = water.m_pond.m_projectionShift;
  ASSERT_GT(scale.x, 0.0f);
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  const D3DXMATRIX view = pCamera->m_view;
  // High above the river, looking straight up.
  const D3DXVECTOR3 river = *water.m_pWaterObject->GetPosition();
  const D3DXVECTOR3 eye(river.x, river.y, river.z + 5000), at(river.x, river.y, river.z + 5001), up(0, 1, 0);
  D3DXMatrixLookAtLH(&pCamera->m_view, &eye, &at, &up);
  float minX, minY, maxX, maxY;
  water.m_pWaterObject->GetScreenRect(pCamera, minX, minY, maxX, maxY);
  ASSERT_GT(minX, maxX) << "the river is off screen";
  l.device->BeginScene();
  water.RenderTargets(pCamera);
  l.device->EndScene();
  pCamera->m_view = view;
  EXPECT_EQ(water.m_pond.m_projectionScale, scale);
  EXPECT_EQ(water.m_pond.m_projectionShift, shift);
  DrawOnce();
}

// The bump layers' offsets stay within one unit; registering the depth variables again adds
// four feeders each time, the earlier ones stay.
TEST_F(WaterSetUp, ScrollOffsetsWrapAndTheDepthFeedersGrow) {
  for (int i = 0; i < 3; ++i) water.m_pond.m_bumpOffsets[i] = D3DXVECTOR2(123456.75f, -98765.25f);
  DrawOnce();
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(water.m_pond.m_bumpOffsets[i].x, 0.0f);
    EXPECT_LT(water.m_pond.m_bumpOffsets[i].x, 1.0f);
    EXPECT_GE(water.m_pond.m_bumpOffsets[i].y, 0.0f);
    EXPECT_LT(water.m_pond.m_bumpOffsets[i].y, 1.0f);
  }
  const size_t n = water.m_pond.m_feeders.size();
  ASSERT_GE(n, 4u);
  const std::string first = water.m_pond.m_feeders[0].m_name;
  water.m_pond.SetupDepthEffect();
  water.m_pond.SetupDepthEffect();
  ASSERT_EQ(water.m_pond.m_feeders.size(), n + 8);
  EXPECT_EQ(water.m_pond.m_feeders[0].m_name, first);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(water.m_pond.m_feeders[n + 4 + i].m_name, water.m_pond.m_feeders[i].m_name);
}

// A tuning change reaches the compiled effect's field at once; while the device is lost only
// the field; after the reset the effect is compiled again, its keys are bound once more, the
// targets and the waterfall materials take their new textures on the first frame.
TEST_F(WaterSetUp, ADeviceLossRecompilesAndRebindsOnTheFirstFrame) {
  DrawOnce();
  ASSERT_NE(water.m_pond.m_pEffect, nullptr) << water.m_pond.m_compileErrors;
  Tune("Water.Low.Reflection.FresnelPow", 6.0f);
  EXPECT_EQ(water.m_pond.m_fresnelPow, 6.0f);
  const size_t bindings = app.m_Tuning.CountBindings("Water.Low.Reflection.FresnelPow");
  const size_t feeders = water.m_pond.m_feeders.size();

  platform::SimulateDeviceLoss(l.device);
  EXPECT_EQ(l.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = app.m_presentParams;
  ASSERT_TRUE(CStateManager::Instance()->ResetDevice(&pp));
  EXPECT_EQ(water.m_pond.m_pEffect, nullptr);
  EXPECT_EQ(water.m_reflectionTarget.texture, nullptr);
  EXPECT_EQ(app.m_waterfallReflectionTarget.texture, nullptr);
  Tune("Water.Low.Reflection.FresnelPow", 8.0f);
  EXPECT_EQ(water.m_pond.m_fresnelPow, 8.0f);

  DrawOnce();
  EXPECT_NE(water.m_pond.m_pEffect, nullptr);
  EXPECT_NE(water.m_reflectionTarget.texture, nullptr);
  EXPECT_EQ(water.m_pond.m_pReflectionTexture, water.m_reflectionTarget.texture);
  EXPECT_NE(water.m_pond.m_depthTarget.texture, nullptr);
  ASSERT_NE(app.m_waterfallReflectionTarget.texture, nullptr);
  Material& pond = *app.m_waterfallMaterials[0];
  EXPECT_EQ(pond.m_effect.m_projectionMap.frames,
            std::vector<IDirect3DBaseTexture9*>{app.m_waterfallReflectionTarget.texture});
  EXPECT_EQ(pond.m_effect.m_environmentAlphaMap.frames,
            std::vector<IDirect3DBaseTexture9*>{app.m_waterfallDepthTarget.texture});
  EXPECT_EQ(water.m_pond.m_feeders.size(), feeders + 4);  // the set-up after the reset registers four more
  EXPECT_EQ(app.m_Tuning.CountBindings("Water.Low.Reflection.FresnelPow"), bindings + 1);  // bound once more
  Tune("Water.Low.Reflection.FresnelPow", 7.0f);
  EXPECT_EQ(water.m_pond.m_fresnelPow, 7.0f);
}

}  // namespace

namespace {

// A panel edit of a tree of the test's own.
void Edit(TuningControl& tuning, const std::string& key, float value) {
  *tuning.GetValuePtr(key) = value;
  tuning.SetValue(key, value);
}

}  // namespace

// The froth keys exist only while a froth texture and its material are set, and then drive the
// froth camera; the quality's bump attenuation keys write the pond's range.
TEST_F(WaterSetUp, FrothKeysComeOnlyWithFrothAndTheAttenuationKeysSetTheRange) {
  TuningControl plain;
  {
    CWaterfallPond pond;
    pond.SetupTuning("Pond", &plain, false);
    EXPECT_FALSE(plain.Exists("Pond.Froth.Camera.Width"));
    EXPECT_FLOAT_EQ(pond.m_bumpAttenuationMax, 100000);
    Edit(plain, "Pond.Bump.Attenuation_HiQuality.Min", 3);
    Edit(plain, "Pond.Bump.Attenuation_HiQuality.Max", 70);
    EXPECT_FLOAT_EQ(pond.m_bumpAttenuationMin, 3);
    EXPECT_FLOAT_EQ(pond.m_bumpAttenuationMax, 70);
  }

  ASSERT_NE(water.m_pond.m_pBumpTextures[0], nullptr);
  ASSERT_FALSE(water.m_pWaterObject->m_meshes.empty());
  for (const bool bTexture : {false, true}) {
    SCOPED_TRACE(bTexture ? "texture and material" : "material alone");
    TuningControl tuning;
    CWaterfallPond pond;
    pond.m_pFrothTexture = bTexture ? water.m_pond.m_pBumpTextures[0] : nullptr;
    pond.m_pFrothMaterial = water.m_pWaterObject->m_meshes[0]->m_pMaterial;
    pond.SetupTuning("Froth", &tuning, false);
    EXPECT_EQ(tuning.Exists("Froth.Froth.Camera.Width"), bTexture);
    if (!bTexture) continue;
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Froth.Froth.Camera.Height"), 512);
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Froth.Froth.Camera.ShiftX"), 0);
    EXPECT_TRUE(pond.m_frothCamera.m_bOrthographic);
    EXPECT_FLOAT_EQ(pond.m_frothCamera.m_orthoWidth, 512);
    Edit(tuning, "Froth.Froth.Camera.Width", 300);
    Edit(tuning, "Froth.Froth.Camera.ShiftY", 4);
    EXPECT_FLOAT_EQ(pond.m_frothCamera.m_orthoWidth, 300);
    EXPECT_FLOAT_EQ(pond.m_frothCamera.m_projection._11, 2.0f / 300);
    EXPECT_FLOAT_EQ(pond.m_frothCameraShift.y, 4);
  }
}
