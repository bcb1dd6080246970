// The generated scene files load as the landscape keeps them: the main scene with the train and
// the butterflies in one scene, the sky box in another, without a log line.

#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
#include "Utils/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace scenetest;

namespace {

// Fixture that mounts the generated assets folder as a disk storage on top of the base scene
// fixture. SetUp runs the base first and TearDown runs it last, so the mount exists only while the
// base setup is in force.
struct GeneratedScenes : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    assets.SetPath(fbtest::BuildPath("generated/assets").string());
    // The main storage is given the address of a fixture member, so TearDown has to unregister it
    // before the fixture is destroyed.
    Storage::GetMainStorage().AddStorage(&assets, false);
  }
  void TearDown() override {
    Storage::GetMainStorage().RemoveStorage(&assets);
    // The process's environment cubes keep the sky cube, and with it the device, to the end.
    device->Release();
    // Cleared after the reference is given back, so the base TearDown that follows finds a null
    // pointer instead of a device already released here.
    device = nullptr;
    SceneFixture::TearDown();
  }
  // Objects whose whole name matches, by kind.
  static std::vector<const Object*> Matching(const Scene& scene, const std::string& pattern) {
    std::vector<const Object*> found;
    // Compiled once for the whole walk. The results come in the order of m_objects, and the
    // pointers stay valid only as long as the scene keeps its objects.
    const std::regex re(pattern);
    for (const auto& [name, object] : scene.m_objects)
      if (std::regex_match(name, re)) found.push_back(object);
    return found;
  }
  Storage::CDiskStorage assets;
};

}  // namespace

