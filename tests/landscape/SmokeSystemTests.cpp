// The smoke particle system's simulation: the fixed steps and their remainder, births, the
// motion, wind, rotation and growth of a particle, its opacity ramp and colours, the capacity;
// and a renderer that finds no effect in the catalogue (this program embeds none).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "../d3dapp/RecordingDevice.h"
#include "Platform/CRT.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "SmokeParticleSystem.h"
#include "Utils/Log.h"

namespace {

struct SmokeSystem : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    savedGravitation = CParticleSystem::s_gravitation;
    // Without gravitation a particle born at rest stays exactly at the source, which lets cases
    // compare positions for equality.
    CParticleSystem::s_gravitation = D3DXVECTOR3(0, 0, 0);
    CParticleSystem::s_pParticleCamera = nullptr;
    D3DXMatrixTranslation(&source.m_world, 10, 20, 30);
    // A fixed seed makes the random draws repeat from run to run. It is set once per test, so the
    // cases of a table draw on one continuing sequence.
    srand(1);
  }
  void TearDown() override {
    // The systems are released while the recording device still exists.
    systems.clear();
    CParticleSystem::s_gravitation = savedGravitation;
    RecordingDevice::TearDown();
  }
  // A system at the source whose particles live long, are born once a second, still and grey.
  CParticleSystem& Make() {
    // The systems are held by pointer, so a reference returned earlier stays valid when a later
    // call makes the vector grow.
    systems.push_back(std::make_shared<CParticleSystem>());
    CParticleSystem& s = *systems.back();
    s.m_emitter.m_pSource = &source;
    s.m_emitter.m_color[0] = s.m_emitter.m_color[1] = s.m_emitter.m_color[2] = 0.5f;
    TParticleOptions& o = s.m_options;
    o.m_lifeTimeFrom = o.m_lifeTimeTo = 100;
    o.m_appearTimeFrom = o.m_appearTimeTo = 1;
    o.m_moveSpeedFrom = o.m_moveSpeedTo = 0;
    o.m_airDragCoefficient = 0;
    o.m_angleSpeedFrom = o.m_angleSpeedTo = 0;
    o.m_sizeSpeedFrom = o.m_sizeSpeedTo = 0;
    return s;
  }
  // Calls Step directly, past the remainder kept by Update, so n calls are exactly n steps of 0.01
  // s.
  static void Steps(CParticleSystem& s, int n) {
    for (int i = 0; i < n; ++i) s.Step();
  }

  Object source{"Dummy_smoke01"};
  std::vector<std::shared_ptr<CParticleSystem>> systems;
  D3DXVECTOR3 savedGravitation;
};

