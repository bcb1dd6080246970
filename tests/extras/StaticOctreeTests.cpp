// The static-object octree: collection over a loaded scene, culling against a moving camera as
// the scene's frame does it, the node build on hand-made boxes, the switches, the debug
// drawing and the log dump, and the scene's other extras.

#include "../scene/ArmScene.h"
#include "Extras/StaticOctree.h"
#include "OverlayLines.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/OctreeManager.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cfloat>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace scenetest;
using extrastest::OverlayLines;
using extrastest::QueuedTexts;

namespace {

// The camera world matrix that views target from eye (the camera looks along its local -z).
D3DXMATRIX CameraPose(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
  D3DXMATRIX view, world;
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;
  return world;
}

// Whether p is inside the view of view x projection m, judged in clip space.
bool InView(const D3DXMATRIX& m, const D3DXVECTOR3& p) {
  D3DXVECTOR4 c;
  D3DXVec3Transform(&c, &p, &m);
  return c.w > 0 && std::abs(c.x) <= c.w && std::abs(c.y) <= c.w && c.z >= 0 && c.z <= c.w;
}

// Whether the object's world box reaches into the camera's view, by sampling the box.
bool BoxReachesIntoView(const Camera& camera, const GeomObject& object) {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &camera.m_view, &camera.m_projection);
  D3DXVECTOR3 lo, hi;
  object.GetBoundingBoxMin(lo, false);
  object.GetBoundingBoxMax(hi, false);
  const int n = 8;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k) {
        const D3DXVECTOR3 p(lo.x + (hi.x - lo.x) * i / n, lo.y + (hi.y - lo.y) * j / n, lo.z + (hi.z - lo.z) * k / n);
        if (InView(m, p)) return true;
      }
  return false;
}

// Log text without the time stamp that starts each line.
std::string Untimed(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const size_t mark = line.find(" - ");
    if (mark != std::string::npos && mark > 0 && std::isdigit(static_cast<unsigned char>(line[0]))) line.erase(0, mark + 3);
    out += line;
    at = end;
  }
  return out;
}

std::set<std::string> StaticNames(const COctreeManager& manager) {
  std::set<std::string> names;
  for (const auto& entry : manager.m_staticObjects) names.insert(entry->m_pObject->m_name);
  return names;
}

int CountNodes(const OctreeNode& node) {
  int n = 1;
  for (const OctreeNode* child : node.m_children) n += CountNodes(*child);
  return n;
}

int Depth(const OctreeNode& node) {
  int d = 0;
  for (const OctreeNode* child : node.m_children) d = std::max(d, 1 + Depth(*child));
  return d;
}

// A field of rocks in a 12 x 12 grid at several heights, some large ones across the grid
// lines, one high above, a pebble on one rock, a cart that moves with a wheel on
// it, a billboard, and the skinned arm whose first bone carries a mesh and a child.
ScenePack::Scene Field() {
  ScenePack::Scene s = ArmScene("M");
  AddMaterial(s, "M");
  for (auto& g : *s.mutable_geomobject())
    if (g.object().name() == "Bone1") {
      auto* frame = g.add_meshframe();
      frame->set_time(0);
      AddMesh(frame, "M", Quad(1), {0, 1, 2, 2, 1, 3});
    } else if (g.object().name() == "Other") {  // a place of its own, apart from the arm's
      g.mutable_object()->clear_matrixframe();
      SetMatrix(g.mutable_object(), Translation(0, 60, 0));
    }
  AddGeom(s, "Bone1Child", "Bone1", Translation(0, 5, 0), "M", 1);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      AddGeom(s, "Rock_" + std::to_string(i) + "_" + std::to_string(j), "",
              Translation(-165.0f + 30 * i, -165.0f + 30 * j, float((i * 7 + j * 3) % 5) * 4), "M", 5);
  AddGeom(s, "Cliff_A", "", Translation(-15, 0, 2), "M", 40);
  AddGeom(s, "Cliff_B", "", Translation(75, -105, 10), "M", 25);
  AddGeom(s, "FarRock", "", Translation(160, 160, 1500), "M", 5);  // far above
  AddGeom(s, "Pebble", "Rock_3_3", Translation(1, 1, 1), "M", 0.5f);
  AddGeom(s, "Cart", "", Translation(0, 0, 0));
  AddGeom(s, "Wheel", "Cart", Translation(40, 40, 1), "M", 2);
  AddGeom(s, "bb_tree", "", Translation(-40, 40, 0), "M", 3);
  AddCamera(s, "Cam", CameraPose(D3DXVECTOR3(0, -300, 80), D3DXVECTOR3(0, 0, 0)), 0.8f, 2.0f);
  return s;
}

