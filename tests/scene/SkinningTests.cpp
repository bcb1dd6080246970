// Skinning on the processor and the animation controller, on the recording device.

#include "ArmScene.h"
#include "Scene/AnimationController.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <regex>

using namespace scenetest;

namespace {

class TestingClock : public ::testing::Environment {
 public:
  void SetUp() override { SetTimerTestingMode(true); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestingClock);

void Step(float seconds = 0.04f) {
  GetGlobalTimer()->SetSpeed(seconds);
  GetGlobalTimer()->Update();
}

D3DXMATRIX TurnZ(float degrees, float x, float y, float z) {
  D3DXMATRIX r, t;
  D3DXMatrixRotationZ(&r, degrees * 0.017453294f);
  D3DXMatrixTranslation(&t, x, y, z);
  return r * t;
}

// The log without its time stamps.
std::string Bare(const std::string& log) { return std::regex_replace(log, std::regex("\\d\\d:\\d\\d:\\d\\d:\\d{4} - "), ""); }

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

struct Skinning : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(Write(ArmScene("Yellow"), "arm.sss"));
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("arm.sss", nullptr);
    arm = scene->FindGeomObject("Arm");
    other = scene->FindGeomObject("Other");
    bone1 = scene->FindGeomObject("Bone1");
    bone2 = scene->FindGeomObject("Bone2");
    ASSERT_TRUE(arm && other && bone1 && bone2);
    bone1->Unfreeze();  // loaded still; the tests move the bones by hand
    scene->m_root.Update();
  }
  void TearDown() override {
    scene.reset();
    SceneFixture::TearDown();
  }
  // The clock moves and the tree updates, skinning the arm. The arm stands before the bones in
  // the tree, so it reads them as the frame before left them: two frames show a change.
  void Frame() {
    for (int i = 0; i < 2; ++i) {
      Step();
      scene->m_root.Update();
    }
  }
  const std::uint8_t* ArmBuffer() { return static_cast<const std::uint8_t*>(arm->m_meshes[0]->m_pVertexBuffer->Lock(false)); }
  SkeletalAnimationModifierSSE& Modifier() { return *controller.m_skinnings.at(0)->m_pModifier; }

  std::unique_ptr<Scene> scene;
  AnimationController controller;
  GeomObject *arm = nullptr, *other = nullptr, *bone1 = nullptr, *bone2 = nullptr;
};

}  // namespace

