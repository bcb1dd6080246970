// Frames of Scene::Render on the recording device: light slots, draw order, excluded lights,
// per-object overrides, culling and occluders, the tangent stream and the per-pass dump.

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace scenetest;

namespace {

// Rows: x stays, local y is world z, local z is world -y: a camera looks along +y, a quad faces -y.
D3DXMATRIX Facing(float x, float y, float z) {
  return D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, x, y, z, 1);
}

std::vector<platform::RecordedCall> Draws(IDirect3DDevice9* device) {
  std::vector<platform::RecordedCall> draws;
  for (const auto& call : *platform::RecordedCalls(device))
    if (call.kind == platform::RecordedCall::DrawIndexed) draws.push_back(call);
  return draws;
}

// The x, y of the world matrix a draw was made under, which names the object in these tests.
std::pair<float, float> Where(const platform::RecordedCall& draw) {
  return {draw.state.world[0].m[3][0], draw.state.world[0].m[3][1]};
}

struct SceneRender : SceneFixture {
  // Adds a material of the scene before the files that use it are built.
  Material* SceneMaterial(Scene& scene, const std::string& name) {
    auto* m = new Material;
    m->m_name = name;
    scene.AddMaterial(m);
    return m;
  }
};

}  // namespace

TEST_F(SceneRender, TenLightsTakeEightSlotsAndADisabledOneNone) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  for (int i = 0; i < 11; ++i)
    AddLight(s, "L" + std::to_string(10 + i), ScenePack::Light::POINT, Translation(0, 0, 0), float(10 + i));
  AddGeom(s, "Box", "", Facing(0, 10, 0), "M");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "lights.sss");
  Scene scene(device);
  scene.LoadSceneFile("lights.sss", nullptr);
  ASSERT_EQ(scene.m_lights.size(), 11u);
  scene.m_lights[2]->m_bEnabled = false;  // L12
  scene.RenumberLights();
  EXPECT_EQ(scene.m_lights[2]->m_nDeviceIndex, -1);
  EXPECT_EQ(scene.m_lights[3]->m_nDeviceIndex, 2);

  platform::ClearRecordedCalls(device);
  scene.Render();
  const auto draws = Draws(device);
  ASSERT_EQ(draws.size(), 1u);
  const float expected[8] = {10, 11, 13, 14, 15, 16, 17, 18};  // ranges name the lights
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_TRUE(draws[0].lights[slot].enabled) << slot;
    EXPECT_EQ(draws[0].lights[slot].light.Range, expected[slot]) << slot;
  }
  ASSERT_EQ(scene.m_sceneLights.m_applied.size(), 8u);
  EXPECT_EQ(scene.m_sceneLights.m_applied.back()->m_name, "L18");
  EXPECT_EQ(CStateManager::Instance()->m_nEnabledLights, 8u);
}

