#include "Scene/FlightPath.h"

#include "Platform/CRT.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr float kSixtyDegrees = 1.0471976f;

bool Finite(const D3DXMATRIX& m) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(m.m[i / 4][i % 4])) return false;
  return true;
}

float Horizontal(const D3DXVECTOR3& p, const D3DXVECTOR3& c) { return std::hypot(p.x - c.x, p.y - c.y); }

bool InsideBox(const D3DXVECTOR3& x, const FlightPath::CBox& b) {
  return x.x > b.m_min.x && x.x < b.m_max.x && x.y > b.m_min.y && x.y < b.m_max.y && x.z > b.m_min.z &&
         x.z < b.m_max.z;
}

// The butterflies' proportions: tangent and step a tenth of the radius.
FlightPath MakePath(float radius, float heightRange, float speed = 2.0f) {
  FlightPath path(speed, 0.1f * radius, 0.1f * radius);
  path.m_centre = D3DXVECTOR3(10, -20, 5);
  path.m_radius = radius;
  path.m_heightRange = heightRange;
  return path;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A hand-made path through points on a horizontal arc, anticlockwise seen from +z when ccw.
FlightPath ArcPath(bool ccw, float turnPerKnot) {
  FlightPath path(1.0f, 1.0f, 1.0f);
  const float radius = 10.0f;
  for (int i = 0; i < 12; ++i) {
    const float a = (ccw ? 1.0f : -1.0f) * turnPerKnot * i;
    const D3DXVECTOR3 p(radius * std::cos(a), radius * std::sin(a), 3.0f);
    // Tangent along the direction of travel, as long as the chord.
    const float s = ccw ? 1.0f : -1.0f;
    const D3DXVECTOR3 t(-std::sin(a) * s, std::cos(a) * s, 0.0f);
    path.m_knots.push_back(p);
    path.m_tangents.push_back(t * (radius * turnPerKnot));
    path.m_distances.push_back(radius * turnPerKnot * i);
  }
  return path;
}

}  // namespace

TEST(FlightPath, BuiltPathsOverAThousandSeedsKeepTheirShape) {
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    srand(seed);
    FlightPath path = MakePath(50.0f + float(seed % 7) * 10.0f, 8.0f + float(seed % 5));
    if (seed % 3 == 0) {
      // A pillar and a low block inside the cylinder.
      path.m_obstacles.push_back({D3DXVECTOR3(0, -30, -10), D3DXVECTOR3(20, -10, 30)});
      path.m_obstacles.push_back({D3DXVECTOR3(-40, -60, -10), D3DXVECTOR3(-20, -40, 4)});
    }
    path.Build();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::size_t n = path.m_knots.size();
    ASSERT_GE(n, 2u);
    ASSERT_EQ(path.m_tangents.size(), n);
    ASSERT_EQ(path.m_distances.size(), n);
    EXPECT_FALSE(path.IsFinished());
    EXPECT_NEAR(Horizontal(path.m_knots[0], path.m_centre), path.m_radius - 0.01f, 1e-3f);
    EXPECT_GT(Horizontal(path.m_knots[n - 1], path.m_centre), path.m_radius);
    EXPECT_EQ(path.m_distances[0], 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n) {
        EXPECT_LE(Horizontal(path.m_knots[i], path.m_centre), path.m_radius) << i;
      }
      EXPECT_LE(std::fabs(path.m_knots[i].z - path.m_centre.z), path.m_heightRange * 0.5f + 1e-4f) << i;
      EXPECT_NEAR(D3DXVec3Length(&path.m_tangents[i]), path.m_tangentLength, 1e-3f) << i;
      if (i == 0) continue;
      // Each segment is at least its chord and, for these gentle tangents, not much longer.
      const D3DXVECTOR3 chord = path.m_knots[i] - path.m_knots[i - 1];
      EXPECT_NEAR(D3DXVec3Length(&chord), path.m_stepLength, 1e-3f) << i;
      const float segment = path.m_distances[i] - path.m_distances[i - 1];
      EXPECT_GE(segment, D3DXVec3Length(&chord) * 0.999f) << i;
      EXPECT_LT(segment, path.m_stepLength * 1.6f) << i;
    }
    // Flown from start to end: never inside an obstacle, never NaN.
    const float end = path.GetLength() / path.m_speed;
    for (int k = 0; k < 40; ++k) {
      const float t = end * k / 40.0f;
      const D3DXMATRIX m = path.GetMatrix(t);
      ASSERT_TRUE(Finite(m)) << t;
      EXPECT_LE(std::fabs(path.m_bank), kSixtyDegrees);
      const D3DXVECTOR3 p(m._41, m._42, m._43);
      for (const FlightPath::CBox& box : path.m_obstacles) EXPECT_FALSE(InsideBox(p, box)) << t;
    }
    EXPECT_FALSE(path.IsFinished());
    // Past the end: the last knot, and the flight is over.
    D3DXVECTOR3 p, d;
    path.Sample(end + 5.0f, &p, &d, true);
    EXPECT_TRUE(path.IsFinished());
    EXPECT_NEAR(p.x, path.m_knots[n - 1].x, 1e-3f);
    EXPECT_NEAR(p.y, path.m_knots[n - 1].y, 1e-3f);
    EXPECT_NEAR(p.z, path.m_knots[n - 1].z, 1e-3f);
    EXPECT_NEAR(D3DXVec3Length(&d), 1.0f, 1e-4f);
    ASSERT_TRUE(Finite(path.GetMatrix(end + 10.0f)));
  }
}

