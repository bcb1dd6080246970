// Geometry objects and their scene: mesh-frame lookup and blending, clones and their
// materials, picking, screen rectangles, material tuning, the culling tree and object lists.

#include "D3DApplication/ObjectList.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
#include "Utils/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

using namespace scenetest;

namespace {

D3DXMATRIX Facing(float x, float y, float z) { return D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, x, y, z, 1); }

// A quad whose mesh frames move it along z: frame i at time times[i] lifts it by i; frames may
// hold fewer meshes than the first.
ScenePack::GeomObject* AddAnimated(ScenePack::Scene& s, const std::string& name, const std::vector<int>& times,
                                   const std::vector<int>& meshCounts) {
  auto* g = s.add_geomobject();
  g->mutable_object()->set_name(name);
  SetMatrix(g->mutable_object(), Translation(0, 0, 0));
  for (size_t i = 0; i < times.size(); ++i) {
    auto* frame = g->add_meshframe();
    frame->set_time(times[i]);
    for (int m = 0; m < meshCounts[i]; ++m) {
      auto quad = Quad(1);
      for (auto& v : quad) v.z = float(i) + 10.0f * m;
      AddMesh(frame, "M", quad, {0, 1, 2, 2, 1, 3});
    }
  }
  return g;
}

float VertexZ(const Mesh& mesh, std::uint32_t v) {
  float z;
  std::memcpy(&z, static_cast<const std::uint8_t*>(mesh.m_pVertexBuffer->Lock(false)) + v * mesh.m_nVertexSize + 8, 4);
  return z;
}

}  // namespace

TEST_F(SceneFixture, MeshFrameLookupAndBlending) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddAnimated(s, "Flap", {0, 100, 200, 400}, {2, 2, 2, 1});
  AddAnimated(s, "Still", {0, 0, 0}, {1, 1, 1});
  Write(s, "frames.sss");
  Scene scene(device);
  scene.LoadSceneFile("frames.sss", nullptr);
  GeomObject& flap = *scene.FindGeomObject("Flap");
  ASSERT_EQ(flap.m_keyTimes.size(), 4u);
  ASSERT_EQ(flap.m_meshes.size(), 2u);

  struct Case {
    std::uint32_t start;  // ms
    std::int32_t loops;
    std::uint32_t k;
    float f;
  } cases[] = {{0, -1, 0, 0}, {50, -1, 0, 0.5f}, {150, -1, 1, 0.5f}, {300, -1, 2, 0.5f},
               {399, -1, 2, 0.995f}, {450, -1, 0, 0.5f},  // wraps round
               {400, 1, 2, 1}};                           // the end of its only loop: the last key
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    flap.StartMeshAnimation(0, 400, c.start, 0.0f, c.loops, false);
    std::uint32_t k = 99;
    float f = -1, l = -1;
    ASSERT_TRUE(flap.GetMeshFrame(k, f, l));
    EXPECT_EQ(k, c.k);
    EXPECT_NEAR(f, c.f, 1e-3f);
  }
  // Equal key times give the first frame.
  GeomObject& still = *scene.FindGeomObject("Still");
  still.m_keyTimes = {0, 0, 0};
  still.m_bMeshPlaying = true;
  still.m_meshRangeLength = 1;
  std::uint32_t k = 99;
  float f = -1, l;
  still.GetMeshFrame(k, f, l);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(f, 0.0f);

  // Between keys 2 and 3 only mesh 0 is in both; mesh 1 keeps its vertices.
  flap.StartMeshAnimation(0, 400, 300, 0.0f, -1, false);
  const float before = VertexZ(*flap.m_meshes[1], 0);
  flap.PreUpdate();
  EXPECT_NEAR(VertexZ(*flap.m_meshes[0], 0), 2.5f, 1e-5f);
  EXPECT_EQ(VertexZ(*flap.m_meshes[1], 0), before);
  EXPECT_TRUE(flap.m_meshes[0]->GetVertexUsage() & D3DUSAGE_DYNAMIC);

  // A mesh copied with its own buffer starts from the mesh's vertex data, not from the frame
  // its source's buffer shows; one sharing the buffer shows that frame.
  std::unique_ptr<Mesh> own(flap.m_meshes[0]->CloneWithOwnBuffer());
  EXPECT_EQ(VertexZ(*own, 0), 0.0f);
  EXPECT_NE(own->m_pVertexBuffer, flap.m_meshes[0]->m_pVertexBuffer);
  EXPECT_EQ(own->m_pVertexBuffer->GetSize(), own->m_nVertexCount * own->m_nVertexSize);
  Mesh shared(*flap.m_meshes[0]);
  EXPECT_NEAR(VertexZ(shared, 0), 2.5f, 1e-5f);
}

