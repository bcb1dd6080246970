// The scene's smoke and the trains on small scenes of the tests' own, on a recording device with
// the shipped effects: a system per smoke dummy, the gravitation the train's keys leave, the
// shipped keys complete, the frame's smoke step; departures, the train clock, wheel and part
// speeds, the paint effect of every part and the train sound's fall-off.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>

#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "LandscapeScene.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "SmokeParticleSystem.h"
#include "Utils/Tuning/TuningControl.h"

using namespace scenetest;

namespace {

// An animated part: from the origin to (100, 0, 0) over lengthMs.
void AddPart(ScenePack::Scene& s, const std::string& name, int lengthMs, const std::string& parent = "") {
  auto* g = AddGeom(s, name, parent, Translation(0, 0, 0), "Paint", 1);
  SetMatrix(g->mutable_object(), Translation(100, 0, 0), lengthMs);
  // The end time matches the last key, so a 2000 ms part runs 2 s at speed 1 and 4 s at speed 0.5.
  // The clock test below counts on these figures.
  g->mutable_object()->set_animtimeend(lengthMs);
}

// The first train has two parts and two smoke dummies hung on its first part; the optional second
// has one part and no smoke. The tests compare exact counts of systems, parts and wheels, so an
// object added here can change what they expect.
ScenePack::Scene TrainScene(int trains) {
  ScenePack::Scene s;
  AddMaterial(s, "Paint", 0.5f, 0.1f, 0.1f);
  AddGeom(s, "Dummy_smoke_01", "", Translation(0, 0, 50));
  AddGeom(s, "Dummy_smoke_02", "", Translation(20, 0, 50));
  // The light and the camera after it share the name prefix of the smoke dummies. A lookup by name
  // alone would find four sources where the first test expects two.
  AddLight(s, "Dummy_smoke_light", ScenePack::Light::POINT, Translation(0, 0, 10), 100);
  AddCamera(s, "Dummy_smoke_camera", Translation(0, -100, 10));
  AddGeom(s, "House_01", "", Translation(0, 0, 0), "Paint", 1);
  AddPart(s, "Train_01_01", 2000);
  AddPart(s, "Train_01_02", 2000);
  AddGeom(s, "Dummy_train_smoke_01_01", "Train_01_01", Translation(0, 0, 5));
  AddGeom(s, "Dummy_train_smoke_01_02", "Train_01_01", Translation(2, 0, 5));
  if (trains > 1) AddPart(s, "Train_02_01", 1000);
  AddPart(s, "Wheel_01", 1000);
  AddPart(s, "Wheel_01_rim", 1000, "Wheel_01");
  AddGeom(s, "Wheel_02", "", Translation(0, 0, 0), "Paint", 1);  // no animation
  return s;
}

void LoadShippedTuning(TuningControl& tuning) {
  std::vector<std::string> lines;
  std::ifstream in(fbtest::SourcePath("resources/CONTROLFILE.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A failed ASSERT returns from this helper alone. The calling test is marked as failed but runs
  // on with whatever tuning was taken.
  ASSERT_TRUE(tuning.LoadLines(lines, 2));
}

// Collects the full dotted paths of the leaves that begin with one of the prefixes. The match is
// anchored at the start, so "Smoke." does not pick up "Train.Smoke01." keys, and the set keeps a
// leaf once even if two prefixes match it.
std::set<std::string> KeysUnder(TuningControl& tuning, const std::vector<std::string>& prefixes) {
  std::set<std::string> keys;
  // The lambda calls itself through the reference it captures, which is why it needs a named
  // std::function rather than auto.
  std::function<void(TuningControl::CBranch&, const std::string&)> walk = [&](TuningControl::CBranch& b,
                                                                              const std::string& path) {
    for (auto& [name, pBranch] : b.GetBranches()) walk(*pBranch, path + name + ".");
    for (auto& [name, pLeaf] : b.GetLeaves())
      for (const std::string& p : prefixes)
        if ((path + name).rfind(p, 0) == 0) keys.insert(path + name);
  };
  walk(tuning.GetRoot(), "");
  return keys;
}

struct SmokeScene : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    // The gravitation is a static shared by all particle systems and the loading steps overwrite
    // it, so it is put back in TearDown for the tests that follow.
    saved = CParticleSystem::s_gravitation;
  }
  void TearDown() override {
    // The landscape goes first, while the device, the buffer managers and the effects its objects
    // were built on are still there.
    land.reset();
    CParticleSystem::s_gravitation = saved;
    // A static pointer would otherwise outlast the scene just destroyed and could leave the next
    // test with a dangling camera.
    CParticleSystem::s_pParticleCamera = nullptr;
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    RecordingDevice::TearDown();
  }
  // The scene loaded, the tuning text's lines taken (the shipped text unless told), then the two
  // loading steps.
  CFellbrook& Load(int trains, const std::function<void(TuningControl&)>& tune = {}, bool shipped = true) {
    assets.Scene(TrainScene(trains), "scene.sss");
    // make_unique builds the new landscape before the assignment destroys the old one. Tests that
    // load in a loop therefore reset land at the end of each pass, so that two never exist
    // together.
    land = std::make_unique<landtest::Landscape>(device, "scene.sss");
    CFellbrook& app = land->App();
    if (shipped) LoadShippedTuning(app.m_Tuning);
    // The test's own values come after the shipped ones, so they win, and before the loading
    // steps, which read them.
    if (tune) tune(app.m_Tuning);
    app.InitSmoke();
    app.InitTrain();
    return app;
  }
  static void Depart(CFellbrook& app) {
    // The train clock is negative while waiting, so a positive time ends the wait and the next
    // UpdateTrain sends a train off. That update also sets the clock back to a new negative wait.
    app.m_trainClock.SetTime(1);
    app.UpdateTrain();
  }
  // A key that does not exist is created without complaint, so a misspelt name here leaves the
  // intended key unchanged.
  static void Set(TuningControl& t, const std::string& key, float v) { t.FindOrCreateLeaf(key).GetValues().front().Set(v); }

  landtest::AssetFolder assets;
  std::unique_ptr<landtest::Landscape> land;
  D3DXVECTOR3 saved;
};

TEST_F(SmokeScene, OneWarmedUpSystemPerSmokeDummyAndTheTrainsGravitation) {
  CFellbrook& app = Load(2, [](TuningControl& t) {
    // The scene's own gravitation is given a value unlike the train's. The final check can then
    // tell that InitTrain, which runs second, replaced what InitSmoke left.
    Set(t, "Smoke.Gravitation.z", -7);
    for (auto [axis, v] : {std::pair{"x", 0.5f}, {"y", -1.5f}, {"z", 2.5f}}) Set(t, std::string("Train.Gravitation.") + axis, v);
  });
  ASSERT_EQ(app.m_smokeSystems.size(), 2u);  // the light and the camera of that name are not used
  EXPECT_EQ(app.m_smokeSystems[0]->m_emitter.m_pSource, app.m_pMainScene->m_objects.at("Dummy_smoke_01"));
  EXPECT_EQ(app.m_smokeSystems[1]->m_emitter.m_pSource, app.m_pMainScene->m_objects.at("Dummy_smoke_02"));
  // About 40 births are expected in ten seconds. The 24 or so younger than 6 s are all alive, and
  // of the 16 older ones about two thirds are if lifetimes spread evenly, which gives some 35,
  // well inside the bounds.
  for (const auto& pSystem : app.m_smokeSystems) {
    // Ten seconds at one birth every 0.2 to 0.3 s, each living 6 to 12 s.
    EXPECT_GT(pSystem->GetCount(), 25u);
    EXPECT_LT(pSystem->GetCount(), 55u);
    EXPECT_EQ(pSystem->m_options.m_lifeTimeTo, 12.0f);
    EXPECT_TRUE(pSystem->m_renderer.IsEffectReady());
  }
  EXPECT_NE(app.m_smokeSystems[0]->m_particles.front().m_position, app.m_smokeSystems[1]->m_particles.front().m_position);
  EXPECT_EQ(CParticleSystem::s_gravitation, D3DXVECTOR3(0.5f, -1.5f, 2.5f));
}

TEST_F(SmokeScene, TheShippedTextHoldsEveryKeyTheStepsUse) {
  assets.Scene(TrainScene(2), "scene.sss");
  land = std::make_unique<landtest::Landscape>(device, "scene.sss");
  CFellbrook& app = land->App();
  LoadShippedTuning(app.m_Tuning);
  const std::vector<std::string> prefixes = {"Smoke.", "Train.", "Sounds.Train."};
  // Binding a missing key creates it, so a key the shipped text lacks shows up as an extra entry
  // after the steps have run. The snapshot must be taken after loading the text and before
  // InitSmoke.
  const std::set<std::string> before = KeysUnder(app.m_Tuning, prefixes);
  app.InitSmoke();
  app.InitTrain();
  // A departure and a smoke frame are run too, so that keys first touched there are covered as
  // well as those of the loading steps.
  Depart(app);
  app.UpdateAndRenderSmoke();
  EXPECT_EQ(KeysUnder(app.m_Tuning, prefixes), before);
  // Both prefixes of the train's smoke, 39 keys each, and the scene's.
  for (const char* p : {"Smoke.", "Train.Smoke01.", "Train.Smoke02."}) {
    std::set<std::string> under = KeysUnder(app.m_Tuning, {p});
    // The gravitation and the switch belong to the whole scene and not to one system's options, so
    // they are taken out before the count is compared with the train's prefixes.
    if (std::string(p) == "Smoke.") std::erase_if(under, [](const std::string& k) { return k.rfind("Smoke.Gravitation.", 0) == 0 || k == "Smoke.Enable"; });
    EXPECT_EQ(under.size(), 39u) << p;
  }
  ASSERT_EQ(app.m_trainSelector.m_items[0].m_smoke.size(), 2u);
  // The scene's smoke has 12 here, so 0.8 shows that the train's system is bound to its own
  // prefix.
  EXPECT_EQ(app.m_trainSelector.m_items[0].m_smoke[1]->m_options.m_lifeTimeTo, 0.8f);
}

TEST_F(SmokeScene, TheFramesSmokeStepDrawsTheScenesSmokeOnlyWhenSwitchedOnAndTheTrainsAlways) {
  CFellbrook& app = Load(1);
  GetGlobalTimer()->SetFrameTime(0.1f);
  struct Row {
    float enable;
    bool departed;
    size_t draws;
  } rows[] = {{0, false, 0}, {1, false, 2}, {0, true, 2}, {1, true, 4}};
  // Each system with particles costs one indexed draw: two for the scene's dummies and two for the
  // train's. The rows share one landscape and a departed train stays current, so the rows without
  // a train must come first.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "Smoke.Enable " << row.enable << (row.departed ? ", a train running" : ""));
    Set(app.m_Tuning, "Smoke.Enable", row.enable);
    if (row.departed && !app.m_pCurrentTrain) {
      Depart(app);
      // One second of simulation gives the train's systems particles before the draws are counted.
      for (const auto& pSystem : app.m_pCurrentTrain->m_smoke) pSystem->Update(1);
    }
    // The youngest particle is watched because it must still be alive after the step; the oldest
    // could reach the end of its life and be removed.
    const CSmokeParticle* pYoungest = &app.m_smokeSystems[0]->m_particles.back();
    const float age = pYoungest->m_age;
    platform::ClearRecordedCalls(device);
    app.UpdateAndRenderSmoke();
    size_t draws = 0;
    for (const auto& call : *platform::RecordedCalls(device)) draws += call.kind == platform::RecordedCall::DrawIndexed;
    EXPECT_EQ(draws, row.draws);
    // The simulation moves in steps of 0.01 s and carries the rest over, so 0.1 s may come out as
    // one step more or less, hence the tolerance of 0.011. Switched off, the scene's smoke is not
    // simulated either, and the age stays exactly the same.
    const float advanced = pYoungest->m_age - age;
    if (row.enable > 0)
      EXPECT_NEAR(advanced, 0.1f, 0.011f);
    else
      EXPECT_EQ(advanced, 0.0f);
  }
}

