// Building scene files into a scene: kinds, names, parents, transforms, ambient, excluded
// lights, progress, the loader's messages and what it refuses.

#include "Graphics/Material.h"
#include "Platform/D3DX9Mesh.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace scenetest;

namespace {

// Records each progress call as a (current, total) pair in call order, so a test can check both
// how many calls came and their sequence. The current value counts from zero: with 15 records the
// last pair is (14, 15).
struct Progress : Scene::CLoadingProgressHandler {
  void OnLoadingProgress(std::uint32_t current, std::uint32_t total) override { calls.emplace_back(current, total); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
};

// Gathers the awkward cases in one file: an absent parent, an object that is its own parent, two
// that are each other's, a name shared by a light and an object, and an absent material. The tests
// depend on its counts: 15 records, 13 of them named objects, of which 12 can be registered
// because the second Lamp is refused. Adding a record here means updating the totals below.
ScenePack::Scene FirstFile() {
  ScenePack::Scene s;
  auto* image = s.add_textureimage();
  image->set_name("rock.png");
  image->set_data("not really a picture");
  AddMaterial(s, "Rock", 0.5f, 0.5f, 0.5f);
  auto* sun = AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 100));
  sun->add_excludedobject("Boulder");
  sun->add_excludedobject("Late");  // names an object of another file
  AddLight(s, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 5), 50);
  AddGeom(s, "Boulder", "", Translation(5, 0, -3), "Rock");
  AddGeom(s, "Pebble", "Boulder", Translation(1, 0, 0), "Rock");
  AddGeom(s, "Orphan", "Nowhere", Translation(0, 2, 0), "Rock");
  AddGeom(s, "Self", "Self", Translation(0, 0, 0), "Rock");
  AddGeom(s, "LoopA", "LoopB", Translation(0, 0, 0), "Rock");
  AddGeom(s, "LoopB", "LoopA", Translation(0, 0, 0), "Rock");
  AddGeom(s, "Lamp", "", Translation(0, 0, 0), "Rock");  // same name as a light: refused
  AddGeom(s, "Dummy", "Boulder", Translation(0, 0, 1));  // no meshes
  AddGeom(s, "Other", "", Translation(0, 0, 0), "Unknown");  // its material is nowhere
  AddCamera(s, "Cam1", Translation(0, -50, 10));
  AddCamera(s, "Cam2", Translation(0, 50, 10));
  auto* env = s.mutable_environment();
  Fill(env->mutable_ambient(), 0.5f, 0.25f, 1.5f);
  env->add_ambientexcludedobject("Pebble");
  return s;
}

// Meant to be loaded after FirstFile into the same scene. Boulder, Cam1 and Sun then clash with
// registered names, so only Late and Stone join the registry.
ScenePack::Scene SecondFile() {
  ScenePack::Scene s;
  AddGeom(s, "Late", "Boulder", Translation(0, 1, 0), "Rock");  // a material and parent of the first file
  AddGeom(s, "Boulder", "", Translation(0, 0, 0), "Rock");       // already in the scene
  AddGeom(s, "Stone", "Boulder", Translation(0, 0, 7), "Rock");  // its parent: this file's refused Boulder
  AddCamera(s, "Cam1", Translation(0, 0, 0));                    // already in the scene
  AddLight(s, "Sun", ScenePack::Light::POINT, Translation(0, 0, 0), 10)->add_excludedobject("Late");  // likewise
  return s;
}

// Gives a printable name even where there is no parent, so a comparison fails with readable text
// instead of dereferencing null.
std::string ParentName(const Object* o) { return o->m_pParent ? o->m_pParent->m_name : "(none)"; }

}  // namespace

