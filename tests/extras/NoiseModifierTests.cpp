// The noise vertex modifier on loaded meshes, the noise table, and the table square root.

#include "../scene/SceneFixture.h"
#include "Extras/NoiseModifier.h"
#include "Scene/Camera.h"
#include "Scene/FastSqrt.h"
#include "Scene/GeomObject.h"
#include "Scene/NoiseMotion.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <random>

using namespace scenetest;

namespace {

// Puts the global timer into testing mode before the first test runs, so time moves by the amounts
// Advance gives it and the expected modifier times can be worked out by hand.
class TestingClock : public ::testing::Environment {
 public:
  void SetUp() override { SetTimerTestingMode(true); }
};
// Registering during static initialisation gets the environment in place before the tests start.
// googletest takes ownership of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestingClock);

constexpr float kStep = 0.25f;

void Advance(float seconds = kStep) {
  GetGlobalTimer()->SetSpeed(seconds);
  GetGlobalTimer()->Update();
}

// Reads the positions back from the vertex buffers, mesh after mesh. It takes the position from
// the first bytes of each vertex and steps by the mesh's own vertex size, so it works for whatever
// the rest of the layout holds.
std::vector<D3DXVECTOR3> Positions(const GeomObject& object) {
  std::vector<D3DXVECTOR3> out;
  for (const auto& mesh : object.m_meshes) {
    const auto* data = static_cast<const uint8_t*>(mesh->m_pVertexBuffer->Lock(false));
    for (uint32_t v = 0; v < mesh->m_nVertexCount; ++v) {
      D3DXVECTOR3 p;
      std::memcpy(&p, data + size_t(v) * mesh->m_nVertexSize, sizeof p);
      out.push_back(p);
    }
  }
  return out;
}

void ExpectNear(const std::vector<D3DXVECTOR3>& actual, const std::vector<D3DXVECTOR3>& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << "vertex " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << "vertex " << i;
    EXPECT_NEAR(actual[i].z, expected[i].z, tolerance) << "vertex " << i;
  }
}

std::vector<PNVertex> At(const std::vector<D3DXVECTOR3>& points) {
  std::vector<PNVertex> v;
  for (const D3DXVECTOR3& p : points) v.push_back({p.x, p.y, p.z, 0, 0, 1, 0, 0});
  return v;
}

struct NoiseScene : SceneFixture {
  // Loads one object per entry, each with one mesh of those points (a triangle fan), at the origin.
  void Load(const std::vector<std::pair<std::string, std::vector<D3DXVECTOR3>>>& objects) {
    ScenePack::Scene s;
    AddMaterial(s, "M");
    for (const auto& [name, points] : objects) {
      auto* g = AddGeom(s, name, "", Translation(0, 0, 0));
      auto* frame = g->add_meshframe();
      frame->set_time(0);
      std::vector<uint16_t> indices;
      // Point 0 is shared: four points give (0, 1, 2) and (0, 2, 3), three give one triangle.
      // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping round to a
      // huge unsigned bound.
      for (size_t i = 1; i + 1 < points.size(); ++i) indices.insert(indices.end(), {0, uint16_t(i), uint16_t(i + 1)});
      AddMesh(frame, "M", At(points), indices);
    }
    Write(s, "noise.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("noise.sss", nullptr);
    scene->Render();
  }
  void TearDown() override {
    scene.reset();
    SceneFixture::TearDown();
  }
  GeomObject* Find(const std::string& name) { return scene->FindGeomObject(name); }

  std::unique_ptr<Scene> scene;
};

const std::vector<D3DXVECTOR3> kShape = {{0.3f, 0.7f, 0.1f}, {1.6f, -0.4f, 0.9f}, {-1.1f, 2.2f, -0.6f}, {0.8f, 1.3f, 2.7f}};

// Every vertex displaced from its rest position at modifier time t, as the one-point form does it.
std::vector<D3DXVECTOR3> Displaced(const std::vector<D3DXVECTOR3>& rest, float scale, const D3DXVECTOR3& strength,
                                   float t) {
  std::vector<D3DXVECTOR3> out;
  for (const D3DXVECTOR3& p : rest) out.push_back(NoiseDisplacePoint(p, {1, scale, strength}, t));
  return out;
}

}  // namespace