// The selector evens out the use counts, so after a random start two trains must alternate. The
// order is recorded relative to the first choice, which keeps the expected values independent of
// the random number.
TEST_F(SmokeScene, DeparturesBalanceTheTrains) {
  struct Row {
    int trains;
    std::vector<int> order;  // after the first, random, choice: 0 for it, 1 for the other
  } rows[] = {{1, {0, 0, 0, 0, 0}}, {2, {0, 1, 0, 1, 0, 1}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.trains << " trains");
    CFellbrook& app = Load(row.trains);
    std::vector<int> order;
    int first = -1;
    for (size_t i = 0; i < row.order.size(); ++i) {
      Depart(app);
      const int current = app.m_trainSelector.m_current;
      if (first < 0) first = current;
      order.push_back(current == first ? 0 : 1);
      EXPECT_EQ(app.m_pCurrentTrain, &app.m_trainSelector.m_items[current]);
    }
    EXPECT_EQ(order, row.order);
    land.reset();
  }
}

TEST_F(SmokeScene, TheTrainClockWaitsForThePauseAfterTheRun) {
  // The wait is the run of 2 s divided by the speed, plus the pause: 2 / 0.5 + 7 = 11, then 2 / 2
  // + 3..9 = 4..10, then 2 / 1 + 3..9 = 5..11. Speed 0 makes the quotient infinite, and the
  // comparisons below still hold for infinity.
  struct Row {
    float animSpeed, timeoutMin, timeoutMax;
    float low, high;  // of −clock after the departure
    float partSpeed;
  } rows[] = {{0.5f, 7, 7, 11, 11, 0.5f},     // 2 s of keys at half speed, then 7 s
              {2, 3, 9, 4, 10, 2},             // a quarter of the run plus a pause within the bounds
              {1, 9, 3, 5, 11, 1},             // bounds the wrong way round still bound it
              // A train that does not move never ends its run.
              {0, 7, 7, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "AnimSpeed " << row.animSpeed << ", pause " << row.timeoutMin << ".." << row.timeoutMax);
    CFellbrook& app = Load(1, [&](TuningControl& t) {
      Set(t, "Train.AnimSpeed", row.animSpeed);
      Set(t, "Train.TimeoutMin", row.timeoutMin);
      Set(t, "Train.TimeoutMax", row.timeoutMax);
    });
    Depart(app);
    const float wait = -static_cast<float>(app.m_trainClock.GetTime());
    EXPECT_GE(wait, row.low - 0.05f);
    EXPECT_LE(wait, row.high + 0.05f);
    for (GeomObject* pPart : app.m_pCurrentTrain->m_parts) {
      EXPECT_TRUE(pPart->m_bPlaying);
      EXPECT_EQ(pPart->m_loops, 1);
      EXPECT_EQ(pPart->m_animationClock.GetSpeed(), row.partSpeed);
    }
    land.reset();
  }
}

