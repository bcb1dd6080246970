// The camera selector on the shipped cameras, filled as the landscape fills it, and on
// hand-made shots.

#include "Scene/Camera.h"
#include "Scene/FellbrookCameraControl.h"
#include "SceneFixture.h"
#include "TestingClock.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

using namespace scenetest;

namespace {

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The camera's position from its animation now, as the scene's update would place it.
D3DXVECTOR3 Place(Camera& camera) {
  camera.UpdateTransform(camera.m_pParent ? camera.m_pParent->m_world : Identity());
  return *camera.GetPosition();
}

D3DXVECTOR3 KeyPosition(const Camera& camera, std::size_t key) {
  const D3DXMATRIX world = (*camera.m_keyMatrices)[key] * (camera.m_pParent ? camera.m_pParent->m_world : Identity());
  return D3DXVECTOR3(world._41, world._42, world._43);
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// A camera flying along x: key i at i seconds, at x = 10 i.
std::unique_ptr<Camera> MakeCamera(const std::string& name, int keys = 4, int start = 0, int end = -1) {
  ScenePack::ObjectProperties record;
  record.set_name(name);
  for (int i = 0; i < keys; ++i) SetMatrix(&record, Translation(10.0f * i, 0, 0), 1000 * i);
  record.set_animtimestart(start);
  record.set_animtimeend(end < 0 ? 1000 * (keys - 1) : end);
  auto camera = std::make_unique<Camera>(name);
  static_cast<Object&>(*camera).ConstructFromScene(record);
  return camera;
}

CameraInfo Shot(Camera* camera, int group, int mode, float length = 10.0f, bool forwardNext = true) {
  CameraInfo info;
  info.m_pCamera = camera;
  info.m_group = group;
  info.m_directionMode = mode;
  info.m_length = length;
  const float range = (camera->m_animTimeEnd - camera->m_animTimeStart) * 0.001f;
  info.m_clockSpeed = range / length;
  info.m_bNextDirection = forwardNext;
  return info;
}

// Advances one shot length at a time, so each Update starts the next shot.
void NextShot(CameraControl& control) {
  Advance(control.m_shotEnd - static_cast<float>(control.m_shotClock.GetTime()) + 0.001f);
  control.Update();
}

// The cameras of the shipped main scene file, built from its records (they hang under the
// scene root), and the shipped tuning text.
struct ShippedCameras : ::testing::Test {
  void SetUp() override {
    ScenePack::Scene file;
    std::ifstream in(fbtest::BuildPath("generated/assets/Fellbrook.SSS"), std::ios::binary);
    ASSERT_TRUE(file.ParseFromIstream(&in));
    std::map<std::string, std::unique_ptr<Camera>> byName;
    for (const ScenePack::Camera& record : file.camera()) {
      ASSERT_TRUE(record.object().parentname().empty()) << record.object().name();
      auto camera = std::make_unique<Camera>();
      camera->ConstructFromScene(record);
      byName[camera->m_name] = std::move(camera);
    }
    for (auto& [name, camera] : byName) cameras.push_back(std::move(camera));
    std::ifstream control(fbtest::SourcePath("resources/CONTROLFILE.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(control, line);) lines.push_back(line);
    ASSERT_TRUE(tuning.LoadLines(lines, 2));
  }

  // The landscape's filling: the name gives group and mode, a path speed key the length.
  void FillShots(CameraControl& selector) {
    const std::regex rule("Camera(\\d+)(_[sr])?_(\\d+)(c(\\d+))?.*");
    for (const auto& owned : cameras) {
      Camera* camera = owned.get();
      const std::string& name = camera->m_name;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, rule)) << name;
      ASSERT_EQ(m[2].str(), "_r") << name;
      ASSERT_EQ(std::atoi(m[3].str().c_str()), 0) << name;
      float path = 0;
      for (std::size_t k = 1; k < camera->m_keyMatrices->size(); ++k)
        path += Distance(KeyPosition(*camera, k), KeyPosition(*camera, k - 1));
      const std::string key = "CameraSelector.Speeds." + name;
      ASSERT_TRUE(tuning.Exists(key)) << key;
      const float v = tuning.FindOrCreateLeaf(key).GetValues()[0].m_value;
      EXPECT_EQ(v, 3.0f);
      CameraInfo info;
      info.m_pCamera = camera;
      info.m_group = std::atoi(m[1].str().c_str());
      info.m_directionMode = CameraInfo::kModeAlternating;
      info.m_length = path / v;
      info.m_clockSpeed = (camera->m_animTimeEnd - camera->m_animTimeStart) * 0.001f / info.m_length;
      info.m_bNextDirection = (rand() & 1) != 0;
      selector.AddCamera(info);
    }
  }

  Storage::CDiskStorage assets;
  TuningControl tuning;
  std::vector<std::unique_ptr<Camera>> cameras;  // by name
};

}  // namespace

TEST_F(ShippedCameras, SixtyShotsOfTheShippedCamerasFollowTheRules) {
  srand(20261215);
  FellbrookCameraControl selector;
  FillShots(selector);
  ASSERT_EQ(selector.m_allShots.size(), 24u);
  ASSERT_EQ(selector.m_directionSets[1]->m_items.size(), 12u);
  EXPECT_TRUE(selector.m_directionSets[0]->m_items.empty());
  selector.RegisterTuning(tuning);
  EXPECT_EQ(selector.m_maxForwards, 3);
  EXPECT_EQ(selector.m_maxBackwards, 2);
  EXPECT_EQ(selector.m_minChangesTillCycled, 2);
  EXPECT_EQ(selector.m_maxChangesTillCycled, 4);

  struct Seen {
    CameraInfo* shot;
    bool forward;
    double start, end;  // global seconds
    D3DXVECTOR3 first, last;
  };
  std::vector<Seen> shots;
  const float frame = 0.04f;  // the testing-mode step
  std::int32_t count = selector.m_shotCount;
  while (shots.size() <= 60) {
    Advance(shots.empty() ? 0.0f : frame);
    Camera* camera = selector.Update();
    ASSERT_TRUE(camera);
    const D3DXVECTOR3 at = Place(*camera);
    const double now = GetGlobalTimer()->GetTime();
    if (selector.m_shotCount != count) {
      count = selector.m_shotCount;
      if (!shots.empty()) shots.back().end = now;
      const bool forward = camera->m_animationClock.GetSpeed() > 0;
      shots.push_back({selector.m_pCurrentShot.get(), forward, now, 0, at, at});
    } else {
      shots.back().last = at;
    }
  }
  shots.pop_back();  // only begun

  EXPECT_EQ(shots[0].shot->m_group, 1);
  int sinceCycled = 0, forwards = 0, backwards = 0;
  std::map<int, CameraInfo*> lastOfGroup;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Seen& s = shots[i];
    SCOPED_TRACE("shot " + std::to_string(i) + " " + s.shot->m_pCamera->m_name);
    sinceCycled = s.shot->m_group == 10 ? 0 : sinceCycled + 1;
    EXPECT_LT(sinceCycled, 5);
    if (i > 0) {
      EXPECT_NE(s.shot, shots[i - 1].shot);
    }
    if (lastOfGroup.count(s.shot->m_group)) {
      EXPECT_NE(lastOfGroup[s.shot->m_group], s.shot);  // the group's other camera
    }
    lastOfGroup[s.shot->m_group] = s.shot;
    forwards = s.forward ? forwards + 1 : 0;
    backwards = s.forward ? 0 : backwards + 1;
    EXPECT_LE(forwards, 3);
    EXPECT_LE(backwards, 2);
    EXPECT_GE(s.end - s.start, 26.0);
    EXPECT_LE(s.end - s.start, 32.0);
    EXPECT_NEAR(s.end - s.start, s.shot->m_length, frame * 1.01);
    // One frame carries the camera 0.12 units at 3 units a second.
    const Camera& c = *s.shot->m_pCamera;
    const D3DXVECTOR3 firstKey = KeyPosition(c, 0), lastKey = KeyPosition(c, c.m_keyMatrices->size() - 1);
    EXPECT_LT(Distance(s.first, s.forward ? firstKey : lastKey), 0.01f);
    EXPECT_LT(Distance(s.last, s.forward ? lastKey : firstKey), 0.3f) << s.forward;
  }
  int groupsSeen = 0;
  for (const auto& set : selector.m_directionSets[1]->m_items) groupsSeen += set->m_useCounts[0] + set->m_useCounts[1] > 0;
  EXPECT_EQ(groupsSeen, 12);
}