// The order of the two loads matters: the first file's objects take their names, and the second
// file's duplicates must be refused without disturbing them.
TEST_F(SceneFixture, LoaderBuildsFilesIntoOneScene) {
  Write(FirstFile(), "one.sss");
  Write(SecondFile(), "two.sss");
  Scene scene(device);
  // Parsing only counts the records and keeps the parsed file in the cache; the load below builds
  // from it. The count is asserted because the progress checks index exactly 15 calls.
  ASSERT_EQ(scene.ParseSceneFile("one.sss"), 15u);  // 1 image, 1 material, 2 lights, 9 objects, 2 cameras
  Progress progress;
  scene.LoadSceneFile("one.sss", &progress);
  ASSERT_EQ(progress.calls.size(), 15u);
  for (std::uint32_t i = 0; i < 15; ++i) EXPECT_EQ(progress.calls[i], std::make_pair(i, 15u));
  // Building uses up the cached parse, so nothing of the file stays behind in the cache.
  EXPECT_TRUE(scene.m_parseCache.empty());
  scene.LoadSceneFile("two.sss", nullptr);

  struct Case {
    const char* name;
    int kind;
    const char* parent;
    D3DXVECTOR3 world;
  } cases[] = {
      {"Boulder", Object::TYPE_GEOM, "SceneRoot", {5, 0, -3}},
      {"Pebble", Object::TYPE_GEOM, "Boulder", {6, 0, -3}},
      {"Dummy", Object::TYPE_GEOM, "Boulder", {5, 0, -2}},
      {"Orphan", Object::TYPE_GEOM, "SceneRoot", {0, 2, 0}},
      {"Self", Object::TYPE_GEOM, "SceneRoot", {0, 0, 0}},
      {"Lamp", Object::TYPE_LIGHT, "SceneRoot", {0, 0, 5}},
      {"Sun", Object::TYPE_LIGHT, "SceneRoot", {0, 0, 100}},
      {"Cam1", Object::TYPE_CAMERA, "SceneRoot", {0, -50, 10}},
      {"Cam2", Object::TYPE_CAMERA, "SceneRoot", {0, 50, 10}},
      // Their parent is their own file's Boulder, refused but still in the tree at the origin.
      {"Late", Object::TYPE_GEOM, "Boulder", {0, 1, 0}},
      {"Stone", Object::TYPE_GEOM, "Boulder", {0, 0, 7}},
      {"Other", Object::TYPE_GEOM, "SceneRoot", {0, 0, 0}},
  };
  // World positions show the parent's transform being applied: Pebble at (1, 0, 0) under Boulder
  // at (5, 0, -3) ends at (6, 0, -3). Late stays at (0, 1, 0) because its Boulder is the refused
  // one at the origin; under the registered Boulder it would be at (5, 1, -3).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(scene.m_objects.count(c.name), 1u);
    const Object* o = scene.m_objects.at(c.name);
    EXPECT_EQ(o->GetType(), c.kind);
    EXPECT_EQ(ParentName(o), c.parent);
    EXPECT_NEAR(o->m_world._41, c.world.x, 1e-5f);
    EXPECT_NEAR(o->m_world._42, c.world.y, 1e-5f);
    EXPECT_NEAR(o->m_world._43, c.world.z, 1e-5f);
  }
  // The first file registers 8 mesh or dummy objects, 2 lights and 2 cameras, which is 12; the
  // second adds Late and Stone.
  EXPECT_EQ(scene.m_objects.size(), 14u);  // the loop pair as well
  // One of a parent loop hangs under the other, that one under the root.
  const Object *a = scene.m_objects.at("LoopA"), *b = scene.m_objects.at("LoopB");
  // Either way of breaking the loop is accepted, since which of the two is attached first is not
  // part of what is tested. What matters is that both can be reached from the root.
  EXPECT_TRUE((ParentName(a) == "LoopB" && ParentName(b) == "SceneRoot") ||
              (ParentName(b) == "LoopA" && ParentName(a) == "SceneRoot"));

  // Refused duplicates stay under their parents, unregistered and not drawn.
  EXPECT_EQ(scene.FindGeomObject("Boulder")->m_pParent, &scene.m_root);
  // The names Lamp and Cam1 are registered, but to a light and a camera. The lookup must return
  // null for them rather than an object of another kind.
  EXPECT_EQ(scene.FindGeomObject("Lamp"), nullptr);
  EXPECT_EQ(scene.FindGeomObject("Cam1"), nullptr);
  // A multiset, so that a name refused twice would show up twice and fail the comparison below.
  std::multiset<std::string> unregistered;
  const Object* refusedBoulder = nullptr;
  for (Object* child : scene.m_root.m_children) {
    auto it = scene.m_objects.find(child->m_name);
    // Compares the pointer as well as the name: a refused duplicate has a registered name, but the
    // registry entry points to a different object.
    if (it != scene.m_objects.end() && it->second == child) continue;
    unregistered.insert(child->m_name);
    if (child->m_name == "Boulder") refusedBoulder = child;
  }
  EXPECT_EQ(unregistered, (std::multiset<std::string>{"Boulder", "Cam1", "Lamp", "Sun"}));
  ASSERT_NE(refusedBoulder, nullptr);
  EXPECT_EQ(scene.m_objects.at("Late")->m_pParent, refusedBoulder);
  EXPECT_EQ(scene.m_objects.at("Stone")->m_pParent, refusedBoulder);
  // A refused object can have meshes of its own, as the second Boulder does, so each queued part
  // must belong to the very object registered under its owner's name. The cast is unchecked and
  // relies on the queue holding only parts of mesh objects.
  for (const RenderQueueObjectPart* part : scene.m_renderQueue) {
    const Object* owner = static_cast<const GeomObjectPart*>(part)->m_pOwner;
    EXPECT_EQ(scene.m_objects.at(owner->m_name), owner) << owner->m_name;
  }

  // Ambient packed ARGB, not on the excluded object; excluded lights from the same file only.
  EXPECT_EQ(scene.m_ambient, 0xFF8040FFu);
  EXPECT_TRUE(scene.FindGeomObject("Boulder")->m_bAmbient);
  EXPECT_EQ(scene.FindGeomObject("Boulder")->m_dwAmbient, 0xFF8040FFu);
  EXPECT_FALSE(scene.FindGeomObject("Pebble")->m_bAmbient);
  EXPECT_FALSE(scene.FindGeomObject("Late")->m_bAmbient);  // its file has no environment
  GeomObject* boulder = scene.FindGeomObject("Boulder");
  ASSERT_EQ(boulder->m_excludedLights.size(), 1u);
  EXPECT_EQ(boulder->m_excludedLights[0]->m_name, "Sun");
  EXPECT_TRUE(boulder->m_bHasExcludedLights);
  // Late's own file's Sun was refused: it stays excluded but holds no device slot to switch off.
  GeomObject* late = scene.FindGeomObject("Late");
  // The first file's Sun also names Late, but that file was built before Late existed. The single
  // entry therefore comes from the second file's own Sun, which the next check tells apart from
  // the registered one by pointer.
  ASSERT_EQ(late->m_excludedLights.size(), 1u);
  EXPECT_NE(late->m_excludedLights[0], scene.m_objects.at("Sun"));
  // Rendering comes first so that the slot numbers are checked after the lights have been used for
  // a frame. The refused Sun must still have -1, while the registered one keeps slot 1.
  scene.Render();
  EXPECT_EQ(late->m_excludedLights[0]->m_nDeviceIndex, -1);
  EXPECT_EQ(static_cast<Light*>(scene.m_objects.at("Sun"))->m_nDeviceIndex, 1);

  // Cameras: the first built is current; lights registered in name order.
  ASSERT_NE(scene.m_pCurrentCamera, nullptr);
  EXPECT_EQ(scene.m_pCurrentCamera, scene.m_objects.at("Cam1"));
  ASSERT_EQ(scene.m_lights.size(), 2u);
  EXPECT_EQ(scene.m_lights[0]->m_name, "Lamp");
  EXPECT_EQ(scene.m_lights[1]->m_name, "Sun");
  EXPECT_EQ(scene.m_lights[1]->m_nDeviceIndex, 1);
  EXPECT_EQ(scene.m_lights[0]->m_light.Range, 50.0f);
  EXPECT_EQ(scene.m_lights[1]->m_light.Type, D3DLIGHT_DIRECTIONAL);

  // A dummy adds nothing to the queue; each mesh object adds one part.
  EXPECT_TRUE(scene.FindGeomObject("Dummy")->m_meshes.empty());
  // Seven drawable objects come from the first file (Boulder, Pebble, Orphan, Self, LoopA, LoopB
  // and Other) and two from the second (Late and Stone).
  EXPECT_EQ(scene.m_renderQueue.size(), 9u);
  // The unknown material is the mesh's own default, not the scene's.
  const GeomObject* other = scene.FindGeomObject("Other");
  ASSERT_EQ(other->m_meshes.size(), 1u);
  EXPECT_EQ(other->m_meshes[0]->m_pMaterial->m_name, "Unknown");
  EXPECT_EQ(scene.FindMaterial("Unknown"), nullptr);
  EXPECT_EQ(scene.FindGeomObject("Pebble")->m_meshes[0]->m_pMaterial, scene.FindMaterial("Rock"));

  const std::string log = Log();
  EXPECT_EQ(Count(log, "ERROR: object \"Lamp\" already exists in the scene!\n"), 1u) << log;
  EXPECT_EQ(Count(log, "ERROR: object \"Boulder\" already exists in the scene!\n"), 1u) << log;
  EXPECT_EQ(Count(log, "ERROR: object \"Self\" cannot hang under \"Self\""), 1u) << log;
  // One message is for Self and one for the loop: refusing a single link is enough to break it, so
  // the other half attaches without complaint.
  EXPECT_EQ(Count(log, "cannot hang under"), 2u) << log;
}