TEST_F(SceneRender, DrawOrderExcludedLightsOverridesAndCulling) {
  ScenePack::Scene s;
  AddMaterial(s, "Stone");
  auto* sun = AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 100));
  sun->add_excludedobject("Near");
  AddGeom(s, "Near", "", Facing(-3, 10, 0), "Stone");
  AddGeom(s, "Far", "", Facing(3, 40, 0), "Stone");
  AddGeom(s, "GlassNear", "", Facing(-1, 20, 0), "Glass");
  AddGeom(s, "GlassFar", "", Facing(1, 60, 0), "Glass");
  AddGeom(s, "Behind", "", Facing(0, -40, 0), "Stone");                 // behind the camera
  AddGeom(s, "WallOccluder", "", Facing(0, 70, 0), "Stone", 8.0f);    // hides what is behind it
  AddGeom(s, "Hidden", "", Facing(0, 90, 0), "Stone");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "order.sss");
  Scene scene(device);
  SceneMaterial(scene, "Glass")->m_effect.m_bTranslucent = true;
  scene.LoadSceneFile("order.sss", nullptr);
  GeomObject* far = scene.FindGeomObject("Far");
  far->m_bFogColor = true;
  far->m_dwFogColor = 0x00123456;
  EXPECT_FALSE(scene.FindGeomObject("WallOccluder")->m_bVisible);

  for (int frame = 0; frame < 2; ++frame) {  // the order holds from frame to frame
    SCOPED_TRACE(frame);
    platform::ClearRecordedCalls(device);
    scene.Render();
    const auto draws = Draws(device);
    ASSERT_EQ(draws.size(), 4u);
    // Opaque near to far, then translucent far to near.
    EXPECT_EQ(Where(draws[0]), std::make_pair(-3.0f, 10.0f));
    EXPECT_EQ(Where(draws[1]), std::make_pair(3.0f, 40.0f));
    EXPECT_EQ(Where(draws[2]), std::make_pair(1.0f, 60.0f));
    EXPECT_EQ(Where(draws[3]), std::make_pair(-1.0f, 20.0f));
    EXPECT_EQ(draws[0].streams[0].buffer, draws[1].streams[0].buffer);  // one shared buffer
    EXPECT_FALSE(draws[0].state.render[D3DRS_ALPHABLENDENABLE]);
    EXPECT_TRUE(draws[2].state.render[D3DRS_ALPHABLENDENABLE]);
    EXPECT_EQ(draws[2].state.render[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    // The sun is off only for the object that excludes it.
    EXPECT_FALSE(draws[0].lights[0].enabled);
    EXPECT_TRUE(draws[1].lights[0].enabled);
    EXPECT_TRUE(draws[3].lights[0].enabled);
    // The fog colour only in that object's draw.
    EXPECT_EQ(draws[1].state.render[D3DRS_FOGCOLOR], 0x00123456u);
    EXPECT_NE(draws[0].state.render[D3DRS_FOGCOLOR], 0x00123456u);
    EXPECT_NE(draws[2].state.render[D3DRS_FOGCOLOR], 0x00123456u);
    EXPECT_FALSE(draws[0].streams[1].buffer);  // no pass needs tangents
  }
  EXPECT_TRUE(scene.FindGeomObject("Hidden")->m_meshes[0]->m_bOccluded);
  EXPECT_FALSE(scene.FindGeomObject("Behind")->m_meshes[0]->IsInFrustum(false));
  DWORD slotOn = FALSE;
  device->GetLightEnable(0, reinterpret_cast<BOOL*>(&slotOn));
  EXPECT_TRUE(slotOn);  // switched back on after the excluding object
}

TEST_F(SceneRender, RangeCullingSparesTheSunAndRestoresOnlyWhatItSwitchedOff) {
  ScenePack::Scene s;
  AddMaterial(s, "Lit");
  AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 100));  // range 0
  AddLight(s, "Lamp", ScenePack::Light::POINT, Translation(0, 500, 0), 5);  // reaches nothing
  AddGeom(s, "A", "", Facing(0, 10, 0), "Lit");
  AddGeom(s, "B", "", Facing(2, 12, 0), "Lit");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "range.sss");
  Scene scene(device);
  scene.LoadSceneFile("range.sss", nullptr);
  // One pass per light, without an ambient pass.
  scene.FindMaterial("Lit")->m_effect.m_effectPattern = "OmniLit";
  scene.FindMaterial("Lit")->m_effect.m_ambientPattern = "None";
  platform::ClearRecordedCalls(device);
  scene.Render();
  const auto draws = Draws(device);
  ASSERT_EQ(draws.size(), 2u);
  for (const auto& draw : draws) {
    EXPECT_TRUE(draw.lights[1].enabled);   // the sun, slot 1 by name order
    EXPECT_FALSE(draw.lights[0].enabled);  // the lamp is out of range
  }
  BOOL on = FALSE;
  device->GetLightEnable(0, &on);
  EXPECT_TRUE(on);  // the lamp's slot is back after the draws
}

