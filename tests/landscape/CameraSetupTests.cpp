// The landscape's shots on a scene of the test's own: the camera name rule (groups, modes,
// lengths, clock speeds and the keys they create), shots that cannot be timed, retiming by the
// speed keys, and the near and far planes bound once.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "../scene/SceneFixture.h"
#include "Fellbrook.h"
#include "Scene/Camera.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

using scenetest::SetMatrix;
using scenetest::Translation;

namespace {

constexpr float kNoPreset = std::numeric_limits<float>::quiet_NaN();

// A camera whose keys run `path` units along x over 30 s of animation.
Camera* MakeCamera(const std::string& name, float path) {
  ScenePack::ObjectProperties record;
  record.set_name(name);
  const int keys = path > 0 ? 4 : 1;
  for (int i = 0; i < keys; ++i) SetMatrix(&record, Translation(path * i / 3.0f, 0, 50), 10000 * i);
  record.set_animtimestart(0);
  record.set_animtimeend(30000);
  auto* camera = new Camera(name);
  static_cast<Object&>(*camera).ConstructFromScene(record);
  return camera;
}

void SetKey(TuningControl& tuning, const std::string& key, float value) {
  tuning.FindOrCreateLeaf(key).SetData({}, {value});
}

// A change made in the tuning panel: the value stored, then the handler and the bindings told.
void ChangeKey(CFellbrook& app, const std::string& key, float value) {
  app.m_Tuning.FindOrCreateLeaf(key).GetValues()[0].Set(value);
  app.m_Tuning.SetValue(key, value);
}

bool Logged(const std::string& text, std::size_t from) { return GetMainLog().GetText().find(text, from) != std::string::npos; }

class CameraSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetTimerTestingMode(true); }

  void SetUp() override {
    m_app = std::make_unique<CFellbrook>("");
    m_app->m_pMainScene = new Scene(nullptr);
    m_app->m_fAspectRatio = 16.0f / 9.0f;
    m_app->m_Tuning.SetChangeHandler(m_app.get());
    m_logFrom = GetMainLog().GetText().size();
  }
  void TearDown() override {
    delete m_app->m_pMainScene;
    m_app->m_pMainScene = nullptr;
    m_app.reset();
  }

  Camera* Add(const std::string& name, float path) {
    Camera* camera = MakeCamera(name, path);
    m_app->m_pMainScene->AddObject(camera);
    return camera;
  }
  // The shot of the camera of that name, null when the selector has none.
  CameraInfo* Shot(const std::string& name) {
    for (const auto& shot : m_app->m_cameraControl.m_allShots)
      if (shot->m_pCamera->m_name == name) return shot.get();
    return nullptr;
  }

  std::unique_ptr<CFellbrook> m_app;
  std::size_t m_logFrom = 0;
};