// The test shot: the selector keeps the held camera through a minute of frames, still where a
// forward run of that shot is after the held seconds (its path's ends outside it), in the clear.
TEST_F(ShippedCameras, AHeldShotStaysWhereAForwardRunIsAfterItsSeconds) {
  struct Case {
    const char* camera;
    float seconds;
  } cases[] = {{"Camera03_r_0_01", 14.0f}, {"Camera08_r_0_02", 3.5f}, {"Camera11_r_0_01", 0.0f},
               {"Camera05_r_0_02", 400.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " at " + std::to_string(c.seconds));
    FellbrookCameraControl selector;
    FillShots(selector);
    selector.RegisterTuning(tuning);
    std::shared_ptr<CameraInfo> held;
    for (const auto& shot : selector.m_allShots)
      if (shot->m_pCamera->m_name == c.camera) held = shot;
    ASSERT_TRUE(held);
    Camera& camera = *held->m_pCamera;

    // Where a forward run of the shot is after the seconds, run frame by frame.
    const float frame = 0.04f;
    const float run = std::min(c.seconds, held->m_length - 0.001f);
    camera.StartAnimation(camera.m_animTimeStart, camera.m_animTimeEnd, held->m_clockSpeed, 1, true, false, 0.0f);
    float t = 0;
    for (; t + frame <= run; t += frame) Advance(frame);
    if (run > t) Advance(run - t);
    const D3DXVECTOR3 expected = Place(camera);

    selector.Update();  // a shot of the selector's own choice runs first
    selector.HoldShot(held, c.seconds);
    const std::int32_t count = selector.m_shotCount;
    for (int f = 0; f < 1500; ++f) {
      Advance(frame);
      ASSERT_EQ(selector.Update(), &camera) << "frame " << f;
      ASSERT_LT(Distance(Place(camera), expected), 0.05f) << "frame " << f;
    }
    EXPECT_EQ(selector.m_shotCount, count + 1);
    EXPECT_EQ(selector.m_pCurrentShot, held);
    EXPECT_DOUBLE_EQ(selector.GetFade(), 1.0);
    if (c.seconds == 0.0f) {
      EXPECT_LT(Distance(expected, KeyPosition(camera, 0)), 0.01f);
    }
    if (c.seconds > held->m_length) {
      EXPECT_LT(Distance(expected, KeyPosition(camera, camera.m_keyMatrices->size() - 1)), 0.05f);
    }
  }
}