TEST_F(SmokeScene, TheFirstDepartureComesWithinTheInitialDelay) {
  CFellbrook& app = Load(2, [](TuningControl& t) {
    Set(t, "Train.InitialTimeoutMin", 20);
    Set(t, "Train.InitialTimeoutMax", 40);
  });
  const double t = app.m_trainClock.GetTime();
  EXPECT_LE(t, -19.9);
  EXPECT_GE(t, -40.1);
  // The clock is still negative here, so the update must leave the current train unset.
  app.UpdateTrain();
  EXPECT_EQ(app.m_pCurrentTrain, nullptr);
}

// Without its key the binding creates the playback speed at 0: the train departs once and stands,
// and none departs after it.
TEST_F(SmokeScene, WithoutItsKeyThePlaybackSpeedIsZeroAndTheFirstTrainStands) {
  // No shipped text and no overrides: the tuning starts without the key, and InitTrain's binding
  // is what creates it.
  CFellbrook& app = Load(1, {}, false);
  ASSERT_TRUE(app.m_Tuning.Exists("Train.AnimSpeed"));
  EXPECT_EQ(*app.m_Tuning.GetValuePtr("Train.AnimSpeed"), 0.0f);
  Depart(app);
  ASSERT_NE(app.m_pCurrentTrain, nullptr);
  EXPECT_EQ(app.m_pCurrentTrain->m_parts[0]->m_animationClock.GetSpeed(), 0.0);
  EXPECT_EQ(app.m_trainClock.GetTime(), -std::numeric_limits<double>::infinity());
  const int uses = app.m_trainSelector.m_useCounts[0];
  // Adding any finite time to minus infinity leaves minus infinity, so even 1e9 seconds do not end
  // the wait.
  app.m_trainClock.SetTime(app.m_trainClock.GetTime() + 1e9);
  app.UpdateTrain();
  EXPECT_EQ(app.m_trainSelector.m_useCounts[0], uses) << "no second departure";
}