TEST(FlightPath, SamplingIsSmoothAtConstantSpeedInAnyOrder) {
  srand(77);
  FlightPath path = MakePath(60.0f, 10.0f, 3.0f);
  path.Build();
  FlightPath fresh = path;  // the same knots, with its own segment cache
  const float end = path.GetLength() / path.m_speed;
  D3DXVECTOR3 previous, d;
  path.Sample(0, &previous, &d, false);
  EXPECT_EQ(previous, path.m_knots[0]);
  for (int k = 1; k <= 400; ++k) {
    const float t = end * k / 400.0f;
    D3DXVECTOR3 p;
    path.Sample(t, &p, &d, false);
    const D3DXVECTOR3 step = p - previous;
    // The spline is parameterised per segment, so speed is only roughly constant.
    EXPECT_LT(D3DXVec3Length(&step), path.m_speed * end / 400.0f * 1.7f) << t;
    previous = p;
  }
  // Jumping back and forth gives the positions a fresh path gives.
  for (float t : {end * 0.7f, end * 0.1f, end * 0.1f + 0.01f, end * 0.95f, 0.0f}) {
    D3DXVECTOR3 a, b, da, db;
    path.Sample(t, &a, &da, false);
    FlightPath other = fresh;
    other.Sample(t, &b, &db, false);
    EXPECT_EQ(a, b) << t;
    EXPECT_EQ(da, db) << t;
  }
}

TEST(FlightPath, BankFollowsTheTurnAndStaysWithinSixtyDegrees) {
  struct Case {
    bool ccw;
    float turn;   // radians per knot
    float speed;  // fast enough, the turn 0.3 s ahead passes the limit
    int sign;     // expected sign of the bank
  };
  for (const Case& c : {Case{true, 0.05f, 1, -1}, Case{false, 0.05f, 1, +1}, Case{true, 0.6f, 40, -1},
                        Case{false, 0.6f, 40, +1}}) {
    FlightPath path = ArcPath(c.ccw, c.turn);
    path.m_speed = c.speed;
    const float end = path.GetLength() / c.speed;
    const D3DXMATRIX m = path.GetMatrix(end * 0.4f);
    ASSERT_TRUE(Finite(m));
    EXPECT_EQ(path.m_bank < 0 ? -1 : +1, c.sign) << c.ccw << " " << c.turn;
    EXPECT_GT(std::fabs(path.m_bank), 0.0f);
    EXPECT_LE(std::fabs(path.m_bank), kSixtyDegrees);
    if (c.speed > 10) {
      EXPECT_FLOAT_EQ(std::fabs(path.m_bank), kSixtyDegrees);
    }
    // The flight direction is the object's y axis, banked about it: its length stays one.
    const D3DXVECTOR3 y(m._21, m._22, m._23);
    EXPECT_NEAR(D3DXVec3Length(&y), 1.0f, 1e-4f);
  }

  // Straight ahead along +x: no bank, y along the flight, z up, x to the right.
  FlightPath straight(1.0f, 1.0f, 1.0f);
  for (int i = 0; i < 5; ++i) {
    straight.m_knots.push_back(D3DXVECTOR3(float(i), 0, 2));
    straight.m_tangents.push_back(D3DXVECTOR3(1, 0, 0));
    straight.m_distances.push_back(float(i));
  }
  const D3DXMATRIX m = straight.GetMatrix(1.5f);
  EXPECT_EQ(straight.m_bank, 0.0f);
  EXPECT_NEAR(m._21, 1.0f, 1e-5f);
  EXPECT_NEAR(m._33, 1.0f, 1e-5f);
  EXPECT_NEAR(m._12, -1.0f, 1e-5f);
  EXPECT_NEAR(m._41, 1.5f, 1e-4f);
  EXPECT_NEAR(m._43, 2.0f, 1e-5f);
}