TEST(SkinWeights, FourthWeightCompletesTheSum) {
  struct Case {
    float stored[3];
    float expected[4];
  } cases[] = {
      {{0.5f, 0.25f, 0.25f}, {0.5f, 0.25f, 0.25f, 0.0f}},
      {{0.5f, 0.2f, 0.1f}, {0.5f, 0.2f, 0.1f, 0.2f}},
      {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
      {{0.7f, 0.6f, 0.0f}, {0.7f, 0.6f, 0.0f, -0.3f}},  // over one: the fourth goes negative
  };
  for (const Case& c : cases) {
    float out[4];
    SkeletalAnimationModifierSSE::NormaliseWeights(c.stored, out);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << c.stored[0] << " " << i;
    EXPECT_NEAR(out[0] + out[1] + out[2] + out[3], 1.0f, 1e-6f);
  }
}

TEST_F(Skinning, OneInfluenceFollowsItsBoneAndTheJointBlends) {
  ASSERT_TRUE(controller.AddSkeletalAnimation("bend", "Bone1", 0, 30, scene.get(), "Arm"));
  EXPECT_EQ(Log(), "");
  Frame();
  SkeletalAnimationModifierSSE& skin = Modifier();
  ASSERT_TRUE(skin.m_bSetUp);
  EXPECT_EQ(skin.m_boneCount, 2);
  ASSERT_EQ(skin.m_sources.size(), 1u);
  ASSERT_EQ(skin.m_sources[0].vertices.size(), 10u);
  EXPECT_FLOAT_EQ(skin.m_sources[0].vertices[4].weights[0], 0.5f);
  EXPECT_FLOAT_EQ(skin.m_sources[0].vertices[4].weights[1], 0.5f);
  EXPECT_EQ(skin.m_sources[0].vertices[4].influences, 2);
  EXPECT_EQ(skin.m_sources[0].vertices[0].influences, 1);
  EXPECT_FALSE(bone1->m_bVisible);  // bones are not drawn
  EXPECT_FALSE(arm->m_meshes[0]->m_bCulling);

  // Bones unmoved: every vertex where it was set up; the world matrix is the identity.
  const auto source = ArmVertices();
  for (std::size_t v = 0; v < source.size(); ++v)
    ExpectNear(DrawnPosition(ArmBuffer(), v), D3DXVECTOR3(source[v].x, source[v].y, 0), 1e-5f, "rest " + std::to_string(v));
  EXPECT_EQ(arm->m_world, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));

  // The second bone turned a quarter about z at its joint; the first moved up by 3.
  bone2->m_local = TurnZ(90, 10, 0, 0);
  bone1->m_local = TurnZ(0, 0, 0, 3);
  Frame();
  const std::uint8_t* out = ArmBuffer();
  ExpectNear(DrawnPosition(out, 0), D3DXVECTOR3(0, -1.5f, 3), 1e-4f, "first bone");
  ExpectNear(DrawnPosition(out, 3), D3DXVECTOR3(5, 1.5f, 3), 1e-4f, "first bone");
  ExpectNear(DrawnPosition(out, 8), D3DXVECTOR3(11.5f, 10, 3), 1e-4f, "second bone");
  ExpectNear(DrawnPosition(out, 9), D3DXVECTOR3(8.5f, 10, 3), 1e-4f, "second bone");
  // Half of (10, 1.5) and half of it turned about (10, 0): (8.5, 0).
  ExpectNear(DrawnPosition(out, 5), D3DXVECTOR3(9.25f, 0.75f, 3), 1e-4f, "joint");
  // Normals turn with the bone's rotation only.
  D3DXVECTOR3 n;
  std::memcpy(&n, out + 8 * kSkinnedStride + 12, 12);
  ExpectNear(n, D3DXVECTOR3(0, 0, 1), 1e-5f, "normal");
  // Two texture sets: drawn from a dynamic buffer of position, normal and three sets from the
  // pools, the two as authored and the third zero.
  const Mesh& mesh = *arm->m_meshes[0];
  EXPECT_EQ(mesh.m_dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3));
  EXPECT_EQ(mesh.m_nVertexSize, kSkinnedStride);
  EXPECT_EQ(mesh.m_pVertexBuffer->GetName(), "Armmesh00_skeletal");
  EXPECT_EQ(mesh.m_pVertexBuffer->GetSize(), 10 * kSkinnedStride);
  EXPECT_EQ(mesh.m_dwVertexUsage, DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  for (std::size_t v = 0; v < source.size(); ++v) {
    float tex[6];
    std::memcpy(tex, out + v * kSkinnedStride + 24, 24);
    EXPECT_EQ(tex[0], source[v].u0);
    EXPECT_EQ(tex[1], source[v].v0);
    EXPECT_EQ(tex[2], source[v].u1);
    EXPECT_EQ(tex[3], source[v].v1);
    EXPECT_EQ(tex[4], 0.0f);
    EXPECT_EQ(tex[5], 0.0f);
  }

  // Nothing moves while the clock stands.
  bone2->m_local = TurnZ(0, 10, 0, 0);
  GetGlobalTimer()->SetSpeed(0);
  GetGlobalTimer()->Update();
  scene->m_root.Update();
  ExpectNear(DrawnPosition(ArmBuffer(), 9), D3DXVECTOR3(8.5f, 10, 3), 1e-4f, "stood");
}

TEST_F(Skinning, VectorAndPlainLoopsAgreeAndSharedBuffersStayIntact) {
  ASSERT_TRUE(controller.AddSkeletalAnimation("bend", "Bone1", 0, 30, scene.get(), "Arm"));
  // Both meshes live in one pooled device buffer.
  arm->m_meshes[0]->m_pVertexBuffer->Update();
  other->m_meshes[0]->m_pVertexBuffer->Update();
  ASSERT_EQ(arm->m_meshes[0]->m_pVertexBuffer->GetDeviceBuffer(), other->m_meshes[0]->m_pVertexBuffer->GetDeviceBuffer());
  EXPECT_EQ(arm->m_meshes[0]->m_nVertexSize, kDrawnStride);
  const auto* otherCopy = static_cast<const std::uint8_t*>(other->m_meshes[0]->m_pVertexBuffer->Lock(false));
  const std::vector<std::uint8_t> otherBefore(otherCopy, otherCopy + other->m_meshes[0]->m_pVertexBuffer->GetSize());

  bone2->m_local = TurnZ(37, 10, 0, 0);
  bone1->m_local = TurnZ(-20, 1, 2, 0);
  Frame();
  const std::vector<std::uint8_t> vector(ArmBuffer(), ArmBuffer() + 10 * kSkinnedStride);
  Modifier().m_bVectorPath = false;
  Frame();
  const std::vector<std::uint8_t> plain(ArmBuffer(), ArmBuffer() + 10 * kSkinnedStride);
  bool moved = false;
  for (std::size_t v = 0; v < 10; ++v) {
    const D3DXVECTOR3 a = DrawnPosition(vector.data(), v), b = DrawnPosition(plain.data(), v);
    ExpectNear(a, b, 1e-5f, "vertex " + std::to_string(v));
    moved = moved || std::fabs(a.x - ArmVertices()[v].x) > 0.5f;
  }
  EXPECT_TRUE(moved);

  // The neighbour's copy and its part of the device buffer are untouched.
  arm->m_meshes[0]->m_pVertexBuffer->Update();
  other->m_meshes[0]->m_pVertexBuffer->Update();
  EXPECT_EQ(std::memcmp(otherCopy, otherBefore.data(), otherBefore.size()), 0);
  IDirect3DVertexBuffer9* shared = other->m_meshes[0]->m_pVertexBuffer->GetDeviceBuffer();
  void* bits = nullptr;
  ASSERT_EQ(shared->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(bits) + other->m_meshes[0]->m_pVertexBuffer->GetOffset(),
                        otherBefore.data(), otherBefore.size()),
            0);
  shared->Unlock();
}