TEST_F(GeneratedScenes, LandscapeFilesLoadWithEveryListedObject) {
  TuningControl tuning;  // outlives the scenes, which drop their bindings when they go
  Scene main(device), sky(device);
  std::uint32_t total = 0;
  // A separate parsing pass sums what ParseSceneFile returns for the three files; the loop after
  // the total check then loads them all into the one main scene.
  for (const char* file : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS"}) total += main.ParseSceneFile(file);
  EXPECT_GT(total, 400u);
  for (const char* file : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS"}) main.LoadSceneFile(file, nullptr);
  sky.LoadSceneFile("Skybox.sss", nullptr);
  // Checked after all four loads, so a line logged by any of them fails here.
  EXPECT_EQ(Log(), "");

  // Each row gives a whole-name pattern, the exact number of main scene objects it must match and
  // the type they must have.
  struct Case {
    const char* pattern;
    size_t count;
    int kind;
    int meshes;  // 1: every one has meshes, 0: none has, -1: not checked
  } cases[] = {
      {"Terrain_inner_\\d\\d_\\d\\d", 25, Object::TYPE_GEOM, 1},
      {"Terrain_outer_\\d\\d", 40, Object::TYPE_GEOM, 1},
      {"Far_hills_\\d\\d", 16, Object::TYPE_GEOM, 1},
      {"Cliff_waterfall_0[1-3]|Cliff_waterfall_base_01", 4, Object::TYPE_GEOM, 1},
      {"Rock_(pond|river|meadow|plateau)_\\d\\d", 60, Object::TYPE_GEOM, 1},
      {"Water_high_01|Water_high_foam_01|Waterfall_sheet_01|Water_low_01|Water_low_foam_01|Water_rapids_01", 6,
       Object::TYPE_GEOM, 1},
      {"Fir_cluster_\\d\\d_(trunks|needles)", 30, Object::TYPE_GEOM, 1},
      {"Grass_sway_\\d\\d", 40, Object::TYPE_GEOM, 1},
      {"bb_treeline_leaves_\\d\\d", 40, Object::TYPE_GEOM, 1},
      {"House_0[1-3]", 3, Object::TYPE_GEOM, 1},
      {"Mill_01|Wheel_mill_01", 2, Object::TYPE_GEOM, 1},
      {"Abovewater_all_Skybox_01", 1, Object::TYPE_GEOM, 1},
      {"Sun_billboard_01", 1, Object::TYPE_GEOM, 1},
      {"Dummy_sun01|Dummy_sound_(river|waterfall|train)01|Dummy_smoke0[12]|Dummy_meter0[12]", 8, Object::TYPE_GEOM, 0},
      {"Emitter0[1-8]_(main|vector01_|vector02_)0\\d", 72, Object::TYPE_GEOM, 0},
      {"Butterflyarea_(center|radius|height)01", 3, Object::TYPE_GEOM, 0},
      {"Sun_light01", 1, Object::TYPE_LIGHT, -1},
      {"Camera(\\d+)(_[sr])?_(\\d+)(c(\\d+))?.*", 24, Object::TYPE_CAMERA, -1},
      {"Train_01_0[1-5]|Train_02_0[1-7]", 12, Object::TYPE_GEOM, 1},
      {"Dummy_train_smoke_0[12]_0[12]", 4, Object::TYPE_GEOM, 0},
      {"Dummy_butterfly0[1-5]", 5, Object::TYPE_GEOM, 0},
      {"Butterfly_model_0[1-5]", 5, Object::TYPE_GEOM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto found = Matching(main, c.pattern);
    EXPECT_EQ(found.size(), c.count);
    for (const Object* o : found) {
      EXPECT_EQ(o->GetType(), c.kind) << o->m_name;
      if (c.kind == Object::TYPE_GEOM && c.meshes >= 0) {
        // With meshes 1 the right side is false, so the list must not be empty; with 0 it is true,
        // so the list must be empty. Rows with -1 never get here.
        EXPECT_EQ(static_cast<const GeomObject*>(o)->m_meshes.empty(), c.meshes == 0) << o->m_name;
      }
    }
  }
  size_t cameras = 0, lights = 0;
  for (const auto& [name, o] : main.m_objects) {
    cameras += o->GetType() == Object::TYPE_CAMERA;
    lights += o->GetType() == Object::TYPE_LIGHT;
  }
  // The table already found 24 cameras by name. The same number counted by type means that no
  // camera has a name outside that pattern.
  EXPECT_EQ(cameras, 24u);
  // Stops the test on a mismatch, because the lines below index m_lights[0].
  ASSERT_EQ(lights, 1u);
  EXPECT_EQ(main.m_lights[0]->m_light.Type, D3DLIGHT_DIRECTIONAL);

  // The first camera of the main file is current.
  ScenePack::Scene parsed;
  {
    // Reads the file again straight into the message, so the expected camera name doesn't come
    // from the scene loader under test. Binary mode keeps the bytes free of newline translation.
    std::ifstream in(fbtest::BuildPath("generated/assets/Fellbrook.SSS"), std::ios::binary);
    ASSERT_TRUE(parsed.ParseFromIstream(&in));
  }
  ASSERT_GT(parsed.camera_size(), 0);
  ASSERT_TRUE(main.m_pCurrentCamera);
  EXPECT_EQ(main.m_pCurrentCamera->m_name, parsed.camera(0).object().name());

  // Wheels hang under train parts, butterfly models under their dummies, with their frames.
  for (const Object* wheel : Matching(main, "Wheel_t0[12]_\\d\\d")) {
    ASSERT_TRUE(wheel->m_pParent);
    EXPECT_TRUE(std::regex_match(wheel->m_pParent->m_name, std::regex("Train_0[12]_0\\d"))) << wheel->m_name;
  }
  for (int n = 1; n <= 5; ++n) {
    const GeomObject* model = main.FindGeomObject("Butterfly_model_0" + std::to_string(n));
    ASSERT_TRUE(model);
    // Numbers must pair up: Butterfly_model_03 hangs under Dummy_butterfly03, not just under any
    // dummy.
    EXPECT_EQ(model->m_pParent->m_name, "Dummy_butterfly0" + std::to_string(n));
    EXPECT_EQ(model->m_keyTimes.size(), 11u);
  }

  ASSERT_TRUE(sky.FindGeomObject("Skybox_01"));
  EXPECT_FALSE(sky.FindGeomObject("Skybox_01")->m_meshes.empty());
  // Together with the lookup above, a size of 1 means Skybox_01 is the only object in the sky
  // scene.
  EXPECT_EQ(sky.m_objects.size(), 1u);

  // The shipped tuning text gives the sun its tuned colour.
  std::ifstream control(fbtest::SourcePath("resources/CONTROLFILE.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(control, line);) lines.push_back(line);
  // The text is loaded before the scene registers, so its values are already there when the light
  // is bound to them.
  ASSERT_TRUE(tuning.LoadLines(lines, 2));
  main.RegisterTuning(&tuning, "Scene.");
  // A reference, not a copy, so the checks after the later change read the light's current colour.
  const D3DLIGHT9& sun = main.m_lights[0]->m_light;
  // First the light must agree with the tuning leaf, then both must agree with the literal 2.85,
  // which ties the test to the shipped text.
  EXPECT_FLOAT_EQ(sun.Diffuse.r, *tuning.GetValuePtr("Scene.Sun_light01.Color.r"));
  EXPECT_FLOAT_EQ(sun.Diffuse.r, 2.85f);
  EXPECT_FLOAT_EQ(sun.Diffuse.g, 2.42f);
  EXPECT_FLOAT_EQ(sun.Diffuse.b, 1.94f);
  EXPECT_FLOAT_EQ(sun.Specular.g, 2.42f);
  *tuning.GetValuePtr("Scene.Sun_light01.Color.g") = 0.5f;
  tuning.SetValue("Scene.Sun_light01.Color.g", 0.5f);
  // A change made after registration must reach the light too: green goes from 2.42 to 0.5 in both
  // diffuse and specular, as one tuned colour drives the two.
  EXPECT_FLOAT_EQ(sun.Diffuse.g, 0.5f);
  EXPECT_FLOAT_EQ(sun.Specular.g, 0.5f);
}
