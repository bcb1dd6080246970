// Key-frame stop and detach, the world-matrix setter, the scene's name walks and look-ups, light
// switching, load handlers, the controlled camera and the environment record.

#include "../scene/SceneFixture.h"
#include "Extras/SceneEnvironment.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/ControlledCamera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace scenetest;

namespace {

// Checks objects and scenes by reading their fields directly after each call. The object tests put
// key frames on local objects with GiveKeys, where Key turns one number into a matrix, so an
// expected matrix reads as an x position. The scene tests use NamedScene: Load writes a small pack
// and loads it into the scene, and a test must call it before touching the scene. The handler test
// builds its own scene instead, since its handlers have to be set before a file is loaded. The
// environment test needs neither and feeds records straight to the constructor.
D3DXMATRIX Key(float x) { return Translation(x, 0, 0); }

// An object with keys at x = 1, 2, ... every 100 ms, playing, its local matrix elsewhere.
void GiveKeys(Object& o, int count) {
  // The key vectors are reached through shared pointers and emptied in place, so calling this on
  // an object that already shares its keys would change the other owner too. The clone test
  // therefore gives the keys before it clones.
  o.m_keyMatrices->clear();
  o.m_keyTimes->clear();
  for (int i = 0; i < count; ++i) {
    o.m_keyMatrices->push_back(Key(float(i + 1)));
    o.m_keyTimes->push_back(0.1f * float(i));
  }
  // No key ever lies at x = 50. A local matrix still at 50 after a stop shows it was left alone,
  // and one at 1 shows a rewind to the first key.
  o.m_local = Key(50);
  o.m_bPlaying = true;
}

struct NamedScene : SceneFixture {
  // The names interleave cameras, lights and geometry in alphabetical order, so a look-up that
  // starts from a name has to step over objects of the wrong kind. Renaming one shifts the
  // expected results of several tests.
  void Load() {
    ScenePack::Scene s;
    // Rock.Grey goes in before Rock.Dark, so a walk that yields Dark first proves name order and
    // not the order of adding.
    AddMaterial(s, "Rock.Grey");
    AddMaterial(s, "Rock.Dark");
    AddMaterial(s, "Moss");
    AddGeom(s, "Aardvark", "", Translation(0, 0, 0), "Moss");
    AddLight(s, "Beacon", ScenePack::Light::POINT, Translation(0, 0, 5), 100);
    AddCamera(s, "Cam1", Translation(10, 20, 30));
    AddGeom(s, "Cliff", "", Translation(1, 0, 0), "Rock.Grey");
    AddLight(s, "Dusk", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 9));
    AddCamera(s, "Eye", Translation(0, 0, 50));
    AddGeom(s, "Rock1", "", Translation(2, 0, 0), "Rock.Grey");
    AddGeom(s, "Rock2", "", Translation(3, 0, 0), "Rock.Dark");
    // This name contains "Rock" without starting with it, which separates a whole-name match from
    // a search inside the name.
    AddGeom(s, "BigRock", "", Translation(4, 0, 0), "Rock.Dark");
    Write(s, "named.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("named.sss", nullptr);
  }
  void TearDown() override {
    // The scene was built on the fixture's device, so it goes before the fixture's own teardown.
    // Left to the member's destructor, it would be destroyed only after that teardown.
    scene.reset();
    SceneFixture::TearDown();
  }
  std::unique_ptr<Scene> scene;
};

}  // namespace

