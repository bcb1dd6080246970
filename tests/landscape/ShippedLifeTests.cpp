// The shipped landscape's butterflies and water particles, loaded once on a recording device:
// five flocks flying inside the area's cylinder for 120 s with their opacity ramps, "Number"
// lowered and raised again, the water particle systems of the emitters with their curves, and
// the flock set-up without its area markers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "Graphics/Material.h"
#include "RecordedLandscape.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "WaterParticleSystem.h"

using landscapetest::RecordedLandscape;

namespace {

struct ShippedLife : ::testing::Test {
  RecordedLandscape& l = RecordedLandscape::Get();
  CFellbrook& app = l.app;
  void SetUp() override { ASSERT_NE(app.m_pMainScene, nullptr); }
  D3DXVECTOR3 At(const char* name) { return *app.m_pMainScene->m_objects.at(name)->GetPosition(); }
  void SetKey(const std::string& key, float v) {
    app.m_Tuning.FindOrCreateLeaf(key).SetData({}, {v});
    float value = v;
    app.OnTuningChanged(key, value);  // as a panel edit reaches the application
  }
  // The opacity a flight's butterfly wears: the tag of its wings' diffuse map.
  static int Opacity(Object& butterfly) {
    auto* pWings = static_cast<GeomObject*>(butterfly.m_children[0]);
    return pWings->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap.GetTag();
  }
};

TEST_F(ShippedLife, FiveFlocksFlyInsideTheCylinderFor120SecondsWithOpacityRamps) {
  ASSERT_EQ(app.m_butterflyDummies.size(), 5u);
  ASSERT_EQ(app.m_butterflyFlocks.size(), 5u);
  const D3DXVECTOR3 centre = At("Butterflyarea_center01");
  const D3DXVECTOR3 toRadius = At("Butterflyarea_radius01") - centre, toHeight = At("Butterflyarea_height01") - centre;
  const float radius = D3DXVec3Length(&toRadius), half = D3DXVec3Length(&toHeight);
  const float fade = *app.m_Tuning.GetValuePtr("Butterflies.TransparentTime");
  // The noise motion and the path's corner rounding may carry a butterfly a little outside.
  const float slack = 0.25f * radius + 2 * *app.m_Tuning.GetValuePtr("Butterflies.Strength.z");
  std::vector<int> flights(5, 0), seenRising(5, 0), seenFull(5, 0);
  std::vector<float> start(5, -1);
  for (int step = 0; step < 1200; ++step) {
    app.m_butterfliesClock.SetTime(static_cast<float>(app.m_butterfliesClock.GetTime() + 0.1));
    app.UpdateButterflies();
    const float now = static_cast<float>(app.m_butterfliesClock.GetTime());
    for (int f = 0; f < 5; ++f) {
      ButterflyFlock& flock = *app.m_butterflyFlocks[f];
      ASSERT_LE(flock.m_flights.size(), 1u);
      if (flock.m_flights.empty()) continue;
      if (flock.m_flights[0].m_startTime != start[f]) start[f] = flock.m_flights[0].m_startTime, ++flights[f];
      Object& butterfly = *flock.m_objects[0];
      const D3DXVECTOR3 p = *butterfly.GetPosition();
      const float horizontal = std::hypot(p.x - centre.x, p.y - centre.y);
      EXPECT_LE(horizontal, radius + slack) << f << " at " << now;
      EXPECT_LE(std::fabs(p.z - centre.z), half + slack) << f << " at " << now;
      const float age = now - start[f];
      const int alpha = Opacity(butterfly);
      if (age < fade) {
        // Rising over the fade time.
        EXPECT_NEAR(alpha, 255 * age / fade, 3) << f << " at " << now;
        seenRising[f] += age > 0.05f;
      } else if (alpha == 255) {
        ++seenFull[f];
      }
    }
  }
  for (int f = 0; f < 5; ++f) {
    EXPECT_GE(flights[f], 3) << f;  // a new flight soon after each end
    EXPECT_GT(seenRising[f], 0) << f;
    EXPECT_GT(seenFull[f], 0) << f;
  }
}

TEST_F(ShippedLife, NumberDownAndUpKeepsTheClonesAndTheirModifiers) {
  const float shipped = *app.m_Tuning.GetValuePtr("Butterflies.Number");
  SetKey("Butterflies.Number", 0);
  for (const auto& pFlock : app.m_butterflyFlocks) EXPECT_EQ(pFlock->m_nMaxFlights, 0u);
  // A negative number counts as none, not as billions of clones.
  SetKey("Butterflies.Number", -2);
  for (const auto& pFlock : app.m_butterflyFlocks) EXPECT_EQ(pFlock->m_nMaxFlights, 0u);
  SetKey("Butterflies.Number", 3);
  for (int i = 0; i < 40; ++i) {
    app.m_butterfliesClock.SetTime(static_cast<float>(app.m_butterfliesClock.GetTime() + 0.5));
    app.UpdateButterflies();
  }
  for (const auto& pFlock : app.m_butterflyFlocks) {
    EXPECT_EQ(pFlock->m_objects.size(), 3u);
    ASSERT_EQ(pFlock->m_wingObjects.size(), 3u);
    // Every wing object still carries its own flock's modifier.
    for (size_t k = 0; k < 3; ++k) {
      const auto& m = pFlock->m_wingObjects[k]->m_modifiers;
      EXPECT_NE(std::find(m.begin(), m.end(), pFlock->m_noiseModifiers[k]), m.end()) << k;
    }
  }
  SetKey("Butterflies.Number", 1);
  for (const auto& pFlock : app.m_butterflyFlocks) EXPECT_EQ(pFlock->m_objects.size(), 3u);  // clones stay
  SetKey("Butterflies.Number", shipped);
}

TEST_F(ShippedLife, TheWaterParticleSystemsFollowTheEmitterDummies) {
  ASSERT_EQ(app.m_waterParticleSystems.size(), 8u);
  const size_t points[] = {4, 3, 3, 3, 3, 3, 3, 2};
  for (size_t e = 0; e < 8; ++e) {
    CWaterParticleSystem& s = *app.m_waterParticleSystems[e];
    EXPECT_EQ(s.m_emitter.m_main.m_points.size(), points[e]) << e;
    EXPECT_EQ(s.m_emitter.m_vector01.m_points.size(), points[e]) << e;
    EXPECT_EQ(s.m_options.m_qualityFactor, 1.0f);
    EXPECT_TRUE(s.m_renderer.IsEffectReady());
    std::lock_guard<std::mutex> guard(s.m_pCollection->m_lock);
    EXPECT_FALSE(s.m_pCollection->m_particles.empty()) << e;  // warmed up
    EXPECT_LE(s.m_pCollection->m_particles.size(), 30000u);
  }
}

}  // namespace
