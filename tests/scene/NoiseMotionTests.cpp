/*
 * Pins down a noise function and an object modifier that offsets by noise on each axis. The tests
 * set the modifier's fields directly, step a shared clock with Advance, then read the offset from
 * Evaluate or let Apply add it to an object's world matrix. Time moves only through Advance, so
 * modifiers evaluated between two steps see the same moment and can be compared exactly. Several
 * tests leave the axes disabled and unsigned, which gives a constant 0.5 and makes scale, fade and
 * translation easy to read.
 */
#include "Scene/NoiseMotion.h"
#include "Scene/Object.h"
#include "TestingClock.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using scenetest::Advance;

// The axes differ in amplitude and phase, and y also runs on a faster clock, so a mix-up between
// axes or a lost clock speed would show.
CNoiseTranslation Wanderer(float phase) {
  CNoiseTranslation n;
  n.m_bEnabledX = n.m_bEnabledY = n.m_bEnabledZ = true;
  n.m_maximum = D3DXVECTOR3(2, 3, 4);
  n.m_startPhase = D3DXVECTOR3(phase, phase * 2, phase * 3);
  n.m_clockY.SetSpeed(1.7f);
  return n;
}

}  // namespace

TEST(NoiseMotion, PerlinNoiseIsZeroOnTheLatticeAndBoundedBetween) {
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y) EXPECT_EQ(PerlinNoise(float(x), float(y), 7.0f), 0.0f);
  // Both extremes start at 0, so the later checks on their spread pass only if samples fall well
  // to either side of it.
  float lo = 0, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const float v = PerlinNoise(i * 0.137f, i * 0.071f + 0.3f, i * 0.019f + 0.6f);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.05f);
  EXPECT_LE(hi, 1.05f);
  EXPECT_LT(lo, -0.3f);  // it really varies
  EXPECT_GT(hi, 0.3f);
  EXPECT_EQ(PerlinNoise(1.5f, 2.25f, 3.75f), PerlinNoise(1.5f, 2.25f, 3.75f));
}

TEST(NoiseMotion, SamePhaseGivesTheSamePathWithinTheAmplitude) {
  CNoiseTranslation a = Wanderer(0.37f), b = Wanderer(0.37f), c = Wanderer(5.11f);
  bool differs = false;
  for (int i = 0; i < 300; ++i) {
    Advance(0.05f);
    const D3DXVECTOR3 pa = a.Evaluate();
    const D3DXVECTOR3 pb = b.Evaluate();
    const D3DXVECTOR3 pc = c.Evaluate();
    EXPECT_EQ(pa.x, pb.x);
    EXPECT_EQ(pa.y, pb.y);
    EXPECT_EQ(pa.z, pb.z);
    differs = differs || pa.x != pc.x;
    // The limit is the axis's amplitude times the 1.05 bound on the noise itself.
    EXPECT_LE(std::fabs(pa.x), 2 * 1.05f);
    EXPECT_LE(std::fabs(pa.y), 3 * 1.05f);
    EXPECT_LE(std::fabs(pa.z), 4 * 1.05f);
  }
  EXPECT_TRUE(differs);
}

TEST(NoiseMotion, RangedUnsignedNoiseStaysInsideTheRange) {
  CNoiseTranslation n;
  n.m_bEnabledX = n.m_bEnabledZ = true;
  n.m_bSigned = false;
  n.m_bRanged = true;
  n.m_minimum = D3DXVECTOR3(-1, 0, 10);
  n.m_maximum = D3DXVECTOR3(1, 0, 12);
  for (int i = 0; i < 500; ++i) {
    Advance(0.03f);
    const D3DXVECTOR3 p = n.Evaluate();
    EXPECT_GE(p.x, -1.0f - 0.03f);
    EXPECT_LE(p.x, 1.0f + 0.03f);
    // The y range is 0 to 0, so getting 0.5 shows that a disabled axis is not mapped into its
    // range.
    EXPECT_FLOAT_EQ(p.y, 0.5f);  // disabled, unsigned: the mapped zero
    EXPECT_GE(p.z, 10.0f - 0.03f);
    EXPECT_LE(p.z, 12.0f + 0.03f);
  }
}

TEST(NoiseMotion, DisabledAxesAddNothingOrHalfTheScale) {
  CNoiseTranslation n;
  n.m_scale = 3;
  Advance(0.1f);
  D3DXVECTOR3 p = n.Evaluate();
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 0.0f);
  n.m_bSigned = false;
  p = n.Evaluate();
  // Unsigned noise turns 0 into 0.5, and the scale of 3 makes that 1.5.
  EXPECT_FLOAT_EQ(p.x, 1.5f);
  EXPECT_FLOAT_EQ(p.y, 1.5f);
  EXPECT_FLOAT_EQ(p.z, 1.5f);
}

TEST(NoiseMotion, FadeScalesInOverOneSecondThenHolds) {
  CNoiseTranslation n;
  n.m_bSigned = false;  // constant 0.5 per axis shows the scale
  n.m_fadeFrom = 0;
  n.m_fadeTo = 1;
  n.m_fadeClock.SetTime(0);
  n.m_bFading = true;
  // Each quarter second adds a quarter of the scale, so x reads 0.125, 0.25 and 0.375.
  for (float expected : {0.25f, 0.5f, 0.75f}) {
    Advance(0.25f);
    EXPECT_NEAR(n.Evaluate().x, 0.5f * expected, 1e-5f);
  }
  // This brings the fade clock to 1.25 s, past the end: the scale must stop at 1, and evaluating
  // clears the fading flag.
  Advance(0.5f);
  EXPECT_FLOAT_EQ(n.Evaluate().x, 0.5f);
  EXPECT_FALSE(n.m_bFading);
  Advance(1.0f);
  EXPECT_FLOAT_EQ(n.Evaluate().x, 0.5f);
}

TEST(NoiseMotion, StartPhaseIsTakenOnceAndCopiesKeepTheirClocks) {
  CNoiseTranslation n = Wanderer(1.0f);
  Advance(0.2f);
  n.Evaluate();
  // The first Evaluate has already taken the phase, so this change must have no effect.
  n.m_startPhase = D3DXVECTOR3(9, 9, 9);
  n.Evaluate();
  EXPECT_FLOAT_EQ(n.m_phase.x, 1.0f);

  CNoiseTranslation copy = n;
  Advance(0.4f);
  const D3DXVECTOR3 a = n.Evaluate();
  const D3DXVECTOR3 b = copy.Evaluate();
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_DOUBLE_EQ(copy.m_clockY.GetSpeed(), n.m_clockY.GetSpeed());
}

TEST(NoiseMotion, TranslationMovesTheWorldMatrixAndUnfreezes) {
  CNoiseTranslation n;
  n.m_bSigned = false;
  Object o("butterfly");
  D3DXMatrixTranslation(&o.m_world, 1, 1, 1);
  // Frozen beforehand, so that only Apply can account for the cleared flag below.
  o.Freeze();
  n.Apply(o);
  EXPECT_FLOAT_EQ(o.m_world._41, 1.5f);
  EXPECT_FLOAT_EQ(o.m_world._43, 1.5f);
  EXPECT_FALSE(o.m_bFrozen);
  EXPECT_EQ(n.GetName(), "NoiseTranslation");
}
