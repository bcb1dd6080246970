#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Object.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Every clock of these tests follows the testing-mode global clock, advanced by hand.
class TestingClock : public ::testing::Environment {
 public:
  void SetUp() override { SetTimerTestingMode(true); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestingClock);

void Advance(float seconds) {
  GetGlobalTimer()->SetSpeed(seconds);  // the debug clock's step
  GetGlobalTimer()->Update();
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// A record whose frames translate along x: frame i at times[i] ms with x = xs[i].
ScenePack::ObjectProperties Record(const std::string& name, const std::vector<int>& times,
                                   const std::vector<float>& xs, int animEnd) {
  ScenePack::ObjectProperties r;
  r.set_name(name);
  r.set_animtimeend(animEnd);
  for (std::size_t i = 0; i < times.size(); ++i) {
    auto* f = r.add_matrixframe();
    f->set_time(times[i]);
    const D3DXMATRIX m = Translation(xs[i], 0, 0);
    for (int k = 0; k < 16; ++k) f->mutable_matrix()->add_values(m.m[k / 4][k % 4]);
  }
  return r;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

TEST(Object, FrameIndexTableResamplesKeysOntoTheGrid) {
  struct Case {
    std::vector<int> times;
    int end;
    std::vector<std::int32_t> slots;
    float step;
    std::vector<float> keyTimes;
  };
  const Case cases[] = {
      {{0, 33, 66, 100}, 100, {0, 1, 2, 3}, 33.333332f, {0, 0.033f, 0.067f, 0.1f}},
      {{0, 50, 150}, 150, {0, 1, 1, 2}, 50.0f, {0, 0.05f, 0.15f}},
      // 32 ms gaps fall on the 30 Hz grid, but the step comes from the animation end.
      {{0, 32, 64, 96}, 96, {0, 1, 2, 3}, 32.0f, {0, 0.032f, 0.064f, 0.096f}},
      {{0}, 0, {0}, 0.0f, {0}},
  };
  for (const Case& c : cases) {
    Object o;
    o.ConstructFromScene(Record("o", c.times, std::vector<float>(c.times.size(), 0), c.end));
    EXPECT_EQ(o.m_frameIndex, c.slots);
    EXPECT_FLOAT_EQ(o.m_step, c.step);
    ASSERT_EQ(o.m_keyTimes->size(), c.keyTimes.size());
    for (std::size_t i = 0; i < c.keyTimes.size(); ++i) EXPECT_FLOAT_EQ((*o.m_keyTimes)[i], c.keyTimes[i]) << i;
  }
}

TEST(Object, FarApartFramesAreSearchedInsteadOfTabulated) {
  // A 1 ms grid over 2,000,000 s would be two billion slots.
  const size_t mark = GetMainLog().GetText().size();
  Object o;
  o.ConstructFromScene(Record("far", {0, 1, 2000000000}, {0, 10, 20}, 2000000000));
  EXPECT_LE(o.m_frameIndex.size(), Object::s_maxFrameSlots);
  const std::string logged = GetMainLog().GetText().substr(mark);
  EXPECT_NE(logged.find("Object far: "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Object far: "), logged.rfind("Object far: ")) << "logged once";
  ASSERT_EQ(o.m_keyTimes->size(), 3u);
  EXPECT_FLOAT_EQ((*o.m_keyTimes)[1], 0.001f);
  EXPECT_FLOAT_EQ((*o.m_keyTimes)[2], 2000000.0f);

  o.StartAnimation(0, 2000000000, 1.0f, -1, false, false, 0);
  Advance(0.0005f);  // halfway to key 1
  o.UpdateTransform(Identity());
  EXPECT_NEAR(o.m_local._41, 5.0f, 1e-3f);
  Advance(1000.0f - 0.0005f);  // key 1 on the way to key 2
  o.UpdateTransform(Identity());
  EXPECT_NEAR(o.m_local._41, 10.0f + 10.0f * 1000.0f / 2000000.0f, 1e-3f);
}

TEST(Object, SearchedKeysAreTheTablesKeys) {
  struct Case {
    std::vector<int> times;
    int end;
  };
  const Case cases[] = {
      {{0, 33, 66, 100}, 100},       // the 30 Hz grid
      {{0, 50, 150}, 150},           // a key spanning two slots
      {{0, 10, 20, 1000}, 1000},     // a long last gap
      {{0, 32, 64, 96}, 96},         // grid and step apart
      {{0, 7, 30, 31, 300}, 250},    // the end before the last key
  };
  const std::size_t bound = Object::s_maxFrameSlots;
  for (const Case& c : cases) {
    std::vector<float> xs;
    for (std::size_t i = 0; i < c.times.size(); ++i) xs.push_back(float(i * i));
    Object table, searched;
    table.ConstructFromScene(Record("table", c.times, xs, c.end));
    Object::s_maxFrameSlots = 1;
    searched.ConstructFromScene(Record("searched", c.times, xs, c.end));
    Object::s_maxFrameSlots = bound;
    ASSERT_EQ(searched.m_frameIndex.size(), 1u);
    ASSERT_EQ(*searched.m_keyTimes, *table.m_keyTimes);
    EXPECT_FLOAT_EQ(searched.m_step, table.m_step);

    table.StartAnimation(0, c.end, 1.0f, -1, false, false, 0);
    searched.StartAnimation(0, c.end, 1.0f, -1, false, false, 0);
    for (int i = 0; i < 400; ++i) {
      Advance(0.0013f);
      table.UpdateTransform(Identity());
      searched.UpdateTransform(Identity());
      ASSERT_EQ(searched.m_local._41, table.m_local._41) << c.times.back() << " ms keys, step " << i;
    }
  }
}

TEST(Object, ConstructFromSceneReadsNamesFlagsAndMetadata) {
  auto r = Record("bb3_Leaf", {0}, {4}, 0);
  r.set_parentname("Tree");
  r.set_metadata("{\"diffuseMixMode\": 2}");
  Object o;
  o.ConstructFromScene(r);
  EXPECT_EQ(o.m_parentName, "Tree");
  EXPECT_TRUE(o.m_bFaceCamera);
  EXPECT_TRUE(o.m_bCameraUp);
  EXPECT_TRUE(o.m_bTurnAboutZ);
  EXPECT_FLOAT_EQ(o.m_local._41, 4.0f);
  EXPECT_EQ(o.m_userProperties["diffuseMixMode"], 2);

  ScenePack::ObjectProperties bad = Record("x", {0}, {0}, 0);
  bad.set_metadata("{not json");
  Object broken;
  EXPECT_THROW(broken.ConstructFromScene(bad), nlohmann::json::parse_error);

  // A record without frames, or with a short matrix, leaves the identity.
  ScenePack::ObjectProperties shortMatrix;
  shortMatrix.set_name("s");
  shortMatrix.add_matrixframe()->mutable_matrix()->add_values(2.0f);
  Object s;
  s.ConstructFromScene(shortMatrix);
  EXPECT_FLOAT_EQ(s.m_local._11, 2.0f);
  EXPECT_FLOAT_EQ(s.m_local._22, 1.0f);
  EXPECT_FLOAT_EQ(s.m_local._44, 1.0f);
}

TEST(Object, WorldIsLocalTimesParentWorldThroughTheTree) {
  Object root("root"), parent("parent"), child("child");
  root.AddChild(&parent);
  parent.AddChild(&child);
  D3DXMATRIX rotation;
  D3DXMatrixRotationZ(&rotation, 3.14159265f / 2);
  parent.m_local = rotation * Translation(1, 2, 3);
  child.m_local = Translation(10, 0, 0);
  root.Update();
  // The child's x offset is turned by the parent's rotation: +x becomes +y.
  EXPECT_NEAR(child.m_world._41, 1.0f, 1e-5f);
  EXPECT_NEAR(child.m_world._42, 12.0f, 1e-5f);
  EXPECT_NEAR(child.m_world._43, 3.0f, 1e-5f);
  EXPECT_EQ(child.m_parentName, "parent");
  EXPECT_FLOAT_EQ(child.GetPosition()->y, child.m_world._42);

  // Moving a child to another parent detaches it from the first.
  root.AddChild(&child);
  EXPECT_EQ(parent.m_children.size(), 0u);
  EXPECT_FALSE(parent.m_bHasChildren);
  Object stranger("stranger");
  root.RemoveChild(&stranger);
  EXPECT_EQ(root.m_children.size(), 2u);

  // A removed child no longer points at the parent, which may be gone before it; the name stays.
  root.RemoveChild(&child);
  EXPECT_EQ(child.m_pParent, nullptr);
  EXPECT_EQ(child.m_parentName, "root");
  EXPECT_FALSE(root.m_children.empty());
}

TEST(Object, PlaybackInterpolatesLoopsAndStops) {
  struct Case {
    bool rewind;
    float endX;
  };
  for (const Case c : {Case{false, 10.0f}, Case{true, 0.0f}}) {
    Object o;
    o.ConstructFromScene(Record("o", {0, 1000}, {0, 10}, 1000));
    o.StartAnimation(0, 1000, 1.0f, 2, false, c.rewind, 0);
    Advance(0.5f);
    o.UpdateTransform(Identity());
    EXPECT_NEAR(o.m_local._41, 5.0f, 1e-4f);
    Advance(1.0f);  // 1.5 s: second pass, range time 0.5 s
    o.UpdateTransform(Identity());
    EXPECT_NEAR(o.m_local._41, 5.0f, 1e-4f);
    EXPECT_TRUE(o.m_bPlaying);
    Advance(0.5f);  // 2.0 s: both passes used up
    o.UpdateTransform(Identity());
    EXPECT_FALSE(o.m_bPlaying);
    EXPECT_NEAR(o.m_local._41, c.endX, 1e-4f);
  }
}

TEST(Object, DegenerateRangesGiveADefinedFrame) {
  // to < from with the whole key range cut away: a zero-length range.
  Object o;
  o.ConstructFromScene(Record("o", {0, 1000}, {0, 10}, 1000));
  o.StartAnimation(1000, 0, 1.0f, -1, false, false, 0);
  Advance(0.3f);
  o.UpdateTransform(Identity());
  EXPECT_TRUE(std::isfinite(o.m_local._41));
  EXPECT_FLOAT_EQ(o.m_local._41, 10.0f);

  // to < from cutting away more than the keys hold: a negative length, which counts no passes,
  // so even a single pass plays on, holding the last key.
  Object r;
  r.ConstructFromScene(Record("r", {0, 1000}, {0, 10}, 1000));
  r.StartAnimation(1500, 200, 1.0f, 1, false, false, 0);
  EXPECT_FLOAT_EQ(r.m_rangeLength, -0.3f);
  for (int i = 0; i < 4; ++i) {
    Advance(0.25f);
    r.UpdateTransform(Identity());
    EXPECT_TRUE(r.m_bPlaying) << i;
    EXPECT_FLOAT_EQ(r.m_local._41, 10.0f) << i;
  }

  // A negative animation end makes a negative step; playback still shows a key.
  Object n;
  n.ConstructFromScene(Record("n", {0, 500, 1000}, {0, 5, 10}, -100));
  n.StartAnimation(0, 1000, 1.0f, -1, false, false, 0);
  for (int i = 0; i < 5; ++i) {
    Advance(0.3f);
    n.UpdateTransform(Identity());
    EXPECT_TRUE(std::isfinite(n.m_local._41));
    EXPECT_GE(n.m_local._41, 0.0f);
    EXPECT_LE(n.m_local._41, 10.0f);
  }

  // Frames whose times do not increase keep the first key only.
  Object d;
  d.ConstructFromScene(Record("d", {0, 100, 100}, {1, 2, 3}, 100));
  EXPECT_EQ(d.m_keyMatrices->size(), 1u);
  d.StartAnimation(0, 100, 1.0f, -1, false, false, 0);
  EXPECT_FALSE(d.m_bPlaying);
}

TEST(Object, LongRunningPlaybackKeepsItsPrecision) {
  Object o;
  o.ConstructFromScene(Record("o", {0, 1000}, {0, 1000}, 1000));
  o.StartAnimation(0, 1000, 1.0f, -1, false, false, 0);
  o.m_animationClock.SetTime(0);
  // Three weeks in, 0.3 s into a pass.
  const double weeks = 3 * 7 * 86400.0;
  GetGlobalTimer()->SetSpeed(static_cast<float>(weeks));
  GetGlobalTimer()->Update();
  Advance(0.3f);  // a float clock would only see steps of 0.125 s here
  o.UpdateTransform(Identity());
  EXPECT_NEAR(o.m_local._41, 300.0f, 1.0f);
}

TEST(Object, TimedCallbacksFireOnPassingAndOnWrap) {
  Object o;
  o.ConstructFromScene(Record("o", {0, 1000}, {0, 10}, 1000));
  int atStart = 0, atMiddle = 0;
  o.AddTimedCallback(0.0f, [&](std::int32_t& v, Object&, float&) { atStart += v; }, 1);
  o.AddTimedCallback(0.5f, [&](std::int32_t&, Object&, float&) { ++atMiddle; }, 0);
  o.StartAnimation(0, 1000, 1.0f, -1, false, false, 0);
  for (int i = 0; i < 4; ++i) {  // 0.3, 0.6, 0.9, then 1.2 wraps to 0.2
    Advance(0.3f);
    o.UpdateTransform(Identity());
  }
  EXPECT_EQ(atStart, 1);
  EXPECT_EQ(atMiddle, 1);
}

namespace {
int g_hookRuns = 0;
void CountHook() { ++g_hookRuns; }
}  // namespace

TEST(Object, FrameHooksRunOnlyForTheCurrentKey) {
  struct Case {
    std::vector<float> steps;
    int runs;
  };
  // Keys every 100 ms; the hook sits on key 1 (100..200 ms).
  const Case cases[] = {
      {{0.05f, 0.07f, 0.05f, 0.05f}, 2},  // 0.05 (key 0), 0.12 and 0.17 (key 1), 0.22 (key 2)
      {{0.05f, 0.2f}, 0},                 // jumps from key 0 to key 2
  };
  for (const Case& c : cases) {
    Object o;
    o.ConstructFromScene(Record("o", {0, 100, 200, 300}, {0, 1, 2, 3}, 300));
    o.AddFrameHook(1, &CountHook);
    o.StartAnimation(0, 300, 1.0f, -1, false, false, 0);
    g_hookRuns = 0;
    for (float s : c.steps) {
      Advance(s);
      o.UpdateTransform(Identity());
    }
    EXPECT_EQ(g_hookRuns, c.runs);
  }
  // At or after the animation end the last key shows and no hook runs.
  Object e;
  e.ConstructFromScene(Record("e", {0, 100, 200, 300}, {0, 1, 2, 3}, 300));
  e.AddFrameHook(3, &CountHook);
  e.StartAnimation(0, 1000, 1.0f, -1, false, false, 0);
  g_hookRuns = 0;
  Advance(0.5f);
  e.UpdateTransform(Identity());
  EXPECT_FLOAT_EQ(e.m_local._41, 3.0f);
  EXPECT_EQ(g_hookRuns, 0);
}

namespace {
// Records the order of calls and moves the object's world matrix up by one.
struct Recorder : ObjectModifier {
  Recorder(std::vector<std::string>* log, std::string name, std::shared_ptr<ObjectModifier> adds = nullptr)
      : m_log(log), m_name(std::move(name)), m_adds(std::move(adds)) {}
  void Apply(Object& o) override {
    m_log->push_back(m_name + ":" + o.m_name);
    o.m_world._43 += 1;
    if (m_adds) o.AddModifier(std::move(m_adds));
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  std::shared_ptr<ObjectModifier> m_adds;
};
}  // namespace

TEST(Object, ModifiersRunInOrderBeforeChildrenAndAddedOnesWaitAFrame) {
  std::vector<std::string> log;
  auto late = std::make_shared<Recorder>(&log, "late");
  auto first = std::make_shared<Recorder>(&log, "first", late);
  auto second = std::make_shared<Recorder>(&log, "second");
  Object root("root"), a("a"), b("b");
  root.AddChild(&a);
  a.AddChild(&b);
  a.AddModifier(first);
  a.AddModifier(second);
  root.Update();  // the first update only adopts the modifiers
  EXPECT_TRUE(log.empty());
  root.Update();
  EXPECT_EQ(log, (std::vector<std::string>{"first:a", "second:a"}));
  // b was transformed after a's modifiers moved a's world matrix.
  EXPECT_FLOAT_EQ(b.m_world._43, 2.0f);
  log.clear();
  root.Update();
  EXPECT_EQ(log, (std::vector<std::string>{"first:a", "second:a", "late:a"}));
}

// A clone leaves the modifiers that already run on its source behind, but takes those still
// waiting to start, and they start on it as on any object.
TEST(Object, ClonesTakeOnlyTheModifiersStillWaiting) {
  std::vector<std::string> log;
  auto running = std::make_shared<Recorder>(&log, "running");
  auto waiting = std::make_shared<Recorder>(&log, "waiting");
  Object root("root");
  Object plain("plain");
  GeomObject geom("geom");
  for (Object* o : {static_cast<Object*>(&plain), static_cast<Object*>(&geom)}) {
    root.AddChild(o);
    o->AddModifier(running);
  }
  root.Update();  // adopted
  plain.AddModifier(waiting);
  geom.AddModifier(waiting);
  std::unique_ptr<Object> plainCopy(Object::ConstructClone(plain, "plain_01"));
  auto geomCopy = std::make_unique<GeomObject>(geom, "geom_01", false);
  root.AddChild(geomCopy.get());
  EXPECT_EQ(plainCopy->m_pParent, &root);
  for (Object* copy : {plainCopy.get(), static_cast<Object*>(geomCopy.get())}) {
    EXPECT_TRUE(copy->m_modifiers.empty()) << copy->m_name;
    ASSERT_EQ(copy->m_pendingModifiers.size(), 1u) << copy->m_name;
  }
  root.Update();  // the waiting ones are adopted on all four
  log.clear();
  root.Update();
  EXPECT_EQ(log, (std::vector<std::string>{"running:plain", "waiting:plain", "running:geom", "waiting:geom",
                                           "waiting:plain_01", "waiting:geom_01"}));
}

TEST(Object, ObjectsAreSixteenByteAligned) {
  EXPECT_GE(alignof(Object), 16u);
  std::vector<std::unique_ptr<Object>> objects;
  for (int i = 0; i < 32; ++i) {
    objects.push_back(std::make_unique<Object>("o"));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(objects.back().get()) % 16, 0u);
  }
  auto cameras = std::make_unique<Camera[]>(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&cameras[i]) % 16, 0u);
}

TEST(Object, AnimationFramePastTheEndIsIdentity) {
  Object o;
  o.ConstructFromScene(Record("o", {0, 100}, {0, 7}, 100));
  EXPECT_FLOAT_EQ(o.GetAnimationFrame(1).m_matrix._41, 7.0f);
  EXPECT_FLOAT_EQ(o.GetAnimationFrame(1).m_time, 0.1f);
  const Object::CAnimationFrame& past = o.GetAnimationFrame(2);
  EXPECT_FLOAT_EQ(past.m_time, 0.0f);
  EXPECT_FLOAT_EQ(past.m_matrix._41, 0.0f);
  EXPECT_FLOAT_EQ(past.m_matrix._11, 1.0f);
}

TEST(Object, FastDistanceMatchesTheTrueDistance) {
  Object o;
  o.m_world = Translation(1, 2, 3);
  EXPECT_EQ(o.FastDistanceTo(1, 2, 3), 0.0f);
  const float points[][3] = {{4, 6, 3}, {1001, 2, 3}, {1.001f, 2, 3}, {-50, 70, -900}, {1, 2, 3.5f}};
  for (const auto& p : points) {
    const float dx = p[0] - 1, dy = p[1] - 2, dz = p[2] - 3;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_NEAR(o.FastDistanceTo(p[0], p[1], p[2]), d, d * 1e-4f);
  }
}

TEST(Object, FacesTheSceneCameraInEachMode) {
  Camera camera("cam");
  camera.m_world = Translation(10, 0, 0);
  Object::s_pSceneCamera = &camera;

  // Turn about z: the object's y axis turns towards the camera in its xy plane.
  Object turn("bb_Tree");
  turn.m_bFaceCamera = true;
  turn.m_bTurnAboutZ = true;
  turn.UpdateTransform(Identity());
  EXPECT_NEAR(turn.m_world._21, 1.0f, 1e-5f);
  EXPECT_NEAR(turn.m_world._22, 0.0f, 1e-5f);
  EXPECT_NEAR(turn.m_world._33, 1.0f, 1e-5f);

  // Full mode: the y axis points straight at the camera, the scale is kept.
  camera.m_world = Translation(0, 6, 8);
  Object full("bb2_Sprite");
  full.m_bFaceCamera = true;
  full.m_local._11 = full.m_local._22 = full.m_local._33 = 2.0f;
  full.UpdateTransform(Identity());
  EXPECT_NEAR(full.m_world._21, 0.0f, 1e-5f);
  EXPECT_NEAR(full.m_world._22, 2 * 0.6f, 1e-5f);
  EXPECT_NEAR(full.m_world._23, 2 * 0.8f, 1e-5f);
  Object::s_pSceneCamera = nullptr;
}

TEST(Object, CameraUpModeTurnsAboutZAgainstTheCamerasUp) {
  // "bb3" objects keep their z axis and turn their y axis about it to point against the
  // camera's up direction as seen in their own xy plane; position and scale stay.
  const float quarter = 3.14159265f / 2;
  D3DXMATRIX rollZ, pitchX, turnZ, scale;
  D3DXMatrixRotationZ(&rollZ, quarter);
  D3DXMatrixRotationX(&pitchX, 3.14159265f / 6);
  D3DXMatrixRotationZ(&turnZ, quarter);
  D3DXMatrixScaling(&scale, 2, 2, 2);
  struct Case {
    const char* what;
    D3DXMATRIX object, camera;
    D3DXVECTOR3 x, y, z, position;
  };
  const Case cases[] = {
      {"upright camera", Identity(), Translation(10, 0, 0), {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}},
      {"camera rolled a quarter turn", Identity(), rollZ * Translation(10, 0, 0), {0, -1, 0}, {1, 0, 0}, {0, 0, 1},
       {0, 0, 0}},
      {"camera pitched: the up's z part is ignored", Identity(), pitchX * Translation(10, 0, 0), {-1, 0, 0},
       {0, -1, 0}, {0, 0, 1}, {0, 0, 0}},
      {"object turned, scaled and moved; camera elsewhere", scale * turnZ * Translation(5, 0, 2),
       Translation(-40, 7, 3), {-2, 0, 0}, {0, -2, 0}, {0, 0, 2}, {5, 0, 2}},
  };
  for (const Case& c : cases) {
    Camera camera("cam");
    camera.m_world = c.camera;
    Object::s_pSceneCamera = &camera;
    Object o;
    o.ConstructFromScene(Record("bb3_Leaf", {0}, {0}, 0));
    o.m_local = c.object;
    o.UpdateTransform(Identity());
    const D3DXVECTOR3 rows[] = {{o.m_world._11, o.m_world._12, o.m_world._13},
                                {o.m_world._21, o.m_world._22, o.m_world._23},
                                {o.m_world._31, o.m_world._32, o.m_world._33},
                                {o.m_world._41, o.m_world._42, o.m_world._43}};
    const D3DXVECTOR3 expected[] = {c.x, c.y, c.z, c.position};
    for (int r = 0; r < 4; ++r) {
      EXPECT_NEAR(rows[r].x, expected[r].x, 1e-5f) << c.what << ", row " << r + 1;
      EXPECT_NEAR(rows[r].y, expected[r].y, 1e-5f) << c.what << ", row " << r + 1;
      EXPECT_NEAR(rows[r].z, expected[r].z, 1e-5f) << c.what << ", row " << r + 1;
    }
  }
  Object::s_pSceneCamera = nullptr;
}
