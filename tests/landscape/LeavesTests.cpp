// Leaves on a recording device: the leaves set-up over lists of the tests' own and a small scene
// (groups, leaves made, keys bound, materials re-pointed, log lines), the leaves programs chosen
// per fog mode and lighting and what they are given, the effect variables, the sort; and the far
// object's draw.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "FarObject.h"
#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "LandscapeScene.h"
#include "LeavesFixture.h"
#include "Scene/Camera.h"
#include "Scene/NoiseMotion.h"
#include "Utils/Log.h"

using namespace scenetest;

namespace {

// The order matters: LeavesScene places these names along x in this order, 4 apart, so Tree_a
// stands at x 4, Tree_b at 8, Fir_a at 12 and Grass_a at 16. The sort test depends on those
// positions.
const std::vector<std::string> kTrees = {"Tree_a", "Tree_b", "Fir_a", "Grass_a"};

// Fir_a alone uses "LeafShadow", while the other trees and the rock share "Leaf". A test can
// therefore change the fir's effect pattern without touching the others, and listing any one
// "Leaf" object re-points the material for all of them.
ScenePack::Scene LeavesScene() {
  ScenePack::Scene s;
  landtest::Map(AddMaterial(s, "Leaf"), "Diffuse", "T_leaf.png");
  landtest::Map(AddMaterial(s, "LeafShadow"), "Diffuse", "T_leaf.png");
  float x = 0;
  // x grows before it is used, so the first tree stands at x 4, not at 0.
  for (const std::string& name : kTrees) leavestest::AddTree(s, name, name == "Fir_a" ? "LeafShadow" : "Leaf", Translation(x += 4, 0, 0));
  AddGeom(s, "Bare", "", Translation(0, 0, 0));  // no mesh
  AddGeom(s, "Rock", "", Translation(0, 0, 0), "Leaf");
  // At (8, -50, 5) looking along +y, z up.
  const D3DXVECTOR3 eye(8, -50, 5), at(8, 0, 5), up(0, 0, 1);
  D3DXMATRIX view, world;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  // The inverted left-handed view has its third row pointing from the eye to the target, here (0,
  // 1, 0). Negating that row gives a node whose z axis points away from what it looks at, here (0,
  // -1, 0).
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;
  AddCamera(s, "Camera01", world);
  return s;
}

// The mark is the length of the log text taken earlier, so the result is what was logged after
// that moment. The log must not have been shortened in between, because substr throws when the
// mark lies past the end.
std::string LogSince(size_t mark) { return GetMainLog().GetText().substr(mark); }
// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Counting "\n" gives the number of logged lines. The text searched for must not
// be empty.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The fixture puts the texture and the scene into the asset folder before each test, and Load
// builds a landscape over them. InitLeaves is left to the test, which first writes its list and,
// where it checks the log, takes its mark.
struct LeavesSetUp : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    assets.Image("T_leaf.png", 0xFF40A040);
    assets.Scene(LeavesScene(), "leaves.sss");
  }
  // The landscape goes first, while the buffer managers, the effect manager and the device it was
  // built on are still there. The base class, which set up before this fixture did, is torn down
  // last.
  void TearDown() override {
    land.reset();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    RecordingDevice::TearDown();
  }
  // The landscape over the scene; the "ProjectionDepthShadows" pattern on the fir's material.
  CFellbrook& Load(bool bLeaves = true) {
    // The new landscape is built before the assignment destroys the old one. A test that loads
    // again therefore resets land first, or two landscapes would be alive at once.
    land = std::make_unique<landtest::Landscape>(device, "leaves.sss");
    CFellbrook& app = land->App();
    // The switch is set after the landscape is built and before the test calls InitLeaves, whose
    // outcome depends on it.
    app.m_bLeaves = bLeaves;
    // This gives the fir a starting pattern with a prefix, so that re-pointing can be told apart
    // from the plain case: "Basic.*" becomes "Leaves.*", this one
    // "ProjectionDepthShadows_Leaves.*".
    app.m_pMainScene->FindMaterial("LeafShadow")->m_effect.m_effectPattern = "ProjectionDepthShadowsBasic.*";
    return app;
  }
  // Searches the leaves system and not the scene, since an object that became leaves is no longer
  // among the scene's objects. The result is null when the name made no leaves, so a caller that
  // dereferences it at once must know that it did.
  Leaves* Find(CFellbrook& app, const std::string& name) {
    for (Leaves* p : app.m_pLeavesSystem->m_leaves)
      if (p->m_pObject->m_name == name) return p;
    return nullptr;
  }

  landtest::AssetFolder assets;
  std::unique_ptr<landtest::Landscape> land;
};

// One list file and its expected outcome. The groups hold what the patterns matched, and they may
// name an object that made no leaves: one without meshes, one already taken by an earlier group,
// or any object when bLeaves is false.
struct ListRow {
  const char* what;
  std::vector<std::string> lines;
  bool bLeaves;  // GraphicsQuality 2 or more
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::vector<std::string> made;  // objects that became leaves, in order
  std::vector<std::string> logs;  // each logged once
};

