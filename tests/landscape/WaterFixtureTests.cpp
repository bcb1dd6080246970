// The river's set-up on small rivers of the tests' own (WaterScene.h) on a recording device:
// what the lists and patterns hand to the water surface, the river without its water object,
// a target that cannot be made, the keys each quality mode reads, and a scene without lights.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../graphics/LogSince.h"
#include "Fellbrook.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Material.h"
#include "LandscapeScene.h"
#include "Platform/D3DX9Effect.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "TestRoot.h"
#include "WaterScene.h"

using namespace watertest;

namespace {

constexpr int W = 64, H = 32;
const std::string kNoLight =
    "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light sources.\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::set<std::string> Names(const std::set<Object*>& objects) {
  std::set<std::string> names;
  for (const Object* p : objects) names.insert(p->m_name);
  return names;
}

struct WaterFixture : RecordingDevice {
  void TearDown() override {
    Unload();
    platform::ClearRecordedCalls(device);  // the log holds what it drew
    CIndexBufferManager::DestroyInstance();  // the surface's buffers are in the managed pool
    CVertexBufferManager::DestroyInstance();
    ReleaseEffectManager();
    RecordingDevice::TearDown();
  }
  // The scene loaded as the loading leaves it before "Init water", with the river's tuning text
  // and these keys replaced.
  CFellbrook& Load(const ScenePack::Scene& s, const std::vector<std::pair<std::string, float>>& keys = {},
                   bool tuningText = true) {
    assets.Scene(s, "river.sss");
    land = std::make_unique<landtest::Landscape>(device, "river.sss", W, H);
    CFellbrook& app = land->App();
    if (tuningText) {
      EXPECT_TRUE(app.m_Tuning.LoadLines(RiverTuning(W, H), 0));
    }
    for (const auto& [key, value] : keys) *app.m_Tuning.GetValuePtr(key) = value;
    return app;
  }
  void Unload() {
    // The targets' shared depth buffers go with a device loss only.
    const std::vector<CDeviceObject*> objects = CStateManager::Instance()->GetDeviceObjects();
    for (CDeviceObject* pObject : objects) pObject->OnDeviceLost();
    land.reset();
  }
  bool InMainQueue(const std::string& name) {
    const RenderQueue& queue = land->MainScene().m_renderQueue;
    return std::any_of(queue.begin(), queue.end(), [&](RenderQueueObjectPart* p) {
      auto* pGeom = dynamic_cast<GeomObjectPart*>(p);
      return pGeom && pGeom->m_pOwner->m_name == name;
    });
  }
  // One frame of the river's own passes and surface.
  void DrawWater(CFellbrook& app) {
    Camera* pCamera = land->MainScene().m_pCurrentCamera;
    device->BeginScene();
    pCamera->Apply(device);
    app.m_water.RenderTargets(pCamera);
    app.m_water.Render();
    device->EndScene();
  }

  landtest::AssetFolder assets;
  std::unique_ptr<landtest::Landscape> land;
};