TEST_F(SceneFixture, ClonesTakeSuffixedMaterialsAndChildren) {
  ScenePack::Scene s;
  AddMaterial(s, "Bark", 0.3f, 0.2f, 0.1f);
  AddGeom(s, "Tree", "", Translation(10, 0, 0), "Bark");
  AddGeom(s, "Branch", "Tree", Translation(0, 0, 5), "Bark");
  AddGeom(s, "Log", "", Translation(0, 0, 0), "Bark");
  Write(s, "trees.sss");
  Scene scene(device);
  scene.LoadSceneFile("trees.sss", nullptr);
  GeomObject* tree = scene.FindGeomObject("Tree");
  GeomObject* clone = tree->Clone("_01", &scene, nullptr, true, true, true);
  ASSERT_EQ(scene.FindGeomObject("Tree_01"), clone);
  ASSERT_TRUE(scene.FindGeomObject("Branch_01"));
  EXPECT_EQ(scene.FindGeomObject("Branch_01")->m_pParent, clone);
  EXPECT_EQ(clone->m_pParent, &scene.m_root);
  Material* bark01 = scene.FindMaterial("Bark_01");
  ASSERT_TRUE(bark01);
  EXPECT_EQ(clone->m_meshes[0]->m_pMaterial, bark01);
  EXPECT_EQ(bark01->m_d3dMaterial.Diffuse.r, 0.3f);
  EXPECT_EQ(tree->m_meshes[0]->m_pMaterial, scene.FindMaterial("Bark"));
  EXPECT_NE(clone->m_meshes[0]->m_pVertexBuffer, tree->m_meshes[0]->m_pVertexBuffer);  // own buffers
  EXPECT_EQ(clone->m_meshes[0]->m_pIndexBuffer, tree->m_meshes[0]->m_pIndexBuffer);
  EXPECT_EQ(clone->m_meshes[0]->m_pOwner, clone);
  // A second clone with the same suffix finds Bark_01 and makes no other.
  GeomObject* log = scene.FindGeomObject("Log")->Clone("_01", &scene, nullptr, false, true, false);
  EXPECT_EQ(log->m_meshes[0]->m_pMaterial, bark01);
  EXPECT_EQ(log->m_meshes[0]->m_pVertexBuffer, scene.FindGeomObject("Log")->m_meshes[0]->m_pVertexBuffer);
  EXPECT_EQ(scene.m_materials.size(), 2u);

  // Detached: the whole cloned tree stays out of the scene, the child under its clone.
  GeomObject* loose = tree->Clone("_02", &scene, nullptr, false, false, true);
  EXPECT_EQ(loose->m_pParent, nullptr);
  ASSERT_EQ(loose->m_children.size(), 1u);
  Object* branch = loose->m_children[0];
  EXPECT_EQ(branch->m_name, "Branch_02");
  EXPECT_EQ(branch->m_pParent, loose);
  ASSERT_EQ(scene.FindGeomObject("Tree_02"), nullptr);
  ASSERT_EQ(scene.FindGeomObject("Branch_02"), nullptr) << "registered while its parent is not";
  delete branch;
  delete loose;
  scene.Render();
}

TEST_F(SceneFixture, PickAndScreenRectangleThroughTheCamera) {
  ASSERT_FLOAT_EQ(MaxCameraAspect, 16.0f / 9.0f);
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddGeom(s, "Target", "", Facing(0, 10, 0), "M", 2.0f);
  AddGeom(s, "Aside", "", Facing(-23, 10, 0), "M", 2.0f);  // straddles the left edge
  AddCamera(s, "Cam", Facing(0, -20, 0), 0.8f, 2.0f);
  Write(s, "pick.sss");
  Scene scene(device);
  scene.LoadSceneFile("pick.sss", nullptr);
  D3DVIEWPORT9 viewport{0, 0, 64, 32, 0, 1};
  device->SetViewport(&viewport);
  scene.Render();
  GeomObject* target = scene.FindGeomObject("Target");
  float distance = 0;
  EXPECT_TRUE(target->Pick(32, 16, &distance));
  EXPECT_NEAR(distance, 30.0f, 1e-3f);
  EXPECT_FALSE(target->Pick(2, 2, nullptr));

  float x0, y0, x1, y1;
  target->GetScreenRect(scene.m_pCurrentCamera, x0, y0, x1, y1);
  // Half-size over half the view height; aspect 2 is past the limit, so the field narrows.
  const float half = 2.0f / (30.0f * std::tan(0.4f) * MaxCameraAspect / 2.0f);
  EXPECT_NEAR(x0, 32 - half * 16, 0.05f);
  EXPECT_NEAR(x1, 32 + half * 16, 0.05f);
  EXPECT_NEAR(y0, 16 - half * 16, 0.05f);
  EXPECT_NEAR(y1, 16 + half * 16, 0.05f);
  scene.FindGeomObject("Aside")->GetScreenRect(scene.m_pCurrentCamera, x0, y0, x1, y1);
  EXPECT_EQ(x0, 0.0f);  // clamped at the edge it crosses
  EXPECT_GT(x1, 0.0f);
  EXPECT_LT(x1, 32.0f);
}

