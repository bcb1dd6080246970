// The triangle and box overlap test: its stages on hand-made cases, boxes without extent on an
// axis, and agreement with a separating-axis test on random triangles and boxes.

#include "Extras/TriangleBoxOverlap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct Vec {
  double x, y, z;
};
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The widest gap between the projections of triangle and box over the 13 axes that decide it
// (box normals, triangle normal, edge by edge): positive when an axis separates them, the
// least overlap (negative) when none does. Axes are normalised, so the gap is a distance.
double SeparatingGap(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXVECTOR3 (&t)[3]) {
  const Vec centre{(double(lo.x) + hi.x) / 2, (double(lo.y) + hi.y) / 2, (double(lo.z) + hi.z) / 2};
  const Vec half{(double(hi.x) - lo.x) / 2, (double(hi.y) - lo.y) / 2, (double(hi.z) - lo.z) / 2};
  Vec v[3];
  for (int i = 0; i < 3; ++i) v[i] = {t[i].x - centre.x, t[i].y - centre.y, t[i].z - centre.z};
  const Vec e[3] = {{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z},
                    {v[2].x - v[1].x, v[2].y - v[1].y, v[2].z - v[1].z},
                    {v[0].x - v[2].x, v[0].y - v[2].y, v[0].z - v[2].z}};
  const Vec unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<Vec> axes(unit, unit + 3);
  axes.push_back(Cross(e[0], e[1]));
  for (const Vec& u : unit)
    for (const Vec& edge : e) axes.push_back(Cross(u, edge));
  double widest = -1e300;
  for (Vec a : axes) {
    const double length = std::sqrt(Dot(a, a));
    if (length < 1e-9) continue;
    a = {a.x / length, a.y / length, a.z / length};
    const double p0 = Dot(v[0], a), p1 = Dot(v[1], a), p2 = Dot(v[2], a);
    const double r = half.x * std::fabs(a.x) + half.y * std::fabs(a.y) + half.z * std::fabs(a.z);
    widest = std::max(widest, std::max({-std::max({p0, p1, p2}) - r, std::min({p0, p1, p2}) - r}));
  }
  return widest;
}

D3DXVECTOR3 V(float x, float y, float z) { return D3DXVECTOR3(x, y, z); }

}  // namespace

TEST(TriangleOverlap, UnitCubeStages) {
  struct Case {
    const char* what;
    D3DXVECTOR3 a, b, c;
    int expected;
  } cases[] = {
      {"a vertex on the surface counts as inside", V(0.5f, 0, 0), V(3, 3, 3), V(3, -3, 3), 0},
      {"a vertex at a corner", V(-0.5f, -0.5f, -0.5f), V(-3, -3, -4), V(-4, -3, -3), 0},
      {"all beyond one face", V(0.6f, -3, -3), V(0.7f, 3, 0), V(0.51f, 0, 3), 1},
      {"all beyond one edge bevel", V(0.9f, 0.3f, 0), V(0.3f, 0.9f, 0), V(0.7f, 0.7f, 0.1f), 1},
      {"all beyond one corner bevel", V(0.9f, 0.35f, 0.35f), V(0.35f, 0.9f, 0.35f), V(0.35f, 0.35f, 0.9f), 1},
      {"an edge through the cube", V(-3, 0.1f, 0.2f), V(3, -0.1f, 0), V(0, 5, 5), 0},
      {"an edge passing by a corner", V(-3, 0.6f, 0.6f), V(3, 0.6f, 0.62f), V(0, 5, 5), 1},
      {"a large triangle cut by the cube, found on a diagonal", V(-10, -10, 0.1f), V(10, -10, 0.1f),
       V(0, 10, 0.1f), 0},
      {"a large triangle parallel to a diagonal", V(-19.8f, -20, -20), V(20.2f, 20, -20), V(0.2f, 0, 20), 0},
      {"a plane beside the cube", V(-10, -10, 0.7f), V(10, -10, 0.7f), V(0, 10, 0.7f), 1},
      // In the plane z = 0 its bounding box holds the cube's centre, where all four diagonals
      // meet the plane, yet the line 2x + y = 1.6 keeps it off the square.
      {"an axis-plane triangle whose box holds the diagonals' point", V(-1, 3.6f, 0), V(1.8f, -2, 0), V(3, 3, 0), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriangleIntersectsUnitCube(c.a, c.b, c.c), c.expected) << c.what;
    const D3DXVECTOR3 t[3] = {c.a, c.b, c.c};
    EXPECT_EQ(SeparatingGap(V(-0.5f, -0.5f, -0.5f), V(0.5f, 0.5f, 0.5f), t) <= 0, c.expected == 0) << c.what;
  }
}