TEST_F(NoiseScene, PausedOrStillClockLeavesTheVerticesAlone) {
  Load({{"Blob", kShape}});
  GeomObject* blob = Find("Blob");
  const auto rest = Positions(*blob);
  MaxNoiseModifier noise;
  noise.SetParameters(0.8f, 1.5f, 0.2f, D3DXVECTOR3(0.5f, 0.4f, 0.3f), false);
  noise.Apply(*blob);  // builds; the clock has not moved yet
  EXPECT_EQ(Positions(*blob), rest);
  EXPECT_TRUE(blob->m_meshes[0]->GetVertexUsage() & D3DUSAGE_DYNAMIC);

  Advance();
  noise.Apply(*blob);
  const auto moved = Positions(*blob);
  // Time is phase plus clock times speed: 0.2 + 0.25 * 1.5 = 0.575.
  ExpectNear(moved, Displaced(rest, 0.8f, D3DXVECTOR3(0.5f, 0.4f, 0.3f), 0.2f + kStep * 1.5f), 1e-6f);
  EXPECT_NE(moved, rest);

  noise.Apply(*blob);  // same frame again
  EXPECT_EQ(Positions(*blob), moved);
  noise.m_clock.SetSpeed(0);  // paused
  for (int i = 0; i < 3; ++i) {
    Advance();
    noise.Apply(*blob);
    EXPECT_EQ(Positions(*blob), moved);
  }
  EXPECT_FLOAT_EQ(noise.m_accumulatedTime, kStep * 1.5f);
}