TEST_F(SceneFixture, MissingBrokenAndEmptyFiles) {
  Scene scene(device);
  // Parsing an absent file is silent and leaves no cache entry. Only the load reports the failure,
  // and it must not cache it either, or the later load would miss the file once it is written.
  EXPECT_EQ(scene.ParseSceneFile("absent.sss"), 0u);
  EXPECT_TRUE(scene.m_parseCache.empty());
  EXPECT_EQ(Log(), "");
  scene.LoadSceneFile("absent.sss", nullptr);
  EXPECT_EQ(Count(Log(true), "FAILED to load scene file: absent.sss\n"), 1u);
  EXPECT_TRUE(scene.m_parseCache.empty());

  // Once the file is there, a later load finds it.
  Write(FirstFile(), "absent.sss");
  scene.LoadSceneFile("absent.sss", nullptr);
  EXPECT_EQ(Log(true).find("FAILED"), std::string::npos);
  EXPECT_TRUE(scene.FindGeomObject("Boulder"));

  // A file that fails to parse is logged and built all the same, as far as it was read: a good
  // file with an undecodable tag after it, and one whose material lacks required fields.
  ScenePack::Scene unfinished;
  AddMaterial(unfinished, "Rock", 0.5f, 0.5f, 0.5f);
  // Leaves required fields unset, so the file fails to parse although its bytes are well formed.
  // SerializePartialToString is needed to write it, because it skips the check for required
  // fields.
  unfinished.mutable_material(0)->clear_power();
  unfinished.mutable_material(0)->clear_diffuse();
  AddGeom(unfinished, "Boulder", "", Translation(5, 0, -3), "Rock");
  const struct {
    const char* name;
    ScenePack::Scene file;
    std::string tail;
    // The tail byte 0x0f is a tag whose low three bits are 7, a wire type protobuf does not
    // define. Decoding stops there, after all 15 records have been read.
    std::uint32_t records;
  } broken[] = {{"tail.sss", FirstFile(), "\x0f", 15}, {"unfinished.sss", unfinished, "", 2}};
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    std::string bytes;
    b.file.SerializePartialToString(&bytes);
    std::ofstream(dir / b.name, std::ios::binary) << bytes << b.tail;
    Scene other(device);
    EXPECT_EQ(other.ParseSceneFile(b.name), b.records);
    EXPECT_EQ(other.m_parseCache.count(b.name), 1u);
    Progress progress;
    other.LoadSceneFile(b.name, &progress);
    ASSERT_EQ(progress.calls.size(), b.records);
    EXPECT_EQ(progress.calls.back(), std::make_pair(b.records - 1, b.records));
    ASSERT_NE(other.FindGeomObject("Boulder"), nullptr);
    EXPECT_NEAR(other.FindGeomObject("Boulder")->m_world._41, 5, 1e-5f);
    ASSERT_NE(other.FindMaterial("Rock"), nullptr);
    EXPECT_EQ(other.FindGeomObject("Boulder")->m_meshes.at(0)->m_pMaterial, other.FindMaterial("Rock"));
    const std::string log = Log(true);
    EXPECT_EQ(Count(log, std::string("FAILED to parse scene file: ") + b.name + "\n"), 1u) << log;
    EXPECT_EQ(Count(log, "FAILED to load"), 0u) << log;
  }
  Scene other(device);
  Progress progress;

  // Opening the stream is what creates the file. Unlike an absent file, an empty one parses well:
  // it has no records, yet it gets a cache entry and logs nothing.
  std::ofstream(dir / "empty.sss", std::ios::binary).flush();
  EXPECT_EQ(other.ParseSceneFile("empty.sss"), 0u);
  EXPECT_EQ(other.m_parseCache.size(), 1u);
  other.LoadSceneFile("empty.sss", &progress);
  EXPECT_TRUE(other.m_objects.empty());
  EXPECT_EQ(Log(true), "");

  // Building a name twice parses it again; the second build's objects are refused and not drawn.
  const size_t before = scene.m_objects.size();
  const size_t parts = scene.m_renderQueue.size();
  scene.LoadSceneFile("absent.sss", nullptr);
  EXPECT_EQ(scene.m_objects.size(), before);
  EXPECT_EQ(scene.m_renderQueue.size(), parts);
  // All 13 named objects of the file are refused this time. Twelve clash with the registered ones,
  // which is the value of before, and the Lamp mesh object was refused in the first build too.
  EXPECT_EQ(Count(Log(true), "already exists in the scene!"), before + 1);  // and the file's second Lamp
}