TEST_F(SceneFixture, BumpMaterialsAreTunedUnderTheirGroupOnceHoweverOftenEffectsReload) {
  const std::string shader = std::string("<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"FLOAT3\" ") +
                             "Semantics=\"Position\"/></Stream></Declaration><Code Type=\"hlsl\"><![CDATA[" +
                             "float4 main(float3 p : POSITION) : POSITION { return float4(p, 1); }]]></Code></VertexShader>";
  auto tunable = [&](const char* name, const char* variable, const char* suffix) {
    return std::string("<Effect><Name>") + name + "</Name><Condition/><Technique><Name>T</Name><Pass>" +
           "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:" + variable + "\" ParamX=\"" + suffix + "\"/>" +
           shader + "</Pass></Technique></Effect>";
  };
  std::ofstream(dir / "effects" / "T_TINTED.XML") << tunable("Tinted", "TintColor", "Tint");
  std::ofstream(dir / "effects" / "T_GLOSSY.XML") << tunable("Glossy", "GlossColor", "Gloss");
  effects.Install(dir / "effects");
  TuningControl tuning;  // outlives the scene, which drops its bindings when it goes
  Scene scene(device);
  auto* rock = new Material;
  rock->m_name = "Bump_Rock_01";
  rock->m_effect.m_effectPattern = "Tinted";
  scene.AddMaterial(rock);
  auto* plain = new Material;
  plain->m_name = "Plain Stone.1";
  plain->m_effect.m_effectPattern = "Glossy";
  scene.AddMaterial(plain);
  auto component = [](Material* m, const char* variable) {
    return m->m_effect.m_pTechnique->FindVariable(variable)->m_pVariable->m_vValue.x;
  };
  tuning.LoadLines({"BumpMaterials.Rock.Tint 0.5", "Scene.Materials.Plain_Stone_1.Gloss 3"}, 2);
  scene.RegisterTuning(&tuning, "Scene.");
  ASSERT_TRUE(tuning.Exists("BumpMaterials.Rock.Tint"));
  EXPECT_TRUE(tuning.FindOrCreateLeaf("Scene.Materials.Bump_Rock_01.Tint").IsCommented());  // moved to its group
  EXPECT_FLOAT_EQ(component(rock, "TintColor"), 0.5f);
  EXPECT_FLOAT_EQ(component(plain, "GlossColor"), 3.0f);

  for (int i = 0; i < 3; ++i) GetEffectManager(Storage::GetMainStorage())->NotifyObservers({});
  EXPECT_EQ(tuning.CountBindings("BumpMaterials.Rock.Tint"), 1u);
  EXPECT_EQ(tuning.CountBindings("Scene.Materials.Plain_Stone_1.Gloss"), 1u);
  *tuning.GetValuePtr("BumpMaterials.Rock.Tint") = 0.75f;
  tuning.SetValue("BumpMaterials.Rock.Tint", 0.75f);
  EXPECT_FLOAT_EQ(component(rock, "TintColor"), 0.75f);
}