bool Finite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST_F(SmokeSystem, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void(SmokeSystem&)> run;
  };
  // Every case makes its own systems and sets only the options it is about; the rest stay at the
  // still, long-lived defaults of Make.
  const Case cases[] = {
      {"the first step emits two particles",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         s.Step();
         EXPECT_EQ(s.GetCount(), 2u);
         EXPECT_EQ(s.m_renderer.m_drawList.size(), 2u);
         // The next birth is due about a second on, or 100 steps, so 50 more steps must add
         // nothing.
         Steps(s, 50);
         EXPECT_EQ(s.GetCount(), 2u);
       }},
      {"appear times below one step emit several a step and drop the rest of the step",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // A step of 0.01 s holds three intervals of 0.003 s and a rest of 0.001 s, which makes
         // four births. The very first step has one more, hence 5 and then 5 + 4 = 9.
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0.003f;
         s.Step();
         EXPECT_EQ(s.GetCount(), 5u);
         s.Step();
         EXPECT_EQ(s.GetCount(), 9u);
         EXPECT_EQ(s.m_emitter.m_accumulated, 0.0f);
       }},
      {"appear times of 0 emit about one particle a millisecond and the step ends",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // An interval of 0 would let the emission loop run without end if it took no time. At
         // about a millisecond per birth a step gives ten, plus the extra one of the first step.
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0;
         s.Step();
         EXPECT_GE(s.GetCount(), 10u);
         EXPECT_LE(s.GetCount(), 12u);
       }},
      {"a particle living less than a step goes in the step that makes it and is never drawn",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // The particle is already aged by 0.01 s in the step of its birth, which is past its
         // 0.005 s. It must be removed before the draw list is filled.
         s.m_options.m_lifeTimeFrom = s.m_options.m_lifeTimeTo = 0.005f;
         s.Step();
         EXPECT_EQ(s.GetCount(), 0u);
         EXPECT_TRUE(s.m_renderer.m_drawList.empty());
       }},
      {"a dead particle goes in the step in which it dies",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // The ages after the steps are 0.01, 0.02 and 0.03 s, so a life of 0.025 s ends in the
         // third.
         s.m_options.m_lifeTimeFrom = s.m_options.m_lifeTimeTo = 0.025f;
         Steps(s, 2);
         EXPECT_EQ(s.GetCount(), 2u);
         s.Step();
         EXPECT_EQ(s.GetCount(), 0u);
         EXPECT_TRUE(s.m_renderer.m_drawList.empty());
       }},
      {"angle acceleration -1 stops a turn of 0.005 rad/s in the first step",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // Braking takes 1 × 0.01 = 0.01 from a speed of 0.005, so it has to stop at 0 instead of
         // turning the other way. The angle stays exactly 1, which shows that the speed is braked
         // before the angle is moved.
         s.m_options.m_angleSpeedFrom = s.m_options.m_angleSpeedTo = 0.005f;
         s.m_options.m_startAngleFrom = s.m_options.m_startAngleTo = 1;
         s.m_options.m_angleAcceleration = -1;
         s.Step();
         EXPECT_EQ(s.m_particles.front().m_angleSpeed, 0.0f);
         EXPECT_EQ(s.m_particles.front().m_angle, 1.0f);
       }},
      {"a negative angle acceleration brakes either way, a positive one speeds up",
       [](SmokeSystem& f) {
         for (float speed : {2.0f, -2.0f}) {
           CParticleSystem& s = f.Make();
           s.m_options.m_angleSpeedFrom = s.m_options.m_angleSpeedTo = speed;
           s.m_options.m_angleAcceleration = -1;
           s.Step();
           // The brake acts on the magnitude: 2 becomes 1.99 and -2 becomes -1.99. Two steps of
           // the positive value then lead to 2.01 and -2.01.
           EXPECT_NEAR(s.m_particles.front().m_angleSpeed, speed - std::copysign(0.01f, speed), 1e-6) << speed;
           s.m_options.m_angleAcceleration = 1;
           Steps(s, 2);
           EXPECT_NEAR(s.m_particles.front().m_angleSpeed, speed + std::copysign(0.01f, speed), 1e-6) << speed;
         }
       }},
      {"the wind speed rises 0.02 a step to 10 in 5 s; a lower target is taken at once",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         s.m_options.m_windSpeed = 10;
         s.m_options.m_windAcceleration = 2;
         s.m_options.m_windDirection[0] = 1;
         s.Step();
         EXPECT_NEAR(s.m_particles.front().m_windSpeed, 0.02f, 1e-6);
         // After 499 steps the speed is about 9.98. Two more steps pass 10 even with the rounding
         // of the sums, and the exact comparison then shows that it is held at the target.
         Steps(s, 498);
         EXPECT_LT(s.m_particles.front().m_windSpeed, 10.0f);
         Steps(s, 2);
         EXPECT_EQ(s.m_particles.front().m_windSpeed, 10.0f);
         s.m_options.m_windSpeed = 3;
         s.Step();
         EXPECT_EQ(s.m_particles.front().m_windSpeed, 3.0f);
       }},
      {"a wind direction of 0 moves nothing",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         s.m_options.m_windSpeed = 10;
         // The wind gains 1 a step and is at full speed after ten, so the still position comes
         // from the direction alone. Scaling a zero vector to unit length would put NaN into the
         // position.
         s.m_options.m_windAcceleration = 100;
         Steps(s, 20);
         EXPECT_EQ(s.m_particles.front().m_position, D3DXVECTOR3(10, 20, 30));
       }},
      {"Update(0.025) runs two steps and carries 0.005 s",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // 0.025 s is two whole steps and 0.005 s over. The next 0.005 s completes a third step,
         // and 10 s more add a thousand; a single lost step would miss the last tolerance tenfold.
         s.Update(0.025f);
         EXPECT_NEAR(s.m_particles.front().m_age, 0.02f, 1e-6);
         EXPECT_NEAR(s.m_remainder, 0.005, 1e-6);
         s.Update(0.005f);
         EXPECT_NEAR(s.m_particles.front().m_age, 0.03f, 1e-6);
         s.Update(10);
         EXPECT_NEAR(s.m_particles.front().m_age, 10.03f, 1e-3);
       }},
      {"two systems updated one after the other with 0.015 s a frame keep step",
       [](SmokeSystem& f) {
         // Frames of 0.015 s run one step and two steps by turns, giving ages of 0.01, 0.03, 0.04
         // and 0.06 s. A remainder shared between the systems would give them different step
         // counts, so each keeps its own.
         CParticleSystem& a = f.Make();
         CParticleSystem& b = f.Make();
         for (int frame = 0; frame < 4; ++frame) {
           a.Update(0.015f);
           b.Update(0.015f);
           EXPECT_EQ(a.m_particles.front().m_age, b.m_particles.front().m_age) << frame;
         }
         EXPECT_NEAR(a.m_particles.front().m_age, 0.06f, 1e-6);
       }},
      {"a move speed sum of 0 gives no drift and no NaN",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         TParticleOptions& o = s.m_options;
         // The noise is strong enough to show any drift. Finite is checked first so that a NaN is
         // reported as such and not just as a wrong position.
         o.m_noiseMoveStrength[0] = o.m_noiseMoveStrength[1] = o.m_noiseMoveStrength[2] = 10;
         o.m_noiseMoveFrequency = o.m_noiseMoveScale = 1;
         Steps(s, 10);
         EXPECT_TRUE(Finite(s.m_particles.front().m_position));
         EXPECT_EQ(s.m_particles.front().m_position, D3DXVECTOR3(10, 20, 30));
       }},
      {"a duty cycle starts in its inactive phase and emits only in its active one",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // The duty clock counts up from minus the phase length, and a value above 0 ends the
         // phase. The first step therefore switches to the inactive phase at -2, and the second
         // switch goes to the active one at -1.
         s.m_emitter.m_activeTime = 1;
         s.m_emitter.m_inactiveTime = 2;
         s.m_emitter.m_dutyClock.SetTime(0.001f);  // the clock has run since the system was made
         Steps(s, 5);
         EXPECT_EQ(s.GetCount(), 0u);
         EXPECT_TRUE(s.m_emitter.m_bInactive);
         EXPECT_NEAR(s.m_emitter.m_dutyClock.GetTime(), -2, 0.05);
         s.m_emitter.m_dutyClock.SetTime(0.001f);  // the inactive phase is over
         s.Step();
         EXPECT_FALSE(s.m_emitter.m_bInactive);
         EXPECT_EQ(s.GetCount(), 2u);
         EXPECT_NEAR(s.m_emitter.m_dutyClock.GetTime(), -1, 0.05);
       }},
      {"at 20,000 particles emission stops",
       [](SmokeSystem& f) {
         CParticleSystem& s = f.Make();
         // At about ten births a step the capacity is reached after some 2000 steps, or 20 s. The
         // life of 100 s keeps any particle from dying meanwhile, so the count can settle exactly
         // at the limit.
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0;
         while (s.GetCount() < CSmokeParticleRenderer::kCapacity) s.Step();
         Steps(s, 3);
         EXPECT_EQ(s.GetCount(), CSmokeParticleRenderer::kCapacity);
         EXPECT_EQ(s.m_renderer.m_drawList.size(), CSmokeParticleRenderer::kCapacity);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(*this);
    systems.clear();
  }
}