TEST(TriangleOverlap, PointInTriangleUsesEveryAxis) {
  const D3DXVECTOR3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);  // normal along z
  struct Case {
    D3DXVECTOR3 p;
    int expected;
  } cases[] = {{V(1, 1, 0), 0}, {V(2, 2, 0), 0}, {V(0, 0, 0), 0}, {V(3, 3, 0), 1}, {V(5, 1, 0), 1}, {V(-1, 1, 0), 1}};
  for (const Case& c0 : cases) EXPECT_EQ(PointInTriangle(c0.p, a, b, c), c0.expected) << c0.p.x << "," << c0.p.y;
}

TEST(TriangleOverlap, OutcodesAndSegments) {
  EXPECT_EQ(FacePlaneOutcode(V(0.6f, -0.6f, 0)), 0x01u | 0x08u);
  EXPECT_EQ(FacePlaneOutcode(V(0.5f, -0.5f, 0.5f)), 0u);
  EXPECT_EQ(Bevel2dOutcode(V(0.6f, 0.6f, 0)), 0x001u);            // x + y
  EXPECT_EQ(Bevel2dOutcode(V(0, -0.6f, -0.6f)), 0x800u);          // -y - z
  EXPECT_EQ(Bevel3dOutcode(V(0.6f, 0.6f, 0.6f)), 0x01u);          // x + y + z
  EXPECT_EQ(Bevel3dOutcode(V(-0.6f, -0.6f, -0.6f)), 0x80u);       // -x - y - z
  EXPECT_EQ(CheckLine(V(-2, 0, 0), V(2, 0.1f, 0), 0x03), 0);     // through both x faces
  EXPECT_EQ(CheckLine(V(-2, 1, 0), V(2, 1.2f, 0), 0x07), 1);     // above the cube
  EXPECT_EQ(CheckPointOnLine(V(-2, 0, 0), V(2, 4, 0), 0.5f, 0x3E), 0x04u);  // (0, 2, 0)
}

TEST(TriangleOverlap, BoxesWithoutExtentOnAnAxis) {
  struct Case {
    const char* what;
    D3DXVECTOR3 lo, hi, a, b, c;
    bool expected;
  } cases[] = {
      {"a square crossed by a triangle", V(-1, -1, 0), V(1, 1, 0), V(0, 0, -1), V(0.5f, 0, 1), V(0, 0.5f, 1), true},
      {"a square beside a crossing triangle", V(-1, -1, 0), V(1, 1, 0), V(3, 0, -1), V(3.5f, 0, 1), V(3, 0.5f, 1),
       false},
      {"a square below a triangle", V(-1, -1, 0), V(1, 1, 0), V(0, 0, 0.1f), V(0.5f, 0, 1), V(0, 0.5f, 1), false},
      {"a square in the triangle's plane", V(-1, -1, 2), V(1, 1, 2), V(-5, -5, 2), V(5, -5, 2), V(0, 5, 2), true},
      {"a square touched by a vertex", V(-1, -1, 0), V(1, 1, 0), V(1, 1, 0), V(3, 1, 2), V(1, 3, 2), true},
      {"a segment box through a triangle", V(0, 0, -3), V(0, 0, 3), V(-1, -1, 0.5f), V(2, 0, 0.5f), V(0, 2, 0.5f),
       true},
      {"a segment box beside a triangle", V(3, 3, -3), V(3, 3, 3), V(-1, -1, 0.5f), V(2, 0, 0.5f), V(0, 2, 0.5f),
       false},
      {"a point box on a triangle", V(2, 0, 0.5f), V(2, 0, 0.5f), V(-1, -1, 0.5f), V(2, 0, 0.5f), V(0, 2, 0.5f), true},
      {"a point box off a triangle", V(2, 2, 0.5f), V(2, 2, 0.5f), V(-1, -1, 0.5f), V(2, 0, 0.5f), V(0, 2, 0.5f),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriangleIntersectsBox(c.hi, c.lo, c.a, c.b, c.c), c.expected) << c.what;
    const D3DXVECTOR3 t[3] = {c.a, c.b, c.c};
    EXPECT_EQ(TriangleIntersectsBox(OverlapBox{c.lo, c.hi}, t), c.expected) << c.what;
  }
}