// What the loaded objects, materials and meshes hand out of themselves; a mesh whose
// occlusion-test switch is off is drawn behind an occluder.
TEST_F(SceneRender, LoadedPartsReportThemselvesAndTheMeshOcclusionSwitchGatesTheTest) {
  ScenePack::Scene s;
  auto* stone = AddMaterial(s, "Stone", 1, 0.5f, 0.25f);
  stone->set_metadata(R"({"hardness": 7})");
  AddGeom(s, "WallOccluder", "", Facing(0, 70, 0), "Stone", 8.0f);
  AddGeom(s, "Hidden", "", Facing(0, 90, 0), "Stone", 2.0f);
  AddGeom(s, "Moss", "Hidden", Translation(0, 0, 0), "Stone");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "parts.sss");
  Scene scene(device);
  scene.LoadSceneFile("parts.sss", nullptr);
  GeomObject* hidden = scene.FindGeomObject("Hidden");
  GeomObject* moss = scene.FindGeomObject("Moss");
  ASSERT_TRUE(hidden && moss);

  EXPECT_EQ(moss->GetParentName(), "Hidden");
  EXPECT_TRUE(hidden->IsEnabled());
  EXPECT_EQ(hidden->GetMeshCount(), 1u);
  Mesh& mesh = *hidden->m_meshes[0];
  const Material& material = *mesh.m_pMaterial;
  D3DMATERIAL9 block;
  std::memset(&block, 0xCD, sizeof block);
  material.GetD3DMaterial(&block);
  static_assert(sizeof block == 68);
  EXPECT_EQ(std::memcmp(&block, &material.m_d3dMaterial, sizeof block), 0);
  EXPECT_EQ(block.Diffuse.g, 0.5f);
  EXPECT_EQ(material.GetMetadata().value("hardness", 0), 7);

  EXPECT_EQ(mesh.GetVertexCount(), 4u);
  EXPECT_EQ(mesh.GetPassCount(), 0u);
  EXPECT_EQ(mesh.GetUserValue(), 0u);
  EXPECT_EQ(mesh.m_nUserMark, 0u);
  mesh.SetUserValue(41);
  mesh.SetUserMark(42);
  EXPECT_EQ(mesh.GetUserValue(), 41u);
  EXPECT_EQ(mesh.m_nUserMark, 42u);
  mesh.m_passRecords.resize(2);
  mesh.m_passRecords[1].flag = 1;
  mesh.m_passRecords[1].data[27] = 9;
  EXPECT_EQ(mesh.GetPassCount(), 2u);
  EXPECT_EQ(mesh.GetPassFlag(0), 0);
  EXPECT_EQ(mesh.GetPassFlag(1), 1);
  EXPECT_EQ(mesh.GetPassRecord(1).data[27], 9);
  static_assert(sizeof(Mesh::CPassRecord::data) == 28);
  // The quad's box, min and max first, in the frustum tests' order.
  const D3DXVECTOR3 corners[8] = {{-2, -2, 0}, {2, 2, 0}, {-2, -2, 0}, {-2, 2, 0},
                                  {2, -2, 0},  {2, -2, 0}, {2, 2, 0},  {-2, 2, 0}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mesh.GetBoundingCorners()[i], corners[i]) << i;
  const std::uint32_t count = mesh.m_nVertexCount;
  mesh.m_nVertexCount = 70000;
  EXPECT_EQ(mesh.GetVertexCount(), 70000u - 65536u) << "the low 16 bits";
  mesh.m_nVertexCount = count;

  auto drawnAt90 = [&] {
    platform::ClearRecordedCalls(device);
    scene.Render();
    int n = 0;
    for (const auto& draw : Draws(device)) n += Where(draw) == std::make_pair(0.0f, 90.0f);
    return n;
  };
  EXPECT_TRUE(mesh.GetOcclusionTest());
  EXPECT_EQ(drawnAt90(), 0) << "behind the occluder";
  mesh.SetOcclusionTest(false);
  EXPECT_FALSE(mesh.GetOcclusionTest());
  EXPECT_EQ(drawnAt90(), 1) << "the mesh; its child behind the occluder keeps its own switch";
}

TEST_F(SceneRender, PassesThatNeedTangentsGetThemOnStreamOne) {
  ScenePack::Scene s;
  AddGeom(s, "Bumpy", "", Facing(0, 10, 0), "Bump_Rock_01");
  AddGeom(s, "Plain", "", Facing(2, 10, 0), "Plain");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "tangents.sss");
  Scene scene(device);
  SceneMaterial(scene, "Bump_Rock_01")->m_effect.m_effectPattern = "Tangents";
  SceneMaterial(scene, "Plain");
  scene.LoadSceneFile("tangents.sss", nullptr);
  platform::ClearRecordedCalls(device);
  scene.Render();
  const auto draws = Draws(device);
  ASSERT_EQ(draws.size(), 2u);
  const Mesh& bumpy = *scene.FindGeomObject("Bumpy")->m_meshes[0];
  ASSERT_TRUE(bumpy.m_pTangentBuffer);
  EXPECT_FALSE(scene.FindGeomObject("Plain")->m_meshes[0]->m_pTangentBuffer);
  const auto& tangentDraw = Where(draws[0]).first == 0.0f ? draws[0] : draws[1];
  const auto& plainDraw = Where(draws[0]).first == 0.0f ? draws[1] : draws[0];
  EXPECT_EQ(tangentDraw.streams[1].stride, 32u);
  EXPECT_EQ(tangentDraw.streams[1].buffer, bumpy.m_pTangentBuffer->GetDeviceBuffer());
  EXPECT_FALSE(plainDraw.streams[1].buffer);
  EXPECT_EQ(bumpy.m_nVertexCount, 4u);  // a flat quad has nothing to split
  const auto* frame = static_cast<const float*>(bumpy.m_pTangentBuffer->Lock(false));
  // The quad faces -y, u runs along +x and v down along -z.
  EXPECT_NEAR(frame[0], 1, 1e-5f);
  EXPECT_FLOAT_EQ(frame[3], 1.0f);
}