TEST_F(CameraSetup, NameRuleGivesGroupModeLengthAndKeys) {
  const struct {
    const char* name;
    float path;
    float speedKey;   // set before loading; NaN: absent
    float cycleKey;   // likewise
    int group;        // 0: left out
    int mode;
    float length;     // seconds; the clock speed is 30 s of animation over it
    bool speedKeyMade;
    bool cycleKeyMade;
  } cases[] = {
      {"Camera03_s_12", 120, kNoPreset, kNoPreset, 3, CameraInfo::kModeFirstSet, 12, false, false},
      {"Camera05_0c30", 120, kNoPreset, kNoPreset, 5, CameraInfo::kModeContinuing, 30, false, false},
      {"Camera01_s_0c5", 120, kNoPreset, kNoPreset, 1, CameraInfo::kModeFirstSet, 120, true, false},
      {"Camera07_r_0_01", 1500, 3, kNoPreset, 7, CameraInfo::kModeAlternating, 500, true, false},
      {"Camera02_10_any", 120, kNoPreset, kNoPreset, 2, CameraInfo::kModePlain, 10, false, false},
      {"Camera04_0c0", 200, 2, 20, 4, CameraInfo::kModeContinuing, 20, true, true},
      {"Camera06_0c0", 200, 2, kNoPreset, 6, CameraInfo::kModeContinuing, 0, true, true},
      {"MyCamera01_0", 120, kNoPreset, kNoPreset, 0, 0, 0, false, false},
      {"Camera01", 120, kNoPreset, kNoPreset, 0, 0, 0, false, false},
      {"Camera1_x_2", 120, kNoPreset, kNoPreset, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    Add(c.name, c.path);
    if (!std::isnan(c.speedKey)) SetKey(m_app->m_Tuning, std::string("CameraSelector.Speeds.") + c.name, c.speedKey);
    if (!std::isnan(c.cycleKey)) SetKey(m_app->m_Tuning, std::string("CameraSelector.CycleTimes.") + c.name, c.cycleKey);
  }
  m_app->InitCameras();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera* camera = static_cast<Camera*>(m_app->m_pMainScene->m_objects.at(c.name));
    // Every camera is fitted to the screen, shot or not.
    EXPECT_FLOAT_EQ(camera->m_aspect, 16.0f / 9.0f);
    EXPECT_NEAR(camera->m_projection._22 / camera->m_projection._11, 16.0f / 9.0f, 1e-5);
    EXPECT_EQ(m_app->m_Tuning.Exists(std::string("CameraSelector.Speeds.") + c.name), c.speedKeyMade);
    EXPECT_EQ(m_app->m_Tuning.Exists(std::string("CameraSelector.CycleTimes.") + c.name), c.cycleKeyMade);
    CameraInfo* shot = Shot(c.name);
    if (c.group == 0) {
      EXPECT_EQ(shot, nullptr);
      EXPECT_TRUE(Logged(std::string("FAILED to match camera name: ") + c.name + "\n", m_logFrom));
      continue;
    }
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->m_group, c.group);
    EXPECT_EQ(shot->m_directionMode, c.mode);
    EXPECT_FLOAT_EQ(shot->m_length, c.length);
    EXPECT_EQ(shot->m_useCount, 0);
  }
  // Clock speeds: the whole range in the shot's time; a cycle time retimes without them.
  EXPECT_FLOAT_EQ(Shot("Camera03_s_12")->m_clockSpeed, 30.0f / 12);
  EXPECT_FLOAT_EQ(Shot("Camera07_r_0_01")->m_clockSpeed, 30.0f / 500);
  EXPECT_FLOAT_EQ(Shot("Camera01_s_0c5")->m_clockSpeed, 30.0f / 120);
  EXPECT_FLOAT_EQ(Shot("Camera04_0c0")->m_clockSpeed, 30.0f / 100);
  // A missing speed key is made with 1.
  EXPECT_FLOAT_EQ(*m_app->m_Tuning.GetValuePtr("CameraSelector.Speeds.Camera01_s_0c5"), 1.0f);
  // Shots in ascending name order.
  ASSERT_EQ(m_app->m_cameraControl.m_allShots.size(), 7u);
  EXPECT_EQ(m_app->m_cameraControl.m_allShots.front()->m_pCamera->m_name, "Camera01_s_0c5");
  EXPECT_EQ(m_app->m_cameraControl.m_allShots.back()->m_pCamera->m_name, "Camera07_r_0_01");
}

// Without a path or with a speed at or below 0 the shot would last 0 s at an infinite or
// undefined clock speed: such a camera is logged and left out.
TEST_F(CameraSetup, ShotsThatCannotBeTimedAreLeftOut) {
  const struct {
    const char* name;
    float path;
    float speedKey;
  } cases[] = {
      {"Camera08_r_0_01", 0, 3},
      {"Camera09_r_0_01", 90, 0},
      {"Camera09_r_0_02", 90, -3},
      {"Camera10_0c0", 0, 3},
  };
  for (const auto& c : cases) {
    Add(c.name, c.path);
    SetKey(m_app->m_Tuning, std::string("CameraSelector.Speeds.") + c.name, c.speedKey);
  }
  Add("Camera11_r_0_01", 90);
  SetKey(m_app->m_Tuning, "CameraSelector.Speeds.Camera11_r_0_01", 3);
  m_app->InitCameras();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shot(c.name), nullptr);
    EXPECT_TRUE(Logged(std::string("FAILED to time camera ") + c.name + ":", m_logFrom));
  }
  ASSERT_EQ(m_app->m_cameraControl.m_allShots.size(), 1u);
  // The selector plays what is left, for a finite time.
  Camera* camera = m_app->m_cameraControl.Update();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->m_name, "Camera11_r_0_01");
  EXPECT_TRUE(std::isfinite(m_app->m_cameraControl.m_shotEnd));
  EXPECT_NEAR(m_app->m_cameraControl.m_shotEnd, 30.0f, 0.01f);
}