// An object both listed and matched by a pattern joins each of the surface's lists twice; the
// lists' handlers refuse objects without meshes and those whose meshes are all skinned, a
// pattern takes a skinned one all the same; listed objects stay in the scene's queue.
TEST_F(WaterFixture, ObjectListedAndMatchedJoinsTheSurfaceTwice) {
  ScenePack::Scene s = RiverScene(assets, float(W) / H);
  for (const char* name : {"Rock_listed_01", "Skinned_listed_01", "Underwater_all_Skinned_01"})
    AddBoxMesh(AddGeom(s, name, "", Translation(9, -4, -3)), "Lower", 1);
  AddBoxMesh(AddGeom(s, "Tree_listed_01", "", Translation(-9, 6, 3)), "Upper", 1);
  AddGeom(s, "Empty_listed_01", "", Translation(0, 0, 0));
  assets.Text("UnderwaterObjects_low.txt",
              {"Rock_listed_01", "Underwater_all_Box_01", "Empty_listed_01", "Skinned_listed_01", "Underwater_all_Skinned_01"});
  assets.Text("AbovewaterObjects_low.txt", {"Tree_listed_01", "Abovewater_all_Box_01", "Empty_listed_01", "Skinned_.*"});
  CFellbrook& app = Load(s);
  for (const char* name : {"Skinned_listed_01", "Underwater_all_Skinned_01"})
    app.m_pMainScene->FindGeomObject(name)->m_meshes[0]->m_bones.push_back({"Bone01", 0});
  app.InitWater();
  ShallowWater& water = app.m_water;
  ASSERT_EQ(water.m_mode, 2);

  EXPECT_EQ(Names(app.m_pWaterUnderwaterList->GetSelection()),
            (std::set<std::string>{"Rock_listed_01", "Underwater_all_Box_01"}));
  EXPECT_EQ(Names(app.m_pWaterAbovewaterList->GetSelection()),
            (std::set<std::string>{"Tree_listed_01", "Abovewater_all_Box_01"}));

  std::multiset<std::string> refracted, depth, reflected;
  for (const MaterialSwapEntry& e : water.m_refractionEntries) refracted.insert(e.m_pObject->m_name);
  for (const GeomObject* p : water.m_pond.m_depthObjects) depth.insert(p->m_name);
  for (RenderQueueObjectPart* p : water.m_reflectionRenderList)
    if (auto* pGeom = dynamic_cast<GeomObjectPart*>(p)) reflected.insert(pGeom->m_pOwner->m_name);
  const std::multiset<std::string> under = {"Rock_listed_01", "Underwater_all_Box_01", "Underwater_all_Box_01",
                                            "Underwater_all_Ledge_01", "Underwater_all_Skinned_01"};
  EXPECT_EQ(refracted, under);
  EXPECT_EQ(depth, under);
  EXPECT_EQ(reflected, (std::multiset<std::string>{"Abovewater_all_Box_01", "Abovewater_all_Box_01", "Abovewater_all_Shelf_01",
                                                   "Tree_listed_01"}));

  for (const char* name : {"Rock_listed_01", "Tree_listed_01", "Skinned_listed_01", "Empty_listed_01"})
    EXPECT_TRUE(InMainQueue(name) || !app.m_pMainScene->FindGeomObject(name)->m_meshes.size()) << name;
  for (const char* name : {"Underwater_all_Box_01", "Underwater_all_Skinned_01", "Abovewater_all_Box_01"})
    EXPECT_FALSE(InMainQueue(name)) << name;
}

// The waterfall's lists keep repeats: a piece of two meshes of the foam's material stands twice
// with each of its parts, and an under-water object both listed and matched by the pattern
// stands twice; only the pattern takes it out of the queue.
TEST_F(WaterFixture, TheWaterfallListsAnObjectOncePerMatch) {
  ScenePack::Scene s = RiverScene(assets, float(W) / H);
  for (const char* name : {"Underwater_high_Rock_01", "Pebbles_high_01"})
    AddBoxMesh(AddGeom(s, name, "", Translation(9, -4, -3)), "Lower", 1);
  AddColourMaterial(s, assets, "Foam", kUpper);
  AddBoxMesh(AddGeom(s, "Water_high_foam_01", "", Translation(-9, 6, 3)), "Foam", 1);
  ScenePack::GeomObject* piece = AddGeom(s, "Foam_piece_01", "", Translation(-9, 8, 3));
  AddBoxMesh(piece, "Foam", 1);
  piece->mutable_meshframe(0)->add_mesh()->CopyFrom(piece->meshframe(0).mesh(0));
  assets.Text("UnderwaterObjects_high.txt", {"Underwater_high_Rock_01", "Pebbles_high_01"});
  CFellbrook& app = Load(s);
  app.InitWaterfall();
  std::multiset<std::string> owners;
  for (RenderQueueObjectPart* pPart : app.m_waterfallRenderList)
    owners.insert(static_cast<GeomObjectPart*>(pPart)->m_pOwner->m_name);
  EXPECT_EQ(owners, (std::multiset<std::string>{"Foam_piece_01", "Foam_piece_01", "Foam_piece_01", "Foam_piece_01",
                                                "Water_high_foam_01"}));
  for (RenderQueueObjectPart* pPart : app.m_waterfallRenderList)
    EXPECT_EQ(std::count(app.m_waterfallRenderList.begin(), app.m_waterfallRenderList.end(), pPart),
              static_cast<GeomObjectPart*>(pPart)->m_pOwner->m_name == "Foam_piece_01" ? 2 : 1);
  EXPECT_FALSE(InMainQueue("Foam_piece_01"));
  std::multiset<std::string> names;
  for (const GeomObject* p : app.m_underwaterObjects) names.insert(p->m_name);
  EXPECT_EQ(names, (std::multiset<std::string>{"Pebbles_high_01", "Underwater_high_Rock_01", "Underwater_high_Rock_01"}));
  EXPECT_FALSE(InMainQueue("Underwater_high_Rock_01"));
  EXPECT_TRUE(InMainQueue("Pebbles_high_01"));
}