TEST(CameraControl, LeastUsedChoicesAndSingleShots) {
  auto a = MakeCamera("A"), b = MakeCamera("B"), c = MakeCamera("C");
  for (unsigned seed : {1u, 2u, 3u, 99u}) {
    srand(seed);
    CameraControl control;
    for (Camera* camera : {a.get(), b.get(), c.get()}) control.AddCamera(Shot(camera, 1, CameraInfo::kModePlain));
    std::vector<Camera*> order;
    for (int i = 0; i < 4; ++i) order.push_back(control.SelectShot()->m_pCamera);
    EXPECT_NE(order[0], order[1]);
    EXPECT_NE(order[1], order[2]);
    EXPECT_NE(order[0], order[2]);
    EXPECT_NE(order[3], order[2]) << seed;
  }
  CameraControl single;
  single.AddCamera(Shot(a.get(), 1, CameraInfo::kModePlain));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(single.SelectShot()->m_pCamera, a.get());
  EXPECT_EQ(single.m_allShots[0]->m_useCount, 5);
}

TEST(CameraControl, AlternatingRunsKeepTheirLimits) {
  struct Case {
    int minF, maxF, minB, maxB;
    std::vector<bool> next;      // next direction of the shot at each start (true forward)
    std::vector<bool> expected;  // the runs
  } cases[] = {
      {0, 3, 0, 2, {true, true, true, true, true}, {true, true, true, false, true}},
      // At least two backward runs in a row: a forward-next shot still runs backward.
      {0, 3, 2, 2, {false, true, true}, {false, false, true}},
      {0, 3, 0, 2, {false, false, false, false}, {false, false, true, false}},
      // At least two forward runs: a backward-next shot runs forward after one.
      {2, 3, 0, 2, {true, false, false}, {true, true, false}},
  };
  for (const Case& c : cases) {
    auto camera = MakeCamera("Cam");
    CameraControl control;
    control.AddCamera(Shot(camera.get(), 1, CameraInfo::kModeAlternating));
    control.m_minForwards = c.minF, control.m_maxForwards = c.maxF;
    control.m_minBackwards = c.minB, control.m_maxBackwards = c.maxB;
    std::vector<bool> runs;
    for (std::size_t i = 0; i < c.next.size(); ++i) {
      control.m_allShots[0]->m_bNextDirection = c.next[i];
      NextShot(control);
      runs.push_back(camera->m_animationClock.GetSpeed() > 0);
    }
    EXPECT_EQ(runs, c.expected) << c.minF << c.maxF << c.minB << c.maxB;
  }
}