TEST_F(Skinning, TangentFramesFollowTheBones) {
  ASSERT_TRUE(controller.AddSkeletalAnimation("bend", "Bone1", 0, 30, scene.get(), "Arm"));
  Frame();
  // The first draw of a bump material makes the frames (and may split vertices); the skin
  // reads them at its next frame.
  Mesh& mesh = *arm->m_meshes[0];
  mesh.PrepareTangentSpace();
  ASSERT_TRUE(mesh.m_pTangentBuffer);
  const std::uint32_t count = mesh.m_nVertexCount;
  ASSERT_EQ(mesh.m_pTangentBuffer->GetSize(), count * 32);
  const auto frame = [&](std::size_t v, int which) {
    float f[4];
    std::memcpy(f, static_cast<const float*>(mesh.m_pTangentBuffer->Lock(false)) + 8 * v + 4 * which, 16);
    return std::array<float, 4>{f[0], f[1], f[2], f[3]};
  };
  std::vector<std::array<float, 4>> rest(count * 2);
  for (std::size_t v = 0; v < count; ++v) rest[2 * v] = frame(v, 0), rest[2 * v + 1] = frame(v, 1);
  // The arm's first texture set runs along x and y: the frames at rest.
  for (std::size_t v = 0; v < count; ++v) {
    ExpectNear({rest[2 * v][0], rest[2 * v][1], rest[2 * v][2]}, {1, 0, 0}, 1e-4f, "rest tangent " + std::to_string(v));
    EXPECT_NEAR(std::fabs(rest[2 * v + 1][1]), 1.0f, 1e-4f) << "rest binormal " << v;
  }

  // The second bone turned a quarter about z, the first moved up: the second bone's frames turn
  // with it, the first bone's stay, the joint's blend half and half; w lanes are kept.
  bone2->m_local = TurnZ(90, 10, 0, 0);
  bone1->m_local = TurnZ(0, 0, 0, 3);
  Frame();
  const auto source = ArmVertices();
  int turned = 0, kept = 0, joint = 0;
  for (std::size_t v = 0; v < count; ++v) {
    const std::size_t from = mesh.m_remap.empty() ? v : mesh.m_remap[v];
    const float x = source[from].x;
    const auto t = frame(v, 0), b = frame(v, 1);
    const auto& rt = rest[2 * v];
    const auto& rb = rest[2 * v + 1];
    const std::string what = "vertex " + std::to_string(v) + " at x = " + std::to_string(x);
    if (x > 12) {
      ExpectNear({t[0], t[1], t[2]}, {-rt[1], rt[0], rt[2]}, 1e-4f, what + " tangent");
      ExpectNear({b[0], b[1], b[2]}, {-rb[1], rb[0], rb[2]}, 1e-4f, what + " binormal");
      ++turned;
    } else if (x < 8) {
      ExpectNear({t[0], t[1], t[2]}, {rt[0], rt[1], rt[2]}, 1e-5f, what + " tangent");
      ExpectNear({b[0], b[1], b[2]}, {rb[0], rb[1], rb[2]}, 1e-5f, what + " binormal");
      ++kept;
    } else {
      ExpectNear({t[0], t[1], t[2]}, {0.5f * (rt[0] - rt[1]), 0.5f * (rt[1] + rt[0]), rt[2]}, 1e-4f, what + " tangent");
      ++joint;
    }
    EXPECT_EQ(t[3], rt[3]) << what;
    EXPECT_EQ(b[3], rb[3]) << what;
  }
  EXPECT_GE(turned, 4);
  EXPECT_GE(kept, 4);
  EXPECT_GE(joint, 2);
  // The drawn positions still follow: the forearm's tip points up.
  const std::uint8_t* out = ArmBuffer();
  for (std::size_t v = 0; v < count; ++v) {
    const std::size_t from = mesh.m_remap.empty() ? v : mesh.m_remap[v];
    if (source[from].x == 20) EXPECT_NEAR(DrawnPosition(out, v).y, 10.0f, 1e-4f) << v;
  }
  // The plain loop writes the frames as the vector one does.
  std::vector<std::array<float, 4>> vector(count * 2);
  for (std::size_t v = 0; v < count; ++v) vector[2 * v] = frame(v, 0), vector[2 * v + 1] = frame(v, 1);
  std::memset(mesh.m_pTangentBuffer->Lock(true), 0, mesh.m_pTangentBuffer->GetSize());
  Modifier().m_bVectorPath = false;
  Frame();
  for (std::size_t v = 0; v < 2 * count; ++v) {
    const auto plain = frame(v / 2, int(v % 2));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(plain[k], vector[v][k], 1e-5f) << v << " " << k;
  }
}