// No "Water_low_01": one line, the water off, and nothing else of the step: no lists, no
// targets, no bindings; the objects the patterns would take stay in the scene's queue.
TEST_F(WaterFixture, WithoutTheWaterObjectTheWaterStaysOff) {
  CFellbrook& app = Load(RiverScene(assets, float(W) / H, false));
  size_t mark = GetMainLog().GetText().size();
  app.InitWater();
  const std::string log = TakeLogSince(mark);
  EXPECT_EQ(log, "FAILED to find water object: Water_low_01\n");
  ShallowWater& water = app.m_water;
  EXPECT_EQ(water.m_mode, 0);
  EXPECT_EQ(water.m_pWaterObject, nullptr);
  EXPECT_FALSE(app.m_pWaterUnderwaterList);
  EXPECT_FALSE(app.m_pWaterAbovewaterList);
  EXPECT_FALSE(water.m_reflectionTarget.created || water.m_refractionTarget.created || water.m_pond.m_depthTarget.created);
  EXPECT_FALSE(water.m_pMixer);
  EXPECT_TRUE(water.m_refractionEntries.empty() && water.m_reflectionRenderList.empty() && water.m_reflectionCallbacks.empty());
  for (const char* key : {"Water.Low.ClipPlaneShift", "Water.Low.Reflection.FresnelPow", "Fog.WaterDensity"})
    EXPECT_EQ(app.m_Tuning.CountBindings(key), 0u) << key;
  for (const char* name : {"Underwater_all_Box_01", "Abovewater_all_Box_01"}) EXPECT_TRUE(InMainQueue(name)) << name;
  DrawWater(app);  // draws nothing and stops at nothing
  EXPECT_EQ(TakeLogSince(mark), "");
}

// A target that cannot be made: the set-up is tried twice, then the water runs in mode 0 for
// good: the river is drawn as a scene object again, its colour map fed by the mixer, and the
// lists are not made.
TEST_F(WaterFixture, ATargetFailureIsRetriedOnceThenTheRiverIsDrawnPlain) {
  CFellbrook& app = Load(RiverScene(assets, float(W) / H), {{"Water.Low.DepthTexture.Hi.Width", 16384}});
  GeomObject* pRiver = app.m_pMainScene->FindGeomObject("Water_low_01");
  ASSERT_TRUE(pRiver);
  size_t mark = GetMainLog().GetText().size();
  app.InitWater();
  const std::string log = TakeLogSince(mark);
  EXPECT_EQ(Count(log, "Creating render target 16384 x 32"), 2u) << log;
  ShallowWater& water = app.m_water;
  EXPECT_EQ(water.m_mode, 0);
  EXPECT_EQ(app.m_pMainScene->FindGeomObject("Water_low_01"), pRiver);
  EXPECT_TRUE(InMainQueue("Water_low_01"));
  EXPECT_FALSE(app.m_pWaterUnderwaterList);
  EXPECT_TRUE(InMainQueue("Underwater_all_Box_01"));
  ASSERT_TRUE(water.m_pMixer);
  ASSERT_TRUE(water.m_pMixerTarget.get());
  DiffuseMap& diffuse = pRiver->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap;
  EXPECT_EQ(diffuse.frames, std::vector<IDirect3DBaseTexture9*>{water.m_pMixerTarget->GetTexture()});
  // The alpha key writes the map's byte, values beyond 0..1 held at its ends.
  for (auto [value, tag] : {std::pair{0.5f, 127}, {1.5f, 255}, {-0.5f, 0}, {1.0f, 255}}) {
    *app.m_Tuning.GetValuePtr("Water.Low.TextureMixer.Alpha") = value;
    app.m_Tuning.SetValue("Water.Low.TextureMixer.Alpha", value);
    EXPECT_EQ(diffuse.GetTag(), tag) << value;
  }
  DrawWater(app);
  EXPECT_TRUE(pRiver->IsVisible()) << "mode 0 leaves the river to the scene";
  EXPECT_EQ(water.m_pond.m_pEffect, nullptr);
}