TEST(CameraControl, RunsStartAtTheirRangeEndsCountedFromTheRange) {
  // Keys at x = 0, 10, 20, 30 (0..3 s); the range is 1 s .. 3 s.
  auto camera = MakeCamera("Cam", 4, 1000, 3000);
  CameraControl control;
  control.AddCamera(Shot(camera.get(), 1, CameraInfo::kModeAlternating, 4.0f));
  control.m_allShots[0]->m_bNextDirection = true;
  NextShot(control);
  EXPECT_GT(camera->m_animationClock.GetSpeed(), 0);
  EXPECT_NEAR(camera->m_animationClock.GetTime(), 0.0, 1e-6);
  // A clock that stands shows nothing new, so look a moment later.
  Advance(0.01f);
  EXPECT_NEAR(Place(*camera).x, 10.05f, 1e-2f);  // the range start, not twice it
  Advance(1.99f);
  EXPECT_NEAR(Place(*camera).x, 20.0f, 1e-2f);  // halfway at half the shot
  Advance(1.98f);
  EXPECT_NEAR(Place(*camera).x, 29.9f, 1e-2f);

  // Backward: 0.1 ms before the range start at negative speed, so it shows the range end.
  control.m_allShots[0]->m_bNextDirection = false;
  NextShot(control);
  EXPECT_LT(camera->m_animationClock.GetSpeed(), 0);
  EXPECT_NEAR(camera->m_animationClock.GetTime(), -0.0001, 1e-6);
  EXPECT_NEAR(Place(*camera).x, 30.0f, 1e-2f);
  Advance(2.0f);
  EXPECT_NEAR(Place(*camera).x, 20.0f, 1e-2f);
  Advance(1.99f);
  EXPECT_NEAR(Place(*camera).x, 10.0f, 0.1f);

  // Plain shots loop from the range start.
  auto plain = MakeCamera("Plain", 4, 1000, 3000);
  CameraControl loops;
  loops.AddCamera(Shot(plain.get(), 1, CameraInfo::kModePlain, 4.0f));
  NextShot(loops);
  Advance(1.0f);
  EXPECT_NEAR(Place(*plain).x, 15.0f, 1e-2f);
}

