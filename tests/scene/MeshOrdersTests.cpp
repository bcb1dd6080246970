// The mesh orders a scene load works out on worker threads: the same orders, results and
// buffers as the build's own calls, only for the meshes the build reorders.

#include "Platform/D3DX9Mesh.h"
#include "Scene/MeshOrders.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace scenetest;

namespace {

// A mesh of n random triangles over v vertices: enough work that the workers are still busy
// while the test asks for later meshes.
ScenePack::Mesh* AddRandomMesh(ScenePack::GeomObject* g, int triangles, int vertices, unsigned seed,
                               int fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1) {
  // The frame is made only on an object's first call, so a second call adds its mesh beside the
  // first in frame 0 and the object still counts as unanimated.
  if (g->meshframe_size() == 0) g->add_meshframe()->set_time(0);
  std::mt19937 random(seed);
  std::vector<uint16_t> indices(static_cast<size_t>(triangles) * 3);
  // The remainder keeps each index below the vertex count. Corners may repeat, so some triangles
  // can be degenerate.
  for (auto& i : indices) i = static_cast<uint16_t>(random() % vertices);
  std::vector<PNVertex> points(static_cast<size_t>(vertices));
  for (size_t v = 0; v < points.size(); ++v) points[v] = {float(v), float(v % 7), 0, 0, 0, 1, 0, 0};
  auto* m = AddMesh(g->mutable_meshframe(0), "M", points, indices, fvf);
  // The points are in the default layout, so a record of another format gets a zeroed block of its
  // own stride instead. Only its size and format matter to the test.
  if (fvf != (D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1))
    m->set_vertices(std::string(static_cast<size_t>(vertices) * D3DXGetFVFVertexSize(fvf), '\0'));
  return m;
}

ScenePack::GeomObject* AddObject(ScenePack::Scene& s, const std::string& name) {
  auto* g = s.add_geomobject();
  g->mutable_object()->set_name(name);
  SetMatrix(g->mutable_object(), Translation(0, 0, 0));
  return g;
}

// The optimisers called in turn, as the build calls them.
CMeshOrder Direct(const ScenePack::Mesh& record) {
  // The remaps are sized before the calls because the optimisers write one entry per triangle or
  // per vertex into memory the caller provides.
  const std::vector<uint16_t> indices = ReadTriangleIndices(record);
  const UINT triangles = static_cast<UINT>(indices.size() / 3);
  CMeshOrder e;
  e.faceRemap.resize(triangles);
  e.result = D3DXOptimizeFaces(indices.data(), triangles, record.numvertices(), FALSE, e.faceRemap.data());
  // The vertex order depends on the face order, as it is worked out from the triangles already
  // rearranged. When the face step fails there is nothing to work from, so the vertex remap stays
  // empty and vertexResult keeps its initial value.
  if (SUCCEEDED(e.result)) {
    const std::vector<uint16_t> ordered = ReorderTriangles(indices, e.faceRemap);
    e.vertexRemap.resize(static_cast<size_t>(record.numvertices()));
    e.vertexResult = D3DXOptimizeVertices(ordered.data(), triangles, record.numvertices(), FALSE, e.vertexRemap.data());
  }
  return e;
}

}  // namespace

