// The mesh triangle tree: its shape on small meshes, its cubes on the debug overlay, and the ray
// test walking it against the walk over every triangle.

#include "../scene/SceneFixture.h"
#include "Extras/TriangleTree.h"
#include "OverlayLines.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace scenetest;
using extrastest::OverlayLines;

namespace {

PNVertex At(float x, float y, float z) { return {x, y, z, 0, 0, 1, 0, 0}; }

struct TreeStats {
  int nodes = 0, leavesWithTriangles = 0, deepest = 0;
};
TreeStats Stats(const TriangleTreeNode& node, int depth = 0) {
  TreeStats s;
  s.nodes = 1;
  s.deepest = depth;
  s.leavesWithTriangles = node.m_triangles.empty() ? 0 : 1;
  for (const TriangleTreeNode& child : node.m_children) {
    const TreeStats c = Stats(child, depth + 1);
    s.nodes += c.nodes, s.leavesWithTriangles += c.leavesWithTriangles, s.deepest = std::max(s.deepest, c.deepest);
  }
  return s;
}

struct TriangleTree : SceneFixture {
  // Loads one object "Mesh" of these triangles (under world) and returns its first mesh.
  Mesh* Load(const std::vector<PNVertex>& vertices, const std::vector<uint16_t>& indices,
             const D3DXMATRIX& world = Translation(0, 0, 0)) {
    ScenePack::Scene s;
    AddMaterial(s, "M");
    auto* g = AddGeom(s, "Mesh", "", world);
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    AddMesh(frame, "M", vertices, indices);
    Write(s, "tree.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("tree.sss", nullptr);
    GeomObject* object = scene->FindGeomObject("Mesh");
    if (!object || object->m_meshes.empty()) return nullptr;
    return object->m_meshes[0].get();
  }
  void TearDown() override {
    scene.reset();
    SceneFixture::TearDown();
  }
  std::unique_ptr<Scene> scene;
};

}  // namespace

TEST_F(TriangleTree, ShapeOfSmallMeshes) {
  {
    SCOPED_TRACE("one triangle: a root leaf");
    Mesh* mesh = Load({At(1, 0, 0), At(0, 2, 0), At(0, 0, 3)}, {0, 1, 2});
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->HasTriangleTree());
    mesh->BuildTriangleTree();
    ASSERT_TRUE(mesh->HasTriangleTree());
    EXPECT_TRUE(mesh->m_triangleTree.m_children.empty());
    ASSERT_EQ(mesh->m_triangleTree.m_triangles.size(), 1u);
    EXPECT_EQ(mesh->m_triangleTree.m_size, 6.0f);  // twice the largest coordinate of the box
    EXPECT_EQ(mesh->m_triangleTree.m_centre, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(mesh->m_treePositions.size(), 3u);
  }
  {
    SCOPED_TRACE("two triangles in opposite octants: eight half-size children");
    Mesh* mesh = Load({At(1, 1, 1), At(2, 1, 1), At(1, 2, 2), At(-1, -1, -1), At(-2, -1, -1), At(-1, -2, -2)},
                      {0, 1, 2, 3, 4, 5});
    ASSERT_NE(mesh, nullptr);
    mesh->BuildTriangleTree();
    const TriangleTreeNode& root = mesh->m_triangleTree;
    EXPECT_EQ(root.m_size, 4.0f);
    EXPECT_TRUE(root.m_triangles.empty());
    ASSERT_EQ(root.m_children.size(), 8u);
    const D3DXVECTOR3 centres[8] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                    {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
    for (int i = 0; i < 8; ++i) {
      const TriangleTreeNode& child = root.m_children[i];
      EXPECT_EQ(child.m_centre, centres[i]) << i;
      EXPECT_EQ(child.m_size, 2.0f) << i;
      EXPECT_TRUE(child.m_children.empty()) << i;
      EXPECT_EQ(child.m_triangles.size(), i == 0 || i == 6 ? 1u : 0u) << i;
    }
    EXPECT_EQ(root.m_children[0].m_triangles[0].face, 0u);
    EXPECT_EQ(root.m_children[6].m_triangles[0].face, 1u);
  }
  {
    SCOPED_TRACE("many triangles through one point stop at depth 6");
    std::vector<PNVertex> vertices{At(0.3f, 0.2f, 0.1f)};
    std::vector<uint16_t> indices;
    for (int k = 0; k < 12; ++k) {
      const float a = 0.5f * k;
      vertices.push_back(At(0.3f + 2 * std::cos(a), 0.2f + 2 * std::sin(a), 0.1f + 0.1f * k));
      vertices.push_back(At(0.3f + 2 * std::cos(a + 0.3f), 0.2f + 2 * std::sin(a + 0.3f), 0.1f - 0.1f * k));
      indices.insert(indices.end(), {0, uint16_t(2 * k + 1), uint16_t(2 * k + 2)});
    }
    Mesh* mesh = Load(vertices, indices);
    ASSERT_NE(mesh, nullptr);
    mesh->BuildTriangleTree();
    const TreeStats stats = Stats(mesh->m_triangleTree);
    EXPECT_EQ(stats.deepest, kTriangleTreeDepth);
    // The leaf at depth 6 round the shared point holds most of them.
    std::function<size_t(const TriangleTreeNode&, int)> deepest = [&](const TriangleTreeNode& n, int d) {
      size_t most = d == kTriangleTreeDepth ? n.m_triangles.size() : 0;
      for (const TriangleTreeNode& c : n.m_children) most = std::max(most, deepest(c, d + 1));
      return most;
    };
    EXPECT_GE(deepest(mesh->m_triangleTree, 0), 2u);
  }
}

// A mesh whose box is the origin alone has a cube of no size: one leaf keeps every triangle. A
// point box elsewhere has a cube round the origin and splits as any other.
TEST_F(TriangleTree, PointBoxAtTheOriginGivesOneLeaf) {
  for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 5, 5)}) {
    SCOPED_TRACE(p.x);
    Mesh* mesh = Load({At(p.x, p.y, p.z), At(p.x, p.y, p.z), At(p.x, p.y, p.z)}, {0, 1, 2, 1, 2, 0, 2, 0, 1});
    ASSERT_NE(mesh, nullptr);
    mesh->BuildTriangleTree();
    const bool bOrigin = p.x == 0;
    EXPECT_EQ(mesh->m_triangleTree.m_children.size(), bOrigin ? 0u : 8u);
    EXPECT_EQ(mesh->m_triangleTree.m_triangles.size(), bOrigin ? 3u : 0u);
    EXPECT_EQ(mesh->m_triangleTree.m_size, bOrigin ? 0.f : 10.f);
    D3DXVECTOR3 hit;
    std::uint32_t face;
    EXPECT_FALSE(mesh->IntersectRay(&hit, &face, D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1), Translation(0, 0, 0)));
  }
}