// A head loses its first and last character whatever the last one is: "[Fir]" gives "Fir" and
// "[Gra" gives "Gr". Heads of one or two characters open no group, so the lines after them stay in
// the current one. A group that matched nothing does not appear in the result; the next head takes
// its place.
const ListRow kListRows[] = {
    {"lines before a head form the unnamed group", {"Tree_.*", "[Fir]", "Fir_a"}, true,
     {{"", {"Tree_a", "Tree_b"}}, {"Fir", {"Fir_a"}}}, {"Tree_a", "Tree_b", "Fir_a"}, {}},
    {"too short heads are skipped", {"[]", "[", "Grass_a"}, true, {{"", {"Grass_a"}}}, {"Grass_a"}, {}},
    {"a head of four characters keeps two", {"[Gra", "Grass_.*", ""}, true, {{"Gr", {"Grass_a"}}}, {"Grass_a"}, {}},
    {"a head after an empty group renames it", {"[Empty]", "Nothing_.*", "[Tree]", "Tree_b"}, true,
     {{"Tree", {"Tree_b"}}}, {"Tree_b"}, {}},
    {"an object listed twice fails the second time", {"Tree_a", "[Again]", "Tree_a"}, true,
     {{"", {"Tree_a"}}, {"Again", {"Tree_a"}}}, {"Tree_a"},
     {"Error while adding leaves. No object with name \"Tree_a\"\n"}},
    {"an invalid pattern is skipped", {"Tree_(", "Tree_b"}, true, {{"", {"Tree_b"}}}, {"Tree_b"},
     {"Error: invalid pattern \"Tree_(\" in Leaves.txt skipped.\n"}},
    {"an object without meshes makes no leaves", {"Bare", "Rock"}, true, {{"", {"Bare", "Rock"}}}, {"Rock"},
     {"Error while initializing leaves. Leaves object contain 0 meshes. \n",
      "Error while adding leaves. Failed to init leaves based on object \"Bare\"\n"}},
    {"GraphicsQuality 0 and 1 leave every object as it was", {"Tree_.*", "[Fir]", "Fir_a"}, false,
     {{"", {"Tree_a", "Tree_b"}}, {"Fir", {"Fir_a"}}}, {}, {}},
};

TEST_F(LeavesSetUp, ListsMakeTheirGroupsLeavesKeysAndPatterns) {
  for (const ListRow& row : kListRows) {
    SCOPED_TRACE(row.what);
    assets.Text("Leaves.txt", row.lines);
    CFellbrook& app = Load(row.bLeaves);
    // The mark is taken after loading, so messages from building the landscape don't count towards
    // the row's log lines.
    const size_t mark = GetMainLog().GetText().size();
    app.InitLeaves();
    const std::string log = LogSince(mark);

    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const LeavesGroup& g : app.m_leavesGroups) {
      groups.push_back({g.m_name, {}});
      for (GeomObject* p : g.m_objects) groups.back().second.push_back(p->m_name);
    }
    EXPECT_EQ(groups, row.groups);
    std::vector<std::string> made;
    for (Leaves* p : app.m_pLeavesSystem->m_leaves) {
      made.push_back(p->m_pObject->m_name);
      EXPECT_EQ(app.m_pMainScene->m_objects.count(p->m_pObject->m_name), 0u) << "taken out of the scene";
      EXPECT_TRUE(p->m_bUseEffect) << "the landscape draws its leaves through their effects";
    }
    EXPECT_EQ(made, row.made);
    // Only the listed messages are checked. A row without any does not demand that the log stayed
    // empty.
    for (const std::string& line : row.logs) EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;

    // Each leaves object binds the keys of the group that made it: "Leaves." + group + suffix.
    std::map<std::string, size_t> want;
    // An object counts for the first group that lists it, hence the break. In the row where Tree_a
    // is listed twice, the unnamed group gets 1 and "Again" none.
    for (const std::string& o : made)
      for (const auto& [name, objects] : row.groups)
        if (std::find(objects.begin(), objects.end(), o) != objects.end()) {
          ++want[name];
          break;
        }
    // Looking a group up in want creates a 0 when it made no leaves, so the same line also checks
    // that such a group bound nothing. The unnamed group's keys have two dots in a row, as in
    // "Leaves..WaveFrequency".
    for (const auto& [name, objects] : row.groups)
      for (const char* suffix : {".WaveDistortX.X", ".WaveDirY.W", ".LightingScaleBias.Z", ".WaveFrequency",
                                 ".Wind.ChangeFrequency", ".Wind.MinScale", ".EnableLighting"})
        EXPECT_EQ(app.m_Tuning.CountBindings("Leaves." + name + suffix), want[name]) << "Leaves." + name + suffix;

    // Listed objects' materials are re-pointed once the leaves are made, whether or not the leaves
    // came about; with GraphicsQuality below 2 nothing changes.
    Scene& scene = *app.m_pMainScene;
    const std::string leafPattern = scene.FindMaterial("Leaf")->m_effect.m_effectPattern;
    const std::string firPattern = scene.FindMaterial("LeafShadow")->m_effect.m_effectPattern;
    bool leafListed = false, firListed = false;
    // Picks the flag by material: Fir_a stands for "LeafShadow", every other name for "Leaf".
    // "Bare" sets neither, as it has no mesh and so no material to re-point, while "Rock" counts
    // although it is no tree.
    for (const auto& [name, objects] : row.groups)
      for (const std::string& o : objects) (o == "Fir_a" ? firListed : leafListed) |= o != "Bare";
    EXPECT_EQ(leafPattern, row.bLeaves && leafListed ? "Leaves.*" : "Basic.*");
    EXPECT_EQ(firPattern, row.bLeaves && firListed ? "ProjectionDepthShadows_Leaves.*" : "ProjectionDepthShadowsBasic.*");
    if (!row.bLeaves)
      for (const std::string& name : kTrees) EXPECT_TRUE(scene.FindGeomObject(name)) << name;
    // Each row starts from a fresh scene and fresh key bindings. Without the reset, the next Load
    // would build its landscape while this one still lives.
    land.reset();
  }
}