// A view over part of the field: everything east of x = -100 lies behind the camera.
const D3DXVECTOR3 kEye(-100, 0, 30), kWest(-300, 0, 0);

struct StaticOctree : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    Write(Field(), "field.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("field.sss", nullptr);
    ASSERT_NE(scene->m_pCurrentCamera, nullptr);
    CDebugInfo::GetInstance()->ResetFrame();
  }
  void TearDown() override {
    scene.reset();
    CDebugInfo::GetInstance()->ResetFrame();
    SceneFixture::TearDown();
  }
  // Renders a frame from eye towards target; the world translations of the objects drawn.
  std::vector<D3DXVECTOR3> RenderFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
    scene->m_pCurrentCamera->m_local = CameraPose(eye, target);
    platform::ClearRecordedCalls(device);
    scene->Render();
    std::vector<D3DXVECTOR3> drawn;
    for (const auto& call : *platform::RecordedCalls(device))
      if (call.kind == platform::RecordedCall::DrawIndexed)
        drawn.emplace_back(call.state.world[0]._41, call.state.world[0]._42, call.state.world[0]._43);
    return drawn;
  }
  GeomObject* Geom(const std::string& name) { return scene->FindGeomObject(name); }
  std::unique_ptr<Scene> scene;
};

}  // namespace

TEST_F(StaticOctree, CollectsWhatNeverMoves) {
  scene->BuildOctree(COctreeManager::kSplitOctants, 2);
  const std::set<std::string> names = StaticNames(scene->m_octree);
  EXPECT_EQ(names.size(), 144u + 5u);  // the rocks, two cliffs, the far rock, the pebble, "Other"
  for (const char* name : {"Rock_0_0", "Rock_11_11", "Cliff_A", "FarRock", "Pebble", "Other"}) {
    EXPECT_TRUE(names.count(name)) << name;
    EXPECT_TRUE(Geom(name)->m_bFrozen) << name;
    EXPECT_EQ(Geom(name)->m_pOctreeManager, &scene->m_octree) << name;
  }
  // Skinned, bones of a skin and what hangs below them, what hangs below a moving top-level
  // object, a billboard.
  for (const char* name : {"Arm", "Bone1", "Bone2", "Bone1Child", "Wheel", "Cart", "bb_tree"}) {
    EXPECT_FALSE(names.count(name)) << name;
    EXPECT_FALSE(Geom(name)->m_bFrozen) << name;
    EXPECT_EQ(Geom(name)->m_pOctreeManager, nullptr) << name;
  }
  // The bones still move.
  Geom("Bone1")->m_local = Translation(3, 0, 0);
  scene->Render();
  EXPECT_EQ(Geom("Bone1Child")->m_world._41, 3.0f);
  // The static boxes are the objects' own world boxes.
  for (const auto& entry : scene->m_octree.m_staticObjects) {
    D3DXVECTOR3 lo, hi;
    entry->m_pObject->GetBoundingBoxMin(lo, false);
    entry->m_pObject->GetBoundingBoxMax(hi, false);
    EXPECT_EQ(entry->m_min, lo) << entry->m_pObject->m_name;
    EXPECT_EQ(entry->m_max, hi) << entry->m_pObject->m_name;
  }
}