// A speed key retimes its shot (at once when it plays); one at or below 0 is refused.
TEST_F(CameraSetup, SpeedKeysRetimeTheirShots) {
  Camera* playing = Add("Camera07_r_0_01", 1500);
  Add("Camera08_r_0_01", 300);
  SetKey(m_app->m_Tuning, "CameraSelector.Speeds.Camera07_r_0_01", 3);
  SetKey(m_app->m_Tuning, "CameraSelector.Speeds.Camera08_r_0_01", 3);
  SetKey(m_app->m_Tuning, "CameraSelector.InitialCameraGroup", 7);
  m_app->InitCameras();
  ASSERT_EQ(m_app->m_cameraControl.Update(), playing);
  m_app->m_pMainScene->m_pCurrentCamera = playing;
  const bool backward = m_app->m_cameraControl.m_bBackwardRun;

  ChangeKey(*m_app, "CameraSelector.Speeds.Camera07_r_0_01", 6);
  EXPECT_FLOAT_EQ(Shot("Camera07_r_0_01")->m_length, 250);
  EXPECT_FLOAT_EQ(Shot("Camera07_r_0_01")->m_clockSpeed, 30.0f / 250);
  EXPECT_NEAR(m_app->m_cameraControl.m_shotEnd, 250, 0.01);
  EXPECT_FLOAT_EQ(static_cast<float>(playing->m_animationClock.GetSpeed()), (backward ? -30.0f : 30.0f) / 250);

  for (float refused : {0.0f, -2.0f}) {
    SCOPED_TRACE(refused);
    const std::size_t from = GetMainLog().GetText().size();
    ChangeKey(*m_app, "CameraSelector.Speeds.Camera07_r_0_01", refused);
    EXPECT_FLOAT_EQ(Shot("Camera07_r_0_01")->m_length, 250);
    EXPECT_FLOAT_EQ(Shot("Camera07_r_0_01")->m_clockSpeed, 30.0f / 250);
    EXPECT_NEAR(m_app->m_cameraControl.m_shotEnd, 250, 0.01);
    EXPECT_TRUE(Logged("FAILED to retime camera Camera07_r_0_01:", from));
  }

  // A shot that is not playing takes its new time without touching the running one.
  ChangeKey(*m_app, "CameraSelector.Speeds.Camera08_r_0_01", 10);
  EXPECT_FLOAT_EQ(Shot("Camera08_r_0_01")->m_length, 30);
  EXPECT_NEAR(m_app->m_cameraControl.m_shotEnd, 250, 0.01);
}

// The planes are bound once for every shot's camera; each "CameraSelector" change applies them
// again instead of adding a binding.
TEST_F(CameraSetup, NearAndFarPlanesAreBoundOnce) {
  Camera* shot = Add("Camera01_r_0_01", 90);
  Camera* other = Add("Camera02_20", 90);
  Camera* unmatched = Add("Camera03", 90);
  SetKey(m_app->m_Tuning, "ControlledCamera.NearPlane", 5);
  SetKey(m_app->m_Tuning, "ControlledCamera.FarPlane", 12000);
  const float unmatchedNear = unmatched->m_near, unmatchedFar = unmatched->m_far;
  m_app->InitCameras();
  for (Camera* camera : {shot, other}) {
    EXPECT_FLOAT_EQ(camera->m_near, 5);
    EXPECT_FLOAT_EQ(camera->m_far, 12000);
  }

  for (const char* key : {"CameraSelector.BlackTime", "CameraSelector.Enable", "CameraSelector.MaxChangesTillCycled"})
    ChangeKey(*m_app, key, 1);
  EXPECT_EQ(m_app->m_Tuning.CountBindings("ControlledCamera.NearPlane"), 1u);
  EXPECT_EQ(m_app->m_Tuning.CountBindings("ControlledCamera.FarPlane"), 1u);

  // A change of either plane reaches every shot's projection.
  ChangeKey(*m_app, "ControlledCamera.NearPlane", 2);
  ChangeKey(*m_app, "ControlledCamera.FarPlane", 8000);
  for (Camera* camera : {shot, other}) {
    EXPECT_FLOAT_EQ(camera->m_near, 2);
    EXPECT_FLOAT_EQ(camera->m_far, 8000);
    EXPECT_NEAR(camera->m_projection._33, 8000.0f / (8000 - 2), 1e-5);
    EXPECT_NEAR(camera->m_projection._43, -2 * 8000.0f / (8000 - 2), 1e-2);
  }
  EXPECT_FLOAT_EQ(unmatched->m_near, unmatchedNear);
  EXPECT_FLOAT_EQ(unmatched->m_far, unmatchedFar);

  // A selector change applies the bound planes again.
  shot->m_near = 40;
  ChangeKey(*m_app, "CameraSelector.BlackTime", 0);
  EXPECT_FLOAT_EQ(shot->m_near, 2);
}

}  // namespace