TEST_F(SmokeSystem, WithoutDragWindAndNoiseMotionIsBallistic) {
  CParticleSystem& s = Make();
  s.m_options.m_moveSpeedFrom = s.m_options.m_moveSpeedTo = 5;
  CParticleSystem::s_gravitation = D3DXVECTOR3(1, 0.5f, -3);
  const D3DXVECTOR3 p0(10, 20, 30), v0(0, 0, 5), g = CParticleSystem::s_gravitation;
  for (int n = 1; n <= 300; ++n) {
    s.Step();
    const float t = n * CParticleSystem::kStep;
    const D3DXVECTOR3 expected = p0 + v0 * t + g * (0.5f * t * t);
    const D3DXVECTOR3 d = s.m_particles.front().m_position - expected;
    // Stepwise integration differs from the exact parabola by ½·g·Δ·t, which grows with time. With
    // |g| about 3.2 that is 0.048 after 3 s; the added 0.001 is for rounding.
    const float stepError = 0.5f * D3DXVec3Length(&g) * CParticleSystem::kStep * t + 1e-3f;
    ASSERT_LE(D3DXVec3Length(&d), stepError) << "step " << n;
  }
}

TEST_F(SmokeSystem, DragSlowsTheParticleAlongItsPath) {
  CParticleSystem& s = Make();
  s.m_options.m_moveSpeedFrom = s.m_options.m_moveSpeedTo = 20;
  s.m_options.m_airDragCoefficient = 0.05f;
  s.Step();
  // v' = v - 0.7 k v² Δ, the position moved by the speed before it.
  EXPECT_NEAR(s.m_particles.front().m_velocity.z, 20 - 0.7f * 0.05f * 400 * 0.01f, 1e-4);
  // The speed falls by 0.7 × 0.05 × 400 × 0.01 = 0.14 to 19.86. Moving by the new speed would give
  // 0.1986 instead of 0.2, which the tolerance would catch.
  EXPECT_NEAR(s.m_particles.front().m_position.z, 30 + 0.2f, 1e-5);
}