// Over many camera poses and both split kinds: no object whose box reaches into the view is
// culled, culled objects are not drawn, and the tree does cull.
TEST_F(StaticOctree, NeverCullsWhatTheCameraSees) {
  std::mt19937 random(140);
  std::uniform_real_distribution<float> unit(-1, 1);
  int culled = 0, drawn = 0, seen = 0;
  struct Build {
    int kind, depth;
  } builds[] = {{COctreeManager::kSplitOctants, 0}, {COctreeManager::kSplitOctants, 3},
                {COctreeManager::kSplitQuadrants, 4}, {COctreeManager::kSplitOctants, 5}};
  for (const Build& build : builds) {
    SCOPED_TRACE(testing::Message() << "kind " << build.kind << " depth " << build.depth);
    scene->BuildOctree(build.kind, build.depth);
    for (int pose = 0; pose < 25; ++pose) {
      const D3DXVECTOR3 eye(250 * unit(random), 250 * unit(random), 20 + 100 * (unit(random) + 1));
      const D3DXVECTOR3 target(150 * unit(random), 150 * unit(random), 10 * unit(random));
      const std::vector<D3DXVECTOR3> draws = RenderFrom(eye, target);
      const Camera& camera = *scene->m_pCurrentCamera;
      for (const auto& entry : scene->m_octree.m_staticObjects) {
        GeomObject& object = *entry->m_pObject;
        const D3DXVECTOR3 position(object.m_world._41, object.m_world._42, object.m_world._43);
        const bool isDrawn = std::find(draws.begin(), draws.end(), position) != draws.end();
        if (BoxReachesIntoView(camera, object)) {
          ++seen;
          EXPECT_FALSE(object.IsCulled()) << object.m_name << " pose " << pose;
        }
        if (object.IsCulled()) {
          ++culled;
          EXPECT_FALSE(isDrawn) << object.m_name << " pose " << pose;
        }
        drawn += isDrawn;
      }
      EXPECT_EQ(scene->GetCulledCount(),
                std::count_if(scene->m_octree.m_staticObjects.begin(), scene->m_octree.m_staticObjects.end(),
                              [](const auto& e) { return e->m_pObject->IsCulled(); }));
    }
  }
  EXPECT_GT(seen, 500);
  EXPECT_GT(culled, 2500);
  EXPECT_GT(drawn, 500);
}

TEST_F(StaticOctree, DumpListsTheStaticObjects) {
  scene->BuildOctree(COctreeManager::kSplitOctants, 1);
  Log(true);
  scene->DumpStaticObjects();
  std::string expected = "==================================================\n= Scene static objects (149)\n";
  int number = 0;
  for (const auto& entry : scene->m_octree.m_staticObjects) {
    char line[128];
    std::snprintf(line, sizeof line, "(%4d) Static object: \"%s\"\n", ++number, entry->m_pObject->m_name.c_str());
    expected += line;
  }
  expected += "==================================================\n";
  EXPECT_EQ(Untimed(Log()), expected);
  EXPECT_NE(Untimed(Log()).find("(   1) Static object: \"Cliff_A\"\n"), std::string::npos);  // name order
  EXPECT_NE(Untimed(Log()).find("( 149) Static object: \"Rock_9_9\"\n"), std::string::npos);
}

TEST_F(StaticOctree, DebugDrawing) {
  scene->BuildOctree(COctreeManager::kSplitOctants, 2);
  RenderFrom(kEye, kWest);
  const int culled = scene->GetCulledCount();
  ASSERT_GT(culled, 0);
  CDebugInfo::GetInstance()->ResetFrame();
  scene->DrawOctreeDebug();
  const auto texts = QueuedTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "Total object count: 149");
  EXPECT_EQ(texts[1].text, "Cctree occluded count: " + std::to_string(culled));
  EXPECT_EQ(std::floor(texts[0].x), 200.0f);
  EXPECT_EQ(std::floor(texts[0].y), 100.0f);
  EXPECT_EQ(std::floor(texts[1].y), 120.0f);

  // Red: the empty leaves; white: one box per static object.
  int emptyLeaves = 0;
  std::function<void(const OctreeNode&)> walk = [&](const OctreeNode& node) {
    emptyLeaves += node.m_children.empty() && node.m_objects.empty();
    for (const OctreeNode* child : node.m_children) walk(*child);
  };
  walk(*scene->m_octree.m_pRoot);
  ASSERT_GT(emptyLeaves, 0);
  const auto lines = OverlayLines();
  const auto red = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.colour == 0xFFFF0000u; });
  const auto white = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.colour == 0xFFFFFFFFu; });
  EXPECT_EQ(red, 12 * emptyLeaves);
  EXPECT_EQ(white, 12 * 149);
  EXPECT_EQ(lines.size(), size_t(red + white));
}