// The refraction skips an under-water object none of whose meshes is in view when one of them
// asks for the test, also its meshes that do not ask; in view, every mesh draws.
TEST_F(WaterFixture, TheRefractionSkipsAnObjectOutOfView) {
  ScenePack::Scene s = RiverScene(assets, float(W) / H);
  auto* pRecord = AddGeom(s, "Underwater_all_Rock_01", "", Translation(0, -40, -2));
  AddBoxMesh(pRecord, "Lower", 1);
  AddMesh(pRecord->mutable_meshframe(0), "Lower", Quad(1), {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1});
  CFellbrook& app = Load(s);
  app.InitWater();
  ShallowWater& water = app.m_water;
  ASSERT_EQ(water.m_mode, 2);
  GeomObject* pRock = app.m_pMainScene->FindGeomObject("Underwater_all_Rock_01");
  ASSERT_TRUE(pRock);
  ASSERT_EQ(pRock->m_meshes.size(), 2u);
  pRock->m_meshes[1]->m_bCulling = false;
  auto refractedDraws = [&] {
    IDirect3DSurface9* pLevel = nullptr;
    water.m_refractionTarget.texture->GetSurfaceLevel(0, &pLevel);
    pLevel->Release();
    int n = 0;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device))
      n += c.kind != platform::RecordedCall::Clear && c.renderTargets[0] == pLevel &&
           std::memcmp(&c.state.world[0], &pRock->m_world, sizeof(D3DMATRIX)) == 0;
    return n;
  };
  DrawWater(app);
  platform::ClearRecordedCalls(device);
  DrawWater(app);
  EXPECT_EQ(refractedDraws(), 0) << "behind the camera";

  // Moved in front of the camera, under the river: both meshes draw.
  pRock->m_local._42 = 2;
  pRock->Unfreeze();
  app.m_pMainScene->m_root.Update();
  platform::ClearRecordedCalls(device);
  DrawWater(app);
  EXPECT_EQ(refractedDraws(), 2);
}

// With the crop on, the river's reflection and refraction passes still clear and draw their
// whole targets: the crop narrows the view into them, not the part of them drawn.
TEST_F(WaterFixture, TheCroppedPassesFillTheirWholeTargets) {
  CFellbrook& app = Load(RiverScene(assets, float(W) / H), {{"Water.Low.UseTextureSpaceOptimization", 1}});
  app.InitWater();
  ShallowWater& water = app.m_water;
  ASSERT_EQ(water.m_mode, 2);
  DrawWater(app);
  platform::ClearRecordedCalls(device);
  DrawWater(app);
  ASSERT_GT(water.m_pond.m_projectionScale.y, 1.1f) << "the crop took no effect";
  for (CRenderToTexture* pTarget : {&water.m_reflectionTarget, &water.m_refractionTarget}) {
    ASSERT_TRUE(pTarget->texture);
    IDirect3DSurface9* pLevel = nullptr;
    pTarget->texture->GetSurfaceLevel(0, &pLevel);
    pLevel->Release();
    int calls = 0;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device)) {
      if (c.renderTargets[0] != pLevel) continue;
      ++calls;
      EXPECT_EQ(c.state.viewport.X, 0u);
      EXPECT_EQ(c.state.viewport.Y, 0u);
      EXPECT_EQ(c.state.viewport.Width, pTarget->width);
      EXPECT_EQ(c.state.viewport.Height, pTarget->height);
    }
    EXPECT_GT(calls, 1) << "the target was not cleared and drawn";
  }
}

