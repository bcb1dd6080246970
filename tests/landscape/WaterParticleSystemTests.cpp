// The water particle systems' simulation: births on the curves, the motion above and below the
// water, counts at two qualities with the shipped tuning text, the fixed steps carried between
// inline and threaded updates, a thread that cannot start, a curve without a segment; and a
// renderer that finds no effect in the catalogue (this program embeds none).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "../d3dapp/RecordingDevice.h"
#include "Platform/CRT.h"
#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"
#include "WaterParticleSystem.h"

namespace {

// About 1/32767, so a rand() draw of 32767 becomes 1 and a draw of 0 stays 0. The births test uses
// it to repeat the emitter's draws by hand.
constexpr float kFraction = 3.0518509e-5f;

struct WaterSystem : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    srand(1);
  }
  void TearDown() override {
    // The systems go before the base class tears the device down. Left to the member destructors
    // they would outlive it, since those run after TearDown.
    systems.clear();
    RecordingDevice::TearDown();
  }
  // A system on three-point curves, its particles long-lived, still and without drag.
  CWaterParticleSystem& Make() {
    // Each system is held by pointer, so the reference returned here stays valid when a later Make
    // grows the vector.
    systems.push_back(std::make_unique<CWaterParticleSystem>());
    CWaterParticleSystem& s = *systems.back();
    // The first vector curve is the main one moved 10 in +y, the second is also moved 10 down.
    // Catmull-Rom weights sum to 1, so the same offsets hold between the curves at equal segment
    // and parameter, not just at the points.
    const D3DXVECTOR3 main[] = {{0, 0, 10}, {10, 0, 12}, {20, 5, 8}};
    for (const D3DXVECTOR3& p : main) {
      s.m_emitter.m_main.Append(p);
      s.m_emitter.m_vector01.Append(p + D3DXVECTOR3(0, 10, 0));
      s.m_emitter.m_vector02.Append(p + D3DXVECTOR3(0, 10, -10));
    }
    TWaterParticleOptions& o = s.m_options;
    // With a life of 100 s and a birth each 0.05 s, short runs see no deaths, and one second gives
    // about 20 births. The move speeds are not set here; tests that depend on them set their own.
    o.m_lifeTimeFrom = o.m_lifeTimeTo = 100;
    o.m_appearTimeFrom = o.m_appearTimeTo = 0.05f;
    o.m_airDragCoefficient = 0;
    o.m_gravity = 0;
    return s;
  }
  static std::string ShippedText() {
    // A file that cannot be opened gives an empty string here rather than an error.
    std::ifstream in(fbtest::SourcePath("resources/CONTROLFILE.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> ShippedLines() {
    std::vector<std::string> lines;
    std::istringstream in(ShippedText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Dead records stay in the vector with m_bDead set, so its size would count too many. No lock is
  // taken: call it only while no update thread runs.
  static int LiveCount(CWaterParticleSystem& s) {
    int n = 0;
    for (const CWaterParticle& p : s.m_pCollection->m_particles) n += !p.m_bDead;
    return n;
  }

  TuningControl tuning, empty;  // outlive the systems bound to them
  std::vector<std::unique_ptr<CWaterParticleSystem>> systems;
};

// Emit runs from a known seed, then the same seed is set again and its draws are repeated in
// order. A draw added, removed or moved in Emit ahead of the speed shifts the sequence and fails
// this test, even if the births still look right.
TEST_F(WaterSystem, BirthsLieOnTheMainCurveAndLeaveTowardTheBandBetweenTheVectorCurves) {
  CWaterParticleSystem& s = Make();
  s.m_options.m_moveSpeedFrom = 3, s.m_options.m_moveSpeedTo = 7;
  const TEmitterCurve& m = s.m_emitter.m_main;
  for (unsigned seed : {1u, 2u, 7u, 99u, 12345u}) {
    srand(seed);
    const TParticleSpawnInfo spawn = s.m_emitter.Emit();
    // The same draws by hand: segment, s, d, then the start size and the size speed, the speed.
    srand(seed);
    // Three points make two segments, 0 and 1.
    const int segment = rand() % 2;
    const float t = rand() * kFraction;
    const float d = rand() * kFraction;
    // These two values are not needed, but they must be drawn so that the next rand() is the one
    // Emit used for the speed.
    rand(), rand();
    const float speed = 3 + rand() * kFraction * 4;
    D3DXVECTOR3 p, a, b;
    // Neighbours past either end are clamped to the end point: segment 0 uses points 0, 0, 1, 2
    // and segment 1 uses 0, 1, 2, 2.
    D3DXVec3CatmullRom(&p, &m.m_points[std::max(segment - 1, 0)], &m.m_points[segment], &m.m_points[segment + 1],
                       &m.m_points[std::min(segment + 2, 2)], t);
    D3DXVECTOR3 along[2];
    for (int c = 0; c < 2; ++c) {
      const TEmitterCurve& v = c ? s.m_emitter.m_vector02 : s.m_emitter.m_vector01;
      D3DXVec3CatmullRom(&along[c], &v.m_points[std::max(segment - 1, 0)], &v.m_points[segment],
                         &v.m_points[segment + 1], &v.m_points[std::min(segment + 2, 2)], t);
    }
    a = along[0], b = along[1];
    const D3DXVECTOR3 dp = spawn.m_position - p;
    EXPECT_NEAR(D3DXVec3Length(&dp), 0, 1e-5) << seed;
    // d blends from the first vector curve to the second. With the fixture's offsets this is (0,
    // 10, -10d) before normalising, so d = 0.5 gives (0, 10, -5).
    D3DXVECTOR3 direction = a * (1 - d) + b * d - p;
    D3DXVec3Normalize(&direction, &direction);
    const D3DXVECTOR3 v = direction * speed;
    const D3DXVECTOR3 dv = spawn.m_velocity - v;
    EXPECT_NEAR(D3DXVec3Length(&dv), 0, 1e-4) << seed;
    // The band: straight out in +y, tilted down by at most 45 degrees.
    EXPECT_GT(spawn.m_velocity.y, 0) << seed;
    // From that direction z / y = -d with d from 0 to 1, hence z lies between -y and 0. The small
    // margins take up float rounding.
    EXPECT_LE(spawn.m_velocity.z, 1e-5) << seed;
    EXPECT_GE(spawn.m_velocity.z, -spawn.m_velocity.y - 1e-4) << seed;
  }
}

TEST_F(WaterSystem, BelowTheWaterLevelAParticleDriftsDownstreamAndItsFallDecays) {
  CWaterParticleSystem& s = Make();
  s.m_options.m_gravity = -51;
  TParticleSpawnInfo spawn{};
  spawn.m_position = D3DXVECTOR3(0, 0, -40);
  spawn.m_velocity = D3DXVECTOR3(0, 0, -10);
  // Built directly rather than emitted, so position and velocity are exact. The particle is given
  // a pointer to the system's options, which the fixture keeps alive.
  CWaterParticle below(spawn, &s.m_options);
  spawn.m_position.z = -30;
  CWaterParticle above(spawn, &s.m_options);
  // Below the level each 0.01 s step keeps 0.9 of the fall (-10, -9, -8.1) and adds 0.05 to x, and
  // gravity has no part. Above it gravity adds -51 × 0.01 = -0.51 a step and x stays 0. Five steps
  // move the upper particle only about 0.6, so it does not cross over.
  for (int i = 1; i <= 5; ++i) {
    below.Update(0.01f);
    above.Update(0.01f);
    EXPECT_NEAR(below.m_velocity.z, -10 * std::pow(0.9, i), 1e-4) << i;
    EXPECT_NEAR(below.m_velocity.x, 0.05 * i, 1e-5) << i;
    EXPECT_NEAR(above.m_velocity.z, -10 - 0.51 * i, 1e-4) << i;
    EXPECT_EQ(above.m_velocity.x, 0) << i;
    EXPECT_EQ(below.m_drawPosition, below.m_position);
  }
}

// Once births and deaths balance, the live count is the mean life divided by the mean interval
// between births. The 10 % margin covers the random scatter of both.
TEST_F(WaterSystem, CountsAreRateTimesLifeAtQuality4AndHalfAtQuality3) {
  ASSERT_TRUE(tuning.LoadLines(ShippedLines(), 2));
  for (const char* prefix : {"WaterParticles.01", "WaterParticles.05"}) {
    const std::string p = prefix;
    const float life = (*tuning.GetValuePtr(p + ".ParticleLifeTimeFrom") + *tuning.GetValuePtr(p + ".ParticleLifeTimeTo")) / 2;
    const float interval =
        (*tuning.GetValuePtr(p + ".ParticleAppearTimeFrom") + *tuning.GetValuePtr(p + ".ParticleAppearTimeTo")) / 2;
    for (int quality : {4, 3}) {
      CWaterParticleSystem& s = Make();
      // The factor is 1 at quality 4 and 2 at quality 3. It must be set before Init, which
      // multiplies the appear times by it: an interval of 0.02 s becomes 0.04 s, giving half as
      // many particles.
      s.m_options.m_qualityFactor = static_cast<float>(4 - quality + 1);
      s.Init(p, tuning);
      EXPECT_FLOAT_EQ(s.m_options.m_appearTimeFrom, *tuning.GetValuePtr(p + ".ParticleAppearTimeFrom") * (5 - quality));
      // The count settles only when the run is longer than the longest life; a text with lives
      // near 50 s would need more rounds.
      for (int k = 0; k < 50; ++k) s.Update(1.0f);
      const double expected = life / interval / (5 - quality);
      EXPECT_NEAR(LiveCount(s), expected, 0.1 * expected) << prefix << " at quality " << quality;
    }
  }
}

// Binding a key that the set lacks creates it, so a key name that differs between the code and the
// text shows up as an extra leaf.
TEST_F(WaterSystem, LoadingWithTheShippedTextCreatesNoKey) {
  ASSERT_TRUE(tuning.LoadLines(ShippedLines(), 2));
  const auto count = [&] {
    int n = 0;
    // A std::function, because the lambda has to call itself by name to walk the nested branches.
    std::function<void(TuningControl::CBranch&)> walk = [&](TuningControl::CBranch& b) {
      n += static_cast<int>(b.GetLeaves().size());
      for (auto& [name, pBranch] : b.GetBranches()) walk(*pBranch);
    };
    walk(tuning.GetRoot());
    return n;
  };
  const int before = count();
  for (int e = 1; e <= 8; ++e) Make().Init("WaterParticles.0" + std::to_string(e), tuning);
  EXPECT_EQ(count(), before);
  // And the options' own defaults where the text says nothing.
  // A system as constructed, without the fixture's own option values.
  systems.push_back(std::make_unique<CWaterParticleSystem>());
  CWaterParticleSystem& bare = *systems.back();
  // Bound to a set with no text loaded, so each key that Init creates carries the option's own
  // default, which is read back below.
  bare.Init("WaterParticles.01", empty);
  EXPECT_EQ(*empty.GetValuePtr("WaterParticles.UpdateInterval"), 0.03f);
  const struct {
    const char* key;
    float value;
  } defaults[] = {{"ParticleLifeTimeFrom", 2},           {"ParticleLifeTimeTo", 2},
                  {"ParticleStartTransparenceTime", 0.5f}, {"ParticleEndTransparenceTime", 0.5f},
                  {"ParticleMaxTransparence", 1},          {"AirDragCoefficient", 0.3f},
                  {"ParticleAppearTimeFrom", 0.01f},       {"ParticleAppearTimeTo", 0.02f},
                  {"ParticleStartSizeFrom", 0.5f},         {"ParticleStartSizeTo", 1},
                  {"ParticleSizeSpeedFrom", 0},            {"ParticleSizeSpeedTo", 0.5f},
                  {"ParticleStartAngleFrom", 0},           {"ParticleStartAngleTo", 6.2831855f},
                  {"ParticleAngleSpeedFrom", -2},          {"ParticleAngleSpeedTo", 2},
                  {"ParticleMoveSpeedFrom", 2},            {"ParticleMoveSpeedTo", 5},
                  {"Gravity", 0}};
  for (const auto& d : defaults)
    EXPECT_EQ(*empty.GetValuePtr(std::string("WaterParticles.01.") + d.key), d.value) << d.key;
  EXPECT_EQ(bare.m_options.m_lifeTimeFrom, 2.0f);
  EXPECT_EQ(bare.m_options.m_moveSpeedTo, 5.0f);
  EXPECT_EQ(bare.m_options.m_gravity, 0.0f);
  EXPECT_EQ(*empty.GetValuePtr("WaterParticles.01.Height2"), 12000.0f);
}

// Each case gets a fresh system. A failed ASSERT leaves only that case's lambda, so the remaining
// cases still run, and the trace names the one that failed.
TEST_F(WaterSystem, EdgeCases) {
  const struct {
    const char* name;
    std::function<void(CWaterParticleSystem&)> check;
  } cases[] = {
      {"a curve with one point emits nothing and logs once",
       [](CWaterParticleSystem& s) {
         s.m_emitter.m_main = s.m_emitter.m_vector01 = s.m_emitter.m_vector02 = TEmitterCurve();
         s.m_emitter.m_main.Append({0, 0, 0});
         const size_t mark = GetMainLog().GetText().size();
         s.Update(1);
         s.Update(1);
         EXPECT_TRUE(s.m_pCollection->m_particles.empty());
         const std::string log = GetMainLog().GetText().substr(mark);
         EXPECT_NE(log.find("emits nothing"), std::string::npos);
         // Equal first and last positions mean one occurrence. If the text were absent both would
         // be npos and also equal, which is why the check above comes first.
         EXPECT_EQ(log.find("emits nothing"), log.rfind("emits nothing"));
       }},
      {"two points give one segment, every birth on it",
       [](CWaterParticleSystem& s) {
         s.m_emitter.m_main = s.m_emitter.m_vector01 = s.m_emitter.m_vector02 = TEmitterCurve();
         for (float x : {0.0f, 10.0f}) {
           s.m_emitter.m_main.Append({x, 0, 0});
           s.m_emitter.m_vector01.Append({x, 1, 0});
           s.m_emitter.m_vector02.Append({x, 1, 0});
         }
         s.m_options.m_moveSpeedFrom = s.m_options.m_moveSpeedTo = 0;  // they stay where born
         s.Update(1);
         ASSERT_FALSE(s.m_pCollection->m_particles.empty());
         for (const CWaterParticle& p : s.m_pCollection->m_particles) {
           EXPECT_NEAR(p.m_drawPosition.y, 0, 1e-5);
           // With both neighbours clamped, x = 5t + 15t² - 10t³, which rises steadily from 0 to
           // 10; t = 0.5 gives 5. No birth can overshoot the ends.
           EXPECT_TRUE(p.m_drawPosition.x >= 0 && p.m_drawPosition.x <= 10) << p.m_drawPosition.x;
         }
       }},
      {"a zero direction and speed give no NaN",
       [](CWaterParticleSystem& s) {
         // With the three curves equal, the target minus the birth point is a zero vector.
         // Dividing it by its length would give NaN, which would spread to the position.
         s.m_emitter.m_vector01 = s.m_emitter.m_vector02 = s.m_emitter.m_main;
         s.m_options.m_moveSpeedFrom = s.m_options.m_moveSpeedTo = 0;
         s.Update(1);
         for (const CWaterParticle& p : s.m_pCollection->m_particles)
           EXPECT_TRUE(std::isfinite(p.m_position.x) && std::isfinite(p.m_position.z));
       }},
      {"appear times of 0 emit once a millisecond, not endlessly",
       [](CWaterParticleSystem& s) {
         // With no time between births the emission loop would never get past the current step.
         // One birth a millisecond makes 100 in 0.1 s, give or take step rounding.
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0;
         s.Update(0.1f);
         EXPECT_NEAR(static_cast<double>(s.m_pCollection->m_particles.size()), 100, 2);
       }},
      {"emission stops at 30,000 records",
       [](CWaterParticleSystem& s) {
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0.001f;
         // 40 s at 0.001 s would make 40,000 births, and with lives of 100 s none has died to make
         // room. 30,000 quads is also what the 720,000-byte index buffer in the render tests
         // holds: 30,000 × 6 indices × 4 bytes.
         s.Update(40);
         EXPECT_EQ(s.m_pCollection->m_particles.size(), 30000u);
       }},
      {"a particle born in the last step is drawn at alpha 0; dead records keep updating",
       [](CWaterParticleSystem& s) {
         s.m_options.m_lifeTimeFrom = s.m_options.m_lifeTimeTo = 0.5f;
         // A 10 s interval leaves the first birth as the only one, so record 0 is known and the
         // reference taken below is not invalidated by the vector growing.
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 10;
         s.Update(0.01f);
         ASSERT_EQ(s.m_pCollection->m_particles.size(), 1u);
         EXPECT_EQ(s.m_pCollection->m_particles[0].m_alpha, 0);
         s.Update(0.6f);
         const CWaterParticle& p = s.m_pCollection->m_particles[0];
         EXPECT_TRUE(p.m_bDead);
         const float age = p.m_age;
         s.Update(0.1f);
         EXPECT_NEAR(p.m_age, age + 0.1f, 1e-4);
       }},
      {"the fixed steps carry the remainder",
       [](CWaterParticleSystem& s) {
         s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 10;
         // 0.015 s is one step of 0.01 with 0.005 left over. Adding 0.006 makes 0.011: one more
         // step, and 0.001 left.
         s.Update(0.015f);
         ASSERT_EQ(s.m_pCollection->m_particles.size(), 1u);
         EXPECT_NEAR(s.m_remainder, 0.005, 1e-6);
         s.Update(0.006f);
         EXPECT_NEAR(s.m_pCollection->m_particles[0].m_age, 0.01f, 1e-6);  // born in step 1, one step since
         EXPECT_NEAR(s.m_remainder, 0.001, 1e-6);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Make());
  }
}

TEST_F(WaterSystem, ThreadedModeStartsJoinsAndCarriesTheRemainder) {
  CWaterParticleSystem& s = Make();
  s.Init("WaterParticles.01", tuning);
  // Set after Init, which fills the options from the tuning set.
  s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0.05f;
  s.m_options.m_lifeTimeFrom = s.m_options.m_lifeTimeTo = 100;
  tuning.FindOrCreateLeaf("WaterParticles.ThreadedUpdate").SetData({}, {1.0f});
  tuning.SetValue("WaterParticles.ThreadedUpdate", 1);
  ASSERT_TRUE(s.m_bThreaded);
  s.UpdateAndRender(true);
  EXPECT_TRUE(s.IsThreadRunning());
  // The thread follows the steady clock: wait for births, with a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t count = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock covers only the read of the size, since the thread may be appending. The scope
      // ends before the draw and the sleep, so the thread is not held up by them.
      std::lock_guard<std::mutex> guard(s.m_pCollection->m_lock);
      count = s.m_pCollection->m_particles.size();
    }
    if (count >= 3) break;
    s.UpdateAndRender(true);  // draws while the thread runs
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(count, 3u);
  tuning.FindOrCreateLeaf("WaterParticles.ThreadedUpdate").SetData({}, {0.0f});
  tuning.SetValue("WaterParticles.ThreadedUpdate", 0);
  // This call ends the thread, so the remainder and the records can be read below without the
  // lock.
  s.UpdateAndRender(false);
  EXPECT_FALSE(s.IsThreadRunning());
  // The remainder the thread left is used by the next inline update.
  const double remainder = s.m_remainder;
  ASSERT_GE(remainder, 0);
  ASSERT_LT(remainder, 0.01 + 1e-9);
  const float age = s.m_pCollection->m_particles[0].m_age;
  // Tops the remainder up to just over one step: 0.004 left needs 0.0065, making 0.0105. The extra
  // 0.0005 keeps rounding from missing the step. Had a remainder of that size been dropped, 0.0065
  // alone would run no step and the age would not change.
  s.Update(static_cast<float>(0.01 - remainder + 0.0005));
  EXPECT_NEAR(s.m_pCollection->m_particles[0].m_age, age + 0.01f, 1e-5);
  // And on again: a new thread.
  tuning.FindOrCreateLeaf("WaterParticles.ThreadedUpdate").SetData({}, {1.0f});
  tuning.SetValue("WaterParticles.ThreadedUpdate", 1);
  s.UpdateAndRender(true);
  EXPECT_TRUE(s.IsThreadRunning());
  // Destruction stops and joins it.
}

TEST_F(WaterSystem, AThreadThatCannotStartUpdatesInlineLoggedOnce) {
  CWaterParticleSystem& s = Make();
  // Throws what std::thread throws when the system has no thread to give. The return type is
  // spelled out because a body that only throws would be deduced as void.
  s.m_startThread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  s.m_bThreaded = true;
  const size_t mark = GetMainLog().GetText().size();
  s.UpdateAndRender(true);
  // The second call shows that the failure is remembered and not logged again.
  s.UpdateAndRender(true);
  EXPECT_FALSE(s.IsThreadRunning());
  EXPECT_TRUE(s.m_bThreadFailed);
  const std::string log = GetMainLog().GetText().substr(mark);
  EXPECT_NE(log.find("updating inline"), std::string::npos);
  EXPECT_EQ(log.find("updating inline"), log.rfind("updating inline"));
  s.Update(0.1f);  // inline updates go on
  EXPECT_FALSE(s.m_pCollection->m_particles.empty());
}

TEST_F(WaterSystem, AMissingEffectIsLoggedOnceAndNothingIsDrawn) {
  CWaterParticleSystem& s = Make();
  s.Update(0.5f);
  // Without live records an empty draw list would prove nothing about the effect.
  ASSERT_FALSE(s.m_pCollection->m_particles.empty());
  const size_t mark = GetMainLog().GetText().size();
  platform::ClearRecordedCalls(device);
  s.m_renderer.Render();
  s.m_renderer.Render();
  const std::string log = GetMainLog().GetText().substr(mark);
  EXPECT_NE(log.find("\"WaterParticle\" not found"), std::string::npos);
  EXPECT_EQ(log.find("not found"), log.rfind("not found"));
  for (const platform::RecordedCall& c : *platform::RecordedCalls(device))
    EXPECT_NE(c.kind, platform::RecordedCall::DrawIndexed);
}

}  // namespace
