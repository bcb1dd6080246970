/*
 * Checks the pure geometry helpers with literal inputs and expected values worked out by hand; no
 * device or scene is involved. Ray, direction and vertex-format checks loop over tables of cases,
 * while the sphere check makes single calls because each needs its own radius and matrix. The
 * tests share no state, so they can run in any order.
 */
#include "Scene/GeometryHelpers.h"

#include "Platform/D3D9Types.h"

#include <gtest/gtest.h>

TEST(GeometryHelpers, RayAgainstBox) {
  const D3DXVECTOR3 lo(0, 0, 0), hi(1, 1, 1);
  struct Case {
    D3DXVECTOR3 origin, direction;
    bool hit;
  };
  const Case cases[] = {
      {{-5, 0.5f, 0.5f}, {1, 0, 0}, true},
      {{2, 0.5f, 0.5f}, {1, 0, 0}, false},
      {{0.5f, 0.5f, -3}, {0, 0.000001f, 1}, true},  // parallel in x and y
      {{0.5f, 0.5f, 0.5f}, {0, 0, -1}, true},        // starts inside
      {{-5, 3, 0.5f}, {1, 0, 0}, false},             // parallel slab outside
      {{-1, -1, -1}, {1, 1, 1}, true},
      {{-1, -1, -1}, {-1, -1, -1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IntersectRayAabb(c.origin, c.direction, lo, hi), c.hit) << c.origin.x;
}

TEST(GeometryHelpers, SphereAgainstBoxInObjectSpace) {
  const D3DXVECTOR3 lo(0, 0, 0), hi(1, 1, 1);
  D3DXMATRIX identity, scale;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixScaling(&scale, 3, 3, 3);
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 1.0f, identity, D3DXVECTOR3(3, 0.5f, 0.5f)));
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 2.0f, identity, D3DXVECTOR3(3, 0.5f, 0.5f)));  // touching counts
  // Scaled by 3, the box spans 0..3 in the world; the radius shrinks to a third in object space.
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 1.0f, scale, D3DXVECTOR3(3.9f, 1.5f, 1.5f)));
  // 4.1 / 3 is about 1.367, which lies 0.367 beyond the face at x = 1 and outside the shrunken
  // radius of 0.333. The 3.9 above becomes 1.3, only 0.3 away, and hits.
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 1.0f, scale, D3DXVECTOR3(4.1f, 1.5f, 1.5f)));
  // A world matrix without an inverse (the object flattened to a plane) is never hit, even by a
  // sphere around its centre.
  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 1, 0);
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 10.0f, flat, D3DXVECTOR3(0.5f, 0.5f, 0)));
}

// Heading runs from -pi/2 up to 3pi/2, not -pi to pi: the diagonal (-0.707, -0.707, 0) gives pi +
// pi/4. Elevation is negative for directions pointing up +z.
TEST(GeometryHelpers, DirectionToAngles) {
  struct Case {
    D3DXVECTOR3 d;
    float heading, elevation;
  };
  const Case cases[] = {
      {{-1, 0, 0}, 3.1415927f, 0},
      {{0, 0, 1}, 0, -1.5707964f},
      {{0, 1, 0}, 1.5707964f, 0},
      {{0, -1, 0}, -1.5707964f, 0},
      {{-0.7071068f, -0.7071068f, 0}, 3.1415927f + 0.7853982f, 0},
      {{0, 0, 2}, 0, 0},  // |z| > 1: elevation undefined, 0
  };
  for (const Case& c : cases) {
    // -9 matches no expected angle, so an output left unwritten fails.
    float h = -9, e = -9;
    DirectionToAngles(c.d, &h, &e);
    EXPECT_NEAR(h, c.heading, 1e-5f);
    EXPECT_NEAR(e, c.elevation, 1e-5f);
  }
  float h = 0;
  DirectionToAngles(D3DXVECTOR3(1, 0, 0), &h, nullptr);
  EXPECT_EQ(h, 0.0f);
}

TEST(GeometryHelpers, FvfLayouts) {
  struct Case {
    std::uint32_t fvf;
    FvfLayout expected;
  };
  // Position and normal take 12 bytes each, a colour 4: 12 + 12 + 4 = 28. An absent element still
  // gets the offset where it would start.
  const Case cases[] = {
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, {1, 12, 1, 24, 1, 28}},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE, {0, 12, 0, 12, 0, 12}},
      {0x112, {1, 12, 0, 24, 1, 24}},
      {0x202, {0, 12, 0, 12, 2, 12}},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, {0, 12, 1, 12, 2, 20}},
  };
  for (const Case& c : cases) {
    FvfLayout l{};
    const FvfLayout& r = GetFvfLayout(l, c.fvf);
    EXPECT_EQ(&r, &l);
    EXPECT_EQ(l.hasNormal, c.expected.hasNormal) << std::hex << c.fvf;
    EXPECT_EQ(l.normalOffset, c.expected.normalOffset);
    EXPECT_EQ(l.hasDiffuse, c.expected.hasDiffuse);
    EXPECT_EQ(l.diffuseOffset, c.expected.diffuseOffset);
    EXPECT_EQ(l.texCoordCount, c.expected.texCoordCount);
    EXPECT_EQ(l.texCoordOffset, c.expected.texCoordOffset) << std::hex << c.fvf;
  }
}