// The shipped water effect declares, by semantic, every parameter the pond looks for except those
// it must leave without a handle, and nothing else, with and without the specular pass.
TEST_F(WaterFixture, TheWaterEffectDeclaresItsSemanticsAndNoneOfTheOthers) {
  const std::set<std::string> kNever = {"BumpAttenuationMin",     "BumpAttenuationMax", "FogDensity",
                                        "RefractExpansionVertex", "RefractDisplVertex", "RefractDepth",
                                        "ReflectIntensityVertex", "TextureBump1",       "TextureBump2"};
  const std::set<std::string> kDeclared = {
      "TextureDiffuse", "TextureBump", "TextureEnvironment", "TextureReflection", "TextureRefraction",
      "TextureDepth", "MatrixWorld", "MatrixWorldView", "MatrixWorldViewProjection", "BumpTexCoordDispl1",
      "BumpTexCoordDispl2", "BumpTexCoordDispl3", "BumpTexCoordTile", "BumpCorrection", "RefractIntensityPixel",
      "RefractFogColor", "RefractShadeColor", "RefractAttenuation", "ReflectIntensityPixel", "ReflectShadeColor",
      "ProjectionScale", "ProjectionShift", "FresnelPow", "EyePosition", "FogDensity2", "FogColor",
      "LightPosition", "LightColor", "SpecularPower", "SpecularLevel", "SpecularIntensityPixel",
      "ReflectionContrast", "ReflectionBrightness", "PlanarVsCubemapFactor"};
  std::ifstream file(fbtest::SourcePath("resources/JapaneseWater.fx"));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());

  // Every semantic a top-level declaration names (struct members stand indented).
  std::set<std::string> named;
  const std::regex declaration(R"(^(?:texture|float[1-4]?(?:x[1-4])?|int|bool)\s+\w+\s*:\s*(\w+))");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, declaration)) named.insert(m[1]);
  }
  EXPECT_EQ(named, kDeclared);

  for (bool bSpecular : {true, false}) {
    SCOPED_TRACE(bSpecular ? "with USE_SPECULAR_LIGHTSOURCE" : "without it");
    std::vector<D3DXMACRO> macros;
    if (bSpecular) macros.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
    macros.push_back({"USE_REFRACTION_TEXTURE", ""});
    macros.push_back({nullptr, nullptr});
    ID3DXEffect* pEffect = nullptr;
    ID3DXBuffer* pErrors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(device, text.data(), UINT(text.size()), macros.data(), nullptr, 0, nullptr, &pEffect,
                               &pErrors),
              D3D_OK)
        << (pErrors ? static_cast<const char*>(pErrors->GetBufferPointer()) : "");
    for (const std::string& s : kDeclared) EXPECT_NE(pEffect->GetParameterBySemantic(nullptr, s.c_str()), nullptr) << s;
    for (const std::string& s : kNever) EXPECT_EQ(pEffect->GetParameterBySemantic(nullptr, s.c_str()), nullptr) << s;
    pEffect->Release();
  }
}