TEST_F(SceneFixture, MeshRecordsThatCannotBeDrawnAreRefused) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  struct Case {
    const char* name;
    int fvf;
    int numVertices;
    std::vector<uint16_t> indices;
    size_t vertexBytes;  // 0: as the format needs
    bool built;
    const char* message;
  } cases[] = {
      {"Good", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 2}, 0, true, nullptr},
      {"Short", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 2}, 100, false, "vertex data shorter"},
      {"PastEnd", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 4}, 0, false, "an index past the last vertex"},
      {"ShortIndices", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {}, 0, false, "index data shorter"},
      {"TwoWeights", D3DFVF_XYZB2 | D3DFVF_NORMAL, 4, {0, 1, 2}, 0, false, "blend weights"},
      {"Rhw", D3DFVF_XYZRHW | D3DFVF_TEX1, 4, {0, 1, 2}, 0, true, nullptr},
      {"Skinned", D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 2}, 0, true, nullptr},
      {"Coloured", D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 4, {0, 1, 2}, 0, true, "Object Coloured[0] have vertex color.\n"},
  };
  // Builds one object per row, each with a single mesh. A mesh that is refused leaves its object
  // registered but empty, so every name can be looked up afterwards.
  for (const Case& c : cases) {
    auto* g = s.add_geomobject();
    g->mutable_object()->set_name(c.name);
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    auto* m = frame->add_mesh();
    m->set_materialname("M");
    m->set_vertexformat(c.fvf);
    m->set_numvertices(c.numVertices);
    const size_t bytes = c.vertexBytes ? c.vertexBytes : c.numVertices * D3DXGetFVFVertexSize(c.fvf);
    std::string data(bytes, '\0');
    // Multiplying by 7 gives each of the first 256 bytes a different value, so data copied from
    // the wrong offset would be noticed. The largest buffer here is 4 x 48 = 192 bytes.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7);
    m->set_vertices(data);
    // ShortIndices claims three indices but supplies no bytes, so the count and the data disagree.
    // The other rows declare what they carry.
    m->set_numindices(c.name == std::string("ShortIndices") ? 3 : static_cast<int>(c.indices.size()));
    m->set_indices(Bytes(c.indices.data(), c.indices.size() * 2));
  }
  Write(s, "meshes.sss");
  Scene scene(device);
  scene.LoadSceneFile("meshes.sss", nullptr);
  const std::string log = Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeomObject* g = scene.FindGeomObject(c.name);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->m_meshes.size(), c.built ? 1u : 0u);
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    if (!c.built) EXPECT_NE(log.find(std::string("ERROR: Object ") + c.name + "[0]: "), std::string::npos) << log;
  }
  const Mesh& skinned = *scene.FindGeomObject("Skinned")->m_meshes[0];
  // The file's vertex is 48 bytes: position 12, weights and bone indices 16, normal 12, texture
  // coordinates 8. The loader moves the 16 blend bytes to m_blendData, leaving 32 and a plain
  // format.
  EXPECT_EQ(skinned.m_nVertexSize, 32u);
  EXPECT_EQ(skinned.m_dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  ASSERT_EQ(skinned.m_blendData.size(), 4u);
  std::uint8_t weights0[16];
  // The blend bytes follow the 12-byte position, so the first vertex's start at offset 12 of the
  // pattern; the cast wraps the values just as the fill did.
  for (int i = 0; i < 16; ++i) weights0[i] = static_cast<std::uint8_t>((12 + i) * 7);
  EXPECT_EQ(std::memcmp(&skinned.m_blendData[0], weights0, 16), 0);
  const Mesh& rhw = *scene.FindGeomObject("Rhw")->m_meshes[0];
  EXPECT_EQ(rhw.m_nVertexSize, 24u);  // kept whole
  EXPECT_TRUE(rhw.m_blendData.empty());
  EXPECT_EQ(rhw.m_dwFVF, DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1));
}