// A backward run would wrap to its range end in the last 0.1 ms of animation before its time is
// up; the shot ends before that, so no frame of it shows the other end of the path.
TEST(CameraControl, ABackwardRunEndsBeforeItsClockWrapsToTheRangeEnd) {
  auto camera = MakeCamera("Back", 4, 1000, 3000);  // range 1 s .. 3 s, x 10 .. 30
  CameraControl control;
  control.AddCamera(Shot(camera.get(), 1, CameraInfo::kModeAlternating, 4.0f, false));
  control.m_allShots[0]->m_bNextDirection = false;
  NextShot(control);
  ASSERT_LT(camera->m_animationClock.GetSpeed(), 0);
  const float clockSpeed = control.m_allShots[0]->m_clockSpeed;  // 0.5
  EXPECT_NEAR(control.m_shotEnd, 4.0f - 0.0002f / clockSpeed, 1e-6f);
  Advance(control.m_shotEnd - static_cast<float>(control.m_shotClock.GetTime()) - 0.00005f);
  EXPECT_EQ(control.Update(), camera.get());
  EXPECT_NEAR(Place(*camera).x, 10.0f, 0.01f);  // still at the range start
  const std::int32_t shots = control.m_shotCount;
  Advance(0.0001f);  // past the shot end, before the clock would wrap (at 3.9998 s)
  control.Update();
  EXPECT_EQ(control.m_shotCount, shots + 1);
}

TEST(CameraControl, ContinuingShotsResumeWhereTheyPaused) {
  auto first = MakeCamera("First", 5), second = MakeCamera("Second", 5);
  srand(4);
  CameraControl control;
  control.AddCamera(Shot(first.get(), 1, CameraInfo::kModeContinuing, 2.0f));
  control.AddCamera(Shot(second.get(), 2, CameraInfo::kModePlain, 2.0f));
  Camera* shown = control.Update();
  while (shown != first.get()) {
    NextShot(control);
    shown = control.m_pCurrentShot->m_pCamera;
  }
  const float start = Place(*first).x;
  EXPECT_GE(start, 0.0f);
  EXPECT_LE(start, 40.0f);
  Advance(1.0f);
  Place(*first);
  NextShot(control);  // the other shot; this one nearly stops
  ASSERT_EQ(control.m_pCurrentShot->m_pCamera, second.get());
  EXPECT_NEAR(first->m_animationClock.GetSpeed(), 0.0001, 1e-9);
  const float paused = Place(*first).x;
  NextShot(control);
  ASSERT_EQ(control.m_pCurrentShot->m_pCamera, first.get());
  EXPECT_NEAR(Place(*first).x, paused, 0.1f);
  EXPECT_GT(first->m_animationClock.GetSpeed(), 1.0);
}

TEST(CameraControl, FadeAndSpeedFactor) {
  auto camera = MakeCamera("Cam");
  CameraControl control;
  control.AddCamera(Shot(camera.get(), 1, CameraInfo::kModePlain, 10.0f));
  control.m_blackTime = 0;
  NextShot(control);
  for (float t : {0.0f, 0.5f, 5.0f, 9.9f}) {
    EXPECT_EQ(control.GetFade(), 1.0);
    Advance(t - static_cast<float>(control.m_shotClock.GetTime()));
  }

  control.m_blackTime = 1;
  NextShot(control);
  struct Point {
    float t;
    double fade;
  };
  for (const Point& p : {Point{0, 0}, Point{0.5f, 0.5}, Point{1, 1}, Point{5, 1}, Point{9, 1}, Point{9.5f, 0.5},
                         Point{10, 0}}) {
    Advance(p.t - static_cast<float>(control.m_shotClock.GetTime()));
    EXPECT_NEAR(control.GetFade(), p.fade, 1e-4) << p.t;
  }

  // A factor of -2: half as long, the camera's clock runs backwards at twice the speed.
  control.m_speedFactor = -2;
  NextShot(control);
  EXPECT_FLOAT_EQ(control.m_shotEnd, 5.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(camera->m_animationClock.GetSpeed()), -2 * 0.3f);
  // Changed while running: the running shot takes the new length and speed, keeping its way.
  control.m_speedFactor = 1;
  control.m_pCurrentShot->m_clockSpeed = 0.5f;
  control.ApplyCameraSpeed();
  EXPECT_FLOAT_EQ(control.m_shotEnd, 10.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(camera->m_animationClock.GetSpeed()), -0.5f);
}