// A triangle in an axis plane lying across the whole box: the diagonals meet it at points whose
// height rounding may put a hair above the triangle's own.
TEST(TriangleOverlap, AxisPlaneTriangleOverTheWholeBox) {
  const D3DXVECTOR3 lo(0.95200157165527344f, -0.36774313449859619f, 0.7971034049987793f),
      hi(1.6138558387756348f, -0.068301647901535034f, 1.1679987907409668f);
  const D3DXVECTOR3 t[3] = {{7.8736953735351562f, -7.8184413909912109f, 1.1636278629302979f},
                            {7.6033010482788086f, 3.1657059192657471f, 1.1636278629302979f},
                            {-3.3684749603271484f, 2.894242525100708f, 1.1636278629302979f}};
  ASSERT_LT(SeparatingGap(lo, hi, t), -0.004);
  EXPECT_TRUE(TriangleIntersectsBox(hi, lo, t[0], t[1], t[2]));
}

// Random boxes (some flat on one or two axes, some points) and triangles near them, some of
// them lying in an axis plane: the answer is the separating-axis test's wherever that one is
// clear of rounding.
TEST(TriangleOverlap, AgreesWithSeparatingAxesOnRandomCases) {
  std::mt19937 random(40);
  std::uniform_real_distribution<float> unit(-1, 1), size(0.05f, 3);
  int overlaps = 0, separated = 0, flatBoxes = 0, flatTriangles = 0;
  for (int n = 0; n < 40000; ++n) {
    D3DXVECTOR3 lo(2 * unit(random), 2 * unit(random), 2 * unit(random)), extent(size(random), size(random), size(random));
    const int flatness = n % 7;  // 0..3 flat axes on some cases
    if (flatness == 4) extent.z = 0, ++flatBoxes;
    if (flatness == 5) extent.x = extent.y = 0, ++flatBoxes;
    if (flatness == 6) extent = V(0, 0, 0), ++flatBoxes;
    const D3DXVECTOR3 hi = lo + extent, centre = (lo + hi) * 0.5f;
    const float spread = n % 3 == 0 ? 0.3f : n % 3 == 1 ? 2 : 8;
    D3DXVECTOR3 t[3];
    const D3DXVECTOR3 anchor = centre + V(unit(random), unit(random), unit(random)) * 2.5f;
    for (D3DXVECTOR3& v : t) v = anchor + V(unit(random), unit(random), unit(random)) * spread;
    if (n % 5 == 0) {  // in an axis plane, as the faces of modelled ground and walls are
      const float level = n % 2 ? centre.z + unit(random) * extent.z : lo.z;
      for (D3DXVECTOR3& v : t) v.z = level;
      ++flatTriangles;
    }
    // Cases within rounding of touching are left out.
    const double gap = SeparatingGap(lo, hi, t);
    if (std::fabs(gap) < 1e-4) continue;
    const bool expected = gap < 0;
    (expected ? overlaps : separated)++;
    ASSERT_EQ(TriangleIntersectsBox(hi, lo, t[0], t[1], t[2]), expected)
        << "case " << n << " box (" << lo.x << "," << lo.y << "," << lo.z << ")-(" << hi.x << "," << hi.y << ","
        << hi.z << ") triangle (" << t[0].x << "," << t[0].y << "," << t[0].z << ") (" << t[1].x << "," << t[1].y
        << "," << t[1].z << ") (" << t[2].x << "," << t[2].y << "," << t[2].z << ") gap " << gap;
  }
  EXPECT_GT(overlaps, 2000);
  EXPECT_GT(separated, 4000);
  EXPECT_GT(flatBoxes, 10000);
  EXPECT_GT(flatTriangles, 6000);
}
