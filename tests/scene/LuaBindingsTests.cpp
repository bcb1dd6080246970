// The script face of the scene graph in a test state: argument checks with their exact log
// texts and results, script objects made on demand, units with their animations, the faults.

#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/LuaSceneBindings.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <regex>

using namespace scenetest;

namespace {

// Removes each time stamp, so that log texts can be compared exactly: "12:34:56:0789 - Hierarchy."
// becomes "Hierarchy.". Every match is replaced, which also covers logs of several messages.
std::string Bare(const std::string& log) { return std::regex_replace(log, std::regex("\\d\\d:\\d\\d:\\d\\d:\\d{4} - "), ""); }

// Keeps the messages in the order of arrival, so a test can tell both which were delivered and
// that a refused one was not.
struct Listener : lua_Proxy::CMessageListener {
  void OnScriptMessage(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// A scene of "Hero" (a unit: "Hero_Bip01" with "Hero_Bip01_Hand" below it, and "Hero_Body"
// with one red mesh), "Box" (one mesh) and "Lamp"; a proxy and the unit as script globals.
struct LuaBindings : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    ScenePack::Scene s;
    AddMaterial(s, "Red", 1, 0, 0);
    AddMaterial(s, "Blue", 0, 0, 1);
    AddGeom(s, "Hero", "", Translation(100, 0, 0));
    // Translations add up down the tree: Hero stands at (100, 0, 0), Hero_Bip01 at (100, 0, 10)
    // and the hand at (102, 0, 10). The expected distances and positions in the tests below are
    // derived from these numbers, so changing one here means recalculating them.
    AddGeom(s, "Hero_Bip01", "Hero", Translation(0, 0, 10));
    AddGeom(s, "Hero_Bip01_Hand", "Hero_Bip01", Translation(2, 0, 0));
    AddGeom(s, "Hero_Body", "Hero", Translation(0, 0, 0), "Red");
    AddGeom(s, "Box", "", Translation(5, 6, 7), "Red");
    AddGeom(s, "Lamp", "", Translation(0, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Write(s, "lua.sss"));
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("lua.sss", nullptr);
    scene->m_root.Unfreeze();
    // Carries the local matrices down the tree into world positions. Tests that change a local
    // matrix by hand call this again before they read a position.
    scene->m_root.Update();
    ASSERT_TRUE(scene->FindGeomObject("Hero_Bip01_Hand"));
    // Reading the log with true also empties it. Here that discards what loading wrote; the exact
    // comparisons in the tests depend on starting from an empty log.
    Log(true);

    // The leaf sits under "LuaVariables.". GetCtrlValue and ValueChanged take this full path,
    // while RegisterInCtrl is given just "Speed".
    tuning.FindOrCreateLeaf("LuaVariables.Speed").SetData({}, {7.0f});
    L = luaL_newstate();
    luaL_openlibs(L);
    RegisterLuaSceneBindings(L);
    // The proxy must be filled in before the script below runs, since its first call is
    // proxy:GetScene(). The scene name doubles as the name of the global that holds the scene's
    // script object, here MainScene.
    proxy.m_pScene = scene.get();
    proxy.m_sceneName = "MainScene";
    proxy.m_pTuning = &tuning;
    proxy.m_pClock = &clock;
    proxy.m_listeners.push_back(&listener);
    PushLuaProxy(L, &proxy);
    lua_setglobal(L, "proxy");
    unit.m_pScene = scene.get();
    unit.m_pRoot = scene->m_objects.at("Hero");
    // The same unit goes to the script in two forms: "unit" is used to look up objects by name,
    // and "heroUnit" is what GetDistanceToUnit accepts as its argument.
    PushLuaUnitScene(L, &unit);
    lua_setglobal(L, "unit");
    PushLuaUnit(L, &unit);
    lua_setglobal(L, "heroUnit");
    // pack counts with select('#'), so nil results are not lost: a lone nil shows as "1:nil" and
    // no result at all as "0:". show writes the plain word userdata because tostring would
    // normally give an address that differs from run to run. The last lines fetch the objects the
    // tests use; any lookup leaves a global of the object's own name, such as Box, behind as well.
    Run("function pack(...) return {n = select('#', ...), ...} end\n"
        "function show(t) local s = {} for i = 1, t.n do s[i] = type(t[i]) == 'userdata' and 'userdata' or "
        "tostring(t[i]) end return t.n .. ':' .. table.concat(s, ',') end\n"
        "scene = proxy:GetScene()\nbox = scene:GetGeomObject('Box')\nbody = unit:GetGeomObject('Hero_Body')\n"
        "hand = unit:GetObject('Hero_Bip01_Hand')\nbip = unit:GetObject('Hero_Bip01')");
    Log(true);
  }
  void TearDown() override {
    // The order matters: closing the state collects the script objects that refer to the scene, so
    // it comes before the scene is freed. The scene in turn goes before the base fixture, whose
    // device it was created with.
    lua_close(L);
    scene.reset();
    SceneFixture::TearDown();
  }
  // Runs a chunk; the error text, empty on success. The stack is as before.
  std::string Run(const std::string& code) {
    const int height = lua_gettop(L);
    std::string error;
    // The call runs only if the chunk compiled. Either failure leaves its message on top of the
    // stack, where it is read before lua_settop drops it. A script error fails the test through
    // the check below but does not stop it.
    if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 0, 0)) error = lua_tostring(L, -1);
    lua_settop(L, height);
    EXPECT_EQ(error, "") << code;
    return error;
  }
  // The results of an expression list, as "count:value,value".
  std::string Results(const std::string& call) {
    // The list is evaluated inside pack's argument list, so a last call contributes all its
    // results while the earlier ones contribute exactly one each. The text travels back through
    // the global "results", a name the test scripts must leave alone.
    Run("results = show(pack(" + call + "))");
    lua_getglobal(L, "results");
    // The text is copied before the pop, because Lua may free a string once nothing refers to it.
    // "?" stands for a global that is neither string nor number.
    std::string r = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return r;
  }
  bool Global(const std::string& expression) {
    // The parentheses keep an expression containing "or" together, and "and true or false" turns
    // any Lua value into a real boolean: nil and false give false, everything else, 0 included,
    // gives true.
    Run("truth = (" + expression + ") and true or false");
    lua_getglobal(L, "truth");
    const bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
  }

