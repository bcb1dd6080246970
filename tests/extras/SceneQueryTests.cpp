// Ray picking on whole objects, the cube test against a camera's view, the object-tree walk and
// the render-time query records.

#include "../scene/SceneFixture.h"
#include "Extras/RenderTimeQuery.h"
#include "Extras/SceneQueries.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <random>

using namespace scenetest;

namespace {

// A quad of half-size h in the plane z = height, facing +z.
std::vector<PNVertex> QuadAt(float h, float height) {
  auto quad = Quad(h);
  for (auto& v : quad) v.z = height;
  return quad;
}

// Whether p is inside the camera's view, judged in clip space independently of its planes.
bool InView(const Camera& camera, const D3DXVECTOR3& p) {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &camera.m_view, &camera.m_projection);
  D3DXVECTOR4 c;
  D3DXVec3Transform(&c, &p, &m);
  return c.w > 0 && std::abs(c.x) <= c.w && std::abs(c.y) <= c.w && c.z >= 0 && c.z <= c.w;
}

}  // namespace

TEST_F(SceneFixture, NearestRayHitOverAnObjectsMeshesInWorldSpace) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  auto* g = AddGeom(s, "Two", "", Translation(100, 0, 0));
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  AddMesh(frame, "M", QuadAt(1, -5), {0, 1, 2, 2, 1, 3});  // farther from the ray's origin, first
  AddMesh(frame, "M", QuadAt(1, 0), {0, 1, 2, 2, 1, 3});
  Write(s, "two.sss");
  Scene scene(device);
  scene.LoadSceneFile("two.sss", nullptr);
  scene.Render();
  GeomObject* object = scene.FindGeomObject("Two");
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->m_meshes.size(), 2u);

  D3DXVECTOR3 hit(7, 7, 7);
  ASSERT_TRUE(object->IntersectRayNearest(D3DXVECTOR3(100.5f, 0, 10), D3DXVECTOR3(0, 0, -1), &hit));
  EXPECT_NEAR(hit.x, 100.5f, 1e-4f);
  EXPECT_NEAR(hit.z, 0.0f, 1e-4f);
  // From below the nearer mesh is the first one.
  ASSERT_TRUE(object->IntersectRayNearest(D3DXVECTOR3(100.5f, 0, -10), D3DXVECTOR3(0, 0, 1), &hit));
  EXPECT_NEAR(hit.z, -5.0f, 1e-4f);

  struct Miss {
    D3DXVECTOR3 origin, direction;
  } misses[] = {{{100.5f, 0, 10}, {1, 0, 0}},   // parallel to both
                {{0.5f, 0, 10}, {0, 0, -1}},    // where the object would be without its world matrix
                {{103, 0, 10}, {0, 0, -1}}};    // beside the quads
  for (const auto& miss : misses) {
    D3DXVECTOR3 untouched(7, 7, 7);
    EXPECT_FALSE(object->IntersectRayNearest(miss.origin, miss.direction, &untouched));
    EXPECT_EQ(untouched, D3DXVECTOR3(7, 7, 7));
  }
}

TEST_F(SceneFixture, CubesReachingIntoTheViewAreNeverRejected) {
  Camera camera("C");
  camera.m_aspect = 16.0f / 9.0f;
  camera.m_near = 10, camera.m_far = 3000;
  camera.UpdateProjection();
  D3DXMATRIX turn;
  D3DXMatrixRotationYawPitchRoll(&turn, 0.4f, -0.3f, 0.2f);
  turn._41 = 50, turn._42 = -20, turn._43 = 30;
  camera.m_world = camera.m_local = turn;
  camera.UpdateViewMatrix();

  // The table: centred in the view, behind the camera, around the whole view volume.
  D3DXVECTOR3 eye(50, -20, 30), forward(-turn._31, -turn._32, -turn._33);
  EXPECT_TRUE(camera.IsCubeInFrustum(eye + forward * 100, 1));
  EXPECT_FALSE(camera.IsCubeInFrustum(eye - forward * 500, 50));
  EXPECT_TRUE(camera.IsCubeInFrustum(eye, 100000));
  EXPECT_FALSE(camera.IsCubeInFrustum(eye + forward * 5000, 100));  // past the far plane

  // The planes it leaves are those the camera publishes when applied.
  camera.Apply(device);
  for (int i = 0; i < 6; ++i) {
    D3DXPLANE applied = camera.m_frustum[i];
    camera.IsCubeInFrustum(eye, 1);
    EXPECT_EQ(camera.m_frustum[i], applied) << i;
  }

  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0, 1);
  int inView = 0;
  for (int n = 0; n < 4000; ++n) {
    const D3DXVECTOR3 centre(eye.x + (unit(random) - 0.5f) * 8000, eye.y + (unit(random) - 0.5f) * 8000,
                             eye.z + (unit(random) - 0.5f) * 8000);
    const float half = std::pow(10.0f, unit(random) * 4);  // 1 to 10,000
    bool bReaches = false;
    for (int k = 0; k < 200 && !bReaches; ++k) {
      const D3DXVECTOR3 p(centre.x + (unit(random) * 2 - 1) * half, centre.y + (unit(random) * 2 - 1) * half,
                          centre.z + (unit(random) * 2 - 1) * half);
      bReaches = InView(camera, p);
    }
    if (!bReaches) continue;
    ++inView;
    EXPECT_TRUE(camera.IsCubeInFrustum(centre, half)) << centre.x << " " << centre.y << " " << centre.z << " " << half;
  }
  EXPECT_GT(inView, 100);  // the sampling did reach the view
}

TEST(ObjectTree, BreadthFirstFromTheRoot) {
  Object root("root"), a("A"), b("B"), c("C");
  std::vector<Object*> list;
  EXPECT_EQ(CollectObjectTree(&c, list), 1u);
  EXPECT_EQ(list, std::vector<Object*>{&c});

  root.AddChild(&a);
  root.AddChild(&b);
  a.AddChild(&c);
  list.clear();
  EXPECT_EQ(CollectObjectTree(&root, list), 4u);
  EXPECT_EQ(list, (std::vector<Object*>{&root, &a, &b, &c}));
}

TEST(RenderTimeQuery, AnObjectKeepsItsFirstRecord) {
  GeomObject object("G");
  const size_t before = GetRenderTimeQueryList().size();
  object.EnableRenderTimeQuery();
  CQueryRenderTimeEntity* first = object.m_pRenderTimeQuery;
  ASSERT_NE(first, nullptr);
  object.EnableRenderTimeQuery();
  EXPECT_EQ(object.m_pRenderTimeQuery, first);
  ASSERT_EQ(GetRenderTimeQueryList().size(), before + 1);
  EXPECT_EQ(GetRenderTimeQueryList().back().get(), first);
  EXPECT_EQ(first->m_count, 1u);
  EXPECT_GE(first->m_queries.capacity(), 6u);
  EXPECT_GE(first->m_times.capacity(), 6u);
  EXPECT_GE(first->m_frames.capacity(), 1u);

  std::shared_ptr<CQueryRenderTimeEntity> holder;
  CreateRenderTimeQueryEntity(holder);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder.use_count(), 1);
}