TEST_F(SceneFixture, OctreeNodesMarkObjectsByWhereTheirBoxLies) {
  Camera camera("Eye");
  camera.m_world = Facing(0, -20, 0);
  camera.Apply(device);
  GeomObject a("A"), b("B");
  auto box = [](OctreeNode& node, D3DXVECTOR3 lo, D3DXVECTOR3 hi) {
    for (int i = 0; i < 8; ++i)
      node.m_corners[i] = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  };
  COctreeManager::CStaticObject ea{&a}, eb{&b};
  struct Case {
    const char* what;
    D3DXVECTOR3 lo, hi;
    bool culled;        // a's flag afterwards
    bool childVisited;  // b's flag was written by the child
  } cases[] = {{"behind the near plane", {-1, -40, -1}, {1, -30, 1}, true, false},
               {"inside all six", {-1, 5, -1}, {1, 10, 1}, false, false},
               {"straddling", {-1, -40, -1}, {1, 10, 1}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OctreeNode root;
    box(root, c.lo, c.hi);
    root.m_objects = {&ea, &eb};
    auto* child = new OctreeNode;  // owned by root; lies behind the camera
    box(*child, {-1, -40, -1}, {1, -30, 1});
    child->m_objects = {&eb};
    root.m_children.push_back(child);
    a.m_bCulled = b.m_bCulled = false;  // as the scene leaves them before culling
    root.CullAgainstFrustum();
    if (!c.childVisited) EXPECT_EQ(a.m_bCulled, c.culled);
    EXPECT_EQ(b.m_bCulled, c.culled);
  }
  CurrentCamera = nullptr;
}

TEST_F(SceneFixture, ObjectListsOfferMatchingGeometryUntilAccepted) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddGeom(s, "Underwater_rock_01", "", Translation(0, 0, 0), "M");
  AddGeom(s, "Underwater_rock_02", "", Translation(0, 0, 0), "M");
  AddGeom(s, "Big_Underwater_rock", "", Translation(0, 0, 0), "M");  // matches only in the middle
  AddLight(s, "Underwater_light", ScenePack::Light::POINT, Translation(0, 0, 0), 5);
  AddCamera(s, "Underwater_cam", Translation(0, 0, 0));
  Write(s, "list.sss");
  std::ofstream(dir / "Under.txt") << "Underwater_.*\nUnderwater_rock_0[12]\n";
  Scene scene(device);
  scene.LoadSceneFile("list.sss", nullptr);

  CObjectList list(&scene);
  list.LoadPatterns("Under.txt");  // no handler: nothing offered
  EXPECT_EQ(list.GetPatterns().size(), 3u);  // the empty line after the last one too
  EXPECT_TRUE(list.GetSelection().empty());
  std::vector<std::string> offered;
  bool accept = false;
  list.SetHandler([&](Object* o) {
    offered.push_back(o->m_name);
    return accept;
  });
  // Refused ones are offered once per matching pattern, and again at the next rebuild.
  EXPECT_EQ(offered, (std::vector<std::string>{"Underwater_rock_01", "Underwater_rock_02", "Underwater_rock_01",
                                               "Underwater_rock_02"}));
  accept = true;
  offered.clear();
  list.Rebuild();
  EXPECT_EQ(offered, (std::vector<std::string>{"Underwater_rock_01", "Underwater_rock_02"}));
  EXPECT_EQ(list.GetSelection().size(), 2u);
  offered.clear();
  list.Rebuild();
  EXPECT_TRUE(offered.empty());
  CObjectList none(nullptr);
  none.SetHandler([&](Object*) { return true; });
  EXPECT_TRUE(none.GetSelection().empty());
}

// Every line is a pattern, an empty one too (it matches only the empty name); a line that is no
// regular expression is logged and the lines after it still select.
TEST_F(SceneFixture, ObjectListsTakeEveryLineAndSkipBrokenExpressions) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddGeom(s, "", "", Translation(0, 0, 0), "M");
  AddGeom(s, "Rock_01", "", Translation(0, 0, 0), "M");
  AddGeom(s, "Reed(", "", Translation(0, 0, 0), "M");
  Write(s, "lines.sss");
  std::ofstream(dir / "Lines.txt") << "Reed(\r\nRock_.*\r\n";
  Scene scene(device);
  scene.LoadSceneFile("lines.sss", nullptr);
  CObjectList list(&scene);
  list.LoadPatterns("Lines.txt");
  EXPECT_EQ(list.GetPatterns(), (std::vector<std::string>{"Reed(", "", "Rock_.*", "", ""}));
  std::vector<std::string> offered;
  list.SetHandler([&](Object* o) {
    offered.push_back(o->m_name);
    return true;
  });
  EXPECT_EQ(offered, (std::vector<std::string>{"", "Rock_01"}));
  EXPECT_EQ(Count(Log(), "ERROR: object list pattern \"Reed(\" is not a valid expression\n"), 1u);
}