TEST_F(SceneFixture, MoreThan16BitVerticesAreLoggedOnceAndStillBuilt) {
  ScenePack::Scene s;
  AddMaterial(s, "M");
  auto* g = s.add_geomobject();
  g->mutable_object()->set_name("Huge");
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  auto* m = frame->add_mesh();
  m->set_materialname("M");
  m->set_vertexformat(D3DFVF_XYZ);
  // More than a 16-bit index can address, though the one triangle uses only the first three
  // vertices. With position alone a vertex is 12 bytes, so the data is 840,000 bytes long.
  m->set_numvertices(70000);
  m->set_vertices(std::string(70000 * 12, '\0'));
  const uint16_t indices[3] = {0, 1, 2};
  m->set_numindices(3);
  m->set_indices(Bytes(indices, sizeof indices));
  Write(s, "huge.sss");
  Scene scene(device);
  scene.LoadSceneFile("huge.sss", nullptr);
  ASSERT_TRUE(scene.FindGeomObject("Huge"));
  ASSERT_EQ(scene.FindGeomObject("Huge")->m_meshes.size(), 1u);
  EXPECT_EQ(scene.FindGeomObject("Huge")->m_meshes[0]->m_nVertexCount, 70000u);
  EXPECT_EQ(Count(Log(), "ERROR: Object Huge contain more than 65535 vertices\n"), 1u);
}