// No list is written here, so opening it fails. The system must still be created, only empty, and
// the objects must stay in the scene.
TEST_F(LeavesSetUp, WithoutAListTheSystemStaysEmpty) {
  CFellbrook& app = Load();
  const size_t mark = GetMainLog().GetText().size();
  app.InitLeaves();
  const std::string log = LogSince(mark);
  EXPECT_EQ(Count(log, "Error: Failed to open strings file name \"Leaves.txt\".\n"), 1u) << log;
  // One line break in all means that the failed open is reported once and nothing else is logged
  // with it.
  EXPECT_EQ(Count(log, "\n"), 1u) << log;
  ASSERT_TRUE(app.m_pLeavesSystem);
  EXPECT_TRUE(app.m_pLeavesSystem->m_leaves.empty());
  EXPECT_TRUE(app.m_leavesGroups.empty());
  for (const std::string& name : kTrees) EXPECT_TRUE(app.m_pMainScene->FindGeomObject(name));
  EXPECT_EQ(app.m_Tuning.CountBindings("Leaves..WaveDistortX.X"), 0u);
}

// The shipped catalogue has no leaves effect: a re-pointed material fails its choice when it is
// prepared; with the tests' own effect it finds it.
TEST_F(LeavesSetUp, RepointedMaterialsFindOnlyALeavesEffect) {
  assets.Text("Leaves.txt", {"[Tree]", "Tree_a"});
  {
    // The first pass has no leaves effect to find. InitLeaves only changes the pattern; the
    // failure shows when Prepare looks for an effect that matches it and the material's maps.
    CFellbrook& app = Load();
    app.InitLeaves();
    const size_t mark = GetMainLog().GetText().size();
    Material& leaf = *app.m_pMainScene->FindMaterial("Leaf");
    leaf.Prepare();
    EXPECT_FALSE(leaf.m_effect.m_bReady);
    EXPECT_NE(LogSince(mark).find("Leaf: FAILED to find suitable effect \"Leaves.*\" with maps: Diffuse"), std::string::npos)
        << LogSince(mark);
    // The first landscape must be gone before the effect file is written and the second one is
    // built, so that the second pass starts anew with the test effect available.
    land.reset();
  }
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before LeavesEffects is given the folder.
  std::ofstream(assets.Dir() / "LEAVESTEST.XML") << leavestest::LeavesEffect("LeavesTest", "Diffuse", true);
  leavestest::LeavesEffects effects(assets.Dir());
  CFellbrook& app = Load();
  app.InitLeaves();
  Material& leaf = *app.m_pMainScene->FindMaterial("Leaf");
  leaf.Prepare();
  ASSERT_TRUE(leaf.m_effect.m_bReady);
  EXPECT_EQ(leaf.m_effect.m_effect.GetName(), "LeavesTest");
}