// Two far triangles under a world matrix: only the two leaf cubes that hold them are drawn,
// 12 white edges each, their corners carried by the matrix.
TEST_F(TriangleTree, DrawsTheCubesThatHoldTriangles) {
  Mesh* mesh = Load({At(1, 1, 1), At(2, 1, 1), At(1, 2, 2), At(-1, -1, -1), At(-2, -1, -1), At(-1, -2, -2)},
                    {0, 1, 2, 3, 4, 5});
  ASSERT_NE(mesh, nullptr);
  mesh->BuildTriangleTree();
  CDebugInfo::GetInstance()->ResetFrame();
  D3DXMATRIX world;
  D3DXMatrixRotationZ(&world, 0.5f);
  world._41 = 10, world._42 = 20, world._43 = 30;
  mesh->DrawTriangleTree(world);
  const auto lines = OverlayLines();
  ASSERT_EQ(lines.size(), 24u);
  D3DXMATRIX inverse;
  ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &world), nullptr);
  int inFirst = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.colour, 0xFFFFFFFFu);
    D3DXVECTOR3 a, b;
    D3DXVec3TransformCoord(&a, &line.from, &inverse);
    D3DXVec3TransformCoord(&b, &line.to, &inverse);
    // An edge of the cube of centre (1, 1, 1) or (-1, -1, -1) and edge 2: along one axis, 2 long.
    const D3DXVECTOR3 d = b - a;
    EXPECT_NEAR(D3DXVec3Length(&d), 2.0f, 1e-4f);
    const float s = a.x + a.y + a.z + b.x + b.y + b.z > 0 ? 1.0f : -1.0f;  // which cube
    inFirst += s > 0;
    for (const D3DXVECTOR3& p : {a, b}) {
      EXPECT_NEAR(std::fabs(p.x - s), 1.0f, 1e-4f);
      EXPECT_NEAR(std::fabs(p.y - s), 1.0f, 1e-4f);
      EXPECT_NEAR(std::fabs(p.z - s), 1.0f, 1e-4f);
    }
  }
  EXPECT_EQ(inFirst, 12);
  CDebugInfo::GetInstance()->ResetFrame();
}