TEST_F(SceneFixture, ObjectsGivenBackLeaveNothingBehindWhenDestroyed) {
  Write(FirstFile(), "one.sss");
  // Held by pointer so that the scene can be destroyed in mid-test while a removed object is still
  // alive.
  auto scene = std::make_unique<Scene>(device);
  scene->LoadSceneFile("one.sss", nullptr);
  GeomObject* boulder = scene->FindGeomObject("Boulder");
  Light* sun = static_cast<Light*>(scene->m_objects.at("Sun"));
  GeomObject* pebble = scene->FindGeomObject("Pebble");
  const size_t parts = scene->m_renderQueue.size();

  // Removal hands ownership to the caller, who must delete the object. It leaves the registry and
  // the render queue at once, but its tree and light links last until its destructor runs.
  scene->RemoveObject(sun);
  scene->RemoveObject(pebble);
  scene->RemoveObject(pebble);  // a second removal changes nothing
  EXPECT_EQ(scene->m_renderQueue.size(), parts - 1);
  EXPECT_EQ(pebble->m_pParent, boulder);  // still in the tree while alive
  EXPECT_EQ(scene->m_lights.size(), 2u);  // and the light still lit
  delete sun;
  delete pebble;
  EXPECT_EQ(scene->m_lights.size(), 1u);
  EXPECT_EQ(scene->m_sceneLights.m_lights.size(), 1u);
  // Sun was Boulder's only excluded light; its destruction must take the pointer out of the
  // object's list, or the next render would follow a dead one.
  EXPECT_TRUE(boulder->m_excludedLights.empty());
  for (Object* child : boulder->m_children) EXPECT_NE(child, static_cast<Object*>(pebble));
  scene->Render();  // nothing dangles
  EXPECT_EQ(scene->m_renderQueue.size(), parts - 1);

  // A removed object that outlives its scene is left alone by it.
  GeomObject* orphan = scene->FindGeomObject("Orphan");
  scene->RemoveObject(orphan);
  scene.reset();
  // The scene has to clear this link as it goes, since deleting the object afterwards would
  // otherwise reach into the destroyed root.
  EXPECT_EQ(orphan->m_pParent, nullptr);
  delete orphan;
}