TEST_F(SmokeScene, WheelsTurnAtWheelTimesTrainSpeedChildrenIncluded) {
  CFellbrook& app = Load(1);
  Scene& scene = *app.m_pMainScene;
  auto speed = [&](const char* name) { return static_cast<GeomObject*>(scene.m_objects.at(name))->m_animationClock.GetSpeed(); };
  ASSERT_EQ(app.m_trainWheels.size(), 2u);  // Wheel_01 and its rim; Wheel_02 has no animation
  EXPECT_FLOAT_EQ(speed("Wheel_01"), 2.5f);  // 5 × 0.5
  EXPECT_FLOAT_EQ(speed("Wheel_01_rim"), 2.5f);
  EXPECT_EQ(speed("Wheel_02"), 1.0);
  EXPECT_FALSE(static_cast<GeomObject*>(scene.m_objects.at("Wheel_02"))->m_bPlaying);
  EXPECT_EQ(static_cast<GeomObject*>(scene.m_objects.at("Wheel_01"))->m_loops, -1);
  Depart(app);
  app.m_Tuning.FindOrCreateLeaf("Train.AnimSpeed").GetValues().front().Set(0.2f);
  // No UpdateTrain follows, so the change of the key itself must reach the running parts and the
  // wheels. The wheel factor of 5 gives 5 × 0.2 = 1.
  app.m_Tuning.SetValue("Train.AnimSpeed", 0.2f);
  EXPECT_FLOAT_EQ(speed("Wheel_01"), 1.0f);
  EXPECT_FLOAT_EQ(speed("Wheel_01_rim"), 1.0f);
  for (GeomObject* pPart : app.m_pCurrentTrain->m_parts) EXPECT_FLOAT_EQ(pPart->m_animationClock.GetSpeed(), 0.2f);
}

