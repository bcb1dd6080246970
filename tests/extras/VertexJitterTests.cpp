// The vertex jitter on loaded meshes, against a model of its steps driven by the platform's
// documented random sequence.

#include "../scene/SceneFixture.h"
#include "../scene/TestingClock.h"
#include "Extras/VertexJitter.h"
#include "Platform/CRT.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace scenetest;

namespace {

// The sequence srand(seed) starts: state x 214013 + 2531011, bits 16..30.
struct DocumentedRand {
  uint32_t state;
  float Next() {
    state = state * 214013u + 2531011u;
    return float((state >> 16) & 0x7FFF) / 32767.0f;
  }
};

std::vector<D3DXVECTOR3> Positions(const Mesh& mesh) {
  std::vector<D3DXVECTOR3> out(mesh.m_nVertexCount);
  const auto* data = static_cast<const uint8_t*>(mesh.m_pVertexBuffer->Lock(false));
  for (uint32_t v = 0; v < mesh.m_nVertexCount; ++v) std::memcpy(&out[v], data + size_t(v) * mesh.m_nVertexSize, 12);
  return out;
}

struct JitterScene : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    // The jitter's clock is made by the first application in the process; it then runs on, so
    // every later first application finds time past 0.
    static bool s_clockMade = false;
    if (!s_clockMade) {
      GeomObject empty("Empty");
      VertexJitter(VertexJitter::Params(1, 1, 1, 1, 1)).Apply(empty);
      s_clockMade = true;
    }
    Advance(0.125f);
  }
  GeomObject* Load(const std::vector<D3DXVECTOR3>& points, const D3DXMATRIX& local) {
    ScenePack::Scene s;
    AddMaterial(s, "M");
    auto* g = AddGeom(s, "Shaky", "", local);
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    std::vector<PNVertex> vertices;
    for (const D3DXVECTOR3& p : points) vertices.push_back({p.x, p.y, p.z, 0, 0, 1, 0, 0});
    std::vector<uint16_t> indices;
    for (size_t i = 1; i + 1 < points.size(); ++i) indices.insert(indices.end(), {0, uint16_t(i), uint16_t(i + 1)});
    AddMesh(frame, "M", vertices, indices);
    Write(s, "jitter.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("jitter.sss", nullptr);
    return scene->FindGeomObject("Shaky");
  }
  void TearDown() override {
    scene.reset();
    SceneFixture::TearDown();
  }
  std::unique_ptr<Scene> scene;
};

}  // namespace