TEST_F(SceneFixture, ALightGivenBackAndAddedAgainHoldsOneSlot) {
  Write(FirstFile(), "one.sss");
  Scene scene(device);
  scene.LoadSceneFile("one.sss", nullptr);
  Light* sun = static_cast<Light*>(scene.m_objects.at("Sun"));
  Light* lamp = static_cast<Light*>(scene.m_objects.at("Lamp"));
  scene.RemoveObject(sun);
  // The light was never unlit by its removal, so adding it back must reuse its entry. A second
  // entry would make the lists three long.
  ASSERT_TRUE(scene.AddObject(sun));
  EXPECT_EQ(scene.m_lights.size(), 2u);
  EXPECT_EQ(scene.m_sceneLights.m_lights.size(), 2u);
  // Compared as a set because it does not matter which light has which slot. Two lights sharing a
  // slot would collapse to one element and fail.
  EXPECT_EQ(std::set<std::int32_t>({sun->m_nDeviceIndex, lamp->m_nDeviceIndex}), (std::set<std::int32_t>{0, 1}));
}

// Both lists of excluded names take their counts as unsigned 16-bit numbers: 65,536 names read
// as none, 65,537 as the first alone.
TEST_F(SceneFixture, ExcludedNameListsCountInSixteenBits) {
  const struct {
    int names;
    bool excluded;
  } rows[] = {{1, true}, {65535, true}, {65536, false}, {65537, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.names);
    ScenePack::Scene s;
    AddMaterial(s, "Rock");
    auto* light = AddLight(s, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 5), 50);
    auto* env = s.mutable_environment();
    Fill(env->mutable_ambient(), 0.5f, 0.5f, 0.5f);
    light->add_excludedobject("Target");
    env->add_ambientexcludedobject("Target");
    // Starts at 1 because Target is already the first name. Filler matches no object, so it only
    // lengthens the lists.
    for (int i = 1; i < row.names; ++i) {
      light->add_excludedobject("Filler");
      env->add_ambientexcludedobject("Filler");
    }
    AddGeom(s, "Target", "", Translation(0, 0, 0), "Rock");
    const std::string file = "lists" + std::to_string(row.names) + ".sss";
    Write(s, file);
    Scene scene(device);
    scene.LoadSceneFile(file, nullptr);
    GeomObject* target = scene.FindGeomObject("Target");
    ASSERT_NE(target, nullptr);
    // With 65,536 names the count wraps to 0 and Target is not excluded, so it keeps its ambient
    // and the light. With 65,537 it wraps to 1, which covers Target alone.
    EXPECT_EQ(target->m_bHasExcludedLights, row.excluded);
    EXPECT_EQ(target->m_excludedLights.size(), row.excluded ? 1u : 0u);
    EXPECT_EQ(target->m_bAmbient, !row.excluded);
  }
}