TEST_F(StaticOctree, EmptyManagerDoesNothing) {
  COctreeManager& manager = scene->m_octree;
  Geom("Rock_0_0")->SetCulled(true);  // not the manager's
  scene->CullOctree();
  EXPECT_TRUE(Geom("Rock_0_0")->IsCulled());
  scene->DrawOctreeDebug();
  const auto texts = QueuedTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "Total object count: 0");
  EXPECT_EQ(texts[1].text, "Cctree occluded count: 0");
  EXPECT_EQ(OverlayLines().size(), 12u);  // the root, an empty leaf
  EXPECT_EQ(manager.GetCulledCount(), 0);
}

TEST_F(StaticOctree, SwitchesAndExclusions) {
  COctreeManager& manager = scene->m_octree;
  manager.Rebuild(COctreeManager::kSplitOctants, 2);
  RenderFrom(kEye, kWest);
  const int culled = scene->GetCulledCount();
  ASSERT_GT(culled, 0);

  // Disabling clears every flag at once and stops culling; disabling again changes nothing.
  scene->SetOctreeEnabled(false);
  EXPECT_EQ(scene->GetCulledCount(), 0);
  Geom("Rock_0_0")->SetCulled(true);
  scene->SetOctreeEnabled(false);
  EXPECT_TRUE(Geom("Rock_0_0")->IsCulled());
  RenderFrom(kEye, kWest);
  EXPECT_EQ(scene->GetCulledCount(), 1);
  scene->SetOctreeEnabled(true);
  RenderFrom(kEye, kWest);
  EXPECT_EQ(scene->GetCulledCount(), culled);

  // The occlusion-test switch of every static object.
  manager.SetOcclusionTest(false);
  for (const auto& entry : manager.m_staticObjects) EXPECT_FALSE(entry->m_pObject->m_bOcclusionTest);
  EXPECT_TRUE(Geom("Arm")->m_bOcclusionTest);
  manager.SetOcclusionTest(true);
  EXPECT_TRUE(Geom("Rock_5_5")->m_bOcclusionTest);

  // Exclusions count from the next collection on.
  scene->AddExcludedStaticObject("Rock_5_5");
  scene->AddExcludedStaticObject(static_cast<Object*>(Geom("Cliff_B")));
  EXPECT_TRUE(StaticNames(manager).count("Rock_5_5"));
  Log(true);
  scene->AddExcludedStaticObject("NoSuchRock");
  scene->AddExcludedStaticObject("Cam");  // no geometry object
  EXPECT_EQ(Untimed(Log()), "Error at function COctreeManager::AddExcludedStaticObject no object with name NoSuchRock\n"
                   "Error at function COctreeManager::AddExcludedStaticObject no object with name Cam\n");
  scene->BuildOctree(COctreeManager::kSplitOctants, 2);
  EXPECT_FALSE(StaticNames(manager).count("Rock_5_5"));
  EXPECT_FALSE(StaticNames(manager).count("Cliff_B"));
  EXPECT_EQ(manager.m_staticObjects.size(), 147u);
  EXPECT_FALSE(Geom("Rock_5_5")->m_bFrozen);  // it moves again
}

// Taken out through the unfreeze call (as a noise transform does) or by the scene, an object
// leaves the list and every node, is never culled again and is drawn normally.
TEST_F(StaticOctree, RemovalTakesAnObjectOut) {
  scene->BuildOctree(COctreeManager::kSplitOctants, 3);
  const D3DXVECTOR3 eye(0, -300, 80), ahead(0, 0, 0), behind(0, -600, 80);
  RenderFrom(eye, behind);
  GeomObject* rock = Geom("Rock_6_6");
  ASSERT_TRUE(rock->IsCulled());
  std::function<int(const OctreeNode&, const GeomObject*)> listed = [&](const OctreeNode& node, const GeomObject* o) {
    int n = std::count_if(node.m_objects.begin(), node.m_objects.end(), [o](const auto* e) { return e->m_pObject == o; });
    for (const OctreeNode* child : node.m_children) n += listed(*child, o);
    return n;
  };
  EXPECT_GE(listed(*scene->m_octree.m_pRoot, rock), 2);
  rock->Unfreeze();
  EXPECT_FALSE(rock->IsCulled());
  EXPECT_FALSE(rock->m_bFrozen);
  EXPECT_EQ(listed(*scene->m_octree.m_pRoot, rock), 0);
  EXPECT_FALSE(StaticNames(scene->m_octree).count("Rock_6_6"));
  RenderFrom(eye, behind);
  EXPECT_FALSE(rock->IsCulled());

  GeomObject* cliff = Geom("Cliff_B");
  ASSERT_TRUE(cliff->IsCulled());
  scene->RemoveStaticObject(static_cast<Object*>(scene->m_pCurrentCamera));  // not a geometry object
  scene->RemoveStaticObject(static_cast<Object*>(cliff));
  EXPECT_FALSE(cliff->IsCulled());
  EXPECT_TRUE(cliff->m_bFrozen);
  EXPECT_EQ(listed(*scene->m_octree.m_pRoot, cliff), 0);
  EXPECT_EQ(scene->m_octree.m_staticObjects.size(), 147u);
  scene->RemoveStaticObject(cliff);  // no longer listed: nothing
  EXPECT_EQ(scene->m_octree.m_staticObjects.size(), 147u);

  // A destroyed static object leaves too.
  GeomObject* far = Geom("FarRock");
  delete far;
  EXPECT_EQ(scene->m_octree.m_staticObjects.size(), 146u);
  RenderFrom(eye, ahead);
}