// The six variables reach an effect that declares "waveDistortx", gusted and scaled; an effect
// without it gets none and no message.
TEST_F(LeavesSetUp, EffectVariablesOnlyWhereDeclared) {
  std::ofstream(assets.Dir() / "LEAVESTEST.XML") << leavestest::LeavesEffect("LeavesTest", "Diffuse", true);
  // Not a "Leaves.*" name: it is chosen by its name alone.
  std::ofstream(assets.Dir() / "PLAINLEAVES.XML") << leavestest::LeavesEffect("PlainLeaves", "Diffuse", false);
  // The effects are set up before Load, so that they are there when the landscape looks for them.
  leavestest::LeavesEffects effects(assets.Dir());
  assets.Text("Leaves.txt", {"Tree_a", "Fir_a"});
  CFellbrook& app = Load();
  app.InitLeaves();
  // This has to follow InitLeaves, which would replace the pattern with its own leaves pattern.
  // The dirty flag makes the material choose its effect again under the new name.
  app.m_pMainScene->FindMaterial("LeafShadow")->m_effect.m_effectPattern = "PlainLeaves";
  app.m_pMainScene->FindMaterial("LeafShadow")->m_bDirty = true;
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  ASSERT_TRUE(pCamera);
  pCamera->Apply(device);
  // The values are set by hand after InitLeaves, so the expected results don't depend on the
  // tuning text. Each vector has different components or a single non-zero one, so a swapped row
  // or component would show.
  for (Leaves* p : app.m_pLeavesSystem->m_leaves) {
    p->m_distortion[0] = {1, 2, 3, 4};
    p->m_distortion[1] = {0, 1, 0, 0};
    p->m_distortion[2] = {0, 0, 1, 0};
    p->m_waveDirection[0] = {0.5f, 1, 0, 0};
    p->m_waveDirection[1] = {0, 0, 2, 1};
    p->m_waveSpeed = {0.25f, 0.5f, 0.75f, 1};
    p->m_waveFrequency = 2;
    // With equal scales the noise is multiplied by 0, which leaves the minimum as the factor.
    p->m_minScale = 0.5f, p->m_maxScale = 0.5f;  // a gust factor of 0.5 whatever the noise
  }
  app.m_pLeavesSystem->SetFog({});
  const size_t mark = GetMainLog().GetText().size();
  app.RenderSortedLeaves();
  // The mark was taken before the draw, so a complaint about a variable that PlainLeaves does not
  // declare would appear here.
  EXPECT_EQ(LogSince(mark), "");

  const Technique* pSway = app.m_pMainScene->FindMaterial("Leaf")->m_effect.m_pTechnique;
  ASSERT_TRUE(pSway);
  // A missing variable is reported as a failure and read as -1 in every component, so the
  // remaining checks still run instead of dereferencing null.
  auto value = [&](const Technique* t, const char* name) {
    const VariableSlot* pSlot = t->FindVariable(name);
    EXPECT_TRUE(pSlot) << name;
    return pSlot ? pSlot->m_pVariable->m_vValue : D3DXVECTOR4(-1, -1, -1, -1);
  };
  EXPECT_EQ(app.m_pMainScene->FindMaterial("Leaf")->m_effect.m_effect.GetName(), "LeavesTest");
  // The distortion rows are multiplied by the gust of 0.5, so (1, 2, 3, 4) arrives as (0.5, 1,
  // 1.5, 2).
  EXPECT_EQ(value(pSway, "waveDistortx"), D3DXVECTOR4(0.5f, 1, 1.5f, 2));
  EXPECT_EQ(value(pSway, "waveDistorty"), D3DXVECTOR4(0, 0.5f, 0, 0));
  EXPECT_EQ(value(pSway, "waveDistortz"), D3DXVECTOR4(0, 0, 0.5f, 0));
  // The wave directions are multiplied by the wave frequency of 2 and not by the gust: (0.5, 1, 0,
  // 0) arrives as (1, 2, 0, 0). The speed below is passed on unscaled.
  EXPECT_EQ(value(pSway, "waveDirx"), D3DXVECTOR4(1, 2, 0, 0));
  EXPECT_EQ(value(pSway, "waveDiry"), D3DXVECTOR4(0, 0, 4, 2));
  EXPECT_EQ(value(pSway, "waveSpeed"), D3DXVECTOR4(0.25f, 0.5f, 0.75f, 1));
  const Technique* pPlain = app.m_pMainScene->FindMaterial("LeafShadow")->m_effect.m_pTechnique;
  ASSERT_TRUE(pPlain);
  EXPECT_EQ(app.m_pMainScene->FindMaterial("LeafShadow")->m_effect.m_effect.GetName(), "PlainLeaves");
  EXPECT_FALSE(pPlain->FindVariable("waveDistortx"));
}

// On the effect path the fog goes to the tree objects: switched off for fog mode none (the
// landscape's), colour and density handed over.
TEST_F(LeavesSetUp, TheEffectPathHandsTheFogToTheTrees) {
  assets.Text("Leaves.txt", {"Tree_a"});
  CFellbrook& app = Load();
  app.InitLeaves();
  GeomObject& tree = *app.m_pLeavesSystem->m_leaves.at(0)->m_pObject;
  // The mode without fog comes first, so the second pass also shows that a tree whose fog was
  // switched off gets it switched on again.
  for (D3DFOGMODE mode : {D3DFOG_NONE, D3DFOG_EXP2}) {
    LeavesFogSettings fog;
    fog.m_color = 0xFF112233;
    fog.m_mode = mode;
    fog.m_density = 0.25f;
    app.m_pLeavesSystem->SetFog(fog);
    EXPECT_TRUE(tree.m_bFogEnableSet);
    EXPECT_EQ(tree.m_bFogEnable, mode != D3DFOG_NONE);
    EXPECT_TRUE(tree.m_bFogColor);
    EXPECT_EQ(tree.m_dwFogColor, 0xFF112233u);
    EXPECT_TRUE(tree.m_bFogDensity);
    float density;
    // The density is kept as the bits of a float in a DWORD, the form in which Direct3D 9 render
    // states take floats. Copying the bytes reads it back; a cast would convert the integer
    // instead.
    std::memcpy(&density, &tree.m_dwFogDensity, 4);
    EXPECT_EQ(density, 0.25f);
  }
  EXPECT_EQ(app.m_pLeavesSystem->m_programs[2].m_bTried, false) << "no program assembled on the effect path";
}