TEST(CameraControl, ForcedAndEmptyGroupsAreNeverChosenBlindly) {
  TuningControl tuning;
  auto a = MakeCamera("A"), b = MakeCamera("B"), c = MakeCamera("C");

  // "InitialCameraGroup" 3 with two groups in set 1: nothing forced.
  {
    CameraControl control;
    control.AddCamera(Shot(a.get(), 1, CameraInfo::kModePlain));
    control.AddCamera(Shot(b.get(), 2, CameraInfo::kModePlain));
    tuning.FindOrCreateLeaf("CameraSelector.InitialCameraGroup").SetData({}, {3});
    control.RegisterTuning(tuning);
    EXPECT_TRUE(control.m_forcedGroups.m_items.empty());
    tuning.FindOrCreateLeaf("CameraSelector.InitialCameraGroup").SetData({}, {2});
    control.RegisterTuning(tuning);
    EXPECT_EQ(control.SelectShot()->m_pCamera, b.get());
    EXPECT_EQ(control.m_directionSets[1]->m_useCounts, (std::vector<std::int32_t>{0, 1}));
  }
  // Groups 1 and 3 only: the gap is never a candidate, the two alternate.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    srand(seed);
    CameraControl control;
    control.AddCamera(Shot(a.get(), 1, CameraInfo::kModePlain));
    control.AddCamera(Shot(c.get(), 3, CameraInfo::kModePlain));
    Camera* previous = nullptr;
    for (int i = 0; i < 12; ++i) {
      NextShot(control);
      ASSERT_TRUE(control.m_pCurrentShot) << seed;
      EXPECT_NE(control.m_currentGroup, 1);
      EXPECT_NE(control.m_pCurrentShot->m_pCamera, previous);
      previous = control.m_pCurrentShot->m_pCamera;
    }
  }
  // A forced gap, and a forced group past the end of the set chosen, are ignored.
  {
    CameraControl control;
    control.AddCamera(Shot(a.get(), 1, CameraInfo::kModePlain));
    control.AddCamera(Shot(c.get(), 3, CameraInfo::kModePlain));
    control.m_forcedGroups.Add(1);
    ASSERT_TRUE(control.SelectShot());
    EXPECT_NE(control.m_currentGroup, 1);
    EXPECT_TRUE(control.m_forcedGroups.m_items.empty());

    control.AddCamera(Shot(b.get(), 2, CameraInfo::kModeFirstSet));  // set 0: groups 0 (empty) and 1
    control.m_setRotation = 0;  // set 0 first
    control.m_forcedGroups.Add(2);
    const auto shot = control.SelectShot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->m_pCamera, b.get());
    EXPECT_EQ(control.m_currentGroup, 1);
  }
  // The gaps are left out of a check or a choice, not kept out for good.
  {
    CameraControl control;
    control.AddCamera(Shot(b.get(), 2, CameraInfo::kModeFirstSet));  // set 0: a gap, then group 2
    control.AddCamera(Shot(a.get(), 1, CameraInfo::kModePlain));
    control.m_setRotation = 1;  // set 1 first
    ASSERT_TRUE(control.SelectDirectionSet());
    EXPECT_TRUE(control.m_directionSets[0]->m_excluded.empty());
    EXPECT_TRUE(control.m_directionSets[1]->m_excluded.empty());
    control.m_setRotation = 0;
    ASSERT_EQ(control.SelectDirectionSet(), control.m_directionSets[0]);
    EXPECT_TRUE(control.m_directionSets[0]->m_excluded.empty());
    ASSERT_TRUE(control.SelectGroup());
    EXPECT_TRUE(control.m_directionSets[0]->m_excluded.empty()) << "the chosen set's list ends empty";
  }
  // A set holding only a gap below its one group never offers the gap.
  {
    CameraControl control;
    control.AddCamera(Shot(b.get(), 2, CameraInfo::kModeFirstSet));
    for (int i = 0; i < 6; ++i) {
      const auto shot = control.SelectShot();
      ASSERT_TRUE(shot);
      EXPECT_EQ(shot->m_pCamera, b.get());
    }
  }
}