// The keys each quality mode reads under the prefix: the targets' sizes and the blur's level
// by "Hi" / "Low", the bump attenuation by quality, the mixer only in mode 0.
struct KeyRow {
  int mode;
  std::vector<const char*> present, absent;
};
const KeyRow kKeyRows[] = {
    {0,
     {"TextureMixer.MixMode", "TextureMixer.MoveSpeed1.X", "TextureMixer.MoveSpeed1.Y", "TextureMixer.MoveSpeed2.X",
      "TextureMixer.MoveSpeed2.Y", "TextureMixer.Alpha"},
     {"ReflectionTexture.Hi.Width", "ReflectionTexture.Low.Width", "ClipPlaneShift", "Bump.TexCoord.Tile"}},
    {1,
     {"RefractionTexture.Low.Width", "RefractionTexture.Low.Height", "ReflectionTexture.Low.Width",
      "ReflectionTexture.Low.Height", "DepthTexture.Low.Width", "DepthTexture.Low.Height", "SpecularTexture.Low.Width",
      "SpecularTexture.Low.Height", "ReflectionTexture.Smooth.Low.TotalBlur", "Bump.Attenuation_LowQuality.Min",
      "Bump.Attenuation_LowQuality.Max", "ReflectionTexture.BackgroundColor.r", "ClipPlaneShift"},
     {"ReflectionTexture.Hi.Width", "DepthTexture.Hi.Width", "ReflectionTexture.Smooth.TotalBlur",
      "Bump.Attenuation_HiQuality.Min", "TextureMixer.MixMode"}},
    {2,
     {"RefractionTexture.Hi.Width", "RefractionTexture.Hi.Height", "ReflectionTexture.Hi.Width",
      "ReflectionTexture.Hi.Height", "DepthTexture.Hi.Width", "DepthTexture.Hi.Height", "SpecularTexture.Hi.Width",
      "SpecularTexture.Hi.Height", "ReflectionTexture.Smooth.TotalBlur", "Bump.Attenuation_HiQuality.Min",
      "Bump.Attenuation_HiQuality.Max", "ReflectionTexture.BackgroundColor.r", "ClipPlaneShift"},
     {"ReflectionTexture.Low.Width", "DepthTexture.Low.Width", "ReflectionTexture.Smooth.Low.TotalBlur",
      "Bump.Attenuation_LowQuality.Min", "TextureMixer.MixMode"}},
};

TEST_F(WaterFixture, EachModeReadsItsOwnKeys) {
  for (const KeyRow& row : kKeyRows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    CFellbrook& app = Load(RiverScene(assets, float(W) / H), {}, false);
    Scene& scene = *app.m_pMainScene;
    GeomObject* pRiver = scene.FindGeomObject("Water_low_01");
    ShallowWater& water = app.m_water;
    water.m_mode = row.mode;
    water.SetWaterObject(pRiver);
    water.UpdatePlanes();
    water.SetLightSystem(&scene.m_sceneLights);
    water.SetEffectFileName("JapaneseWater.fx");
    water.Init(app.m_Tuning, "Water.Low");
    EXPECT_EQ(water.m_mode, row.mode);
    for (const char* key : row.present) EXPECT_TRUE(app.m_Tuning.Exists(std::string("Water.Low.") + key)) << key;
    for (const char* key : row.absent) EXPECT_FALSE(app.m_Tuning.Exists(std::string("Water.Low.") + key)) << key;
    if (row.mode == 1) {
      // The shipped text has no "Low" sizes: every target takes 512.
      EXPECT_EQ(water.m_reflectionTarget.width, 512u);
      EXPECT_EQ(water.m_refractionTarget.width, 512u);
      EXPECT_EQ(water.m_pond.m_depthTarget.width, 512u);
    }
    Unload();
    ReleaseEffectManager();
  }
}

// Without lights the water logs once, draws that frame with both passes, and from the next frame
// on with the first alone: the effect compiled again without the specular pass.
TEST_F(WaterFixture, ASceneWithoutLightsLogsOnceAndDropsTheSpecularPass) {
  CFellbrook& app = Load(RiverScene(assets, float(W) / H, true, false));
  app.InitWater();
  ShallowWater& water = app.m_water;
  ASSERT_EQ(water.m_mode, 2);
  size_t mark = GetMainLog().GetText().size();
  std::vector<int> surfaceDraws;
  for (int frame = 0; frame < 3; ++frame) {
    platform::ClearRecordedCalls(device);
    DrawWater(app);
    ASSERT_NE(water.m_pond.m_pEffect, nullptr) << water.m_pond.m_compileErrors;
    const WaterSurfaceMesh& mesh = water.m_pond.m_mesh;
    int n = 0;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device))
      n += c.kind != platform::RecordedCall::Clear && c.streams[0].buffer == mesh.m_pVertices->GetDeviceBuffer() &&
           c.start == mesh.m_pIndices->GetOffset() / 2;
    surfaceDraws.push_back(n);
  }
  EXPECT_EQ(Count(TakeLogSince(mark), kNoLight), 1u);
  EXPECT_EQ(surfaceDraws, (std::vector<int>{2, 1, 1}));
  EXPECT_FALSE(water.m_pond.m_bLightSpecular);
}

}  // namespace

