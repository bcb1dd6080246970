// The shipped landscape's smoke and trains, loaded once on a recording device: a smoke system
// per smoke dummy, the trains' gravitation, every key already in the built-in text, the trains
// with their paint, smoke and wheels, and the frame's smoke draws with a train running.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "Graphics/Material.h"
#include "RecordedLandscape.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "SmokeParticleSystem.h"

using landscapetest::RecordedLandscape;

namespace {

// Walks the whole tuning tree depth first, joining branch names with dots, and keeps each leaf
// whose full path starts with one of the prefixes: leaf "Enable" in branch "Smoke" becomes
// "Smoke.Enable" and matches "Smoke.". Being a set, the result compares by key names alone,
// whatever the tree's order.
std::set<std::string> KeysUnder(TuningControl& tuning, const std::vector<std::string>& prefixes) {
  std::set<std::string> keys;
  // A std::function rather than auto, because the lambda calls itself by name.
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

// Every test works on the same loaded landscape, so a setting changed by one test must be put back
// before it ends. l has to stay declared before app, which is initialised from it.
struct ShippedSmoke : ::testing::Test {
  RecordedLandscape& l = RecordedLandscape::Get();
  CFellbrook& app = l.app;
  void SetUp() override { ASSERT_NE(app.m_pMainScene, nullptr); }
  float Key(const std::string& key) { return *app.m_Tuning.GetValuePtr(key); }
  // Clears the recording first, so the count covers just this one pass; each indexed draw adds 1
  // to the sum.
  size_t SmokeDraws() {
    platform::ClearRecordedCalls(l.device);
    app.UpdateAndRenderSmoke();
    size_t draws = 0;
    for (const auto& call : *platform::RecordedCalls(l.device)) draws += call.kind == platform::RecordedCall::DrawIndexed;
    return draws;
  }
};

// The dummies are collected in the order of the scene's object map, and system i is expected to
// have dummy i as its source. The regex has to match the whole name, so a name merely containing
// "Dummy_smoke" further in is not counted.
TEST_F(ShippedSmoke, OneSystemPerSmokeDummyAndTheTrainsGravitation) {
  std::vector<Object*> dummies;
  for (const auto& [name, pObject] : app.m_pMainScene->m_objects)
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, std::regex("Dummy_smoke.*")))
      dummies.push_back(pObject);
  ASSERT_FALSE(dummies.empty());
  ASSERT_EQ(app.m_smokeSystems.size(), dummies.size());
  for (size_t i = 0; i < dummies.size(); ++i) {
    EXPECT_EQ(app.m_smokeSystems[i]->m_emitter.m_pSource, dummies[i]);
    EXPECT_GT(app.m_smokeSystems[i]->GetCount(), 0u);  // warmed up
    EXPECT_TRUE(app.m_smokeSystems[i]->m_renderer.IsEffectReady());
  }
  EXPECT_EQ(CParticleSystem::s_gravitation,
            D3DXVECTOR3(Key("Train.Gravitation.x"), Key("Train.Gravitation.y"), Key("Train.Gravitation.z")));
}

// Compares against a fresh control that only read its control file. A key made during loading
// would be extra on the application's side; values are not compared.
TEST_F(ShippedSmoke, LoadingCreatesNoKeyUnderTheSmokeAndTrainPrefixes) {
  TuningControl builtIn;
  ASSERT_TRUE(builtIn.LoadControlFile());
  const std::vector<std::string> prefixes = {"Smoke.", "Train.", "Sounds.Train."};
  EXPECT_EQ(KeysUnder(app.m_Tuning, prefixes), KeysUnder(builtIn, prefixes));
}

TEST_F(ShippedSmoke, TrainsArePaintedAndCarryTheirSmokeAndWheels) {
  ASSERT_EQ(app.m_trainSelector.m_items.size(), 2u);
  for (const TrainRecord& train : app.m_trainSelector.m_items) {
    ASSERT_FALSE(train.m_parts.empty());
    for (GeomObject* pPart : train.m_parts)
      for (auto& pMesh : pPart->m_meshes) {
        Material* pMaterial = pMesh->m_pMaterial;
        ASSERT_NE(pMaterial, nullptr) << pPart->m_name;
        EXPECT_EQ(pMaterial->m_effect.m_effectPattern, "Diffuse2.0") << pPart->m_name;
        // The checks below read what Prepare produces, so a material still marked dirty is
        // prepared here instead of waiting for a draw.
        if (pMaterial->m_bDirty) pMaterial->Prepare();
        ASSERT_TRUE(pMaterial->m_effect.m_bReady) << pPart->m_name;
        EXPECT_EQ(pMaterial->m_effect.m_effect.GetName(), "Diffuse2.0") << pPart->m_name;
      }
    ASSERT_EQ(train.m_smoke.size(), 2u);
    EXPECT_EQ(train.m_smoke[0]->m_options.m_lifeTimeTo, Key("Train.Smoke01.ParticleLifeTimeTo"));
    EXPECT_EQ(train.m_smoke[1]->m_options.m_lifeTimeTo, Key("Train.Smoke02.ParticleLifeTimeTo"));
  }
  // Collects distinct names, so wheels sharing a name count once towards the limit below.
  std::set<std::string> wheels;
  for (GeomObject* pWheel : app.m_trainWheels) wheels.insert(pWheel->m_name);
  EXPECT_TRUE(wheels.count("Wheel_mill_01"));
  EXPECT_GT(wheels.size(), 20u);
  for (GeomObject* pWheel : app.m_trainWheels)
    EXPECT_FLOAT_EQ(pWheel->m_animationClock.GetSpeed(), Key("Train.WheelAnimSpeed") * Key("Train.AnimSpeed"))
        << pWheel->m_name;
}

// Starting a train sets the train clock to a negative time, whose size is the wait checked here:
// the run plus a timeout between the two keys. The animation end is scaled by 0.001 and divided by
// the speed, so an end of 20000 at speed 2 gives a run of 10.
TEST_F(ShippedSmoke, WithATrainRunningItsSmokeIsDrawnAndTheScenesOnlyWhenSwitchedOn) {
  app.m_trainClock.SetTime(1);
  app.UpdateTrain();
  ASSERT_NE(app.m_pCurrentTrain, nullptr);
  const double wait = -app.m_trainClock.GetTime();
  const float run = app.m_pCurrentTrain->m_parts.front()->m_animTimeEnd * 0.001f / Key("Train.AnimSpeed");
  EXPECT_GE(wait, run + Key("Train.TimeoutMin") - 0.1);
  EXPECT_LE(wait, run + Key("Train.TimeoutMax") + 0.1);
  // Gives the train's systems particles, since a system without them records no draw and the
  // counts below would fall short.
  for (const auto& pSystem : app.m_pCurrentTrain->m_smoke) pSystem->Update(1);
  ASSERT_EQ(Key("Smoke.Enable"), 0.0f);
  EXPECT_EQ(SmokeDraws(), app.m_pCurrentTrain->m_smoke.size());
  app.m_Tuning.FindOrCreateLeaf("Smoke.Enable").GetValues().front().Set(1);
  EXPECT_EQ(SmokeDraws(), app.m_pCurrentTrain->m_smoke.size() + app.m_smokeSystems.size());
  // The landscape is shared, so the switch goes back to the 0 asserted above.
  app.m_Tuning.FindOrCreateLeaf("Smoke.Enable").GetValues().front().Set(0);
}

}  // namespace
