// Directions and angles the shorter way round, the sphere-box test and the slab step on random
// rays, judged by where the ray's points lie.

#include "Extras/DirectionHelpers.h"
#include "Scene/GeometryHelpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

namespace {

// Checks angle and direction blending against values worked out by hand, the sphere test with
// radii just on either side of contact, and the slab step on random rays. A slab step narrows a
// near and far distance passed by reference, so a box test chains one step for each axis on the
// same pair and stops at the first miss. Each random result is compared with IntersectRayAabb and
// then with points along the ray.
constexpr float kPi = 3.1415927f;

// A positive slack widens the box, to forgive rounding on a hit; a negative one shrinks it, so
// that a ray grazing a face is not counted as inside.
bool Inside(const D3DXVECTOR3& p, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, float slack) {
  return p.x >= lo.x - slack && p.x <= hi.x + slack && p.y >= lo.y - slack && p.y <= hi.y + slack &&
         p.z >= lo.z - slack && p.z <= hi.z + slack;
}

TEST(Directions, AnglesTheShorterWayRound) {
  struct Case {
    float a, b, t, expected;
  } cases[] = {{3, -3, 0.5f, 3 + (6.2831855f - 6) * 0.5f},  // through pi, not through 0
               {-3, 3, 0.5f, -3 - (6.2831855f - 6) * 0.5f},
               {0.5f, 1.5f, 0.25f, 0.75f},
               {1, 1, 0.7f, 1}};
  for (const Case& c : cases) EXPECT_NEAR(LerpAngle(c.a, c.b, c.t), c.expected, 1e-5f) << c.a << " " << c.b;
  const float half = LerpAngle(3, -3, 0.5f);
  // Compares the cosine because pi and -pi are the same direction and either would be a right
  // answer.
  EXPECT_NEAR(std::cos(half), -1.0f, 1e-4f);

  struct Direction {
    float azimuth, elevation;
    D3DXVECTOR3 expected;
  } directions[] = {{0, 0, {1, 0, 0}}, {kPi / 2, 0, {0, 1, 0}}, {0, kPi / 2, {0, 0, -1}}, {kPi, 0, {-1, 0, 0}}};
  // The third case fixes the sign of the elevation: a quarter turn up in value points along -z.
  for (const Direction& d : directions) {
    const D3DXVECTOR3 v = DirectionFromAngles(d.azimuth, d.elevation);
    EXPECT_NEAR(v.x, d.expected.x, 1e-5f);
    EXPECT_NEAR(v.y, d.expected.y, 1e-5f);
    EXPECT_NEAR(v.z, d.expected.z, 1e-5f);
  }

  // The inputs need not be of unit length: (0, 3, 4) has length 5 and comes back as (0, 0.6, 0.8).
  const D3DXVECTOR3 start = InterpolateDirection(D3DXVECTOR3(0, 3, 4), D3DXVECTOR3(1, 0, 0), 0);
  EXPECT_NEAR(start.x, 0, 1e-5f);
  EXPECT_NEAR(start.y, 0.6f, 1e-5f);
  EXPECT_NEAR(start.z, 0.8f, 1e-5f);
  // Straight down has no azimuth: it counts as 0, so halfway to +y turns from +x's meridian.
  const D3DXVECTOR3 down = InterpolateDirection(D3DXVECTOR3(0, 0, -2), D3DXVECTOR3(0, 1, 0), 0);
  EXPECT_NEAR(down.z, -1, 1e-5f);
  const D3DXVECTOR3 mid = InterpolateDirection(D3DXVECTOR3(-1, 0.01f, 0), D3DXVECTOR3(-1, -0.01f, 0), 0.5f);
  EXPECT_NEAR(mid.x, -1, 1e-4f);  // across the -x axis, not round through +x

  EXPECT_EQ(Sign(-0.001f), -1.0f);
  EXPECT_EQ(Sign(0.0f), 1.0f);
  EXPECT_EQ(Sign(2.0f), 1.0f);
}

TEST(BoxTests, SphereTouchingAFaceIntersects) {
  const D3DXVECTOR3 lo(0, 0, 0), hi(2, 2, 2);
  struct Case {
    D3DXVECTOR3 centre;
    float radius;
    bool hit;
  } cases[] = {{{3, 1, 1}, 1, true},       // touches the face x = 2
               {{3, 1, 1}, 0.999f, false},
               {{1, 1, 1}, 0.01f, true},   // inside
               {{3, 3, 3}, 1.7321f, true}, // reaches the corner
               {{3, 3, 3}, 1.732f, false}};
  // The box's maximum corner is passed before its minimum. Contact counts as a hit, and the corner
  // cases enclose the true distance, the square root of 3, about 1.73205.
  for (const Case& c : cases) EXPECT_EQ(SphereIntersectsBox(hi, lo, c.centre, c.radius), c.hit) << c.radius;
}

TEST(BoxTests, SlabStepsMeetTheBoxWhereTheRayDoes) {
  float tNear = -5, tFar = 7;
  EXPECT_TRUE(RaySlabStep(1, 0, 0, 2, tNear, tFar));  // parallel, inside: unchanged
  EXPECT_EQ(tNear, -5);
  EXPECT_EQ(tFar, 7);
  EXPECT_TRUE(RaySlabStep(1, -0.000009f, 0, 2, tNear, tFar));
  EXPECT_EQ(tNear, -5);
  EXPECT_FALSE(RaySlabStep(3, 0, 0, 2, tNear, tFar));  // parallel, outside
  // The ray's line crosses this slab at t from -3 to -1, which overlaps -5 to 7, yet a slab wholly
  // behind the origin is a miss.
  EXPECT_FALSE(RaySlabStep(-1, -1, 0, 2, tNear, tFar));  // below, going away

  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-10, 10);
  int hits = 0, misses = 0;
  for (int n = 0; n < 3000; ++n) {
    // The added 0.1 keeps every box thick enough to have an inside after the shrinking by 0.001
    // used below.
    D3DXVECTOR3 lo(u(random), u(random), u(random)), size(std::fabs(u(random)) + 0.1f, std::fabs(u(random)) + 0.1f,
                                                            std::fabs(u(random)) + 0.1f);
    const D3DXVECTOR3 hi = lo + size;
    const D3DXVECTOR3 o(u(random), u(random), u(random)), d(u(random), u(random), u(random));
    float nearT = -FLT_MAX, farT = FLT_MAX;
    const bool hit = RaySlabStep(o.x, d.x, lo.x, hi.x, nearT, farT) && RaySlabStep(o.y, d.y, lo.y, hi.y, nearT, farT) &&
                     RaySlabStep(o.z, d.z, lo.z, hi.z, nearT, farT);
    EXPECT_EQ(hit, IntersectRayAabb(o, d, lo, hi));
    if (hit) {
      ++hits;
      // When the origin is already inside the box the near distance is negative, and the origin
      // itself is then the point to test.
      const float t = std::max(nearT, 0.0f);
      EXPECT_TRUE(Inside(o + d * t, lo, hi, 1e-3f)) << n;
    } else {
      ++misses;
      // Walks the ray from t = 0 to 4 in steps of 0.001, at most 0.01 along an axis.
      for (int k = 0; k <= 4000; ++k) ASSERT_FALSE(Inside(o + d * (k * 0.001f), lo, hi, -1e-3f)) << n << " " << k;
    }
  }
  // Guards against a run in which one of the two branches was hardly tried.
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 100);
}

}  // namespace