// The specular target exists only with its switch (off as shipped): then it shares the
// reflection's depth surface, its pass draws the reflected objects in black into it, its blur
// runs under its own keys, and the result goes to the pond; the objects keep their materials.
TEST_F(WaterFixture, TheSpecularTargetRunsOnlyWithItsSwitch) {
  for (const bool bOn : {false, true}) {
    SCOPED_TRACE(bOn ? "on" : "off");
    CFellbrook& app = Load(RiverScene(assets, float(W) / H), {{"Water.Low.SpecularTexture.Hi.Width", W},
                                                               {"Water.Low.SpecularTexture.Hi.Height", H},
                                                               {"Water.Low.SpecularTexture.Smooth.TotalBlur", 2}});
    ShallowWater& water = app.m_water;
    water.m_bUseSpecularTexture = bOn;
    app.InitWater();
    ASSERT_EQ(water.m_mode, 2);
    platform::ClearRecordedCalls(device);
    DrawWater(app);
    size_t passes = 0, blurs = 0;
    for (const platform::RecordedEvent& e : *platform::RecordedEvents(device)) {
      passes += e.begin && e.name == "Render_water_specular_texture";
      blurs += e.begin && e.name == "Blur_water_specular";
    }
    EXPECT_EQ(passes, bOn ? 1u : 0u);
    EXPECT_EQ(blurs, bOn ? 1u : 0u);
    if (!bOn) {
      EXPECT_FALSE(water.m_pSpecularTarget);
      EXPECT_FALSE(water.m_pSpecularBlur);
      EXPECT_EQ(water.m_pond.m_pSpecularPlanarTexture, nullptr);
    } else {
      ASSERT_TRUE(water.m_pSpecularTarget);
      ASSERT_TRUE(water.m_pSpecularTarget->texture);
      EXPECT_NE(water.m_pSpecularTarget->depthSurface, nullptr);
      EXPECT_EQ(water.m_pSpecularTarget->depthSurface, water.m_reflectionTarget.depthSurface);
      ASSERT_TRUE(water.m_pSpecularBlur);
      EXPECT_NE(water.m_pond.m_pSpecularPlanarTexture, nullptr);
      EXPECT_NE(water.m_pond.m_pSpecularPlanarTexture, water.m_pSpecularTarget->texture) << "not blurred";
      IDirect3DSurface9* pLevel = nullptr;
      water.m_pSpecularTarget->texture->GetSurfaceLevel(0, &pLevel);
      pLevel->Release();
      int draws = 0;
      for (const platform::RecordedCall& c : *platform::RecordedCalls(device)) {
        if (c.renderTargets[0] != pLevel || c.kind != platform::RecordedCall::DrawIndexed) continue;
        ++draws;
        EXPECT_EQ(c.state.material.Diffuse.r, 0.0f);
        EXPECT_EQ(c.state.material.Diffuse.g, 0.0f);
        EXPECT_EQ(c.state.material.Diffuse.b, 0.0f);
      }
      EXPECT_GT(draws, 0) << "nothing drawn into the specular target";
      for (GeomObject* pObject : water.m_reflectedObjects)
        for (const auto& pMesh : pObject->m_meshes) EXPECT_NE(pMesh->m_pMaterial, water.m_pSpecularMaterial.get());
    }
    Unload();
    ReleaseEffectManager();
  }
}