// A rebuild starts from an empty list and tree: collected twice, every object is listed once
// and the tree has the shape of the last build.
TEST_F(StaticOctree, RebuildStartsAfresh) {
  COctreeManager& manager = scene->m_octree;
  manager.Rebuild(COctreeManager::kSplitOctants, 2);
  EXPECT_EQ(CountNodes(*manager.m_pRoot), 1 + 8 + 64);
  manager.Rebuild(COctreeManager::kSplitOctants, 1);
  EXPECT_EQ(manager.m_staticObjects.size(), 149u);
  EXPECT_EQ(StaticNames(manager).size(), 149u);
  EXPECT_EQ(manager.m_pRoot->m_objects.size(), 149u);
  EXPECT_EQ(CountNodes(*manager.m_pRoot), 1 + 8);
  // The tree alone, built again from the same list.
  manager.BuildTree(COctreeManager::kSplitQuadrants, 2);
  EXPECT_EQ(CountNodes(*manager.m_pRoot), 1 + 4 + 16);
  EXPECT_EQ(manager.m_pRoot->m_objects.size(), 149u);
  RenderFrom(kEye, kWest);
  EXPECT_GT(scene->GetCulledCount(), 0);
}

// A depth past the bound, or below 0, is clamped with a log line.
TEST_F(StaticOctree, DepthIsClamped) {
  COctreeManager& manager = scene->m_octree;
  Log(true);
  manager.Rebuild(COctreeManager::kSplitQuadrants, 9);
  EXPECT_EQ(Depth(*manager.m_pRoot), COctreeManager::kMaxDepth);
  EXPECT_EQ(Untimed(Log(true)), "Octree depth 9 is out of range, built with depth 5\n");
  manager.Rebuild(COctreeManager::kSplitOctants, -1);
  EXPECT_EQ(Depth(*manager.m_pRoot), 0);
  EXPECT_EQ(Untimed(Log(true)), "Octree depth -1 is out of range, built with depth 0\n");
  manager.Rebuild(COctreeManager::kSplitOctants, COctreeManager::kMaxDepth);
  EXPECT_EQ(Depth(*manager.m_pRoot), COctreeManager::kMaxDepth);
  EXPECT_EQ(Untimed(Log(true)), "");
}