  std::unique_ptr<Scene> scene;
  TuningControl tuning;
  CLocalTimer clock;
  lua_State* L = nullptr;
  // The script works on this very object, not on a copy: a test that later sets m_pTuning to null
  // changes what proxy:GetCtrlValue answers.
  lua_Proxy proxy;
  LuaUnit unit;
  Listener listener;
};

}  // namespace

// Runs one script call per row and compares its results and its complete log text, so even the
// spelling of a message is fixed here. Bad arguments never raise a Lua error: the call logs the
// fault and returns a neutral value such as nil, false, 0 or an empty string, or nothing at all,
// and the script carries on.
TEST_F(LuaBindings, ArgumentChecksLogTheirTextsAndReturnAsTheySay) {
  // Parameter faults of objects add a line naming the receiver. Its wording depends on the kind of
  // script object, hence the two forms.
  const std::string box = "\tlua_GeomObject name: \"Box\"\n";
  const std::string hand = "\tObject name: \"Hero_Bip01_Hand\"\n";
  // The height is the number of arguments still on the stack when the fault is found. The expected
  // values follow from taking arguments last to first and removing each good one: in
  // SetPosition('a', 2, 3) the 3 and the 2 are gone and 'a' is left, so 1; in SetMaterial('Blue',
  // 'x') the last one is already wrong, so 2. With nothing left, as in RotateX(), this message is
  // not logged.
  auto stack = [](const std::string& function, int height) {
    return "Error: Stack size error at function \"" + function + "\".\n       Correct stack size: 0, current size: " +
           std::to_string(height) + ".\n";
  };
  // The rows share one Lua state and one scene, so their order counts. GetObject('Lamp') has to
  // run before GetGeomObject('Lamp'): it fills the global Lamp, which is why the second call warns
  // that the name is taken. The name patterns give 3 for 'Hero_B.*' (Hero_Bip01, its hand and
  // Hero_Body) and 4 for 'Hero.*', which adds Hero itself. Box has a single mesh, so its valid
  // mesh range is [0, 0] and both -1 and 1 are refused. ValueChanged is false because no change
  // has been announced yet.
  struct Case {
    std::string call, results, log;
  } cases[] = {
      // lua_Scene
      {"scene:GetObject()", "1:nil", "Error in function Scene:GetObject bad parameters\n"},
      {"scene:GetObject(3)", "1:nil", "Error in function Scene:GetObject bad parameters\n"},
      {"scene:GetObject('Nope')", "1:nil", "Error in function Scene:GetObject() no object with name \"Nope\"\n"},
      {"scene:GetObject('Lamp')", "1:userdata", ""},
      {"scene:GetGeomObject('Nope')", "1:nil", "Error in function Scene:GetGeomObject() no object with name \"Nope\"\n"},
      {"scene:GetGeomObject('Lamp')", "1:userdata",
       "Warning. There is object and GeomObject in scene with name \"Lamp\"\n"
       "Warning: global \"Lamp\" is taken; the script object is not stored in it.\n"},
      {"scene:HasObject('Box')", "1:true", ""},
      {"scene:HasObject('Nope')", "1:false", ""},
      {"scene:HasObject(1)", "1:false", "Error in function Scene:GetObject bad parameters\n"},
      {"scene:FillTableWithObjectNames({}, 'Hero_B.*')", "1:3", ""},
      {"scene:FillTableWithGeomObjectNames({}, 'Hero.*')", "1:4", ""},
      {"scene:FillTableWithObjectNames({}, 5)", "0:",
       "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n"},
      {"scene:FillTableWithObjectNames('B.*')", "0:", "Error at function CUnit::FillTableWithObjects invalid parameter count.\n"},
      {"scene:FillTableWithGeomObjectNames({}, {})", "0:",
       "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n"},
      {"scene:CloneUnitObject('Box', 1)", "0:", "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n"},
      {"scene:CloneUnitObject(1, '_x')", "0:", "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n"},
      {"scene:CloneUnitObject('Nope', '_x')", "0:",
       "Error at function Scene::CloneUnitObject. Failed to find unit object Nope in scene.\n"},
      // lua_Object
      {"hand:SetPosition(1, 2, 3)", "0:", ""},
      {"hand:SetPosition(1, 2)", "0:", "Object Error: bad parameters at function Object::SetPosition\n" + hand},
      {"hand:SetPosition('a', 2, 3)", "0:",
       "Object Error: bad parameters at function Object::SetPosition\n" + hand + stack("Object::SetPosition", 1)},
      {"hand:RotateX('a')", "0:",
       "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n" + hand +
           stack("lua_Object::RotateX", 1)},
      {"hand:RotateParentZ()", "0:", "Object Error: bad parameter (1) at function lua_Object::RotateParentZ expected number\n" + hand},
      {"hand:SetScale(true)", "0:",
       "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n" + hand +
           stack("lua_Object::SetScale", 1)},
      {"hand:IsAnimationStarted(3)", "1:false",
       "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n" + hand +
           stack("lua_Object::IsAnimationStarted", 1)},
      {"hand:SetAnimationSpeed('walk')", "0:",
       "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n" + hand +
           stack("lua_Object::SetAnimationSpeed", 1)},
      {"hand:SetAnimationSpeed(2)", "0:", "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n" + hand},
      {"hand:SetStartAnimationFromParent(true)", "0:",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n" + hand},
      {"hand:SetStartAnimationFromParent(true, 1)", "0:",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n" + hand +
           stack("lua_Object::SetStartAnimationFromParent", 2)},
      {"hand:SetStartAnimationFromParent(false, true)", "0:", ""},
      {"hand:GetDistanceToUnit(5)", "1:0",
       "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n" + hand +
           stack("lua_Object::GetDistanceToUnit", 1)},
      {"bip:GetDistanceToUnit(heroUnit)", "1:10", ""},
      {"hand:OutputDebugInfo('x')", "0:",
       "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n" + hand + stack("lua_Object::OutputDebugInfo", 1)},
      {"hand:SetBoundingBoxSize()", "0:", "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n" + hand},
      {"hand:Clone(3)", "0:",
       "Object Error: bad parameters at function lua_Object::Clone\n" + hand + stack("lua_Object::Clone", 1)},
      {"hand:Link(5)", "0:", "lua_Object::Link wrong argument passed\n" + stack("lua_Object::Link", 1)},
      {"hand:Unlink()", "0:", "lua_Object::Unlink wrong argument passed\n"},
      {"hand:GetName()", "1:Hero_Bip01_Hand", ""},
      {"hand:GetParentName()", "1:Hero_Bip01", ""},
      // lua_GeomObject
      {"box:SetVisible(1)", "0:",
       "Object Error: bad parameters at function lua_GeomObject::SetVisible\n" + box + stack("lua_GeomObject::SetVisible", 1)},
      {"box:SetMaterial('Blue', 'x')", "0:",
       "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n" + box +
           stack("lua_GeomObject::SetMaterial", 2)},
      {"box:SetMaterial(1, 0)", "0:",
       "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n" + box +
           stack("lua_GeomObject::SetMaterial", 1)},
      {"box:SetMaterial('Nope', 0)", "0:", "Error at function lua_GeomObject::SetMaterial, no material with name Nope.\n"},
      {"box:SetMaterial('Blue', -1)", "0:", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"box:SetMaterial('Blue', 1)", "0:", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"box:GetMaterialName(0)", "1:Red", ""},
      {"box:GetMaterialName(1)", "1:",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"box:GetMaterialName('x')", "1:",
       "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n" + box +
           stack("lua_GeomObject::GetMaterialName", 1)},
      {"box:AddMeshAnimation('a', 1)", "0:",
       "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n" + box +
           stack("lua_GeomObject::AddMeshAnimation", 1)},
      {"box:AddSkeletalAnimation('a', 'b', 1)", "0:",
       "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n" + box +
           stack("lua_GeomObject::AddSkeletalAnimation", 2)},
      {"box:IsVisible()", "1:true", ""},
      // lua_Proxy
      {"proxy:RegisterInCtrl('g', 'v', true, 1)", "0:", "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"proxy:RegisterInCtrl('g', 'v', 1, 'f')", "0:", "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
      {"proxy:RegisterInCtrl('g', 2, false, 'f')", "0:", "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"proxy:RegisterInCtrl(1, 'v', false, 'f')", "0:", "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"proxy:GetCtrlValue(1)", "1:nil", "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n"},
      {"proxy:GetCtrlValue('LuaVariables.Speed')", "1:7", ""},
      {"proxy:ValueChanged(1)", "1:nil", "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n"},
      {"proxy:ValueChanged('LuaVariables.Speed')", "1:false", ""},
      {"proxy:GetSceneByName(1)", "1:nil", "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n"},
      {"proxy:SendMessage(1)", "0:", "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n"},
      {"proxy:SendMessage('hello')", "0:", ""},
      // Called without the receiver.
      {"scene.HasObject('Box')", "1:false", "Error at function Scene::HasObject: called without its lua_Scene (use ':').\n"},
  };
  for (const Case& c : cases) {
    // Empties the log, so that the text compared below comes from this row alone.
    Log(true);
    EXPECT_EQ(Results(c.call), c.results) << c.call;
    EXPECT_EQ(Bare(Log(true)), c.log) << c.call;
    EXPECT_EQ(lua_gettop(L), 0) << c.call;
  }
  // SendMessage(1) was refused before it reached the listeners, which leaves the one valid
  // message.
  EXPECT_EQ(listener.texts, std::vector<std::string>{"hello"});
}

TEST_F(LuaBindings, ObjectsAreMadeOnceAndMoveAsTold) {
  // The same userdata twice, kept in the global of its name.
  EXPECT_TRUE(Global("rawequal(scene:GetObject('Lamp'), scene:GetObject('Lamp'))"));
  // Lua evaluates Lamp before it makes the call next to it, so this holds only because the lookup
  // above has already stored the global. SetUp never fetches Lamp.
  EXPECT_TRUE(Global("rawequal(Lamp, scene:GetObject('Lamp'))"));
  EXPECT_TRUE(Global("rawequal(MainScene, scene)"));
  EXPECT_TRUE(Global("rawequal(proxy:GetScene(), scene)"));

  // RotateX(90) from the identity: the rotation of 1.5707965 about x.
  Object* lamp = scene->m_objects.at("Lamp");
  // Starting from the identity makes the result the bare rotation, which can be compared element
  // by element.
  D3DXMatrixIdentity(&lamp->m_local);
  Run("Lamp:RotateX(90)");
  D3DXMATRIX expected;
  D3DXMatrixRotationX(&expected, 1.5707965f);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(lamp->m_local.m[i / 4][i % 4], expected.m[i / 4][i % 4]) << i;
  // Scale multiplies in the object's own frame; a frozen object comes back to life.
  lamp->Freeze();
  // The rotation about x left _11 at 1, so scaling by 2 must make it exactly 2.
  Run("Lamp:SetScale(2)");
  EXPECT_FALSE(lamp->m_bFrozen);
  EXPECT_FLOAT_EQ(lamp->m_local._11, 2.0f);

  // Euler angles of the identity: (0, -0, 0).
  D3DXMatrixIdentity(&lamp->m_world);
  Run("e = Lamp:GetEulerAngles()");
  EXPECT_EQ(Results("e[1], e[2], e[3]"), "3:0,-0,0");
  EXPECT_TRUE(Global("getmetatable(e) == Vector"));

  // Positions: the world position after SetPosition under its parent.
  Run("hand:SetPosition(1, 2, 3)");
  // The parent stands at (100, 0, 10), which gives (101, 2, 13). No Update of the tree comes in
  // between, so the new world position must be available right after SetPosition.
  EXPECT_EQ(Results("hand:GetPosition()[1], hand:GetPosition()[2], hand:GetPosition()[3]"), "3:101,2,13");
}

TEST_F(LuaBindings, LinkKeepsThePlacementAndRefusesCycles) {
  Object* handObject = scene->m_objects.at("Hero_Bip01_Hand");
  Object* bipObject = scene->m_objects.at("Hero_Bip01");
  Object* boxObject = scene->m_objects.at("Box");
  const D3DXVECTOR3 before = *boxObject->GetPosition();
  // The receiver becomes the parent and the argument the child. The box at (5, 6, 7) keeps its
  // place under the hand at (102, 0, 10) only if its local translation is rewritten to (-97, 6,
  // -3).
  Run("hand:Link(box)");
  EXPECT_EQ(boxObject->m_pParent, handObject);
  // Recomputes the world position from the new local matrix; without it the comparison could pass
  // on the value from before the link.
  scene->m_root.Update();
  const D3DXVECTOR3 linked = *boxObject->GetPosition();
  EXPECT_NEAR(linked.x, before.x, 1e-4f);
  EXPECT_NEAR(linked.y, before.y, 1e-4f);
  EXPECT_NEAR(linked.z, before.z, 1e-4f);

  // Back to the unit's root, still where it was.
  Run("hand:Unlink(box)");
  // The box began outside the unit, yet it does not return there: Unlink puts it under Hero, with
  // the local translation (-95, 6, 7).
  EXPECT_EQ(boxObject->m_pParent, unit.m_pRoot);
  scene->m_root.Update();
  EXPECT_NEAR(boxObject->GetPosition()->x, before.x, 1e-4f);
  EXPECT_NEAR(boxObject->GetPosition()->z, before.z, 1e-4f);

  // Any object goes to the unit's root, linked here or not: its local matrix taken through its
  // old parent's world and back through the root's local matrix.
  Run("hand:Link(box)");
  scene->m_root.Update();
  unit.m_pRoot->m_local._41 += 5;  // the root's local and world matrices now differ
  // Vectors are rows here, so the product reads left to right: out of the hand's space into the
  // world, then into the root's. In x that is -97 + 102 - 105 = -100, whereas the root's world
  // matrix, still at 100, would give -95. The value has to be worked out before Unlink, which
  // replaces both the local matrix and the parent.
  const D3DXMATRIX expected = boxObject->m_local * handObject->m_world * [&] {
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &unit.m_pRoot->m_local);
    return inverse;
  }();
  Run("bip:Unlink(box)");
  EXPECT_EQ(boxObject->m_pParent, unit.m_pRoot);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(boxObject->m_local.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-4f) << i;
  Log(true);
  // Unlinking the hand's own parent leaves the tree as it was: the bone is already under the root,
  // and the hand stays below it.
  Run("hand:Unlink(bip)");
  EXPECT_EQ(bipObject->m_pParent, unit.m_pRoot);
  EXPECT_EQ(handObject->m_pParent, bipObject);
  unit.m_pRoot->m_local._41 -= 5;

  // Itself and its parents are refused: no cycle.
  Log(true);
  Run("hand:Link(hand) hand:Link(bip)");
  EXPECT_EQ(Bare(Log(true)), "lua_Object::Link refused: \"Hero_Bip01_Hand\" is this object or one of its parents\n"
                             "lua_Object::Link refused: \"Hero_Bip01\" is this object or one of its parents\n");
  EXPECT_EQ(bipObject->m_pParent, unit.m_pRoot);
  EXPECT_EQ(handObject->m_pParent, bipObject);
}

TEST_F(LuaBindings, CloneUnitObjectCopiesTheUnitWithItsNames) {
  // Naming any member copies its whole unit, from the root Hero down; the result is the new name
  // of the object that was asked for.
  EXPECT_EQ(Results("scene:CloneUnitObject('Hero_Body', '_2')"), "1:Hero_Body_2");
  EXPECT_EQ(Bare(Log(true)), "");
  // The suffix does not always go at the end: Hero_Bip01 becomes Hero_2_Bip01, while the hand and
  // the body have it appended. Code that looks up cloned bones by name depends on this difference.
  for (const char* name : {"Hero_2", "Hero_2_Bip01", "Hero_Bip01_Hand_2", "Hero_Body_2"})
    ASSERT_TRUE(scene->FindGeomObject(name)) << name;
  EXPECT_EQ(scene->FindGeomObject("Hero_2_Bip01")->m_pParent->m_name, "Hero_2");
  EXPECT_EQ(scene->FindGeomObject("Hero_Bip01_Hand_2")->m_pParent->m_name, "Hero_2_Bip01");
  EXPECT_EQ(scene->FindGeomObject("Hero_Body_2")->m_pParent->m_name, "Hero_2");
  EXPECT_EQ(scene->FindGeomObject("Hero_Body_2")->m_meshes.size(), 1u);
  // The copy has its own place in the tree: moving it leaves the original.
  scene->FindGeomObject("Hero_2")->m_local._41 = 500;
  scene->m_root.Update();
  // 500 from the moved root plus the hand's own 2; the original keeps 100 + 2.
  EXPECT_FLOAT_EQ(scene->FindGeomObject("Hero_Bip01_Hand_2")->GetPosition()->x, 502);
  EXPECT_FLOAT_EQ(scene->FindGeomObject("Hero_Bip01_Hand")->GetPosition()->x, 102);
}

TEST_F(LuaBindings, RegisterInCtrlResumesTheCoroutineWithTheValue) {
  // follow never returns: it stores the value it was given and yields until the next one. One
  // entry in seen and the status "suspended" therefore show that registering ran it exactly once,
  // up to its first yield. The coroutine is kept in a global named after the function with
  // "_coroutine" added.
  Run("seen = {}\nfunction follow(v) while true do seen[#seen + 1] = v v = coroutine.yield() end end\n"
      "proxy:RegisterInCtrl('speed', 'Speed', true, 'follow')");
  EXPECT_EQ(Bare(Log(true)), "");
  EXPECT_EQ(Results("speed, seen[1], #seen, type(follow_coroutine), coroutine.status(follow_coroutine)"),
            "5:7,7,1,thread,suspended");
  // A change of the value: remembered, the global follows and a new coroutine runs.
  *tuning.GetValuePtr("LuaVariables.Speed") = 9;
  // Writing through the pointer tells nobody, so the change has to be announced by hand, under the
  // full path.
  proxy.NotifyChanged(L, "LuaVariables.Speed");
  EXPECT_EQ(Results("speed, seen[2], proxy:ValueChanged('LuaVariables.Speed')"), "3:9,9,true");
  EXPECT_EQ(lua_gettop(L), 0);

  // A function that fails: logged with the coroutine's name, and the state runs on.
  Run("function broken(v) error('no ' .. v) end\nproxy:RegisterInCtrl('b', 'Speed', true, 'broken')\nafter = 1");
  const std::string log = Bare(Log(true));
  // Only fragments are compared, because the rest of the log holds Lua's own error text.
  EXPECT_NE(log.find("Error while updating ctrl values (coroutine broken_coroutine).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("LUA: "), std::string::npos);
  // b is 9, the value set above: the global is assigned even though the function fails, and the
  // chunk goes on to its next statement.
  EXPECT_EQ(Results("after, b"), "2:1,9");
  // Without a tuning control the proxy says so.
  proxy.m_pTuning = nullptr;
  EXPECT_EQ(Results("proxy:GetCtrlValue('x'), proxy:ValueChanged('x')"), "2:nil,nil");
  EXPECT_EQ(Bare(Log(true)), "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n"
                             "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
}

TEST_F(LuaBindings, FaultsStayInsideTheMethod) {
  // An invalid pattern: logged with the exception's text, the script goes on.
  Run("n = scene:FillTableWithObjectNames({}, '(')\nafter = 1");
  const std::string log = Bare(Log(true));
  // Tests just the beginning, since the exception's own text depends on the standard library in
  // use.
  EXPECT_EQ(log.rfind("Error at function Scene::FillTableWithObjectNames: ", 0), 0u) << log;
  EXPECT_EQ(Results("n, after"), "2:nil,1");

  // Objects named like the host's globals never replace them, and stay the same userdata.
  for (const char* name : {"coroutine", "Vector"}) {
    auto* o = new Object(name);
    ASSERT_TRUE(scene->AddObject(o));
  }
  Run("c1 = scene:GetObject('coroutine') v1 = scene:GetObject('Vector')");
  // Each warning appears once: the second lookup of the same object below finds the existing
  // userdata and logs nothing, which the empty log at the end of this block confirms.
  EXPECT_EQ(Bare(Log(true)), "Warning: global \"coroutine\" is taken; the script object is not stored in it.\n"
                             "Warning: global \"Vector\" is taken; the script object is not stored in it.\n");
  EXPECT_EQ(Results("type(coroutine.create), type(Vector), rawequal(c1, scene:GetObject('coroutine'))"),
            "3:function,table,true");
  EXPECT_EQ(Results("getmetatable(hand:GetPosition()) == Vector"), "1:true");
  EXPECT_EQ(Bare(Log(true)), "");

  // Objects a script makes itself hold no scene object: their methods refuse, nothing crashes.
  EXPECT_EQ(Results("lua_Object():GetName(), lua_GeomObject():IsVisible(), lua_Object():GetPosition()"),
            "3:,false,nil");
  // In the last call the receiver is valid and the argument is the empty one, so Link reports it
  // with a text of its own.
  Run("lua_Object():SetPosition(1, 2, 3) lua_GeomObject():SetMaterial('Red', 0) box:Link(lua_Object())");
  EXPECT_EQ(Bare(Log(true)), "Error at function lua_Object::GetName: the lua_Object holds no scene object.\n"
                             "Error at function lua_GeomObject::IsVisible: the lua_GeomObject holds no scene object.\n"
                             "Error at function lua_Object::GetPosition: the lua_Object holds no scene object.\n"
                             "Error at function lua_Object::SetPosition: the lua_Object holds no scene object.\n"
                             "Error at function lua_GeomObject::SetMaterial: the lua_GeomObject holds no scene object.\n"
                             "lua_Object::Link lua_Object does not have attached Object\n");
}

TEST_F(LuaBindings, UnitAnimationsGoToItsController) {
  GeomObject* handObject = scene->FindGeomObject("Hero_Bip01_Hand");
  // Two keys with the same matrix give the hand something to play without moving it. The qualified
  // m_keyTimes on the next line selects the base class's member.
  handObject->m_keyMatrices->assign(2, handObject->m_local);
  handObject->Object::m_keyTimes->assign({0.0f, 1.0f});
  handObject->m_animTimeEnd = 1000;
  // The animation has to be added before it can be started, since all later calls refer to it by
  // its name.
  Run("hand:AddAnimation('wave', 0, 30)\nhand:StartAnimation('wave', 1, false, false)");
  EXPECT_EQ(Bare(Log(true)), "");
  EXPECT_TRUE(handObject->m_bPlaying);
  EXPECT_EQ(Results("hand:IsAnimationStarted('wave')"), "1:true");
  Run("hand:SetAnimationSpeed('wave', 2)");
  EXPECT_EQ(handObject->m_animationClock.GetSpeed(), 2.0);
  Run("hand:StopAnimation('wave', true)");
  // Stopping shows as a clock speed of 0, replacing the 2 set just before.
  EXPECT_EQ(handObject->m_animationClock.GetSpeed(), 0.0);
  // Objects of the plain scene have no unit to animate them.
  Run("box:AddAnimation('x', 0, 1)");
  EXPECT_EQ(Bare(Log(true)), "Error at function lua_Object::AddAnimation: the object belongs to no unit.\n");
  Run("hand:PrintHierarchyToLog()");
  EXPECT_EQ(Bare(Log(true)), "Hierarchy.\n\"Hero_Bip01_Hand\"\n");
  // The receiver is printed without a dash and its child with one, so the depth is counted from
  // the object asked, not from the scene's root.
  Run("bip:PrintHierarchyToLog()");
  EXPECT_EQ(Bare(Log(true)), "Hierarchy.\n\"Hero_Bip01\"\n-\"Hero_Bip01_Hand\"\n");
}