TEST_F(Skinning, EntriesWithoutABoneKeepTheirPlace) {
  ASSERT_TRUE(controller.AddSkeletalAnimation("bend", "Bone1", 0, 30, scene.get(), "Arm"));
  Frame();
  // Vertex 8 (x = 20): its only bone made unknown; vertex 4 (joint): its second entry past the
  // bone count, so the first carries it whole; vertex 0: no bone at all.
  auto& vertices = Modifier().m_sources[0].vertices;
  vertices[8].bones[0] = 7;
  vertices[4].bones[1] = 200;
  vertices[0].bones[0] = 255;
  bone1->m_local = TurnZ(0, 0, 4, 0);
  Frame();
  const std::uint8_t* out = ArmBuffer();
  ExpectNear(DrawnPosition(out, 8), D3DXVECTOR3(20, -1.5f, 0), 1e-5f, "unknown bone");
  ExpectNear(DrawnPosition(out, 4), D3DXVECTOR3(10, 2.5f, 0), 1e-5f, "one entry left");
  ExpectNear(DrawnPosition(out, 0), D3DXVECTOR3(0, -1.5f, 0), 1e-5f, "no bone");
  ExpectNear(DrawnPosition(out, 1), D3DXVECTOR3(0, 5.5f, 0), 1e-5f, "moved");
}

// A unit's controller may go before the scene: the skin stays with the object it moves.
TEST_F(Skinning, TheSkinOutlivesItsController) {
  std::weak_ptr<SkeletalAnimationModifierSSE> skin;
  {
    AnimationController unit;
    ASSERT_TRUE(unit.AddSkeletalAnimation("bend", "Bone1", 0, 30, scene.get(), "Arm"));
    skin = unit.m_skinnings.at(0)->m_pModifier;
    Frame();
  }
  ASSERT_FALSE(skin.expired()) << "the arm would run a freed modifier";
  bone1->m_local = TurnZ(0, 0, 0, 3);
  Frame();
  ExpectNear(DrawnPosition(ArmBuffer(), 0), D3DXVECTOR3(0, -1.5f, 3), 1e-4f, "still skinned");
  scene.reset();
  EXPECT_TRUE(skin.expired()) << "the arm's share went with it";
}

TEST_F(Skinning, SetUpFailuresAreLogged) {
  // A missing object or skeleton is refused; a mesh without bones is left out at set-up.
  EXPECT_FALSE(controller.AddSkeletalAnimation("a", "Bone1", 0, 30, scene.get(), "Nothing"));
  EXPECT_FALSE(controller.AddSkeletalAnimation("b", "NoSkeleton", 0, 30, scene.get(), "Arm"));
  EXPECT_TRUE(controller.AddSkeletalAnimation("c", "Bone1", 0, 30, scene.get(), "Other"));
  EXPECT_EQ(controller.m_skinnings.size(), 2u);  // Arm once, Other
  Frame();
  EXPECT_EQ(Bare(Log()), "Error while adding animation no GeomObject with name \"Nothing\"\n"
                   "Error while adding animation no object with name \"NoSkeleton\"\n"
                   "Error: mesh 0 of object Other doesn't contain bones!\n");
  EXPECT_EQ(controller.m_entries.size(), 1u);
  EXPECT_FALSE(controller.Start("b", 1, true, false));
}