TEST_F(JitterScene, StepsFollowTheSeededSequence) {
  // Local translation (2, 0, 0): the vertex there weighs 0, the others 0.5 and 1.
  GeomObject* object = Load({{2, 0, 0}, {3, 0, 0}, {2, 2, 0}}, Translation(2, 0, 0));
  const Mesh& mesh = *object->m_meshes[0];
  const auto rest = Positions(mesh);
  const float maxAmplitude[3] = {0.5f, 0.25f, 0}, minSpeed = 0.001f, maxSpeed = 0.003f;
  VertexJitter jitter(VertexJitter::Params(maxAmplitude[0], maxAmplitude[1], maxAmplitude[2], minSpeed, maxSpeed));
  EXPECT_FALSE(jitter.m_params.m_axisEnabled[2]);

  struct Model {
    float weight, amplitude[3], speed[3];
  };
  std::vector<Model> model(rest.size());
  for (size_t v = 0; v < rest.size(); ++v) {
    const D3DXVECTOR3 d = rest[v] - D3DXVECTOR3(2, 0, 0);
    model[v].weight = D3DXVec3Length(&d) / 2;
  }
  DocumentedRand random{4321};
  srand(4321);
  auto reverse = [&](Model& m, int k) {
    const float w = m.amplitude[k] < 0 ? 1.0f : -1.0f;
    m.amplitude[k] = random.Next() * maxAmplitude[k] * w * m.weight;
    m.speed[k] = (random.Next() * (maxSpeed - minSpeed) + minSpeed) * m.weight;
  };

  // The first step that finds time moved puts every vertex at rest and draws its motion.
  jitter.Apply(*object);
  EXPECT_EQ(Positions(mesh), rest);
  for (auto& m : model)
    for (int k = 0; k < 2; ++k) reverse(m, k);
  for (size_t v = 0; v < rest.size(); ++v)
    for (int k = 0; k < 2; ++k) {
      EXPECT_FLOAT_EQ(jitter.m_meshes[0].m_motion[v].amplitude[k], model[v].amplitude[k]);
      EXPECT_FLOAT_EQ(jitter.m_meshes[0].m_motion[v].speed[k], model[v].speed[k]);
    }

  std::vector<D3DXVECTOR3> expected = rest;
  int reversals = 0;
  for (int step = 0; step < 40; ++step) {
    // 62.5 ms, in whole milliseconds on the clock: the step is what the records say it was.
    const uint32_t before = jitter.m_meshes[0].m_motion[0].time[0];
    Advance(0.0625f);
    jitter.Apply(*object);
    const float ms = float(jitter.m_meshes[0].m_motion[0].time[0] - before);
    ASSERT_GE(ms, 62.0f);
    ASSERT_LE(ms, 63.0f);
    for (size_t v = 0; v < rest.size(); ++v)
      for (int k = 0; k < 2; ++k) {
        Model& m = model[v];
        float& p = expected[v][k];
        const float sign = m.amplitude[k] < 0 ? -1.0f : 1.0f;
        p += ms * sign * m.speed[k];
        const float target = rest[v][k] + m.amplitude[k];
        if ((target - p < 0 ? -1.0f : 1.0f) != sign) {
          p = target;
          reverse(m, k);
          ++reversals;
        }
      }
    const auto actual = Positions(mesh);
    for (size_t v = 0; v < rest.size(); ++v) {
      SCOPED_TRACE(testing::Message() << "step " << step << " vertex " << v);
      EXPECT_NEAR(actual[v].x, expected[v].x, 1e-5f);
      EXPECT_NEAR(actual[v].y, expected[v].y, 1e-5f);
      EXPECT_EQ(actual[v].z, rest[v].z);  // its axis has no amplitude
      EXPECT_LE(std::fabs(actual[v].x - rest[v].x), maxAmplitude[0] * model[v].weight + 1e-6f);
      EXPECT_LE(std::fabs(actual[v].y - rest[v].y), maxAmplitude[1] * model[v].weight + 1e-6f);
    }
  }
  EXPECT_GE(reversals, 8);  // each weighted vertex turned at least twice on each axis
  // The vertex at the local translation never left it.
  for (size_t v = 0; v < rest.size(); ++v)
    if (model[v].weight == 0) {
      EXPECT_EQ(Positions(mesh)[v], rest[v]);
    }
}

TEST_F(JitterScene, EdgeCases) {
  const struct {
    const char* what;
    std::vector<D3DXVECTOR3> points;
    D3DXVECTOR3 origin;
    float maxX, maxY, maxZ;
    std::vector<float> weights;  // in the order given
    bool moves[3];               // whether any vertex moves on x, y, z
  } cases[] = {
      {"every vertex at the local translation", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {1, 1, 1}, 1, 1, 1, {0, 0, 0},
       {false, false, false}},
      {"axes of no or negative amplitude stay", {{0, 0, 0}, {4, 0, 0}, {0, 0, 2}}, {0, 0, 0}, 0, -1, 1, {0, 1, 0.5f},
       {false, false, true}},
      {"weights by distance", {{0, 0, 0}, {0, 3, 4}, {0, 0.5f, 0}}, {0, 0, 0}, 1, 1, 1, {0, 1, 0.1f},
       {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GeomObject* object = Load(c.points, Translation(c.origin.x, c.origin.y, c.origin.z));
    const Mesh& mesh = *object->m_meshes[0];
    const auto rest = Positions(mesh);
    VertexJitter jitter(VertexJitter::Params(c.maxX, c.maxY, c.maxZ, 0.01f, 0.02f));
    srand(99);
    jitter.Apply(*object);
    EXPECT_EQ(Positions(mesh), rest);
    const auto& state = jitter.m_meshes[0];
    ASSERT_EQ(state.m_rest.size(), rest.size());
    for (size_t v = 0; v < rest.size(); ++v) {
      // The buffer may hold the vertices in its own order: find each given point's weight.
      for (size_t i = 0; i < c.points.size(); ++i)
        if (c.points[i] == rest[v]) {
          EXPECT_NEAR(state.m_rest[v].weight, c.weights[i], 1e-4f) << v;
        }
    }
    bool moved[3] = {false, false, false};
    for (int step = 0; step < 10; ++step) {
      Advance(0.02f);
      jitter.Apply(*object);
      const auto now = Positions(mesh);
      for (size_t v = 0; v < rest.size(); ++v)
        for (int k = 0; k < 3; ++k) {
          ASSERT_FALSE(std::isnan(now[v][k]));
          moved[k] = moved[k] || now[v][k] != rest[v][k];
          if (state.m_rest[v].weight == 0) {
            EXPECT_EQ(now[v][k], rest[v][k]);
          }
        }
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(moved[k], c.moves[k]) << "axis " << k;
  }
}