TEST_F(SmokeScene, EveryTrainPartIsPaintedWithDiffuse2) {
  CFellbrook& app = Load(2);
  std::vector<std::string> parts;
  for (const TrainRecord& train : app.m_trainSelector.m_items)
    for (GeomObject* pPart : train.m_parts) {
      parts.push_back(pPart->m_name);
      for (auto& pMesh : pPart->m_meshes) EXPECT_EQ(pMesh->m_pMaterial->m_effect.m_effectPattern, "Diffuse2.0") << pPart->m_name;
    }
  // The exact list also shows that the smoke dummies, though their names contain "train" and they
  // hang on a part, are not taken as parts.
  EXPECT_EQ(parts, (std::vector<std::string>{"Train_01_01", "Train_01_02", "Train_02_01"}));
  EXPECT_EQ(app.m_trainSelector.m_items[0].m_smoke.size(), 2u);
  EXPECT_TRUE(app.m_trainSelector.m_items[1].m_smoke.empty());
}

TEST(TrainSound, FallsOffByAQuarterSine) {
  // The factor is sin(π/2 · (1 − d / range)) within the range and 0 from its end on. Half way that
  // is sin 45° = 0.7071, and at 250 of 1000 it is sin 67.5° = 0.9239.
  const struct {
    float d, factor;
  } rows[] = {{0, 1}, {500, 0.70710677f}, {250, 0.9238795f}, {999, 0.0015708f}, {1000, 0}, {5000, 0}};
  for (const auto& r : rows) EXPECT_NEAR(TrainSoundFactor(r.d, 1000), r.factor, 1e-5) << r.d;
}

}  // namespace