TEST_F(NoiseScene, DistanceFadeFollowsTheTable) {
  Load({{"Blob", kShape}});
  GeomObject* blob = Find("Blob");
  const D3DXVECTOR3 strength(0.6f, -0.5f, 0.4f);
  Camera camera("Eye");
  Camera* const previousCamera = CurrentCamera;

  // Start 10, end 30; the object stands at the origin. A factor below 0 keeps the vertices.
  const struct {
    const char* what;
    bool camera;
    // Full strength up to the start, then (30 - distance) / 20: 15 gives 0.75 and 20 gives 0.5. At
    // 30 that would be 0, and the -1 there asks for untouched vertices, compared exactly, instead
    // of a near match.
    float distance, factor;
  } cases[] = {
      {"near", true, 4, 1},          {"at the start", true, 10, 1}, {"half-way", true, 20, 0.5f},
      {"a quarter in", true, 15, 0.75f}, {"at the end", true, 30, -1}, {"beyond", true, 45, -1},
      {"no camera", false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MaxNoiseModifier noise;
    noise.SetParameters(0.7f, 1, 0.1f, strength, false);
    noise.SetDistanceFade(true, 10, 30);
    // A 3-4-5 split over x and y, so the length equals the distance while neither axis alone does:
    // 20 becomes (12, 16, 0).
    camera.m_world._41 = c.distance * 0.6f;
    camera.m_world._42 = c.distance * 0.8f;
    CurrentCamera = c.camera ? &camera : nullptr;
    noise.Apply(*blob);
    // Taken after the building Apply and before the step. From the second case on this is the
    // shape the earlier cases left behind, and the expected values start from it too.
    const auto before = Positions(*blob);
    Advance();
    noise.Apply(*blob);
    if (c.factor < 0) {
      EXPECT_EQ(Positions(*blob), before);
      continue;
    }
    // Each modifier captures the shape it first finds.
    const auto full = Displaced(before, 0.7f, strength, 0.1f + kStep);
    std::vector<D3DXVECTOR3> expected;
    for (size_t i = 0; i < before.size(); ++i) expected.push_back(before[i] + (full[i] - before[i]) * c.factor);
    ExpectNear(Positions(*blob), expected, 1e-6f);
    EXPECT_GT(std::fabs(full[0].x - before[0].x), 1e-3f);  // there is a displacement to fade
  }
  // CurrentCamera is global and was pointed at a camera on this test's stack, so later tests must
  // get the old value back.
  CurrentCamera = previousCamera;
}

TEST_F(NoiseScene, FalloffWeighsByTheSquareOfTheDistanceFromTheOrigin) {
  // With scale 0 every vertex samples the same noise: displacements differ by weight alone.
  Load({{"Line", {{0, 0, 0}, {0.6f, 0.8f, 0}, {1.2f, 1.6f, 0}, {2.4f, 3.2f, 0}, {0, 0, 3}}}});
  GeomObject* line = Find("Line");
  const auto rest = Positions(*line);
  MaxNoiseModifier noise;
  noise.SetParameters(0, 1, 0.37f, D3DXVECTOR3(1, 1, 1), true);
  noise.Apply(*line);
  Advance();
  noise.Apply(*line);
  const auto moved = Positions(*line);
  const float n = PerlinNoise(0, 0, 0.37f + kStep);
  // A noise value near 0 would let the loop pass with any weights.
  ASSERT_GT(std::fabs(n), 1e-3f);
  for (size_t i = 0; i < rest.size(); ++i) {
    const float d = D3DXVec3Length(&rest[i]);
    // The farthest vertex, (2.4, 3.2, 0), lies at 4 and gets weight 1. Distances 1, 2 and 3 give
    // 1/16, 1/4 and 9/16, and the one at the origin stays put.
    const float w = (d / 4) * (d / 4);
    SCOPED_TRACE(d);
    EXPECT_NEAR(moved[i].x - rest[i].x, n * w, 1e-6f);
    EXPECT_NEAR(moved[i].y - rest[i].y, n * w, 1e-6f);
    EXPECT_NEAR(moved[i].z - rest[i].z, n * w, 1e-6f);
  }
}

TEST_F(NoiseScene, PhaseChangeRebuildsFromTheCapturedShapeWithoutCreep) {
  Load({{"Blob", kShape}});
  GeomObject* blob = Find("Blob");
  const auto rest = Positions(*blob);
  const D3DXVECTOR3 strength(0.5f, 0.5f, 0.5f);
  MaxNoiseModifier noise;
  noise.SetParameters(1, 2, 0, strength, false);
  noise.Apply(*blob);
  for (int i = 0; i < 4; ++i) {
    Advance();
    noise.Apply(*blob);
  }
  noise.SetPhase(1.3f);
  // The new phase marks the modifier as unbuilt, and the rebuilding waits for the next Apply.
  EXPECT_FALSE(noise.m_bBuilt);
  Advance();
  noise.Apply(*blob);
  // The running time survives the rebuild: five steps of 0.25 at speed 2 add 2.5 to the phase, so
  // t = 3.8. Measuring from rest shows that the four earlier displacements were not captured as
  // the new base.
  ExpectNear(Positions(*blob), Displaced(rest, 1, strength, 1.3f + 5 * kStep * 2), 1e-5f);

  noise.SetParameters(1, 2, 1.3f, D3DXVECTOR3(0, 0, 0), true);  // a falloff change rebuilds too
  Advance();
  noise.Apply(*blob);
  EXPECT_EQ(Positions(*blob), rest);
}

TEST_F(NoiseScene, DriftMovesTheSamplingField) {
  Load({{"Blob", kShape}});
  GeomObject* blob = Find("Blob");
  const auto rest = Positions(*blob);
  MaxNoiseModifier noise;
  noise.SetParameters(0.5f, 1, 0, D3DXVECTOR3(1, 1, 1), false);
  noise.SetDrift(D3DXVECTOR3(1, 0, 2), 0.25f);
  noise.Apply(*blob);
  Advance();
  noise.Apply(*blob);
  Advance();
  noise.Apply(*blob);
  // Two applications moved the field by 2 x 0.25 x (1, 0, 2).
  const D3DXVECTOR3 offset(0.5f, 0, 1);
  const auto moved = Positions(*blob);
  for (size_t i = 0; i < rest.size(); ++i) {
    // The drift is added after scaling, so it is in noise units. Vertex 0 goes from (0.3, 0.7,
    // 0.1) to (0.15, 0.35, 0.05) and then to (0.65, 0.35, 1.05).
    const D3DXVECTOR3 s = rest[i] * 0.5f + offset;
    const float t = 2 * kStep;
    // Each axis is displaced by noise over the other two coordinates, so a vertex does not feed
    // its own x into its x offset.
    EXPECT_NEAR(moved[i].x, rest[i].x + PerlinNoise(s.y, s.z, t), 1e-6f);
    EXPECT_NEAR(moved[i].y, rest[i].y + PerlinNoise(s.x, s.z, t), 1e-6f);
    EXPECT_NEAR(moved[i].z, rest[i].z + PerlinNoise(s.x, s.y, t), 1e-6f);
  }
}

TEST_F(NoiseScene, StrengthStartsAtZero) {
  Load({{"Blob", kShape}});
  GeomObject* blob = Find("Blob");
  const auto rest = Positions(*blob);
  // Made over leftover bytes, as a modifier in reused memory would be.
  alignas(MaxNoiseModifier) unsigned char storage[sizeof(MaxNoiseModifier)];
  // A float left unset would read as about 3.4e38, far too large to pass unnoticed in the
  // positions.
  std::memset(storage, 0x7F, sizeof storage);
  // Without parentheses the new expression does not zero the storage first, so the zero strength
  // has to come from the class itself.
  auto* noise = new (storage) MaxNoiseModifier;
  noise->Apply(*blob);
  Advance();
  noise->Apply(*blob);
  EXPECT_EQ(Positions(*blob), rest);
  noise->~MaxNoiseModifier();
}

TEST_F(NoiseScene, KeepsToItsFirstObject) {
  Load({{"First", kShape}, {"Second", {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}}});
  GeomObject* first = Find("First");
  GeomObject* second = Find("Second");
  const auto firstRest = Positions(*first), secondRest = Positions(*second);
  MaxNoiseModifier noise;
  noise.SetParameters(1, 1, 0, D3DXVECTOR3(0.5f, 0.5f, 0.5f), false);
  noise.Apply(*first);
  Log(true);
  for (int i = 0; i < 3; ++i) {
    Advance();
    // The refused object comes first in each frame, which checks that it does not use up the time
    // step meant for the first one: that still reaches 3 * 0.25 = 0.75.
    noise.Apply(*second);
    noise.Apply(*first);
  }
  EXPECT_EQ(Positions(*second), secondRest);
  EXPECT_EQ(second->m_meshes[0]->GetVertexUsage() & D3DUSAGE_DYNAMIC, 0u);
  EXPECT_EQ(Count(Log(), "MaxNoiseModifier: keeps to object First, Second left alone\n"), 1u);
  ExpectNear(Positions(*first), Displaced(firstRest, 1, D3DXVECTOR3(0.5f, 0.5f, 0.5f), 3 * kStep), 1e-6f);

  Object plain("Plain");
  noise.Apply(plain);  // not a geometry object: nothing
  EXPECT_EQ(Count(Log(), "left alone"), 1u);
}

TEST_F(NoiseScene, NamesItsFirstObjectAfterThatObjectIsGone) {
  Load({{"Second", kShape}});
  alignas(GeomObject) unsigned char storage[sizeof(GeomObject)];
  // The long name puts the characters in a separate allocation, freed with the object, so the
  // message can be right only if the modifier kept a copy.
  auto* first = new (storage) GeomObject("First, a name too long to sit inside the string");
  MaxNoiseModifier noise;
  noise.SetParameters(1, 1, 0, D3DXVECTOR3(0.5f, 0.5f, 0.5f), false);
  noise.Apply(*first);
  first->~GeomObject();
  std::memset(storage, 0x55, sizeof storage);  // its memory taken for something else
  Log(true);
  Advance();
  noise.Apply(*Find("Second"));
  EXPECT_EQ(Count(Log(), "MaxNoiseModifier: keeps to object First, a name too long to sit inside the string, "
                         "Second left alone\n"),
            1u);
}

TEST_F(NoiseScene, FalloffWeightsAreZeroWhenEveryVertexSitsAtTheOrigin) {
  Load({{"Dot", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}});
  GeomObject* dot = Find("Dot");
  MaxNoiseModifier noise;
  // The farthest distance is 0 here, and dividing by it would give 0 / 0, a NaN that fails both
  // comparisons below.
  noise.SetParameters(1, 1, 0.4f, D3DXVECTOR3(1, 1, 1), true);
  noise.Apply(*dot);
  Advance();
  noise.Apply(*dot);
  for (const auto& r : noise.m_rest[0]) EXPECT_EQ(r.weight, 0.0f);
  for (const D3DXVECTOR3& p : Positions(*dot)) EXPECT_EQ(p, D3DXVECTOR3(0, 0, 0));
}

TEST(PerlinNoiseTable, InitPermutationFillsTheTableTheNoiseSamples) {
  const float points[][3] = {{0.3f, 1.7f, 2.2f}, {-4.1f, 0.6f, 9.9f}, {13.5f, -7.25f, 0.125f}};
  std::vector<float> original;
  for (const auto& p : points) original.push_back(PerlinNoise(p[0], p[1], p[2]));
  // Scrambles the table in place so that the check below proves the noise reads it and
  // InitPermutation has something to repair.
  std::reverse(PerlinNoise::s_permutation.begin(), PerlinNoise::s_permutation.end());
  bool changed = false;
  for (size_t i = 0; i < std::size(points); ++i)
    changed = changed || PerlinNoise(points[i][0], points[i][1], points[i][2]) != original[i];
  EXPECT_TRUE(changed);
  PerlinNoise::InitPermutation();
  for (size_t i = 0; i < std::size(points); ++i)
    EXPECT_EQ(PerlinNoise(points[i][0], points[i][1], points[i][2]), original[i]);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(PerlinNoise::s_permutation[i], PerlinNoise::s_reference[i]);
    // The second half repeats the first, so an index up to 511 needs no wrapping.
    EXPECT_EQ(PerlinNoise::s_permutation[i + 256], PerlinNoise::s_reference[i]);
  }
  EXPECT_EQ(PerlinNoise::s_reference[0], 151);
  EXPECT_EQ(PerlinNoise::s_reference[255], 180);
}

