// The sun and window-glass steps on a recording device: the sun's draw states, its scale and
// alpha keys, the lens flares' screen scale, and the glass on the metal effect with its keys
// under "Windows.", with and without the two cubes it reflects.

#include <gtest/gtest.h>

#include "Graphics/Material.h"
#include "Fellbrook.h"
#include "LandscapeScene.h"
#include "Utils/Tuning/TuningControl.h"

using namespace scenetest;
using landtest::Map;

namespace {

// Builds small scenes in memory, loads them through a landscape on a recording device, runs one
// set-up step (InitSun or InitEnvSpecObjects) and then reads the resulting object, material and
// tuning fields directly. The scene builders fix the object and material names that the tests
// later look up. The fixture supplies the images, owns the landscape and hands out the application
// object. Tuning text has to be loaded between Load and the set-up step, because that step binds
// the keys and creates those that are absent with their defaults.
ScenePack::Scene SunScene(bool sun, bool dummy) {
  ScenePack::Scene s;
  auto* disc = AddMaterial(s, "Sun_disc");
  Map(disc, "Diffuse", "T_sun.png");
  Map(disc, "Alpha", "A_sun.png");
  D3DXMATRIX place, turn;
  D3DXMatrixRotationX(&turn, 0.3f);
  place = turn * Translation(-7000, -3000, 2800);
  if (sun) AddGeom(s, "Sun_billboard_01", "", place, "Sun_disc", 240);
  if (dummy) AddGeom(s, "Dummy_sun01", "", place);
  AddGeom(s, "Rock_01", "", Translation(0, 0, 0), "Sun_disc", 1);
  return s;
}

// One window material with four maps on one house. The tests find the material again by its name,
// so the string here and in their FindMaterial calls must stay the same.
ScenePack::Scene GlassScene() {
  ScenePack::Scene s;
  auto* glass = AddMaterial(s, "Bump_window_01");
  Map(glass, "Diffuse", "T_window.png");
  Map(glass, "Bump", "N_window.png");
  Map(glass, "EnvAlpha", "A_window.png");
  Map(glass, "Light", "L_window.png", 1);
  AddGeom(s, "House_01", "", Translation(0, 0, 0), "Bump_window_01", 4);
  return s;
}

// The shipped tuning text, as the shell loads it.
void LoadShippedTuning(TuningControl& tuning) {
  std::vector<std::string> lines;
  std::ifstream in(fbtest::SourcePath("resources/CONTROLFILE.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the failure recorded.
  ASSERT_TRUE(tuning.LoadLines(lines, 2));
}

// Shared ground for the tests: an image for each map the two scenes name, and at most one
// landscape held between steps.
struct SunAndGlass : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // braced entries after it convert to that type.
    for (auto [name, colour] : {std::pair{"T_sun.png", 0xFFFFE0A0u}, {"A_sun.png", 0xFFFFFFFFu}, {"T_window.png", 0xFF404040u},
                                {"N_window.png", 0xFF8080FFu}, {"A_window.png", 0xFFFFFFFFu}, {"L_window.png", 0xFF808080u}})
      assets.Image(name, colour);
  }
  void TearDown() override {
    // The landscape goes first, then the buffers and effects it may have used, and the base's
    // TearDown last, as the steps before it still work within what the base set up.
    land.reset();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    RecordingDevice::TearDown();
  }
  // The returned reference lives only as long as the landscape in land: the next Load or a
  // land.reset() ends it. Each call writes its scene under the same file name, replacing the
  // previous one.
  CFellbrook& Load(const ScenePack::Scene& s, UINT width = 1024, UINT height = 768) {
    assets.Scene(s, "scene.sss");
    land = std::make_unique<landtest::Landscape>(device, "scene.sss", width, height);
    return land->App();
  }
  // The caller owns the one reference the cube is created with. The check is an EXPECT because an
  // ASSERT cannot stand in a function that returns a value.
  IDirect3DCubeTexture9* Cube() {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    return cube;
  }
  // COM offers no way to ask for a count, so this adds a reference and returns what Release
  // reports after taking it back; the count ends as it began. The pointer must not be null.
  static ULONG References(IUnknown* p) {
    p->AddRef();
    return p->Release();
  }

  landtest::AssetFolder assets;
  std::unique_ptr<landtest::Landscape> land;
};

TEST_F(SunAndGlass, TheSunAddsUnfoggedOutsideTheQueueAndWritesNoDepth) {
  CFellbrook& app = Load(SunScene(true, true));
  Scene& scene = *app.m_pMainScene;
  GeomObject* sun = scene.FindGeomObject("Sun_billboard_01");
  ASSERT_TRUE(sun);
  // Taken before InitSun, so the check below can show that the queue shrinks by exactly the sun's
  // meshes. The rock shares the sun's material but keeps its place.
  const size_t queued = scene.m_renderQueue.size();
  app.InitSun();
  EXPECT_EQ(app.m_pSunObject, sun);
  EXPECT_EQ(sun->m_dwZWriteEnable, 0u);
  EXPECT_TRUE(sun->m_bAlphaBlendSet && sun->m_bAlphaBlend);
  EXPECT_TRUE(sun->m_bSrcBlend);
  EXPECT_EQ(sun->m_dwSrcBlend, DWORD(D3DBLEND_SRCALPHA));
  EXPECT_TRUE(sun->m_bDestBlend);
  // With a destination factor of one, the picture behind is kept whole and the disc's colour times
  // its alpha is added to it, so the sun can only brighten.
  EXPECT_EQ(sun->m_dwDestBlend, DWORD(D3DBLEND_ONE));
  EXPECT_TRUE(sun->m_bFogEnableSet && !sun->m_bFogEnable);
  EXPECT_EQ(scene.m_renderQueue.size(), queued - sun->m_meshes.size());
  for (RenderQueueObjectPart* part : scene.m_renderQueue) EXPECT_NE(part, sun->GetPart(0));
  // Absent keys are made with their defaults; "SunAlpha" lands in the colour map's tag only.
  EXPECT_EQ(*app.m_Tuning.GetValuePtr("SunScale"), 1.0f);
  EXPECT_FLOAT_EQ(*app.m_Tuning.GetValuePtr("SunAlpha"), 0.3f);
  // 0.3 * 255 is 76.5, cut to 76 and not rounded up.
  EXPECT_EQ(sun->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap.GetTag(), 76);
  app.m_Tuning.SetValue("SunAlpha", 1.0f);
  EXPECT_EQ(sun->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap.GetTag(), 255);
}

TEST_F(SunAndGlass, SunScaleGrowsTheBillboardInItsOwnPlane) {
  CFellbrook& app = Load(SunScene(true, true));
  GeomObject* sun = app.m_pMainScene->FindGeomObject("Sun_billboard_01");
  // A copy from before InitSun. Every scale is measured against it, so a step that multiplied the
  // already scaled matrix would fail: 0.5 after 2 must give half the base length, not the full
  // one.
  const D3DXMATRIX base = sun->m_local;
  app.InitSun();
  auto length = [](const D3DXMATRIX& m, int row) {
    return std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
  };
  for (float scale : {1.0f, 2.0f, 0.5f, 3.25f}) {
    SCOPED_TRACE(scale);
    // Frozen on purpose, so that the check after the change proves that the new scale itself
    // unfreezes the object.
    sun->Freeze();
    app.m_Tuning.FindOrCreateLeaf("SunScale").GetValues()[0].m_value = scale;
    app.m_Tuning.SetValue("SunScale", scale);
    EXPECT_FALSE(sun->m_bFrozen);  // its world matrix follows at the next update
    // Rows 0 and 1 are the billboard's own x and y axes and must grow; row 2, its normal, must
    // keep its length. The scene tilts the sun by 0.3 about x, so scaling along the world's axes
    // instead would change these lengths differently.
    for (int row = 0; row < 2; ++row) EXPECT_NEAR(length(sun->m_local, row), scale * length(base, row), 1e-4f);
    EXPECT_NEAR(length(sun->m_local, 2), length(base, 2), 1e-5f);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(sun->m_local.m[3][c], base.m[3][c]);  // about its own origin
    app.m_pMainScene->m_root.Update();
    EXPECT_NEAR(length(sun->m_world, 0), scale * length(base, 0), 1e-4f);
  }
}

TEST_F(SunAndGlass, AScaleOrAlphaInTheTuningTextIsKept) {
  CFellbrook& app = Load(SunScene(true, true));
  // The second line is commented out with "#", yet its value counts: 0.6 * 255 gives the tag 153
  // below, and InitSun leaves the key uncommented.
  ASSERT_TRUE(app.m_Tuning.LoadLines({"SunScale 2", "#SunAlpha 0.6"}, 2));
  GeomObject* sun = app.m_pMainScene->FindGeomObject("Sun_billboard_01");
  const D3DXMATRIX base = sun->m_local;
  app.InitSun();
  EXPECT_NEAR(sun->m_local._11, 2 * base._11, 1e-4f);
  EXPECT_EQ(sun->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap.GetTag(), 153);
  EXPECT_FALSE(app.m_Tuning.FindOrCreateLeaf("SunAlpha").IsCommented());
}

TEST_F(SunAndGlass, FlareSizesFollowTheScreenHeight) {
  // The scale is the height over 768 times 8 / 15: the halo's "Size" default of 200 takes whole
  // pixels at these heights.
  struct Case {
    UINT width, height;
    float scale;
    // The size is cut to whole pixels: at height 768, 200 * 0.5333 is 106.67 and gives 106, while
    // at 1080, 200 * 0.75 is exactly 150.
    int halo;
  };
  for (const Case& c : {Case{1024, 768, 0.53333336f, 106}, Case{1920, 1080, 0.75f, 150}, Case{1280, 720, 0.5f, 100},
                        Case{1600, 900, 0.625f, 125}, Case{2560, 1440, 1.0f, 200}}) {
    SCOPED_TRACE(c.height);
    CFellbrook& app = Load(SunScene(true, true), c.width, c.height);
    app.InitSun();
    ASSERT_TRUE(app.m_pLensFlares);
    const LensFlaresSystem& flares = *app.m_pLensFlares;
    // Compared exactly: 0.75, 0.5, 0.625 and 1 have exact float forms, and 0.53333336f is the
    // float nearest to 8 / 15.
    EXPECT_EQ(flares.m_sizeScale, c.scale);
    EXPECT_EQ(flares.m_centreX, c.width / 2);
    EXPECT_EQ(flares.m_centreY, c.height / 2);
    // The sun's place, and the hide angles of the flares' own keys, at their defaults here.
    EXPECT_EQ(flares.m_sunTransform, app.m_pMainScene->FindGeomObject("Dummy_sun01")->m_world);
    // The factor is pi / 180, so the default angles are 0.5 and 7 degrees, held in radians.
    EXPECT_FLOAT_EQ(flares.m_hideAngleMin, 0.5f * 0.017453292f);
    EXPECT_FLOAT_EQ(flares.m_hideAngleMax, 7 * 0.017453292f);
    // The halo: one flare, its "Size" default 200 at the screen's scale, full alpha.
    ASSERT_EQ(flares.m_flares.size(), 1u);
    const LensFlare& halo = flares.m_flares[0];
    ASSERT_TRUE(halo.m_pBillBoard);
    EXPECT_EQ(halo.m_size, c.halo);
    EXPECT_EQ(halo.m_pBillBoard->m_size, halo.m_size);
    EXPECT_FLOAT_EQ(halo.m_position, 0.1f);
    EXPECT_EQ(halo.m_alpha, 1.0f);
    // Destroys this landscape before the next pass. Load alone would build the new one first and
    // drop the old one only on assignment, leaving two alive on the device for a while.
    land.reset();
  }
}

TEST_F(SunAndGlass, FlaresNeedTheDummyAloneAndTheSunNeedsItsBillboard) {
  {
    CFellbrook& app = Load(SunScene(false, true));
    app.InitSun();
    EXPECT_FALSE(app.m_pSunObject);
    EXPECT_TRUE(app.m_pLensFlares);
    // The key is made only along with a billboard to scale, so its absence shows that the sun's
    // part of the step was passed over while the flares were still made.
    EXPECT_FALSE(app.m_Tuning.Exists("SunScale"));
    land.reset();
  }
  // The opposite case: a billboard without the dummy, whose world matrix gives the flares the
  // sun's place.
  CFellbrook& app = Load(SunScene(true, false));
  app.InitSun();
  EXPECT_TRUE(app.m_pSunObject);
  EXPECT_FALSE(app.m_pLensFlares);
}

TEST_F(SunAndGlass, TheWindowGlassTakesTheMetalEffectWithItsKeys) {
  CFellbrook& app = Load(GlassScene());
  LoadShippedTuning(app.m_Tuning);
  IDirect3DCubeTexture9* water = Cube();
  app.m_pWaterEnvironmentCube = water;
  // Specular.dds: a 4 x 4 cube of one level.
  assets.Write("Specular.dds", fixtures::Dds(0, 4, 4, 1, true, fixtures::Bytes(6 * 16 * 4, 0x20)));
  // Counted after the cube is put in the application's field, so the one reference more expected
  // below is what InitEnvSpecObjects adds for the glass's environment map.
  const ULONG waterBefore = References(water);
  app.InitEnvSpecObjects();
  ASSERT_TRUE(app.m_pSpecularCube);

  Material& glass = *app.m_pMainScene->FindMaterial("Bump_window_01");
  ASSERT_TRUE(glass.m_effect.m_bReady);
  EXPECT_EQ(glass.m_effect.m_effect.GetName(), "Metal2.0");
  EXPECT_EQ(glass.m_effect.m_environmentMap.cubeTexture, water);
  EXPECT_EQ(glass.m_effect.m_specularMap.cubeTexture, app.m_pSpecularCube);
  EXPECT_EQ(References(water), waterBefore + 1);
  EXPECT_EQ(References(app.m_pSpecularCube), 2u);  // the landscape's and the map's
  // The shipped values, in the variables the effect tunes.
  Technique& t = *glass.m_effect.m_pTechnique;
  // A copy, not a reference, so that the last check can compare the vector with its state before
  // the panel change.
  const D3DXVECTOR4 fresnel = t.FindVariable("FresnelParams")->m_pVariable->m_vValue;
  EXPECT_EQ(fresnel.x, 3.0f);
  EXPECT_EQ(fresnel.y, 0.5f);
  EXPECT_FLOAT_EQ(fresnel.z, 0.9f);
  EXPECT_EQ(t.FindVariable("SpecularFactor")->m_pVariable->m_vValue.x, 0.0f);
  // One binding for each key: none would leave the glass deaf to the panel, and two would mean
  // that the step had bound it twice.
  for (const char* key : {"Windows.FresnelPow", "Windows.MinReflect", "Windows.ReflectFactor", "Windows.SpecularFactor"})
    EXPECT_EQ(app.m_Tuning.CountBindings(key), 1u) << key;
  // A panel change reaches its one component.
  app.m_Tuning.SetValue("Windows.SpecularFactor", 1.5f);
  EXPECT_EQ(t.FindVariable("SpecularFactor")->m_pVariable->m_vValue.x, 1.5f);
  EXPECT_EQ(t.FindVariable("FresnelParams")->m_pVariable->m_vValue, fresnel);

  app.ReleaseSceneResources();
  // The test gives up its own reference last, so the cube stays valid while the scene's resources
  // are released.
  water->Release();
}

TEST_F(SunAndGlass, WithoutTheTuningTextTheGlassDefaultsAreMadeAndAGivenValueIsKept) {
  CFellbrook& app = Load(GlassScene());
  // Only the power is given, before the step runs: x must come out as 7, while y and z take the
  // defaults 0.5 and 0.9.
  ASSERT_TRUE(app.m_Tuning.LoadLines({"Windows.FresnelPow 7"}, 2));
  app.InitEnvSpecObjects();
  const D3DXVECTOR4 fresnel =
      app.m_pMainScene->FindMaterial("Bump_window_01")->m_effect.m_pTechnique->FindVariable("FresnelParams")->m_pVariable->m_vValue;
  EXPECT_EQ(fresnel.x, 7.0f);
  EXPECT_EQ(fresnel.y, 0.5f);
  EXPECT_FLOAT_EQ(fresnel.z, 0.9f);
}

TEST_F(SunAndGlass, WithoutEitherCubeTheGlassStillChoosesByItsMapMarks) {
  CFellbrook& app = Load(GlassScene());
  ASSERT_FALSE(app.m_pWaterEnvironmentCube);
  app.InitEnvSpecObjects();  // no "Specular.dds" either
  EXPECT_FALSE(app.m_pSpecularCube);
  Material& glass = *app.m_pMainScene->FindMaterial("Bump_window_01");
  // The effect is ready and has the same name as in the test with both cubes, so the choice does
  // not hang on the cube pointers, which stay null in the maps.
  EXPECT_TRUE(glass.m_effect.m_bReady);
  EXPECT_EQ(glass.m_effect.m_effect.GetName(), "Metal2.0");
  EXPECT_EQ(glass.m_effect.m_environmentMap.cubeTexture, nullptr);
  EXPECT_EQ(glass.m_effect.m_specularMap.cubeTexture, nullptr);
}

}  // namespace