TEST(MeshOrders, GiveTheBuildsOwnOrderForEveryMeshItReordersAndNoneForTheRest) {
  ScenePack::Scene s;
  std::vector<const ScenePack::Mesh*> reordered;
  for (int i = 0; i < 24; ++i) {
    auto* g = AddObject(s, "Big" + std::to_string(i));
    // Sizes grow from 3000 triangles at i = 0 to 5231 at i = 23, so the jobs differ in length. The
    // five-triangle mesh after each one shares its object and frame.
    reordered.push_back(AddRandomMesh(g, 3000 + 97 * i, 1500, static_cast<unsigned>(i)));
    reordered.push_back(AddRandomMesh(g, 5, 4, 100u + static_cast<unsigned>(i)));
  }
  auto* broken = AddRandomMesh(AddObject(s, "PastEnd"), 50, 40, 7);
  std::string bytes = broken->indices();
  bytes[0] = static_cast<char>(0xFF), bytes[1] = static_cast<char>(0xFF);  // index 65535 of 40 vertices
  broken->set_indices(bytes);
  reordered.push_back(broken);

  auto* animated = AddObject(s, "Animated");
  const auto* keyed = AddRandomMesh(animated, 40, 30, 8);
  // The second frame, at time 100, is what makes this object animated. The mesh in its first frame
  // is then expected to have no order.
  animated->add_meshframe()->set_time(100);
  const auto* skinned =
      AddRandomMesh(AddObject(s, "Skinned"), 40, 30, 9, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1);
  const auto* empty = AddRandomMesh(AddObject(s, "NoTriangles"), 0, 3, 10);
  // A copy with equal contents at another address: an order belongs to the record itself, not to
  // what it holds.
  ScenePack::Mesh elsewhere = *reordered[0];

  // Each record is complete by now, including the damaged one, because the orders are worked out
  // from this scene.
  MeshOrders orders(s);
  // Asked for last to first, so the asking thread takes some itself and waits for others.
  for (auto it = reordered.rbegin(); it != reordered.rend(); ++it) {
    // The trace counts from the end: 0 is the mesh with the bad index, 48 the first big one.
    SCOPED_TRACE(it - reordered.rbegin());
    const CMeshOrder* order = orders.Find(**it);
    ASSERT_TRUE(order);
    const CMeshOrder e = Direct(**it);
    EXPECT_EQ(order->result, e.result);
    EXPECT_EQ(order->vertexResult, e.vertexResult);
    // After a failure only the result codes are compared, since the remaps then hold no meaningful
    // order.
    if (SUCCEEDED(e.result)) {
      EXPECT_EQ(order->faceRemap, e.faceRemap);
      EXPECT_EQ(order->vertexRemap, e.vertexRemap);
    }
  }
  // The loop shows only that both ways agree, so this pins the actual error. It also asks for the
  // same record a second time.
  EXPECT_EQ(orders.Find(*broken)->result, D3DERR_INVALIDCALL);
  const ScenePack::Mesh* other = &elsewhere;
  for (const ScenePack::Mesh* record : {keyed, skinned, empty, other})
    EXPECT_FALSE(orders.Find(*record));
}

TEST(MeshOrders, NothingIsWorkedOutWhileOptimisationIsOff) {
  ScenePack::Scene s;
  const auto* record = AddRandomMesh(AddObject(s, "A"), 30, 20, 1);
  g_bMeshOptimisation = false;
  // The pointer is reduced to a bool within the statement, because the temporary MeshOrders is
  // destroyed at its end. The switch is global and goes back on before the check, so later tests
  // run with optimisation.
  const bool found = MeshOrders(s).Find(*record) != nullptr;
  g_bMeshOptimisation = true;
  EXPECT_FALSE(found);
}

TEST_F(SceneFixture, ALoadedMeshHasTheBuffersOfOneBuiltOnItsOwn) {
  ScenePack::Scene s;
  // The material carries the name AddRandomMesh gives its meshes.
  AddMaterial(s, "M");
  for (int i = 0; i < 6; ++i) AddRandomMesh(AddObject(s, "G" + std::to_string(i)), 800 + 50 * i, 500, 20u + i);
  Write(s, "orders.sss");
  Scene scene(device);
  scene.LoadSceneFile("orders.sss", nullptr);
  EXPECT_FALSE(scene.m_pMeshOrders) << "held only while loading";
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    GeomObject* g = scene.FindGeomObject("G" + std::to_string(i));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->m_meshes.size(), 1u);
    // The reference mesh is built straight from the record in memory, outside any scene load, so
    // equal buffers mean that loading changed nothing.
    Mesh alone;
    ASSERT_TRUE(alone.ConstructFromScene(s.geomobject(i).meshframe(0).mesh(0), nullptr, nullptr, 0, true));
    const Mesh& loaded = *g->m_meshes[0];
    EXPECT_EQ(*loaded.m_pIndexData, *alone.m_pIndexData);
    EXPECT_EQ(*loaded.m_pVertexData, *alone.m_pVertexData);
    // Without this check the test would also pass if both ways left the triangles in their
    // recorded order.
    EXPECT_NE(*loaded.m_pIndexData, ReadTriangleIndices(s.geomobject(i).meshframe(0).mesh(0))) << "reordered at all";
  }
}