// Each row sets up a parent and a child afresh, stops the parent and compares both. The one-key
// row expects the parent to keep playing, frozen and unmoved, while the recursive call still stops
// the child.
TEST(ObjectExtras, StopAnimationCases) {
  const struct {
    const char* what;
    int keys;
    bool recursive, rewind, frozen;
    D3DXMATRIX local;
    bool playing, frozenAfter, childPlaying;
  } cases[] = {
      {"stop in place", 3, false, false, true, Key(50), false, true, true},
      {"rewind to the first key, unfrozen", 3, false, true, true, Key(1), false, false, true},
      {"one key: nothing here, children still", 1, true, true, true, Key(50), true, true, false},
      {"recursive", 2, true, false, false, Key(50), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Object parent("Parent"), child("Child");
    parent.AddChild(&child);
    GiveKeys(parent, c.keys);
    // The child gets two keys in each row, so it can be stopped even where its parent has too few.
    GiveKeys(child, 2);
    child.m_bStartFromParent = false;  // stopping reaches every child
    if (c.frozen) {
      // Both are frozen separately, so a child found unfrozen later can only have been released by
      // the stop.
      parent.Freeze();
      child.Freeze();
    }
    parent.StopAnimation(c.recursive, c.rewind);
    EXPECT_EQ(parent.m_local, c.local);
    EXPECT_EQ(parent.m_bPlaying, c.playing);
    EXPECT_EQ(parent.m_bFrozen, c.frozenAfter);
    EXPECT_EQ(child.m_bPlaying, c.childPlaying);
    // Unfreezing takes the subtree along; a child rewound on its own is unfrozen by itself.
    if (c.frozen && !c.frozenAfter) {
      // Only the second row gets here. Its stop is not recursive, so the child goes on playing and
      // yet loses its frozen state through the parent.
      EXPECT_FALSE(child.m_bFrozen);
    }
    if (c.recursive && c.rewind) {
      // Only the one-key row is both recursive and rewinding: the parent stays at 50 while the
      // child moves to its own first key.
      EXPECT_EQ(child.m_local, Key(1));
    }
  }
}

TEST(ObjectExtras, DetachKeyframesEndsTheSharing) {
  Object source("Source");
  GiveKeys(source, 3);
  Object* clone = Object::ConstructClone(source, "Clone");
  // This compares the shared pointers themselves, so it proves one common vector; the dereferenced
  // comparisons further down compare contents.
  ASSERT_EQ(clone->m_keyMatrices, source.m_keyMatrices);
  clone->DetachKeyframes();
  EXPECT_NE(clone->m_keyMatrices, source.m_keyMatrices);
  EXPECT_NE(clone->m_keyTimes, source.m_keyTimes);
  EXPECT_EQ(*clone->m_keyMatrices, *source.m_keyMatrices);
  EXPECT_EQ(*clone->m_keyTimes, *source.m_keyTimes);
  (*clone->m_keyMatrices)[1] = Key(-7);
  clone->m_keyTimes->push_back(9);
  // Index 1 holds the second key, x = 2. The clone's write of -7 and its extra time must not show
  // up in the source.
  EXPECT_EQ((*source.m_keyMatrices)[1], Key(2));
  EXPECT_EQ(source.m_keyTimes->size(), 3u);
  // The count is taken while the clone is still alive, so 1 means the clone has given up its share
  // and not merely died.
  EXPECT_EQ(source.m_keyMatrices.use_count(), 1);
  delete clone;
}

TEST(ObjectExtras, SetWorldMatrixUnfreezesTheSubtree) {
  Object parent("Parent"), child("Child");
  parent.AddChild(&child);
  parent.SetWorldMatrix(Key(3));
  EXPECT_EQ(parent.m_world, Key(3));
  parent.Freeze();
  child.Freeze();
  // The second call meets a frozen parent and child: the new matrix must still be taken, and both
  // must come out unfrozen.
  parent.SetWorldMatrix(Key(4));
  EXPECT_EQ(parent.m_world, Key(4));
  EXPECT_FALSE(parent.m_bFrozen);
  EXPECT_FALSE(child.m_bFrozen);
}

// A look-up returns the first camera or light whose name is equal to or after the given one.
// "Cam2" names nothing, so the camera is Eye and the light Dusk. "Eye" finds no light because only
// Rock1 and Rock2 follow it, and the empty name starts at the front.
TEST_F(NamedScene, FindCameraAndLightFromANameOn) {
  Load();
  const struct {
    const char* name;
    const char* camera;
    const char* light;
  } cases[] = {
      {"Cam1", "Cam1", "Dusk"},     {"Beacon", "Cam1", "Beacon"}, {"Aardvark", "Cam1", "Beacon"},
      {"Cliff", "Eye", "Dusk"},     {"Eye", "Eye", nullptr},      {"", "Cam1", "Beacon"},
      {"Zebra", nullptr, nullptr},  {"Cam2", "Eye", "Dusk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera* camera = scene->FindCamera(c.name);
    Light* light = scene->FindLight(c.name);
    if (c.camera) {
      // A fatal check, because the next line dereferences the pointer; it ends the whole test, not
      // just this row.
      ASSERT_NE(camera, nullptr);
      EXPECT_EQ(camera->m_name, c.camera);
    } else {
      EXPECT_EQ(camera, nullptr);
    }
    if (c.light) {
      ASSERT_NE(light, nullptr);
      EXPECT_EQ(light->m_name, c.light);
    } else {
      EXPECT_EQ(light, nullptr);
    }
  }
}

TEST_F(NamedScene, PatternWalksMatchWholeNamesInNameOrder) {
  Load();
  std::vector<std::string> seen;
  scene->ForEachObjectMatching("Rock.*", [&](Object* o) { seen.push_back(o->m_name); });
  EXPECT_EQ(seen, (std::vector<std::string>{"Rock1", "Rock2"}));  // not BigRock: the whole name must match

  std::vector<std::pair<std::string, int>> valued;
  scene->ForEachObjectMatchingWithValue(
      "C.*", [&](Object* o, std::int32_t v) { valued.emplace_back(o->m_name, v); }, 42);
  // Cam1 is a camera and Cliff is geometry, so the walk covers objects of different kinds, and the
  // value reaches each call unchanged.
  EXPECT_EQ(valued, (std::vector<std::pair<std::string, int>>{{"Cam1", 42}, {"Cliff", 42}}));

  std::vector<std::string> materials;
  int user = 0;
  // The escaped dot stands for a real dot in the name, and the untyped pointer is handed through
  // to the function, which counts its calls in it.
  scene->ForEachMaterialMatching(
      "Rock\\..*",
      [&](Material* m, void* p) {
        materials.push_back(m->m_name);
        ++*static_cast<int*>(p);
      },
      &user);
  EXPECT_EQ(materials, (std::vector<std::string>{"Rock.Dark", "Rock.Grey"}));
  EXPECT_EQ(user, 2);
  materials.clear();
  scene->ForEachMaterialMatching("M.ss", [&](Material* m) { materials.push_back(m->m_name); });
  EXPECT_EQ(materials, (std::vector<std::string>{"Moss"}));

  // An empty function fails at the first match, and only there.
  EXPECT_NO_THROW(scene->ForEachObjectMatching("Nothing", std::function<void(Object*)>()));
  // The exception comes from calling an empty std::function, so it needs a match; the pattern
  // without one never makes the call.
  EXPECT_THROW(scene->ForEachObjectMatching("Rock1", std::function<void(Object*)>()), std::bad_function_call);
  EXPECT_THROW(scene->ForEachMaterialMatching("Moss", std::function<void(Material*)>()), std::bad_function_call);

  // A pattern that is no regular expression matches nothing and says so.
  Log(true);
  // The list still holds Rock1 and Rock2 from the first walk and has to be emptied for the check
  // below to mean anything.
  seen.clear();
  scene->ForEachObjectMatching("Rock[", [&](Object* o) { seen.push_back(o->m_name); });
  EXPECT_TRUE(seen.empty());
  EXPECT_NE(Log().find("Scene: name pattern \"Rock[\" is no regular expression"), std::string::npos);
}

TEST_F(NamedScene, LightsSwitchedTogetherAndRenumbered) {
  Load();
  ASSERT_EQ(scene->m_lights.size(), 2u);
  // Disabling also takes away the device index, leaving -1, so enabling has to number the lights
  // anew.
  scene->DisableAllLights();
  for (Light* l : scene->m_lights) {
    EXPECT_FALSE(l->m_bEnabled);
    EXPECT_EQ(l->m_nDeviceIndex, -1);
  }
  scene->EnableAllLights();
  std::vector<int> indices;
  for (Light* l : scene->m_sceneLights.m_lights) {
    EXPECT_TRUE(l->m_bEnabled);
    indices.push_back(l->m_nDeviceIndex);
  }
  // The comparison also fixes the number of lights in this list at two, with indices rising from 0
  // in list order.
  EXPECT_EQ(indices, (std::vector<int>{0, 1}));
}

TEST_F(NamedScene, TexturesFoundByNameAndMapType) {
  Load();
  IDirect3DTexture9 *a = nullptr, *b = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
  scene->m_textureCache[{"Bark.dds", 1}] = a;  // the scene holds these references now
  scene->m_textureCache[{"Bark.dds", 3}] = b;
  // The name and the map type together form the key. The same name with type 2 finds nothing, and
  // neither does the name in another case.
  EXPECT_EQ(scene->FindTexture("Bark.dds", 1), a);
  EXPECT_EQ(scene->FindTexture("Bark.dds", 3), b);
  EXPECT_EQ(scene->FindTexture("Bark.dds", 2), nullptr);
  EXPECT_EQ(scene->FindTexture("bark.dds", 1), nullptr);
  EXPECT_EQ(scene->FindTexture("Moss.dds", 1), nullptr);
}

TEST_F(NamedScene, LoadHandlersInsertedOrReplacedByPattern) {
  std::vector<std::string> calls;
  scene = std::make_unique<Scene>(device);
  scene->SetLoadHandler("Rock[0-9]", [&](std::uint32_t flag) { calls.push_back("old " + std::to_string(flag)); });
  // The same pattern again replaces the first handler, so "old" must never appear among the calls.
  scene->SetLoadHandler("Rock[0-9]", [&](std::uint32_t flag) { calls.push_back("rock " + std::to_string(flag)); });
  scene->SetLoadHandler("Eye", [&](std::uint32_t flag) { calls.push_back("eye " + std::to_string(flag)); });
  Log(true);
  scene->SetLoadHandler("Rock[", [&](std::uint32_t flag) { calls.push_back("bad " + std::to_string(flag)); });
  EXPECT_NE(Log().find("Scene: load handler pattern \"Rock[\" is no regular expression"), std::string::npos);
  // Rock[0-9] and Eye remain: the replaced handler adds no entry, and the broken pattern is logged
  // but not stored.
  EXPECT_EQ(scene->m_objectHooks.size(), 2u);
  ScenePack::Scene s;
  AddMaterial(s, "M");
  AddGeom(s, "Rock1", "", Translation(0, 0, 0), "M");
  AddGeom(s, "BigRock", "", Translation(0, 0, 0), "M");
  AddCamera(s, "Eye", Translation(0, 0, 5));
  Write(s, "handlers.sss");
  EXPECT_NO_THROW(scene->LoadSceneFile("handlers.sss", nullptr));
  // Each matching object gets a call with 1 and then one with 0 before the next object has its
  // turn. BigRock gets none, as the pattern must cover the whole name.
  EXPECT_EQ(calls, (std::vector<std::string>{"rock 1", "rock 0", "eye 1", "eye 0"}));
}

TEST_F(NamedScene, ControlledCameraTakesOverFromTheCurrentCamera) {
  // The camera writes its saved views into the current directory when the process ends.
  ASSERT_EQ(chdir(fbtest::FreshDir("controlled").c_str()), 0);
  Load();
  Camera* current = scene->m_pCurrentCamera;
  ASSERT_NE(current, nullptr);
  // The old camera's world matrix is computed here because the position checks below compare
  // against it.
  current->UpdateTransform(scene->m_root.m_world);
  CControlledCamera* controlled = scene->UseControlledCamera();
  ASSERT_NE(controlled, nullptr);
  EXPECT_EQ(controlled, GetControlledCamera());
  EXPECT_EQ(scene->m_pCurrentCamera, controlled);
  // The fourth matrix row holds the position, which may differ slightly after the handover; the
  // projection must be equal exactly.
  EXPECT_NEAR(controlled->m_world._41, current->m_world._41, 1e-4f);
  EXPECT_NEAR(controlled->m_world._42, current->m_world._42, 1e-4f);
  EXPECT_NEAR(controlled->m_world._43, current->m_world._43, 1e-4f);
  EXPECT_EQ(controlled->m_projection, current->m_projection);
  // Asked again, the one camera stays.
  EXPECT_EQ(scene->UseControlledCamera(), controlled);
}

TEST(SceneEnvironmentRecord, AmbientAndExcludedObjects) {
  ScenePack::Environment with;
  // The record's fourth channel is 0.3, yet the table expects an alpha of 1: only red, green and
  // blue are taken from the record.
  Fill(with.mutable_ambient(), 0.2f, 0.4f, 0.6f, 0.3f);
  with.add_ambientexcludedobject("Sky");
  with.add_ambientexcludedobject("Cliff");
  ScenePack::Environment unset;
  unset.mutable_ambient();  // present, its channels at their defaults
  ScenePack::Environment none;
  none.add_ambientexcludedobject("Only");
  // An ambient colour that is present but unset gives opaque black, while an absent one gives zero
  // alpha as well and a false flag. The excluded names are read either way.
  const struct {
    const char* what;
    const ScenePack::Environment* record;
    bool has;
    D3DXCOLOR ambient;
    std::vector<std::string> excluded;
  } cases[] = {
      {"colour", &with, true, {0.2f, 0.4f, 0.6f, 1.0f}, {"Sky", "Cliff"}},
      {"colour without values", &unset, true, {0.f, 0.f, 0.f, 1.0f}, {}},
      {"no colour", &none, false, {0.f, 0.f, 0.f, 0.f}, {"Only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SceneEnvironment environment(*c.record);
    EXPECT_EQ(environment.m_bHasAmbient, c.has);
    EXPECT_EQ(environment.m_ambient.r, c.ambient.r);
    EXPECT_EQ(environment.m_ambient.g, c.ambient.g);
    EXPECT_EQ(environment.m_ambient.b, c.ambient.b);
    EXPECT_EQ(environment.m_ambient.a, c.ambient.a);
    EXPECT_EQ(environment.m_excludedObjects, c.excluded);
  }
}