TEST(FastSqrtTable, WithinTheTablesPrecisionOverBothExponentParities) {
  EXPECT_EQ(FastSqrt(0.0f), 0.0f);
  // 15 mantissa bits index the table: the argument is off by less than 2^-15 of itself, its
  // root by less than 2^-16, and the table's roots round to 23 bits.
  const double bound = std::ldexp(1.0, -16) + std::ldexp(1.0, -23);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  // A root halves the exponent, and an odd one leaves a factor of sqrt(2) over, so even and odd
  // exponents need separate handling; the range passes through both.
  for (int exponent = -60; exponent <= 60; ++exponent) {
    SCOPED_TRACE(exponent);
    for (int i = 0; i < 200; ++i) {
      const float x = std::ldexp(mantissa(random), exponent);
      const double exact = std::sqrt(double(x));
      EXPECT_LE(std::fabs(FastSqrt(x) - exact) / exact, bound) << x;
    }
    // On the table's own points it is the correctly rounded root.
    for (uint32_t index : {0u, 1u, 12345u, 32767u}) {
      // 0x3F8000 << 8 is the bit pattern of 1.0f, and the index fills the top 15 mantissa bits: 0
      // gives 1, 1 gives 1 + 2^-15 and 32767 the last entry below 2. The low 8 bits stay clear, so
      // nothing is cut off in the lookup.
      const float x = std::ldexp(std::bit_cast<float>((index | 0x3F8000u) << 8), exponent);
      EXPECT_EQ(FastSqrt(x), std::sqrt(x)) << x;
    }
  }
  for (const float square : {1.0f, 4.0f, 0.25f, 9.0f, 1e6f, 2.0f})
    EXPECT_NEAR(FastSqrt(square), std::sqrt(square), std::sqrt(square) * bound);
}
