// The controls of the noise value and the rotation and scaling transforms it drives.

#include "../scene/SceneFixture.h"
#include "../scene/TestingClock.h"
#include "Extras/NoiseTransform.h"
#include "Scene/GeomObject.h"
#include "Scene/NoiseMotion.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace scenetest;

namespace {

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i / 4][i % 4], b.m[i / 4][i % 4], tolerance) << "element " << i;
}

D3DXMATRIX SomeWorld() {
  D3DXMATRIX world;
  D3DXMatrixRotationYawPitchRoll(&world, 0.4f, -0.3f, 0.7f);
  // Stretching one element keeps this from being a pure rotation, so a product taken in the wrong
  // order would show; the offset gives the sampling position three different values.
  world._11 *= 2;
  world._41 = 3.5f, world._42 = -1.25f, world._43 = 7;
  return world;
}

}  // namespace

TEST(NoiseCoordControls, SpeedScalePhaseAndTheirForms) {
  CNoiseCoord n;
  n.SetSpeed(0.5f);
  EXPECT_EQ(n.GetSpeed(), D3DXVECTOR3(0.5f, 0.5f, 0.5f));
  n.SetSpeed(D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(n.GetSpeed(), D3DXVECTOR3(1, 2, 3));
  n.SetSpeed(4, 5, 6);
  EXPECT_EQ(n.GetSpeed(), D3DXVECTOR3(4, 5, 6));
  n.SetScale(2);
  EXPECT_EQ(n.GetScale(), D3DXVECTOR3(2, 2, 2));
  n.SetScale(D3DXVECTOR3(1, 0.5f, 0.25f));
  EXPECT_EQ(n.GetScale(), D3DXVECTOR3(1, 0.5f, 0.25f));
  n.SetPosition(7, 8, 9);
  EXPECT_EQ(n.m_base, D3DXVECTOR3(7, 8, 9));
  n.SetPhase(0.25f);
  EXPECT_EQ(n.m_startPhase, D3DXVECTOR3(0.25f, 0.25f, 0.25f));
  n.SetPhase(D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(n.m_startPhase, D3DXVECTOR3(1, 2, 3));
  n.SetPhase(4, 5, 6);
  EXPECT_EQ(n.m_startPhase, D3DXVECTOR3(4, 5, 6));
}

TEST(NoiseCoordControls, AmplitudeAndRangeEnableOneWay) {
  struct Enabled {
    bool x, y, z;
  };
  const struct {
    const char* what;
    Enabled before;
    bool range;
    // For a range these are its two ends; for an amplitude b is unused. A component is switched on
    // when either value passes about 1e-6 in size, which is why 0.000001 leaves x off and
    // -0.0000011 turns y on.
    D3DXVECTOR3 a, b;
    Enabled after;
  } cases[] = {
      {"uniform amplitude", {false, false, false}, false, {0.5f, 0.5f, 0.5f}, {}, {true, true, true}},
      {"zero leaves a disabled component off", {false, false, false}, false, {1, 0, 2}, {}, {true, false, true}},
      {"zero leaves an enabled component on", {true, true, true}, false, {0, 0, 0}, {}, {true, true, true}},
      {"below the threshold", {false, false, false}, false, {0.000001f, -0.0000011f, 0}, {}, {false, true, false}},
      {"range by either end", {false, false, false}, true, {0, 3, 0}, {-2, 0, 0}, {true, true, false}},
      {"range of nothing keeps", {true, false, true}, true, {0, 0, 0}, {0, 0, 0}, {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNoiseCoord n;
    n.m_bEnabledX = c.before.x, n.m_bEnabledY = c.before.y, n.m_bEnabledZ = c.before.z;
    if (c.range) {
      n.SetRange(c.a, c.b);
      EXPECT_FALSE(n.m_bSigned);
      EXPECT_TRUE(n.m_bRanged);
      // GetRange hands back the second argument of SetRange first.
      const auto [b, a] = n.GetRange();
      EXPECT_EQ(b, c.b);
      EXPECT_EQ(a, c.a);
    } else {
      // Both flags start on the wrong side, so the checks below show that SetAmplitude itself
      // flips them.
      n.m_bSigned = false, n.m_bRanged = true;
      // Equal components go through the one-number form, the rest through the three-number form;
      // the vector form has its turn after the loop.
      if (c.a.x == c.a.y && c.a.y == c.a.z) n.SetAmplitude(c.a.x);
      else n.SetAmplitude(c.a.x, c.a.y, c.a.z);
      EXPECT_TRUE(n.m_bSigned);
      EXPECT_FALSE(n.m_bRanged);
      EXPECT_EQ(n.GetAmplitude(), c.a);
    }
    EXPECT_EQ(n.m_bEnabledX, c.after.x);
    EXPECT_EQ(n.m_bEnabledY, c.after.y);
    EXPECT_EQ(n.m_bEnabledZ, c.after.z);
  }
  CNoiseCoord n;
  n.SetAmplitude(D3DXVECTOR3(0, 2, 0));
  EXPECT_EQ(n.GetAmplitude(), D3DXVECTOR3(0, 2, 0));
  EXPECT_TRUE(n.m_bEnabledY);
  EXPECT_FALSE(n.m_bEnabledX);
}

TEST(NoiseCoordControls, FadeAtOnceOrOverTime) {
  // The value with every component at its fixed end of a range: the fade alone changes it.
  auto fixed = [] {
    CNoiseCoord n;
    // With both ends at 2 the noise has no room to vary, so the result is 2 times the fade; a fade
    // of 0.25 reads 0.5.
    n.SetRange(D3DXVECTOR3(2, 2, 2), D3DXVECTOR3(2, 2, 2));
    return n;
  };
  const struct {
    const char* what;
    float target, seconds;
    // The steps add up: for two seconds down from 1, readings at 1, 1.5 and 2 s give 0.5, 0.25 and
    // 0, and the last one shows that the fade stays at its target.
    std::vector<std::pair<float, float>> after;  // seconds advanced since the last check, fade then
  } cases[] = {
      {"no time", 0.25f, 0, {{0, 0.25f}, {1, 0.25f}}},
      {"below 2^-23", 3, 1e-8f, {{0, 3}}},
      {"over 2 s", 0, 2, {{1, 0.5f}, {0.5f, 0.25f}, {0.5f, 0}, {1, 0}}},
      {"up over 4 s", 2, 4, {{1, 1.25f}, {3, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNoiseCoord n = fixed();
    n.SetFade(c.target, c.seconds);
    for (const auto& [seconds, fade] : c.after) {
      // A zero entry reads the value without touching the clock, which is how a fade at once is
      // told from one that waits for the next update.
      if (seconds > 0) Advance(seconds);
      EXPECT_NEAR(n.Evaluate().x, 2 * fade, 1e-5f);
      EXPECT_NEAR(n.m_scale, fade, 1e-6f);
    }
    EXPECT_FALSE(n.m_bFading);
  }
  // A fade at once ends one still running.
  CNoiseCoord n = fixed();
  n.SetFade(0, 2);
  n.SetFade(0.75f, 0);
  Advance(1);
  EXPECT_NEAR(n.Evaluate().x, 1.5f, 1e-6f);
}

TEST(NoiseCoordControls, PhaseAfterTheFirstEvaluationChangesNothing) {
  auto wander = [](float phase) {
    CNoiseCoord n;
    n.SetAmplitude(1);
    n.SetSpeed(1, 1.3f, 0.7f);
    n.SetPhase(phase);
    return n;
  };
  CNoiseCoord a = wander(0.3f), b = wander(0.3f);
  Advance(0.1f);
  a.Evaluate();
  b.Evaluate();
  // Both have taken up their start phase by now, so the 9 given to b comes too late to matter.
  b.SetPhase(9);
  bool differs = false;
  for (int i = 0; i < 20; ++i) {
    Advance(0.1f);
    const D3DXVECTOR3 va = a.Evaluate();
    const D3DXVECTOR3 vb = b.Evaluate();
    EXPECT_EQ(va, vb);
    // Two series of zeros would agree as well; this notes that the noise did produce something.
    differs = differs || va != D3DXVECTOR3(0, 0, 0);
  }
  EXPECT_TRUE(differs);
}

TEST(NoiseTransform, RotationTurnsInObjectSpaceSampledAtTheWorldPosition) {
  auto make = [] {
    CNoiseTransform t;
    t.SetAmplitude(0.8f, 0.5f, 1.1f);
    t.SetScale(0.3f);
    t.SetSpeed(1, 0.6f, 1.4f);
    t.SetPhase(0.2f, 0.9f, 0.4f);
    return t;
  };
  // The twin has the same settings and is evaluated at the same clock time, which yields the
  // angles that ApplyRotation uses inside without touching the state of the one under test.
  CNoiseTransform transform = make(), twin = make();
  Object object("Turning");
  object.m_world = SomeWorld();
  Advance(0.37f);
  twin.SetPosition(object.m_world._41, object.m_world._42, object.m_world._43);
  const D3DXVECTOR3 angles = twin.Evaluate();
  // Each angle must be clearly non-zero, or a missing or misplaced axis would go unseen in the
  // product.
  ASSERT_GT(std::fabs(angles.x), 1e-3f);
  ASSERT_GT(std::fabs(angles.y), 1e-3f);
  ASSERT_GT(std::fabs(angles.z), 1e-3f);
  D3DXMATRIX rx, ry, rz;
  D3DXMatrixRotationX(&rx, angles.x);
  D3DXMatrixRotationY(&ry, angles.y);
  D3DXMatrixRotationZ(&rz, angles.z);
  // D3DX uses row vectors, so the leftmost factor acts first: y, then x, then z, and the world
  // matrix last, which keeps the turn in object space.
  const D3DXMATRIX expected = ry * rx * rz * object.m_world;
  transform.ApplyRotation(object);
  EXPECT_EQ(transform.m_base, D3DXVECTOR3(3.5f, -1.25f, 7));
  ExpectMatrixNear(object.m_world, expected, 1e-5f);
  // The position stays where it was: the turn is about the object's own origin.
  EXPECT_NEAR(object.m_world._41, 3.5f, 1e-5f);
}

TEST(NoiseTransform, VerySmallAnglesTurnNothing) {
  const struct {
    const char* what;
    float amplitude;
    bool turns;
  } cases[] = {{"below 2^-23", 1e-7f, false}, {"above", 1e-3f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNoiseTransform transform;
    // Written straight to the members because SetAmplitude would leave components of 1e-7 switched
    // off, and the test needs them on to reach the angle threshold.
    transform.m_maximum = D3DXVECTOR3(c.amplitude, c.amplitude, c.amplitude);
    transform.m_bEnabledX = transform.m_bEnabledY = transform.m_bEnabledZ = true;
    transform.SetSpeed(1.0f, 1.1f, 0.9f);
    Object object("Still");
    object.m_world = SomeWorld();
    Advance(0.41f);
    transform.ApplyRotation(object);
    // An exact comparison: a skipped turn must leave the matrix bit for bit as it was, not
    // multiplied by something close to identity.
    EXPECT_EQ(object.m_world == SomeWorld(), !c.turns);
  }
}

TEST(NoiseTransform, ScalingPerAxisBeforeTheWorld) {
  auto make = [] {
    CNoiseTransform t;
    t.SetRange(D3DXVECTOR3(2, 3, 1.5f), D3DXVECTOR3(0.5f, 1, 1));
    t.SetSpeed(0.8f);
    return t;
  };
  CNoiseTransform transform = make(), twin = make();
  Object object("Pulsing");
  object.m_world = SomeWorld();
  const D3DXMATRIX world = object.m_world;
  Advance(0.53f);
  const D3DXVECTOR3 factors = twin.Evaluate();
  transform.ApplyScaling(object);
  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, factors.x, factors.y, factors.z);
  // The scaling stands on the left, so it stretches along the object's own axes before the world
  // matrix turns and moves it.
  ExpectMatrixNear(object.m_world, scaling * world, 1e-5f);
  EXPECT_EQ(transform.m_base, D3DXVECTOR3(0, 0, 0));  // scaling samples where it was set
  for (int k = 0; k < 3; ++k) {
    // The ends may be given in either order, so they are sorted per axis; for x the factor has to
    // lie between 0.45 and 2.05 with the slack.
    EXPECT_GE(factors[k], std::min(D3DXVECTOR3(2, 3, 1.5f)[k], D3DXVECTOR3(0.5f, 1, 1)[k]) - 0.05f);
    EXPECT_LE(factors[k], std::max(D3DXVECTOR3(2, 3, 1.5f)[k], D3DXVECTOR3(0.5f, 1, 1)[k]) + 0.05f);
  }
}

TEST_F(SceneFixture, NoiseTransformUnfreezesAStaticObjectAndTakesItOutOfTheOctree) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddGeom(s, "Rock", "", Translation(5, 0, 0), "M");
  AddGeom(s, "Moss", "Rock", Translation(0, 1, 0), "M");
  AddGeom(s, "Stone", "", Translation(-5, 0, 0), "M");
  Write(s, "static.sss");
  Scene scene(device);
  scene.LoadSceneFile("static.sss", nullptr);
  scene.Render();
  GeomObject* rock = scene.FindGeomObject("Rock");
  GeomObject* moss = scene.FindGeomObject("Moss");
  GeomObject* stone = scene.FindGeomObject("Stone");

  const struct {
    const char* what;
    void (*apply)(CNoiseTransform&, Object&);
  } forms[] = {{"rotation", [](CNoiseTransform& t, Object& o) { t.ApplyRotation(o); }},
               {"scaling", [](CNoiseTransform& t, Object& o) { t.ApplyScaling(o); }}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    // Built afresh for each form, since the first round takes Rock and Moss out.
    scene.BuildOctree(COctreeManager::kSplitOctants, 1);  // all three static and frozen
    ASSERT_EQ(scene.m_octree.m_staticObjects.size(), 3u);
    // Set by hand so that the check below shows the transform clearing it.
    rock->m_bCulled = true;
    CNoiseTransform transform;
    transform.SetAmplitude(0.2f);
    Advance(0.1f);
    form.apply(transform, *rock);
    EXPECT_FALSE(rock->m_bFrozen);
    // Moss is a child of Rock and is thawed with it; Stone has no tie to them and must stay in the
    // tree.
    EXPECT_FALSE(moss->m_bFrozen);
    EXPECT_TRUE(stone->m_bFrozen);
    EXPECT_FALSE(rock->m_bCulled);
    EXPECT_EQ(rock->m_pOctreeManager, nullptr);
    EXPECT_EQ(moss->m_pOctreeManager, nullptr);
    EXPECT_EQ(stone->m_pOctreeManager, &scene.m_octree);
    ASSERT_EQ(scene.m_octree.m_staticObjects.size(), 1u);
    EXPECT_EQ(scene.m_octree.m_staticObjects[0]->m_pObject, stone);
    ASSERT_EQ(scene.m_octree.m_pRoot->m_objects.size(), 1u);
    EXPECT_EQ(scene.m_octree.m_pRoot->m_objects[0]->m_pObject, stone);
  }
  // Unfrozen, it follows its noise and its parents again from the next update.
  const D3DXMATRIX before = rock->m_world;
  rock->m_local = Translation(6, 0, 0);
  scene.Render();
  EXPECT_NE(rock->m_world, before);
}