TEST_F(StaticOctree, BoundingPointsOfAnObjectWithoutMeshes) {
  COctreeManager::CStaticObject entry;
  entry.m_pObject = Geom("Cart");
  entry.m_max = entry.m_min = D3DXVECTOR3(9, 9, 9);
  Log(true);
  entry.UpdateBoundingPoints();
  EXPECT_EQ(Untimed(Log()), "Error while updating bounding points for static object Cart, object doesn't contain meshes.\n");
  EXPECT_EQ(entry.m_max, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(entry.m_min, D3DXVECTOR3(0, 0, 0));
}

// The scene's own frame without its queue: it culls with the current camera and draws nothing.
TEST_F(StaticOctree, RenderWithoutQueueCullsAndDrawsNothing) {
  scene->BuildOctree(COctreeManager::kSplitOctants, 2);
  scene->m_pCurrentCamera->m_local = CameraPose(kEye, kWest);
  platform::ClearRecordedCalls(device);
  scene->RenderWithoutQueue();
  EXPECT_GT(scene->GetCulledCount(), 0);
  for (const auto& call : *platform::RecordedCalls(device)) EXPECT_NE(call.kind, platform::RecordedCall::DrawIndexed);
  Camera* camera = scene->m_pCurrentCamera;
  scene->m_pCurrentCamera = nullptr;
  scene->SetOctreeEnabled(false);
  scene->SetOctreeEnabled(true);
  scene->RenderWithoutQueue();  // no camera: no cull
  EXPECT_EQ(scene->GetCulledCount(), 0);
  scene->m_pCurrentCamera = camera;
}

TEST_F(StaticOctree, OtherSceneExtras) {
  EXPECT_FALSE(scene->MatchesNamePattern("Rock_1_1"));
  scene->AddNamePattern("Rock_[0-9]+_1");
  EXPECT_TRUE(scene->MatchesNamePattern("Rock_11_1"));
  EXPECT_FALSE(scene->MatchesNamePattern("Rock_11_2"));

  ASSERT_EQ(scene->GetMaterialCount(), scene->m_materials.size());
  auto it = scene->m_materials.begin();
  for (size_t i = 0; i < scene->GetMaterialCount(); ++i, ++it) EXPECT_EQ(scene->GetMaterialByIndex(i), it->second.get());

  EXPECT_FALSE(scene->m_occluders.m_bHasOccluders);  // off without occluders
  scene->EnableOccluders();
  EXPECT_TRUE(scene->m_occluders.m_bHasOccluders);
  scene->DisableOccluders();
  EXPECT_FALSE(scene->m_occluders.m_bHasOccluders);
}

// Nodes built on hand-made boxes: depth 0, the four-way split keeping z, a box equal to a
// child's box, one across a centre plane.
TEST(OctreeNodeBuild, ChildrenHoldWhatLiesWhollyInside) {
  GeomObject objects[4];
  COctreeManager::CStaticObject whole{&objects[0], {10, 10, 10}, {0, 0, 0}};
  COctreeManager::CStaticObject child0{&objects[1], {5, 10, 10}, {0, 5, 5}};  // low x, high y, high z
  COctreeManager::CStaticObject across{&objects[2], {6, 2, 2}, {4, 1, 1}};    // across x = 5
  COctreeManager::CStaticObject corner{&objects[3], {10, 1, 1}, {9, 0, 0}};   // high x, low y, low z
  const std::vector<COctreeManager::CStaticObject*> list{&whole, &child0, &across, &corner};
  auto contains = [](const OctreeNode& node, const COctreeManager::CStaticObject* o) {
    return std::find(node.m_objects.begin(), node.m_objects.end(), o) != node.m_objects.end();
  };
  {
    SCOPED_TRACE("depth 0");
    OctreeNode root;
    root.Build(list, COctreeManager::kSplitOctants, nullptr, 0);
    EXPECT_TRUE(root.m_children.empty());
    EXPECT_EQ(root.m_objects, list);
    EXPECT_EQ(root.GetMax(), D3DXVECTOR3(10, 10, 10));
    EXPECT_EQ(root.GetMin(), D3DXVECTOR3(0, 0, 0));
    const D3DXVECTOR3 corners[8] = {{0, 0, 0}, {10, 10, 10}, {0, 0, 10}, {0, 10, 10},
                                    {10, 0, 10}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    ASSERT_EQ(root.m_corners.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(root.m_corners[i], corners[i]) << i;
  }
  {
    SCOPED_TRACE("eight-way");
    OctreeNode root;
    root.Build(list, COctreeManager::kSplitOctants, nullptr, 1);
    ASSERT_EQ(root.m_children.size(), 8u);
    EXPECT_EQ(root.m_objects.size(), 4u);  // a parent keeps all of them
    // Bit 0: high x; bit 1: low y; bit 2: low z.
    for (int i = 0; i < 8; ++i) {
      const OctreeNode& c = *root.m_children[i];
      EXPECT_EQ(c.GetMin(), D3DXVECTOR3(i & 1 ? 5 : 0, i & 2 ? 0 : 5, i & 4 ? 0 : 5)) << i;
      EXPECT_EQ(c.GetMax(), D3DXVECTOR3(i & 1 ? 10 : 5, i & 2 ? 5 : 10, i & 4 ? 5 : 10)) << i;
      EXPECT_EQ(contains(c, &child0), i == 0) << i;
      EXPECT_EQ(contains(c, &corner), i == 7) << i;
      EXPECT_FALSE(contains(c, &across)) << i;
      EXPECT_FALSE(contains(c, &whole)) << i;
    }
  }
  {
    SCOPED_TRACE("four-way");
    OctreeNode root;
    root.Build(list, COctreeManager::kSplitQuadrants, nullptr, 2);
    ASSERT_EQ(root.m_children.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const OctreeNode& c = *root.m_children[i];
      EXPECT_EQ(c.GetMin().z, 0.0f) << i;
      EXPECT_EQ(c.GetMax().z, 10.0f) << i;
      EXPECT_EQ(c.m_children.size(), 4u) << i;
      EXPECT_EQ(contains(c, &child0), i == 0) << i;
      EXPECT_EQ(contains(c, &corner), i == 3) << i;
    }
    EXPECT_EQ(OctreeNode::GetChildCount(COctreeManager::kSplitQuadrants), 4);
    EXPECT_EQ(OctreeNode::GetChildCount(COctreeManager::kSplitOctants), 8);
    EXPECT_EQ(OctreeNode::GetChildCount(3), 0);
  }
  {
    SCOPED_TRACE("another kind: no children");
    OctreeNode root;
    root.Build(list, 7, nullptr, 3);
    EXPECT_TRUE(root.m_children.empty());
    D3DXVECTOR3 max(1, 2, 3), min(4, 5, 6);
    root.GetChildBox(7, 0, max, min);
    root.GetChildBox(COctreeManager::kSplitQuadrants, 4, max, min);
    EXPECT_EQ(max, D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(min, D3DXVECTOR3(4, 5, 6));
  }
  {
    SCOPED_TRACE("empty list");
    OctreeNode root;
    root.Build({}, COctreeManager::kSplitOctants, nullptr, 1);
    EXPECT_EQ(root.GetMax(), D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    EXPECT_EQ(root.GetMin(), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
  }
}

// The single-node test against the current camera's planes.
TEST_F(StaticOctree, NodeFrustumTest) {
  Camera& camera = *scene->m_pCurrentCamera;
  camera.m_world = CameraPose(D3DXVECTOR3(0, -300, 80), D3DXVECTOR3(0, 0, 0));
  camera.Apply(device);
  struct Case {
    const char* what;
    D3DXVECTOR3 lo, hi;
    bool visible, fullyInside;
  } cases[] = {{"ahead, small", {-1, -1, -1}, {1, 1, 1}, true, true},
               {"behind", {-10, -500, 70}, {10, -400, 90}, false, false},
               {"round the camera", {-50, -350, 30}, {50, -250, 130}, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeomObject object;
    COctreeManager::CStaticObject entry{&object, c.hi, c.lo};
    OctreeNode node;
    node.Build({&entry}, 0, nullptr, 0);
    node.m_bFullyInside = true;  // from an earlier test
    node.TestAgainstFrustum();
    EXPECT_EQ(node.IsVisible(), c.visible);
    EXPECT_EQ(node.IsFullyInside(), c.fullyInside);
    EXPECT_EQ(node.m_objects.size(), 1u);
  }
  OctreeNode cleared;
  cleared.Clear();
  cleared.TestAgainstFrustum();
  EXPECT_FALSE(cleared.IsVisible());  // without corners
}

TEST_F(StaticOctree, DrawBoxEdges) {
  DrawBox(D3DXCOLOR(0, 1, 0, 1), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 2, 3));
  const auto lines = OverlayLines();
  ASSERT_EQ(lines.size(), 12u);
  std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> edges;
  for (const auto& l : lines) {
    EXPECT_EQ(l.colour, 0xFF00FF00u);
    const D3DXVECTOR3 d = l.to - l.from;
    // Along one axis only, the box's full length there.
    EXPECT_EQ(int(d.x != 0) + int(d.y != 0) + int(d.z != 0), 1);
    EXPECT_EQ(std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z), d.x ? 1.0f : d.y ? 2.0f : 3.0f);
    std::array<float, 3> a{l.from.x, l.from.y, l.from.z}, b{l.to.x, l.to.y, l.to.z};
    edges.insert(std::minmax(a, b));
  }
  EXPECT_EQ(edges.size(), 12u);  // each edge once
  // The face z = max first.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].from.z, 3.0f);
    EXPECT_EQ(lines[i].to.z, 3.0f);
  }
}