TEST_F(Skinning, ControllerAnimationsByName) {
  // Key frames: objects at 0..3 s along x, their range from 1 s.
  auto keyed = [&](const std::string& name) {
    ScenePack::ObjectProperties record;
    record.set_name(name);
    for (int i = 0; i < 4; ++i) SetMatrix(&record, Translation(10.0f * i, 0, 0), 1000 * i);
    record.set_animtimestart(1000);
    record.set_animtimeend(3000);
    auto* o = new Object;
    o->ConstructFromScene(record);
    scene->AddObject(o);
    return o;
  };
  Object* first = keyed("First");
  Object* second = keyed("Second");
  controller.AddAnimation("walk", first, AnimationController::kAnimationStart, AnimationController::kAnimationEnd);
  controller.AddAnimation("walk", second, 0, 90);  // a second entry of the name is never reached
  controller.AddAnimation("part", first, 30, 60);
  EXPECT_FALSE(controller.IsAnimationStarted("walk"));  // nothing started yet
  ASSERT_TRUE(controller.Start("walk", 1, true, false));
  EXPECT_TRUE(first->m_bPlaying);
  EXPECT_FALSE(second->m_bPlaying);
  EXPECT_FLOAT_EQ(first->m_rangeStart, 1.0f);  // the object's own start
  EXPECT_FLOAT_EQ(first->m_rangeLength, 2.0f);
  EXPECT_TRUE(controller.IsAnimationStarted("walk"));
  EXPECT_FLOAT_EQ(controller.m_currentLength, 2.0f);
  controller.SetAnimationSpeed(2.0f, "walk");
  EXPECT_FLOAT_EQ(static_cast<float>(first->m_animationClock.GetSpeed()), 2.0f);
  controller.Stop("walk");
  EXPECT_EQ(first->m_animationClock.GetSpeed(), 0.0);
  ASSERT_TRUE(controller.Start("part", 1, false, false));  // frames 30..60 at 1/30 s
  EXPECT_FLOAT_EQ(first->m_rangeStart, 1.0f);
  EXPECT_FLOAT_EQ(first->m_rangeLength, 1.0f);

  // Vertex frames: the arm's neighbour gets two mesh frames.
  auto* flap = new GeomObject("Flap");
  flap->m_keyTimes = {0.0f, 1.0f};
  flap->m_keyFrames.resize(2);
  flap->m_framePeriod = 1.0f / 30;
  scene->AddObject(flap);
  auto* still = new GeomObject("Still");
  still->m_framePeriod = 1.0f / 30;
  scene->AddObject(still);
  controller.AddMeshAnimation("flap", flap, 0, 30);
  controller.AddMeshAnimation("whole", flap, AnimationController::kAnimationStart, 30);
  controller.AddMeshAnimation("still", still, 0, 30);
  ASSERT_TRUE(controller.Start("flap", -1, false, false));
  EXPECT_TRUE(flap->m_bMeshPlaying);
  EXPECT_TRUE(controller.IsAnimationStarted("flap"));
  controller.SetAnimationSpeed(3.0f, "flap");
  EXPECT_FLOAT_EQ(static_cast<float>(flap->m_meshClock.GetSpeed()), 3.0f);
  auto* wing = new Object("Wing");
  scene->AddObject(wing);
  flap->AddChild(wing);
  controller.Stop("flap");
  EXPECT_EQ(flap->m_meshClock.GetSpeed(), 0.0);
  // Its key-frame clocks stop too, down to its children.
  EXPECT_EQ(flap->m_animationClock.GetSpeed(), 0.0);
  EXPECT_EQ(wing->m_animationClock.GetSpeed(), 0.0);
  Log(true);
  EXPECT_FALSE(controller.Start("whole", 1, false, false));
  EXPECT_FALSE(controller.Start("still", 1, false, false));

  EXPECT_FALSE(controller.Start("nope", 1, false, false));
  controller.Stop("nope");
  controller.SetAnimationSpeed(1, "nope");
  EXPECT_FALSE(controller.IsAnimationStarted("nope"));
  EXPECT_EQ(Bare(Log()),
            "Error at function AnimationController::Start animation \"whole\" not started: vertex frames take no "
            "object range frames.\n"
            "Error at function AnimationController::Start animation \"still\" not started: the object has fewer than "
            "two vertex frames.\n"
            "Error at function AnimationController::Start no animation with given name \"nope\".\n"
            "Error at function AnimationController::Stop no animation with given name \"nope\".\n"
            "Error at function AnimationController::SetAnimationSpeed no animation with given name \"nope\".\n"
            "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
            "\"nope\".\n");
}