TEST(FlightPath, OneKnotPathSamplesAsItsKnotAndIsFinished) {
  // A radius below the rim inset puts the start outside at once.
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    srand(seed);
    FlightPath path = MakePath(0.004f, 3.0f);
    const D3DXMATRIX m = path.GetMatrix(0.5f);
    ASSERT_TRUE(Finite(m)) << seed;
    ASSERT_EQ(path.m_knots.size(), 1u) << seed;
    EXPECT_TRUE(path.IsFinished());
    EXPECT_FLOAT_EQ(m._41, path.m_knots[0].x);
    EXPECT_FLOAT_EQ(m._42, path.m_knots[0].y);
    EXPECT_FLOAT_EQ(m._43, path.m_knots[0].z);
    EXPECT_EQ(path.GetLength(), 0.0f);
  }
  // Exactly on the axis with no band: the start has no inward direction and flies along x.
  srand(5);
  FlightPath onAxis = MakePath(0.01f, 0.0f);
  onAxis.m_tangentLength = 1.0f;
  onAxis.m_stepLength = 1.0f;
  ASSERT_TRUE(Finite(onAxis.GetMatrix(0.0f)));
  ASSERT_TRUE(Finite(onAxis.GetMatrix(3.0f)));
  EXPECT_EQ(onAxis.m_tangents[0], D3DXVECTOR3(1, 0, 0));
}

TEST(FlightPath, VerticalTangentsAndFlightsStayFinite) {
  // A knot whose tangent points straight up: the turn uses world x as its horizontal axis.
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    srand(seed);
    FlightPath path(1.0f, 1.0f, 1.0f);
    path.m_radius = 100;
    path.m_heightRange = 1000;
    path.m_knots.push_back(D3DXVECTOR3(0, 0, 0));
    path.m_tangents.push_back(D3DXVECTOR3(0, 0, 1));
    path.m_distances.push_back(0);
    ASSERT_TRUE(path.AddNextPoint());
    for (const D3DXVECTOR3& v : {path.m_knots[1], path.m_tangents[1]})
      ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << seed;
    EXPECT_TRUE(std::isfinite(path.m_distances[1]));
  }
  // A climb straight up, and straight down.
  for (float dz : {1.0f, -1.0f}) {
    FlightPath path(1.0f, 1.0f, 1.0f);
    for (int i = 0; i < 4; ++i) {
      path.m_knots.push_back(D3DXVECTOR3(0, 0, dz * i));
      path.m_tangents.push_back(D3DXVECTOR3(0, 0, dz));
      path.m_distances.push_back(float(i));
    }
    const D3DXMATRIX m = path.GetMatrix(1.0f);
    ASSERT_TRUE(Finite(m));
    EXPECT_NEAR(m._23, dz, 1e-5f);  // y along the flight
    EXPECT_NEAR(m._11, 1.0f, 1e-5f);  // x stays world x
    EXPECT_NEAR(m._43, dz, 1e-5f);
  }
}

TEST(FlightPath, ABuildWithNoWayOutStopsWithOneLogLine) {
  struct Case {
    const char* what;
    float heightRange;
    bool boxed;
  };
  for (const Case& c : {Case{"boxed-in centre", 10.0f, true}, Case{"no height band", 0.0f, false}}) {
    srand(11);
    FlightPath path = MakePath(40.0f, c.heightRange);
    if (c.boxed) path.m_obstacles.push_back({D3DXVECTOR3(-100, -100, -100), D3DXVECTOR3(100, 100, 100)});
    const std::size_t mark = GetMainLog().GetText().size();
    path.Build();
    const std::string logged = GetMainLog().GetText().substr(mark);
    EXPECT_EQ(Count(logged, "FlightPath: no way out of the cylinder"), 1u) << c.what << "\n" << logged;
    EXPECT_TRUE(path.IsFinished()) << c.what;
    ASSERT_FALSE(path.m_knots.empty()) << c.what;
    for (float t : {0.0f, 1.0f, 100.0f}) ASSERT_TRUE(Finite(path.GetMatrix(t))) << c.what;
    // A finished path is not built again by sampling.
    const std::size_t later = GetMainLog().GetText().size();
    D3DXVECTOR3 p, d;
    path.Sample(2.0f, &p, &d, true);
    EXPECT_EQ(GetMainLog().GetText().size(), later);
  }
}