TEST_F(SmokeSystem, WindDriftReachesTheWindSpeed) {
  CParticleSystem& s = Make();
  s.m_options.m_windDirection[0] = 3;
  s.m_options.m_windDirection[1] = 4;
  s.m_options.m_windSpeed = 10;
  s.m_options.m_windAcceleration = 2;
  // The wind needs 500 steps to reach 10, so after 600 it is steady. The direction (3, 4) is
  // scaled to (0.6, 0.8), and 10 × 0.01 s = 0.1 a step gives 0.06 and 0.08.
  Steps(s, 600);
  const D3DXVECTOR3 before = s.m_particles.front().m_position;
  s.Step();
  const D3DXVECTOR3 moved = s.m_particles.front().m_position - before;
  EXPECT_NEAR(moved.x, 0.06f, 1e-4);
  EXPECT_NEAR(moved.y, 0.08f, 1e-4);
  EXPECT_EQ(moved.z, 0.0f);
  EXPECT_EQ(s.m_particles.front().m_velocity, D3DXVECTOR3(0, 0, 0));  // the wind never enters the velocity
}

TEST_F(SmokeSystem, OpacityAndSizeFollowTheirRamps) {
  CParticleSystem& s = Make();
  TParticleOptions& o = s.m_options;
  o.m_lifeTimeFrom = o.m_lifeTimeTo = 3;
  o.m_startTransparenceTime = 0.5f;
  o.m_endTransparenceTime = 1;
  o.m_maxTransparence = 0.6f;
  o.m_startSizeFrom = o.m_startSizeTo = 2;
  o.m_sizeSpeedFrom = o.m_sizeSpeedTo = 1;
  o.m_sizeAcceleration = 0.5f;
  // The loop stops one step short of the life of 3 s, since rounding decides whether the particle
  // survives the step that reaches it.
  for (int n = 1; n <= 299; ++n) {
    s.Step();
    ASSERT_FALSE(s.m_particles.empty()) << n;
    const CSmokeParticle& p = s.m_particles.front();
    const float age = p.m_age;
    // The opacity rises for 0.5 s, holds at 0.6 and falls over the last second: 0.3 at age 0.25,
    // 0.6 at age 1 and 0.3 again at age 2.5.
    const float ramp = age < 0.5f ? age / 0.5f : age > 2 ? (3 - age) / 1 : 1;
    ASSERT_NEAR(p.m_alpha, 0.6f * ramp, 1e-4) << "age " << age;
    const float t = n * 0.01f;
    // The size is the integral of a speed that grows by 0.5 a second: at 2 s it is 2 + 2 + 1 = 5.
    // The tolerance is the error of the stepwise sum, ½ × 0.5 × 0.01 × t, and a little for
    // rounding.
    ASSERT_NEAR(p.m_size, 2 + t + 0.25f * t * t, 0.25f * 0.01f * t + 1e-4f) << "age " << age;
  }
  Steps(s, 2);
  ASSERT_FALSE(s.m_particles.empty());
  // The next particle was born about a second after the first two, so it is about 2 s old when
  // they have gone.
  EXPECT_LT(s.m_particles.front().m_age, 2.1f);  // the first two are gone, the later ones remain
}

