// The landscape class without a display: construction, the product defaults from video memory,
// vendor and pixel-shader version, the tuning-change prefixes, the alpha-tested name rule on a
// small scene and the release of the cubes, on a recording device.

#include <gtest/gtest.h>

#include <string>

#include "../scene/SceneFixture.h"
#include "Fellbrook.h"
#include "Platform/Win32.h"
#include "Scene/Camera.h"
#include "Utils/Helpers.h"

using namespace scenetest;

namespace {

// Builds the landscape application object directly, sets the members a method reads, calls that
// one method and checks the settings, tuning values, render queues or reference counts it leaves
// behind; no test here renders a frame. The defaults tests need only the object and some invented
// adapter data. The name and key tests write a small scene pack to a file, load it on the
// fixture's device and hang it on the object through a raw pointer, so the scene's lifetime is
// handled by hand. Lookups by name work only after that load.
const char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

TEST(Landscape, ConstructionFillsTheProductNamesAndTheSelectorValues) {
  CFellbrook app("");
  EXPECT_STREQ(app.GetProductName(), "Fellbrook");
  EXPECT_EQ(app.m_strScreensaverName, "Fellbrook 3D Screensaver");
  EXPECT_EQ(app.m_strWallpaperName, "Fellbrook 3D Animated Wallpaper");
  EXPECT_STREQ(app.GetProductId(), "fellbrook");
  EXPECT_STREQ(app.GetVersion(), "1.1");
  EXPECT_EQ(app.m_cameraControl.m_minChangesTillCycled, 2);
  EXPECT_EQ(app.m_cameraControl.m_maxChangesTillCycled, 4);
  // Checked as a range, not a value: the countdown may start anywhere from 2 to 4, the two limits
  // asserted just above.
  EXPECT_GE(app.m_cameraControl.m_changesCountdown, 2);
  EXPECT_LE(app.m_cameraControl.m_changesCountdown, 4);
  EXPECT_EQ(app.m_cameraControl.m_cycledGroup, 9);
  EXPECT_TRUE(app.m_bWater);
  EXPECT_TRUE(app.m_bWaterParticles);
  EXPECT_FALSE(app.m_bLeaves);
  EXPECT_FALSE(app.m_waterfallReflectionTarget.created);
  EXPECT_EQ(app.m_waterfallReflectionTarget.texture, nullptr);
  // The constructor itself must register the object with the main storage's effect manager. The
  // list holds base-class pointers, so the object's address is cast to that base before comparing,
  // as the base part may lie at another address than the whole.
  const std::vector<EffectUpdateObserver*>& observers = GetEffectManager(Storage::GetMainStorage())->GetObservers();
  EXPECT_NE(std::find(observers.begin(), observers.end(), static_cast<EffectUpdateObserver*>(&app)), observers.end());
}

// One row of invented hardware and the settings expected from it. Rows are filled by position, so
// the order of the fields matters, above all in the run of ints at the end.
struct DefaultsCase {
  const char* what;
  UINT megabytes;
  DWORD vendor;
  DWORD pixelShader;  // D3DPS_VERSION
  int quality, desktopRes, width, height, format, antialiasing;
};

class Defaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(Defaults, FollowMemoryVendorAndPixelShaders) {
  const DefaultsCase& c = GetParam();
  CFellbrook app("");
  // Bytes in a signed 32-bit field: 512 MB is 536870912 and fits, but a row of 2048 or more would
  // not.
  app.m_nAdapterRam = static_cast<int32_t>(c.megabytes * 1048576u);
  app.m_adapters[0].d3dAdapterIdentifier.VendorId = c.vendor;
  app.m_deviceCaps.PixelShaderVersion = c.pixelShader;
  // Runs after the three hardware fields are set, since the defaults are derived from them.
  app.SetDefaultSettings();
  EXPECT_EQ(app.m_Settings.Get("GraphicsQuality").GetInt(), c.quality);
  EXPECT_EQ(app.m_Settings.Get("UseDesktopRes").GetInt(), c.desktopRes);
  EXPECT_EQ(app.m_Settings.Get("ModeWidth").GetInt(), c.width);
  EXPECT_EQ(app.m_Settings.Get("ModeHeight").GetInt(), c.height);
  EXPECT_EQ(app.m_Settings.Get("ModeFormat").GetInt(), c.format);
  EXPECT_EQ(app.m_Settings.Get("EnableAntialiasing").GetInt(), c.antialiasing);
  // The volumes do not depend on the hardware: every row expects the same 80 and 70.
  EXPECT_EQ(app.m_Settings.Get("MusicVolumePercentage").GetInt(), 80);
  EXPECT_EQ(app.m_Settings.Get("SoundsVolumePercentage").GetInt(), 70);
  for (const char* name : {"GraphicsQuality", "UseDesktopRes", "ModeWidth", "ModeFormat", "SoundsVolumePercentage"})
    EXPECT_EQ(app.m_Settings.Get(name).GetType(), NodeValue::TYPE_INT) << name;
  EXPECT_EQ(app.m_Settings.Get("DisableSound").GetInt(), 0) << "the shell's defaults come first";
}

constexpr DWORD kNvidia = 0x10DE, kAti = 0x1002, kIntel = 0x8086;
// Neighbouring rows differ in one input to pin a limit. With an unknown vendor, 256 MB gives
// quality 0 and 257 gives 4. On Nvidia with 512 MB, pixel shader 1.4 keeps quality 4 at 1024 x
// 768, while 1.3 drops to quality 0 at 800 x 600. Antialiasing is on only in the Nvidia rows that
// reach quality 4. The first field becomes the test's name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, Defaults,
    ::testing::Values(DefaultsCase{"Nvidia512Ps30", 512, kNvidia, D3DPS_VERSION(3, 0), 4, 1, 1024, 768, 22, 1},
                      DefaultsCase{"Ati512Ps30", 512, kAti, D3DPS_VERSION(3, 0), 4, 1, 1024, 768, 22, 0},
                      DefaultsCase{"Ati200Ps20", 200, kAti, D3DPS_VERSION(2, 0), 0, 1, 1024, 768, 22, 0},
                      DefaultsCase{"Intel512Ps20", 512, kIntel, D3DPS_VERSION(2, 0), 0, 0, 800, 600, 22, 0},
                      DefaultsCase{"Nvidia512Ps14", 512, kNvidia, D3DPS_VERSION(1, 4), 4, 1, 1024, 768, 22, 1},
                      DefaultsCase{"Nvidia512Ps13", 512, kNvidia, D3DPS_VERSION(1, 3), 0, 0, 800, 600, 22, 0},
                      DefaultsCase{"Unknown256Ps30", 256, 0, D3DPS_VERSION(3, 0), 0, 1, 1024, 768, 22, 0},
                      DefaultsCase{"Unknown257Ps30", 257, 0, D3DPS_VERSION(3, 0), 4, 1, 1024, 768, 22, 0},
                      DefaultsCase{"Nvidia128Ps30", 128, kNvidia, D3DPS_VERSION(3, 0), 0, 0, 1024, 768, 22, 0},
                      DefaultsCase{"Nvidia12Ps30", 12, kNvidia, D3DPS_VERSION(3, 0), 0, 0, 1024, 768, 23, 0},
                      DefaultsCase{"Intel12Ps11", 12, kIntel, D3DPS_VERSION(1, 1), 0, 0, 800, 600, 23, 0},
                      DefaultsCase{"Unknown16Ps30", 16, 0, D3DPS_VERSION(3, 0), 0, 0, 1024, 768, 22, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// The hardware is that of the Nvidia512Ps30 row, whose default quality is 4, so a result of 2 can
// only come from the stored string. The width, which this test does not store, still shows the
// default.
TEST(Landscape, StoredGraphicsQualityWinsOverTheDefault) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality", "2: 2", true), S_OK);
  CFellbrook app("");
  app.m_nAdapterRam = 512 * 1048576;
  app.m_adapters[0].d3dAdapterIdentifier.VendorId = kNvidia;
  app.m_deviceCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  app.ReadSettings();
  EXPECT_EQ(app.m_Settings.Get("GraphicsQuality").GetInt(), 2);
  EXPECT_EQ(app.m_Settings.Get("ModeWidth").GetInt(), 1024);
}

// A small main scene of named objects with one quad each, for the name rules.
struct SmallScene : SceneFixture {
  // Call once per test, and inside ASSERT_NO_FATAL_FAILURE: a failed write returns from this
  // function alone and would leave the test running without a scene.
  void Load(const std::vector<std::string>& names) {
    ScenePack::Scene s;
    AddMaterial(s, "Plain");
    for (const std::string& name : names) AddGeom(s, name, "", Translation(0, 0, 0), "Plain");
    AddCamera(s, "Camera01_r_0_01", Translation(0, -10, 0));
    ASSERT_NO_FATAL_FAILURE(Write(s, "small.sss"));
    app.m_pMainScene = new Scene(device);
    app.m_pMainScene->LoadSceneFile("small.sss", nullptr);
  }
  // The scene was made on the fixture's device, so it goes before the base class tears down. The
  // pointer is cleared because the application object is a member and is destroyed only after
  // this; when Load failed, it is null and the delete does nothing.
  void TearDown() override {
    delete app.m_pMainScene;
    app.m_pMainScene = nullptr;
    SceneFixture::TearDown();
  }
  GeomObject* Geom(const std::string& name) { return app.m_pMainScene->FindGeomObject(name); }
  // Looking for part 0 is enough, as each object here has a single quad.
  bool Queued(GeomObject* pObject) {
    const RenderQueue& q = app.m_pMainScene->m_renderQueue;
    return std::find(q.begin(), q.end(), pObject->GetPart(0)) != q.end();
  }
  bool AlphaTested(GeomObject* pObject) {
    const RenderQueue& q = app.m_alphaTestedParts;
    return std::find(q.begin(), q.end(), pObject->GetPart(0)) != q.end();
  }
  CFellbrook app{""};
};

// Case counts: "grass_01" and "Oak_Leaves" are refused where "Grass_01" and "Oak_leaves_02" pass.
// Grass must begin the name, so "MyGrass_01" fails, while leaves and twig may follow a prefix.
TEST_F(SmallScene, AlphaTestedObjectsAreGrassLeavesAndTwigsByWholeName) {
  const struct {
    const char* name;
    bool bAlphaTested;
  } cases[] = {{"Grass_01", true},       {"Grass", true},          {"grass_01", false}, {"MyGrass_01", false},
               {"Oak_leaves_02", true},  {"leaves", true},         {"Oak_Leaves", false}, {"Bush_twig_1", true},
               {"twigs", true},          {"Twig_stump", false},    {"Rock_01", false}};
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  ASSERT_NO_FATAL_FAILURE(Load(names));
  app.InitAlphaTestedObjects();
  // Turns the queue's parts back into names to check their order. Capitals sort before small
  // letters, so "leaves" comes after "Oak_leaves_02".
  std::vector<std::string> order;
  for (const RenderQueueObjectPart* pPart : app.m_alphaTestedParts)
    for (const auto& c : cases)
      if (Geom(c.name)->GetPart(0) == pPart) order.push_back(c.name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeomObject* pObject = Geom(c.name);
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(AlphaTested(pObject), c.bAlphaTested);
    // A part sits in exactly one of the two queues: joining the alpha-tested list takes it out of
    // the scene's own.
    EXPECT_EQ(Queued(pObject), !c.bAlphaTested);
    EXPECT_EQ(app.m_pMainScene->m_objects.count(c.name), 1u) << "it stays in the scene";
  }
  // In name order.
  EXPECT_EQ(order, (std::vector<std::string>{"Bush_twig_1", "Grass", "Grass_01", "Oak_leaves_02", "leaves", "twigs"}));
}

// A changed key acts by its plain beginning, first match only: "Debug" applies "Debug.DrawLabels"
// to every geometry object (its axes and name label bits; its other debug bits and the object's
// own debug drawing stay as they were), "CameraSelector" binds the shots' planes and
// lets the selector read its keys, "Sounds" applies the sound keys (creating the roll-off),
// "Butterflies." the flocks'; any other key acts through its own bindings alone.
TEST_F(SmallScene, TuningChangesActByThePrefixOfTheKey) {
  ASSERT_NO_FATAL_FAILURE(Load({"Rock_01", "Grass_01"}));
  Object* pCamera = app.m_pMainScene->m_objects.at("Camera01_r_0_01");
  const struct {
    const char* key;
    bool bLabels, bCameras, bSounds;
  } rows[] = {
      {"Debug.Console.x", true, false, false},       {"Debug", true, false, false},
      {"Debugxyz", true, false, false},              {"debug.Console.x", false, false, false},
      {"CameraSelector.Enable", false, true, false}, {"CameraSelectorX", false, true, false},
      {"Sounds.Birds.MaxVolume", false, false, true}, {"Soundsxyz", false, false, true},
      {"Sound", false, false, false},                {"Butterflies", false, false, false},
      {"Fog.Density", false, false, false},          {"ControlledCamera.NearPlane", false, false, false},
  };
  // The near misses matter as much as the hits: "Debugxyz" acts because no dot is needed,
  // "debug.Console.x" fails on case, and "Sound" and "Butterflies" each stop one character short
  // of their prefix.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // A fresh object for each row, since bindings and created keys stay in its tuning and would
    // spoil the counts of later rows. It only borrows the fixture's scene.
    CFellbrook changed("");
    changed.m_pMainScene = app.m_pMainScene;
    Geom("Rock_01")->m_debugMask = 0;
    // Bits already set must survive: 0x22 with the label bits 0x09 added gives 0x2B.
    Geom("Grass_01")->m_debugMask = 0x22;  // box and mesh view
    *changed.m_Tuning.GetValuePtr("Debug.DrawLabels") = 1;
    // Zero in every row, yet the labels come on under the "Debug" keys: the stored
    // Debug.DrawLabels decides, not the value passed.
    float value = 0;
    changed.OnTuningChanged(row.key, value);
    EXPECT_EQ(Geom("Rock_01")->m_debugMask, row.bLabels ? 0x09u : 0u);
    EXPECT_EQ(Geom("Grass_01")->m_debugMask, row.bLabels ? 0x2Bu : 0x22u);
    for (Object* pObject : {static_cast<Object*>(Geom("Rock_01")), static_cast<Object*>(Geom("Grass_01")), pCamera})
      EXPECT_FALSE(pObject->GetOutputDebugInfo()) << pObject->m_name << ": its own 10-unit debug drawing stays off";
    EXPECT_EQ(changed.m_Tuning.CountBindings("ControlledCamera.NearPlane"), row.bCameras ? 1u : 0u);
    EXPECT_EQ(changed.m_Tuning.Exists("Sounds.RolloffFactor"), row.bSounds);
    // Hands the scene back before this object is destroyed; the fixture's own object still uses it
    // and TearDown deletes it.
    changed.m_pMainScene = nullptr;
  }
  // Labels off again under any "Debug" key; the bits the labels do not own stay.
  Geom("Rock_01")->m_debugMask = 0x02;
  *app.m_Tuning.GetValuePtr("Debug.DrawLabels") = 1;
  // The same object is used for both calls, so the bits go on and then off again: 0x02 becomes
  // 0x0B with labels, and clearing 0x09 leaves 0x02.
  float value = 0;
  app.OnTuningChanged("Debug.VectorsLength", value);
  EXPECT_EQ(Geom("Rock_01")->m_debugMask, 0x0Bu);
  *app.m_Tuning.GetValuePtr("Debug.DrawLabels") = 0;
  app.OnTuningChanged("Debug.Console.y", value);
  EXPECT_EQ(Geom("Rock_01")->m_debugMask, 0x02u);
}

// The cubes are released at clean-up, each only when present; a second release is harmless.
TEST_F(RecordingDevice, ReleaseSceneResourcesReleasesTheCubesThatExist) {
  CFellbrook app("");
  IDirect3DCubeTexture9* pCube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr), D3D_OK);
  // Two references now: one is handed to the application object, which gets the pointer without a
  // further AddRef, and one stays with the test. The release must drop exactly one, so that the
  // test's own Release below returns 0.
  pCube->AddRef();
  app.m_pWaterEnvironmentCube = pCube;
  EXPECT_EQ(app.ReleaseSceneResources(), S_OK);
  EXPECT_EQ(app.m_pWaterEnvironmentCube, nullptr);
  EXPECT_EQ(app.m_pSpecularCube, nullptr);
  EXPECT_EQ(pCube->Release(), 0u) << "the class's reference went";
  app.m_pSpecularCube = nullptr;
  // Both cube pointers are null by now, so this call covers the path with nothing to release.
  EXPECT_EQ(app.ReleaseSceneResources(), S_OK);
}

}  // namespace