TEST(CameraControl, NoShotsGiveNoCameraAndRunThroughShowsEachInTurn) {
  CameraControl empty;
  EXPECT_EQ(empty.Update(), nullptr);
  EXPECT_EQ(empty.UpdateRunThrough(), nullptr);
  Advance(1.0f);
  EXPECT_EQ(empty.UpdateRunThrough(), nullptr);
  EXPECT_FALSE(empty.m_pCurrentShot);

  auto a = MakeCamera("A"), b = MakeCamera("B");
  CameraControl control;
  control.AddCamera(Shot(a.get(), 2, CameraInfo::kModeAlternating, 3.0f, false));
  control.AddCamera(Shot(b.get(), 0, CameraInfo::kModePlain));  // group 0: ignored
  control.AddCamera(Shot(b.get(), 1, CameraInfo::kModeContinuing, 3.0f));
  ASSERT_EQ(control.m_allShots.size(), 2u);
  std::vector<Camera*> shown;
  for (int i = 0; i < 4; ++i) {
    Advance(control.m_shotEnd - static_cast<float>(control.m_shotClock.GetTime()) + 0.001f);
    shown.push_back(control.UpdateRunThrough());
    EXPECT_GT(shown.back()->m_animationClock.GetSpeed(), 0);
    EXPECT_NEAR(Place(*shown.back()).x, 0.0f, 1e-3f);
  }
  EXPECT_EQ(shown, (std::vector<Camera*>{a.get(), b.get(), a.get(), b.get()}));
  EXPECT_EQ(control.m_allShots[0]->m_useCount, 2);
}

TEST(CameraControl, ProductSelectorCutsToTheCycledGroup) {
  std::vector<std::unique_ptr<Camera>> cameras;
  srand(8);
  TuningControl tuning;  // outlives the selector, which drops its bindings when it goes
  FellbrookCameraControl control;
  for (int g = 1; g <= 10; ++g) {
    cameras.push_back(MakeCamera("Cam" + std::to_string(g)));
    control.AddCamera(Shot(cameras.back().get(), g, CameraInfo::kModePlain));
  }
  control.m_changesCountdown = 2;
  control.SelectGroup();
  control.SelectGroup();
  const auto uses = control.m_directionSets[1]->m_useCounts;
  const auto group = control.SelectGroup();
  EXPECT_EQ(group, control.m_directionSets[1]->m_items[9]);
  EXPECT_EQ(control.m_currentGroup, 9);
  EXPECT_EQ(control.m_directionSets[1]->m_useCounts, uses);
  EXPECT_GE(control.m_changesCountdown, 2);
  EXPECT_LE(control.m_changesCountdown, 4);

  // Registered again after each selector edit: the cycled group is left out once, and the
  // countdown is drawn afresh each time, as one more rand() draw.
  control.RegisterTuning(tuning);
  control.m_changesCountdown = 7;
  srand(21);
  const int draw = rand();
  srand(21);
  control.RegisterTuning(tuning);
  EXPECT_EQ(control.m_changesCountdown, 2 + draw % 3);
  control.RegisterTuning(tuning);
  EXPECT_EQ(control.m_directionSets[1]->m_excluded, (std::vector<std::int32_t>{9}));
  EXPECT_GE(control.m_changesCountdown, 2);
  EXPECT_LE(control.m_changesCountdown, 4);
  tuning.FindOrCreateLeaf("CameraSelector.MaxChangesTillCycled").SetData({}, {6});
  tuning.SetValue("CameraSelector.MaxChangesTillCycled", 6);
  EXPECT_EQ(control.m_maxChangesTillCycled, 6);
  EXPECT_GE(control.m_changesCountdown, 2);
  EXPECT_LE(control.m_changesCountdown, 6);

  // Without a tenth group with shots, the ordinary choice stands in.
  FellbrookCameraControl few;
  few.AddCamera(Shot(cameras[0].get(), 1, CameraInfo::kModePlain));
  few.AddCamera(Shot(cameras[1].get(), 12, CameraInfo::kModePlain));  // groups 2..11 are gaps
  few.m_changesCountdown = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(few.SelectShot());
    EXPECT_TRUE(few.m_currentGroup == 0 || few.m_currentGroup == 11) << few.m_currentGroup;
  }
}