TEST_F(SmokeSystem, LifeTimesAndColoursStayWithinTheirBounds) {
  CParticleSystem& s = Make();
  TParticleOptions& o = s.m_options;
  o.m_lifeTimeFrom = 2;
  o.m_lifeTimeTo = 4;
  o.m_appearTimeFrom = o.m_appearTimeTo = 0.001f;
  o.m_moveSpeedFrom = 1;
  o.m_moveSpeedTo = 30;
  s.m_emitter.m_dispersionRadius = 1;
  const float colour[3] = {0.8f, 0.6f, 0.4f};
  std::copy(colour, colour + 3, s.m_emitter.m_color);
  s.m_emitter.m_colorNoiseStrength = 0.2f;
  // One second at about ten births a step gives around a thousand particles, and none can have
  // died, as the shortest life is 2 s.
  Steps(s, 100);
  ASSERT_GT(s.GetCount(), 500u);
  float lowest = 10, highest = 0;
  std::set<D3DCOLOR> colours;
  for (const CSmokeParticle& p : s.m_particles) {
    ASSERT_GE(p.m_lifeTime, 2.0f);
    ASSERT_LE(p.m_lifeTime, 4.0f);
    lowest = std::min(lowest, p.m_lifeTime), highest = std::max(highest, p.m_lifeTime);
    for (int i = 0; i < 3; ++i) {
      // The channels are read as red, green and blue from bits 16, 8 and 0. The noise of 0.2
      // scales each by 0.8 to 1.2, so red may lie between 0.64 and 0.96, give or take one 8-bit
      // level.
      const float c = ((p.m_color >> (16 - 8 * i)) & 0xFF) / 255.0f;
      ASSERT_GE(c, colour[i] * 0.8f - 1 / 255.0f) << i;
      ASSERT_LE(c, colour[i] * 1.2f + 1 / 255.0f) << i;
    }
    // The colour itself is opaque; the opacity ramp is kept apart in m_alpha.
    EXPECT_EQ(p.m_color >> 24, 0xFFu);
    EXPECT_GE(p.m_subImage, 0);
    EXPECT_LT(p.m_subImage, 4);
    colours.insert(p.m_color);
  }
  // The bounds above would also hold for a constant life. Among more than 500 draws some must fall
  // in the outer tenth at either end, and that shows a real spread.
  EXPECT_LT(lowest, 2.2f);
  EXPECT_GT(highest, 3.8f);
  EXPECT_GT(colours.size(), 10u);
}

TEST_F(SmokeSystem, EveryStepMeasuresTheParticleCameraDistance) {
  CParticleSystem& s = Make();
  Camera eye("eye");
  D3DXMatrixTranslation(&eye.m_world, 10, 20, 35);
  CParticleSystem::s_pParticleCamera = &eye;
  s.Step();
  EXPECT_NEAR(s.m_particles.front().m_cameraDistance, 5.0f, 1e-5);
  // The camera is a local of this test, so the static must let go of it before it is destroyed.
  // The check before it is an EXPECT, so this line is reached even when that fails.
  CParticleSystem::s_pParticleCamera = nullptr;
}

TEST_F(SmokeSystem, AMissingEffectIsLoggedOnceAndNothingIsDrawn) {
  CParticleSystem& s = Make();
  // The step puts particles in the draw list, so that the missing draws below are due to the
  // effect and not to an empty system.
  s.Step();
  platform::ClearRecordedCalls(device);
  const size_t mark = GetMainLog().GetText().size();
  for (int frame = 0; frame < 3; ++frame) s.m_renderer.Render();
  const std::string logged = GetMainLog().GetText().substr(mark);
  const std::string line = "Error: effect \"SmokeParticle\" not found; smoke is not drawn\n";
  const size_t at = logged.find(line);
  EXPECT_NE(at, std::string::npos) << logged;
  // The second search starts just past the first match. If there was none, npos + 1 wraps to 0 and
  // the whole text is searched again, so this check passes and the one before it reports the
  // failure.
  EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << logged;
  EXPECT_FALSE(s.m_renderer.IsEffectReady());
  for (const auto& call : *platform::RecordedCalls(device)) EXPECT_NE(call.kind, platform::RecordedCall::DrawIndexed);
}

}  // namespace