TEST_F(SceneRender, ALightTheDeviceRefusesTakesNoSlot) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  for (const char* name : {"A", "B", "C"}) AddLight(s, name, ScenePack::Light::POINT, Translation(0, 0, 0), 100);
  AddGeom(s, "Box", "", Facing(0, 10, 0), "M");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "refused.sss");
  Scene scene(device);
  scene.LoadSceneFile("refused.sss", nullptr);
  scene.m_lights[0]->m_light.Range = 1;
  scene.m_lights[1]->m_light.Type = D3DLIGHTTYPE(0);  // SetLight answers D3DERR_INVALIDCALL
  scene.m_lights[2]->m_light.Range = 3;
  platform::ClearRecordedCalls(device);
  scene.Render();
  const auto draws = Draws(device);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].lights[0].light.Range, 1.0f);
  EXPECT_TRUE(draws[0].lights[1].enabled);
  EXPECT_EQ(draws[0].lights[1].light.Range, 3.0f);  // C moved up into the slot B could not take
  EXPECT_FALSE(draws[0].lights[2].enabled);
  ASSERT_EQ(scene.m_sceneLights.m_applied.size(), 2u);
  EXPECT_EQ(scene.m_lights[1]->m_nDeviceIndex, -1);
  EXPECT_EQ(CStateManager::Instance()->m_nEnabledLights, 2u);
}

TEST_F(SceneRender, PartsWithEqualKeysKeepTheirOrder) {
  ScenePack::Scene s;
  char name[16];
  for (int i = 0; i < 40; ++i) {
    std::snprintf(name, sizeof name, "Glass%02d", i);
    AddGeom(s, name, "", Facing(0, 10, 0), "Glass");  // all at one distance
  }
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "equal.sss");
  Scene scene(device);
  SceneMaterial(scene, "Glass")->m_effect.m_bTranslucent = true;
  scene.LoadSceneFile("equal.sss", nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    platform::ClearRecordedCalls(device);
    scene.Render();
    const auto draws = Draws(device);
    ASSERT_EQ(draws.size(), 40u);
    for (size_t i = 1; i < draws.size(); ++i)
      EXPECT_LT(draws[i - 1].streams[0].offset, draws[i].streams[0].offset) << "frame " << frame << " draw " << i;
  }
}

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A mesh whose dump flag is set logs each pass, dumps the device state into its own folder of
// the current directory and writes its information there; a mesh without it dumps nothing, and
// a copy of a flagged mesh keeps the flag.
TEST_F(SceneRender, AMeshWithItsDumpFlagDumpsEachPassItDraws) {
  ScenePack::Scene s;
  AddMaterial(s, "Stone", 1, 0.5f, 0.25f);
  AddGeom(s, "Rock", "", Facing(0, 10, 0), "Stone");
  AddGeom(s, "Pebble", "", Facing(2, 10, 0), "Stone");
  AddCamera(s, "Cam", Facing(0, -20, 0));
  Write(s, "dump.sss");
  Scene scene(device);
  scene.LoadSceneFile("dump.sss", nullptr);
  Mesh& rock = *scene.FindGeomObject("Rock")->m_meshes[0];
  const Mesh& pebble = *scene.FindGeomObject("Pebble")->m_meshes[0];
  EXPECT_FALSE(rock.m_bDumpRenderInfo);
  rock.m_bDumpRenderInfo = true;
  std::unique_ptr<Mesh> copy(rock.CloneWithOwnBuffer());
  EXPECT_TRUE(copy->m_bDumpRenderInfo);
  copy.reset();

  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path work = dir / "dumps";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  Log(true);
  scene.Render();
  std::filesystem::current_path(before);

  EXPECT_EQ(Count(Log(), "Out render information 0 mesh of Rock object\n"), 1u);
  EXPECT_EQ(Count(Log(), "Out render information"), 1u);
  const std::filesystem::path folder = work / "Rock_Mesh00_Pass00";
  EXPECT_TRUE(std::filesystem::exists(folder / "RenderStates.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "Shaders.txt"));
  const std::string info = ReadWhole(folder / "MeshInfo.txt");
  EXPECT_NE(info.find("Object: Rock\nMesh: 0\nPass: 0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Vertices: " + std::to_string(rock.m_nVertexCount) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Material: Stone\n"), std::string::npos) << info;
  EXPECT_FALSE(pebble.m_bDumpRenderInfo);
  size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work)) folders += entry.is_directory();
  EXPECT_EQ(folders, 1u);
}