// Fog mode none shares the names of the linear programs. Lighting changes only the plain name; the
// shadow name depends on the fog mode alone.
TEST(LeavesPrograms, NamedByFogModeAndLighting) {
  const struct {
    D3DFOGMODE mode;
    bool lit;
    const char* plain;
    const char* shadows;
  } rows[] = {
      {D3DFOG_EXP, true, "LeavesFogExp.vsh", "LeavesProjShadowsFogExp.vsh"},
      {D3DFOG_EXP2, true, "LeavesFogExp2.vsh", "LeavesProjShadowsFogExp2.vsh"},
      {D3DFOG_LINEAR, true, "LeavesFogLinear.vsh", "LeavesProjShadowsFogLinear.vsh"},
      {D3DFOG_NONE, true, "LeavesFogLinear.vsh", "LeavesProjShadowsFogLinear.vsh"},
      {D3DFOG_EXP, false, "LeavesNoLightingFogExp.vsh", "LeavesProjShadowsFogExp.vsh"},
      {D3DFOG_EXP2, false, "LeavesNoLightingFogExp2.vsh", "LeavesProjShadowsFogExp2.vsh"},
      {D3DFOG_NONE, false, "LeavesNoLightingFogLinear.vsh", "LeavesProjShadowsFogLinear.vsh"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(LeavesProgramName(r.mode, r.lit), r.plain);
    EXPECT_EQ(LeavesShadowProgramName(r.mode), r.shadows);
  }
}

// The gust: minimum + noise(s, s, s) * (maximum - minimum), s = time * change frequency; at time
// 0 or frequency 0 the noise is taken at the origin, where it is 0.
TEST(LeavesGust, FollowsTheNoiseBetweenTheScales) {
  // The gust needs only the two scales, the change frequency and the time, so leaves without an
  // object will do.
  Leaves leaves(nullptr, nullptr, nullptr);
  leaves.m_minScale = 0.35f, leaves.m_maxScale = 1.0f;
  leaves.m_windChangeFrequency = 0.15f;
  EXPECT_FLOAT_EQ(leaves.GustFactor(0), 0.35f);
  for (double t : {1.7, 13.25, 120.5}) {
    const float s = float(t * 0.15);
    // 0.65 is the span between the scales, 1.0 - 0.35. At 1.7 seconds, for example, the noise is
    // sampled at 1.7 * 0.15 = 0.255 on all three axes.
    EXPECT_FLOAT_EQ(leaves.GustFactor(t), 0.35f + PerlinNoise(s, s, s) * 0.65f) << t;
  }
  leaves.m_windChangeFrequency = 0;
  EXPECT_FLOAT_EQ(leaves.GustFactor(55), 0.35f);
  // Somewhere along a minute it moves across most of its range.
  leaves.m_windChangeFrequency = 0.15f;
  float lo = 1, hi = 0;
  // 600 steps of 0.1 cover times 0 to 59.9. The check below asks for a spread of more than 0.15
  // out of the span of 0.65.
  for (int i = 0; i < 600; ++i) lo = std::min(lo, leaves.GustFactor(i * 0.1)), hi = std::max(hi, leaves.GustFactor(i * 0.1));
  EXPECT_GT(hi - lo, 0.15f);
  // The minimum scale is no floor. The noise can be negative, and at -1 the factor would be 0.35 -
  // 0.65 = -0.3.
  EXPECT_GE(lo, 0.35f - 0.65f);
}

TEST_F(LeavesSetUp, SortedFarthestFirst) {
  assets.Text("Leaves.txt", {"Tree_a", "Tree_b", "Fir_a", "Grass_a"});
  CFellbrook& app = Load();
  app.InitLeaves();
  // The camera at (8, -50, 5): Tree_b (x 8) is nearest, Grass_a (x 16) and Tree_a (x 4) farther.
  std::vector<Leaves*> leaves = app.m_pLeavesSystem->m_leaves;
  // The keys must be brought up to date before sorting. All leaves share the integer key, so the
  // distance decides among them; it is stored negated, so that ascending order puts the farthest
  // first.
  for (Leaves* p : leaves) {
    p->UpdateSortKey();
    EXPECT_EQ(p->m_nSortKey, 200000);
    const D3DXVECTOR3 d = *app.m_pMainScene->m_pCurrentCamera->GetPosition() - *p->m_pObject->GetPosition();
    EXPECT_FLOAT_EQ(p->m_fSortKey, -D3DXVec3Length(&d));
  }
  // Tree_a and Fir_a both stand 4 to the side of the camera and tie at about 50.4, so the stable
  // sort keeps them in list order. Grass_a, 8 to the side, is at about 50.9 and Tree_b, straight
  // ahead, at about 50.2.
  std::stable_sort(leaves.begin(), leaves.end(), CompareLeavesByDistance);
  std::vector<std::string> order;
  for (Leaves* p : leaves) order.push_back(p->m_pObject->m_name);
  EXPECT_EQ(order, (std::vector<std::string>{"Grass_a", "Tree_a", "Fir_a", "Tree_b"}));
}

// The program path: per fog mode one program, assembled once from the lighting of the first
// leaves that need it and shared by lit and unlit ones; what the draw is given: c0..c29, the
// declaration, no pixel shader, alpha test and blending.
TEST_F(LeavesSetUp, OneProgramPerFogModeWithTheRegisters) {
  assets.Text("Leaves.txt", {"Tree_a", "Tree_b"});
  CFellbrook& app = Load();
  app.InitLeaves();
  LeavesSystem& manager = *app.m_pLeavesSystem;
  // This leaves the effect path, on which no programs are assembled, for the path with vertex
  // programs.
  manager.SetUseEffect(false);
  Leaves& lit = *Find(app, "Tree_a");
  Leaves& unlit = *Find(app, "Tree_b");
  // Tree_a is listed first and so is the first to need a program. Making it the lit one means that
  // the shared program comes from lit leaves, and the unlit ones must accept it.
  lit.m_bLighting = true;
  unlit.m_bLighting = false;
  // Both get the same values, so the lighting registers differ between the two draws only because
  // of the lighting switch.
  for (Leaves* p : {&lit, &unlit}) {
    p->m_distortion[0] = {0.6f, 0, 0, 0};
    p->m_distortion[1] = {0, 0.6f, 0, 0};
    p->m_distortion[2] = {0, 0, 0.2f, 0};
    p->m_waveDirection[0] = {-0.004f, 0.021f, 0.025f, 0.048f};
    p->m_waveDirection[1] = {0.044f, -0.119f, 0.015f, -0.052f};
    p->m_waveSpeed = {0.4f, 0.4f, 0.4f, 0};
    p->m_lightingWaveScale = {0.4f, 0.2f, 0.1f, 0};
    p->m_lightingScaleBias = {0, 1, 0, 0};
    p->m_waveFrequency = 1;
    p->m_minScale = 0.5f, p->m_maxScale = 0.7f, p->m_windChangeFrequency = 0.2f;
    p->m_ambient = {0.9f, 0.8f, 0.7f, 1};
  }
  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  pCamera->Apply(device);

  for (D3DFOGMODE mode : {D3DFOG_EXP, D3DFOG_EXP2, D3DFOG_NONE}) {
    SCOPED_TRACE(int(mode));
    LeavesFogSettings fog;
    fog.m_mode = mode;
    fog.m_density = 0.002f;
    fog.m_linearStart = 100, fog.m_linearEnd = 600;
    const size_t mark = GetMainLog().GetText().size();
    // Repeating the call stands for several frames. The later calls must find the programs already
    // made, and the count at the end of the test would show any extra ones.
    for (int frame = 0; frame < 3; ++frame) manager.SetFog(fog);
    EXPECT_EQ(LogSince(mark), "");
    ASSERT_TRUE(lit.m_pProgram && unlit.m_pProgram);
    ASSERT_EQ(manager.m_leaves.front(), &lit);
    EXPECT_EQ(lit.m_pProgram, unlit.m_pProgram) << "lit and unlit leaves share the mode's program";
    EXPECT_EQ(unlit.m_pProgram, manager.GetProgram(mode, false, false));
    ASSERT_TRUE(lit.m_pShadowProgram);

    platform::ClearRecordedCalls(device);
    // Eight sevens fill c18 and c19 with a value that neither leaves object uses. The unlit leaves
    // are drawn first and must leave them alone; in the other order they would find the lit
    // object's values there.
    const float sentinel[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    device->SetVertexShaderConstantF(18, sentinel, 2);
    unlit.Render();
    lit.Render();
    const auto& calls = *platform::RecordedCalls(device);
    // These point into the device's own record, so nothing may be drawn or cleared until the
    // checks on them are done.
    std::vector<const platform::RecordedCall*> draws;
    for (const auto& c : calls)
      if (c.kind == platform::RecordedCall::DrawIndexed) draws.push_back(&c);
    ASSERT_EQ(draws.size(), 2u);
    // The index follows the drawing order above: 0 is the unlit object, 1 the lit one. Each
    // recorded draw carries its own copy of the state, which is why the first still shows the
    // sevens after the second has overwritten them.
    for (int i = 0; i < 2; ++i) {
      const platform::RecordedCall& d = *draws[i];
      const Leaves& l = i ? lit : unlit;
      EXPECT_EQ(d.vertexShader, l.m_pProgram->m_pShader);
      EXPECT_EQ(d.pixelShader, nullptr);
      EXPECT_EQ(d.elements[3].Offset, 32);
      EXPECT_EQ(d.elements[3].UsageIndex, 1);
      EXPECT_EQ(d.state.render[D3DRS_ALPHATESTENABLE], TRUE);
      EXPECT_EQ(d.state.render[D3DRS_ALPHABLENDENABLE], TRUE);
      EXPECT_EQ(d.state.render[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
      EXPECT_EQ(d.state.render[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
      for (int s = 0; s < 8; ++s) EXPECT_EQ(d.state.stage[s][D3DTSS_TEXCOORDINDEX], DWORD(s));
      auto reg = [&](int r) { return D3DXVECTOR4(d.state.vsConstF[r]); };
      EXPECT_EQ(reg(0), D3DXVECTOR4(0, 0.5f, 1, 2));
      // The cast is there because l is const and reading the clock is not a const call.
      EXPECT_NEAR(reg(1).x, const_cast<Leaves&>(l).m_clock.GetTime(), 1e-6);
      D3DXMATRIX world = l.m_pObject->m_world, wv = world * *cache->GetTransform(D3DTS_VIEW),
                 wvp = wv * *cache->GetTransform(D3DTS_PROJECTION);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          // The matrices go in transposed, one column per register: c4 holds _11, _21, _31 and _41
          // of world * view * projection. World * view lies in c21 to c24 in the same way.
          EXPECT_FLOAT_EQ(d.state.vsConstF[4 + r][c], wvp.m[c][r]);
          EXPECT_FLOAT_EQ(d.state.vsConstF[21 + r][c], wv.m[c][r]);
        }
      EXPECT_EQ(reg(8), D3DXVECTOR4(-0.16161616f, 0.0083333f, -0.00019841f, 0.0000027557f));
      EXPECT_EQ(reg(10), D3DXVECTOR4(1.07f, 0, 0, 0));
      // The expected gust is worked out from the time the draw was given in c1 and not from a new
      // clock reading, so the distortion registers can be compared exactly.
      const float gust = l.GustFactor(reg(1).x);
      EXPECT_GE(gust, 0.5f - 0.2f);
      EXPECT_EQ(reg(11), l.m_distortion[0] * gust);
      EXPECT_EQ(reg(12), l.m_distortion[1] * gust);
      EXPECT_EQ(reg(13), l.m_distortion[2] * gust);
      EXPECT_EQ(reg(14), l.m_waveDirection[0]);
      EXPECT_EQ(reg(15), l.m_waveDirection[1]);
      EXPECT_EQ(reg(16), l.m_waveSpeed);
      EXPECT_FLOAT_EQ(reg(17).w, 6.2831853f);
      EXPECT_FLOAT_EQ(reg(17).z, 3.14159265f);
      // The lighting registers only for the lit program.
      EXPECT_EQ(reg(18), i ? lit.m_lightingWaveScale : D3DXVECTOR4(7, 7, 7, 7));
      EXPECT_EQ(reg(19), i ? lit.m_lightingScaleBias : D3DXVECTOR4(7, 7, 7, 7));
      // The fog register holds start, end, 1 / (600 - 100) and density. It is filled alike for
      // every mode, whichever part of it the mode's program needs.
      EXPECT_EQ(reg(20), D3DXVECTOR4(100, 600, 1 / 500.f, 0.002f));
      EXPECT_EQ(reg(25), D3DXVECTOR4(1, 0.01f, 0.001f, 0.0001f));
      EXPECT_EQ(reg(26), l.m_ambient);
    }
  }
  // Linear fog that starts where it ends: c20.z is 1 / 0, the programs' fog a step at that distance.
  LeavesFogSettings step;
  step.m_linearStart = step.m_linearEnd = 300;
  manager.SetFog(step);
  std::array<D3DXVECTOR4, kLeavesRegisterCount> c;
  // Fills the registers straight into an array, so this case needs no draw.
  lit.FillConstants(0, 1, false, c);
  EXPECT_EQ(c[kLeavesFog].x, 300.0f);
  EXPECT_TRUE(std::isinf(c[kLeavesFog].z) && c[kLeavesFog].z > 0) << c[kLeavesFog].z;

  // Three plain and three shadow programs, never more.
  int made = 0;
  for (LeavesProgram& p : manager.m_programs) made += p.m_pShader != nullptr;
  for (LeavesProgram& p : manager.m_shadowPrograms) made += p.m_pShader != nullptr;
  // Each of the three modes made one plain and one shadow program. The extra SetFog with the
  // default mode must not have added another, though it passed different distances.
  EXPECT_EQ(made, 6);
}

// A program that does not assemble is logged once and not tried again every frame; its leaves
// draw through their materials.
TEST_F(LeavesSetUp, AFaultyProgramLogsOnceAndIsNotRetried) {
  // The landscape's fog mode and the keys' unlit leaves want this one.
  std::ofstream(assets.Dir() / "LeavesNoLightingFogLinear.vsh") << "vs.1.1\nmov oPos, r9\n";
  assets.Text("Leaves.txt", {"Tree_a"});
  CFellbrook& app = Load();
  app.InitLeaves();
  app.m_pLeavesSystem->SetUseEffect(false);
  const size_t mark = GetMainLog().GetText().size();
  // Each call wants the same program, so a new attempt per frame would log the message four times.
  for (int frame = 0; frame < 4; ++frame) app.m_pLeavesSystem->SetFog({});
  const std::string log = LogSince(mark);
  EXPECT_EQ(Count(log, "Error while initializing leafs. Failed to assemble shader from file 'LeavesNoLightingFogLinear.vsh'"), 1u) << log;
  EXPECT_EQ(Count(log, "\n"), 1u) << log;
  EXPECT_EQ(app.m_pLeavesSystem->m_leaves[0]->m_pProgram, nullptr);
}

// The plain and the projected-shadow programs each name their own missing file.
TEST_F(LeavesSetUp, EachProgramKindReportsItsOwnMissingFile) {
  Load();
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  ASSERT_NE(pDevice, nullptr);
  // Both functions have the same signature, so one loop can drive them. The expected messages are
  // fixed texts; neither contains the requested file name.
  struct Case {
    bool (*create)(IDirect3DDevice9*, const std::string&, LeavesProgram&);
    const char* logged;
  } cases[] = {{CreateLeavesShader, "Error while initializing leafs. No file with shader.\n"},
               {CreateLeavesProjShadowsShader, "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n"}};
  for (const Case& c : cases) {
    LeavesProgram program;
    const size_t mark = GetMainLog().GetText().size();
    EXPECT_FALSE(c.create(pDevice, "NoSuchProgram.vsh", program));
    const std::string log = LogSince(mark);
    EXPECT_EQ(Count(log, c.logged), 1u) << log;
    EXPECT_EQ(Count(log, "\n"), 1u) << log;
    // The attempt is recorded even though it failed. A program that is tried but has no shader is
    // how a failure is told from one not yet asked for.
    EXPECT_TRUE(program.m_bTried);
    EXPECT_EQ(program.m_pShader, nullptr);
  }
}

// The trees the leaves took are destroyed with the leaves, whichever goes first of the scene and
// the system.
TEST_F(LeavesSetUp, TakenTreesAreDestroyedOnceWhateverGoesFirst) {
  assets.Text("Leaves.txt", {"Tree_a", "Tree_b"});
  for (bool sceneFirst : {false, true}) {
    SCOPED_TRACE(sceneFirst);
    CFellbrook& app = Load();
    app.InitLeaves();
    ASSERT_EQ(app.m_pLeavesSystem->m_leaves.size(), 2u);
    GeomObject* pTree = app.m_pLeavesSystem->m_leaves[0]->m_pObject;
    Object* pParent = pTree->m_pParent;
    ASSERT_TRUE(pParent);
    if (sceneFirst) {
      // The scene is deleted by hand while the leaves still hold their trees. The pointer is
      // cleared so that the landscape's own teardown does not reach the deleted scene.
      delete app.m_pMainScene;
      app.m_pMainScene = nullptr;
      app.m_pLeavesSystem.reset();
    } else {
      app.m_pLeavesSystem.reset();
      // The scene still stands in this branch, so the parent can be inspected. pTree no longer
      // points to a live object and is only compared, never dereferenced.
      const auto& children = pParent->m_children;
      EXPECT_EQ(std::find(children.begin(), children.end(), pTree), children.end()) << "left the tree when destroyed";
    }
    land.reset();
  }
}

// --- far objects ---

struct FarObjects : LeavesSetUp {};

TEST_F(FarObjects, DrawAtTheFarEndWithoutDepthTestOrClipPlanesAndRestore) {
  CFellbrook& app = Load();
  GeomObject* pRock = app.m_pMainScene->FindGeomObject("Rock");
  ASSERT_TRUE(pRock);
  app.m_pMainScene->m_pCurrentCamera->Apply(device);
  // This is a copy, as the draw replaces the cached projection for a while and the checks need the
  // original.
  const D3DXMATRIX projection = *cache->GetTransform(D3DTS_PROJECTION);
  // These three states start out opposite to what the far draw sets, so both the change during the
  // draw and the return afterwards can be seen.
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  cache->SetRenderState(D3DRS_ZENABLE, TRUE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  GeomObject bare("Empty");
  for (bool clipOff : {true, false}) {
    SCOPED_TRACE(clipOff);
    FarObject far(pRock, 3, clipOff);
    far.UpdateSortKey();
    EXPECT_EQ(far.m_nSortKey, 99003);
    EXPECT_EQ(far.m_fSortKey, 0.f);
    EXPECT_EQ(far.GetPartCount(), 1u);
    platform::ClearRecordedCalls(device);
    far.Render();
    // The calls are copied here, so they stay valid whatever the device records next.
    std::vector<platform::RecordedCall> draws;
    for (const auto& c : *platform::RecordedCalls(device))
      if (c.kind == platform::RecordedCall::DrawIndexed) draws.push_back(c);
    ASSERT_FALSE(draws.empty());
    const platform::RecordedCall& d = draws.back();
    EXPECT_EQ(d.state.render[D3DRS_ZENABLE], DWORD(FALSE));
    EXPECT_EQ(d.state.render[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.state.render[D3DRS_CLIPPLANEENABLE], clipOff ? 0u : 1u);
    D3DXMATRIX want = projection;
    // With _33 at 0, a usual perspective projection gives a clip-space z that no longer depends on
    // the depth of the point: it is _43 for each one. The bits below are the float 17 steps under
    // 1, about 0.999999, and are copied in so that the comparison can be exact.
    want._33 = 0;
    DWORD bits = 0x3F7FFFEF;
    std::memcpy(&want._43, &bits, 4);
    EXPECT_EQ(0, std::memcmp(&d.state.projection, &want, sizeof want));
    // Restored.
    EXPECT_EQ(*cache->GetTransform(D3DTS_PROJECTION), projection);
    // The second pass of the loop relies on this as well, since the states are set up only once,
    // before it.
    EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(cache->GetRenderState(D3DRS_CLIPPLANEENABLE), 1u);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  }
  // An object without meshes draws nothing and still leaves the projection as it was.
  FarObject empty(&bare, 0, true);
  platform::ClearRecordedCalls(device);
  empty.Render();
  // The whole record must be empty, which is stricter than finding no draw in it.
  EXPECT_TRUE(platform::RecordedCalls(device)->empty());
  EXPECT_EQ(*cache->GetTransform(D3DTS_PROJECTION), projection);
}

}  // namespace