// Random triangles and a terrain-like grid under a turned, scaled and moved world matrix: the
// walk over the tree finds the same nearest hit and triangle as the walk over every triangle,
// for rays aimed into the mesh and rays in any direction.
TEST_F(TriangleTree, RayHitsEqualTheWalkOverEveryTriangle) {
  std::mt19937 random(126);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<PNVertex> vertices;
  std::vector<uint16_t> indices;
  for (int t = 0; t < 400; ++t) {
    const D3DXVECTOR3 c(8 * unit(random), 8 * unit(random), 3 * unit(random) + 2);
    const float size = t % 4 == 0 ? 6.0f : 1.0f;
    for (int k = 0; k < 3; ++k) {
      indices.push_back(uint16_t(vertices.size()));
      vertices.push_back(At(c.x + size * unit(random), c.y + size * unit(random), c.z + size * unit(random)));
    }
  }
  const int grid = 24;  // a ground of quads at z = 0 from -10 to 10, gently uneven
  const uint16_t base = uint16_t(vertices.size());
  for (int j = 0; j <= grid; ++j)
    for (int i = 0; i <= grid; ++i)
      vertices.push_back(At(-10 + 20.0f * i / grid, -10 + 20.0f * j / grid, (i + j) % 3 == 0 ? 0.2f : 0));
  for (int j = 0; j < grid; ++j)
    for (int i = 0; i < grid; ++i) {
      const auto v = uint16_t(base + j * (grid + 1) + i), r = uint16_t(v + grid + 1);
      indices.insert(indices.end(), {v, uint16_t(v + 1), r, r, uint16_t(v + 1), uint16_t(r + 1)});
    }
  D3DXMATRIX world, scale, turn;
  D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, -0.4f, 1.1f);
  D3DXMatrixScaling(&scale, 2.0f, 0.5f, 1.5f);
  world = scale * turn;
  world._41 = 100, world._42 = -40, world._43 = 7;
  Mesh* mesh = Load(vertices, indices, world);
  ASSERT_NE(mesh, nullptr);
  Mesh plain(*mesh);  // shares the buffers, has no tree
  mesh->BuildTriangleTree();
  ASSERT_TRUE(mesh->HasTriangleTree());
  EXPECT_GT(Stats(mesh->m_triangleTree).nodes, 1000);

  int hits = 0;
  for (int n = 0; n < 3000; ++n) {
    D3DXVECTOR3 origin(30 * unit(random), 30 * unit(random), 30 * unit(random)), direction;
    if (n % 3 == 0) {
      direction = D3DXVECTOR3(unit(random), unit(random), unit(random));
    } else {  // aimed at a point of the mesh's box
      const D3DXVECTOR3 local(10 * unit(random), 10 * unit(random), 5 * unit(random) + 1);
      D3DXVECTOR3 target;
      D3DXVec3TransformCoord(&target, &local, &world);
      origin += target;
      direction = target - origin;
      if (n % 7 == 0) direction *= 0.01f;
    }
    D3DXVECTOR3 expectedHit(7, 7, 7), hit(7, 7, 7);
    std::uint32_t expectedFace = 99999, face = 99999;
    const bool expected = plain.IntersectRay(&expectedHit, &expectedFace, origin, direction, world);
    const bool found = mesh->IntersectRay(&hit, &face, origin, direction, world);
    ASSERT_EQ(found, expected) << n;
    if (!expected) continue;
    ++hits;
    ASSERT_EQ(face, expectedFace) << n;
    ASSERT_EQ(hit, expectedHit) << n;
  }
  EXPECT_GT(hits, 1500);
}

// A bone turned a quarter about z with a child 4 along its x: its box runs from the small cube
// about the bone (a twentieth of the mesh's smallest extent) out to the child, turned with the
// bone; a bone the scene does not hold draws nothing.
TEST_F(TriangleTree, BoneBoxesSpanEachBoneAndItsChildren) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  auto* g = AddGeom(s, "Mesh", "", Translation(0, 0, 0));
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  AddMesh(frame, "M", {At(1, 0, 0), At(0, 2, 0), At(0, 0, 3)}, {0, 1, 2});  // extents 1, 2, 3
  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, 1.5707964f);
  const D3DXMATRIX boneLocal = turn * Translation(10, 0, 0);
  AddGeom(s, "Bone", "", boneLocal);
  AddGeom(s, "Tip", "Bone", Translation(4, 0, 0));
  Write(s, "bones.sss");
  scene = std::make_unique<Scene>(device);
  scene->LoadSceneFile("bones.sss", nullptr);
  GeomObject* object = scene->FindGeomObject("Mesh");
  Object* bone = scene->FindGeomObject("Bone");
  ASSERT_TRUE(object && !object->m_meshes.empty() && bone);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  bone->UpdateTransform(identity);
  Mesh* mesh = object->m_meshes[0].get();

  CDebugInfo::GetInstance()->ResetFrame();
  mesh->DrawBoneBoxes();
  EXPECT_TRUE(OverlayLines().empty()) << "a mesh without bones draws nothing";

  mesh->m_bones = {{"Missing", 0}, {"Bone", 1}};
  mesh->DrawBoneBoxes();
  const auto lines = OverlayLines();
  ASSERT_EQ(lines.size(), 12u);
  D3DXMATRIX inverse;
  ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &bone->m_world), nullptr);
  D3DXVECTOR3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
  for (const auto& line : lines) {
    EXPECT_EQ(line.colour, 0xFFFFFFFFu);
    for (const D3DXVECTOR3& world : {line.from, line.to}) {
      D3DXVECTOR3 p;
      D3DXVec3TransformCoord(&p, &world, &inverse);
      lo = D3DXVECTOR3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = D3DXVECTOR3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    EXPECT_NEAR((&lo.x)[axis], -0.05f, 1e-4f);
    EXPECT_NEAR((&hi.x)[axis], axis == 0 ? 4.0f : 0.05f, 1e-4f);
  }
  CDebugInfo::GetInstance()->ResetFrame();
}