namespace {

// The platform's random sequence, worked out here to know the numbers a turn draws.
struct Sequence {
  explicit Sequence(unsigned seed) : state(seed) {}
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }
  unsigned state;
};

// The build as it is meant to go, on the path's own steps: a failure removes as many knots as
// failures so far in this build; only a new start (an emptied path, or more than 500 knots)
// resets the count.
int ReferenceBuild(FlightPath& path) {
  int failures = 0, mostFailures = 0;
  auto start = [&] {
    path.m_knots.clear();
    path.m_tangents.clear();
    path.m_distances.clear();
    const D3DXVECTOR3 p = path.PickRimPoint();
    D3DXVECTOR3 inward = path.m_centre - p;
    D3DXVec3Normalize(&inward, &inward);
    path.m_knots.push_back(p);
    path.m_tangents.push_back(inward * path.m_tangentLength);
    path.m_distances.push_back(0);
    failures = 0;
  };
  start();
  while (Horizontal(path.m_knots.back(), path.m_centre) <= path.m_radius) {
    if (path.m_knots.size() > 500) start();
    if (path.AddNextPoint()) continue;
    mostFailures = std::max(mostFailures, ++failures);
    for (int i = 0; i < failures && !path.m_knots.empty(); ++i) {
      path.m_knots.pop_back();
      path.m_tangents.pop_back();
      path.m_distances.pop_back();
    }
    if (path.m_knots.empty()) start();
  }
  return mostFailures;
}

}  // namespace

// A turn's yaw is a product of three random factors, its pitch of four, each signed by one more
// number (odd: positive): nine numbers an attempt.
TEST(FlightPath, ATurnDrawsThreeFactorsForTheYawAndFourForThePitch) {
  constexpr double kPi = 3.14159265358979, kMax = 32767.0;
  for (unsigned seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FlightPath path = MakePath(50.0f, 1000.0f);  // a band no turn leaves
    path.m_knots = {path.m_centre};
    path.m_tangents = {D3DXVECTOR3(path.m_tangentLength, 0, 0)};
    path.m_distances = {0};
    Sequence numbers(seed);
    double yaw = kPi / 2, pitch = kPi / 4;
    for (int i = 0; i < 3; ++i) yaw *= numbers.Next() / kMax;
    if (numbers.Next() % 2 == 0) yaw = -yaw;
    for (int i = 0; i < 4; ++i) pitch *= numbers.Next() / kMax;
    if (numbers.Next() % 2 == 0) pitch = -pitch;
    srand(seed);
    ASSERT_TRUE(path.AddNextPoint());
    EXPECT_EQ(rand(), numbers.Next()) << "the attempt drew nine numbers";
    ASSERT_EQ(path.m_knots.size(), 2u);
    const D3DXVECTOR3 step = path.m_knots[1] - path.m_knots[0];
    EXPECT_NEAR(std::atan2(step.y, step.x), yaw, 1e-4);
    EXPECT_NEAR(std::asin(step.z / path.m_stepLength), pitch, 1e-4);
  }
}

// In a tight band many attempts fail; the failure count grows over the build, so repeated
// failures cut ever more knots, as the reference build does, knot for knot.
TEST(FlightPath, FailuresCutMoreKnotsEachTimeUntilANewStart) {
  int mostFailures = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FlightPath built = MakePath(10.0f, 0.4f), reference = MakePath(10.0f, 0.4f);
    srand(seed);
    const std::size_t mark = GetMainLog().GetText().size();
    built.Build();
    const int nextAfterBuild = rand();
    ASSERT_EQ(GetMainLog().GetText().size(), mark) << "gave up";
    srand(seed);
    mostFailures = std::max(mostFailures, ReferenceBuild(reference));
    EXPECT_EQ(rand(), nextAfterBuild) << "the same numbers drawn";
    ASSERT_EQ(built.m_knots.size(), reference.m_knots.size());
    for (std::size_t i = 0; i < built.m_knots.size(); ++i) {
      EXPECT_EQ(built.m_knots[i], reference.m_knots[i]) << i;
      EXPECT_EQ(built.m_distances[i], reference.m_distances[i]) << i;
    }
  }
  EXPECT_GE(mostFailures, 3) << "the band is not tight enough to show the count growing";
}
