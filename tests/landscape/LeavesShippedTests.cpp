// The shipped landscape with the generated leaves list and the tests' own leaves effect beside
// its resources, loaded once on a recording device at GraphicsQuality 4: the list's three
// groups, every listed object a leaves object drawn through the test effect, the 109 keys of the
// tuning text bound, and the two it lacks (the tree's and the fir's lighting switches) created,
// reading 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "LeavesFixture.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

namespace {

size_t CountLeaves(const TuningControl::CBranch& branch) {
  size_t n = branch.GetLeaves().size();
  for (const auto& [name, pBranch] : branch.GetBranches()) n += CountLeaves(*pBranch);
  return n;
}

// The landscape with the leaves list and the test effect; made on first use, kept until the
// process ends.
struct LandscapeWithLeaves {
  static LandscapeWithLeaves& Get() {
    static LandscapeWithLeaves* s_p = new LandscapeWithLeaves();
    return *s_p;
  }

  std::filesystem::path dir = fbtest::FreshDir("leaves");
  Storage::CDiskStorage disk;
  std::unique_ptr<leavestest::LeavesEffects> effects;
  std::unique_ptr<CFellbrook> app;
  size_t keysBefore = 0, keysAfter = 0;

private:
  LandscapeWithLeaves() {
    std::filesystem::copy_file(fbtest::BuildPath("generated/assets/Leaves.txt"), dir / "Leaves.txt");
    std::ofstream(dir / "LEAVESTEST.XML") << leavestest::LeavesEffect("LeavesTest", "Diffuse", true);
    disk.SetPath(dir.string());
    Storage::GetMainStorage().AddStorage(&disk, true);
    effects = std::make_unique<leavestest::LeavesEffects>(dir);  // before the application observes it
    const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
    for (auto [name, value] : {std::pair{"GraphicsQuality", "2: 4"}, {"DisableSound", "2: 1"}, {"DisableMusic", "2: 1"}})
      WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);
    app = std::make_unique<CFellbrook>("\"Fellbrook 3D Screensaver.exe\"");
    app->m_Tuning.LoadControlFile();
    keysBefore = CountLeaves(app->m_Tuning.GetRoot());
    app->ReadSettings();
    IDirect3D9* d3d = platform::Direct3DCreate9Recording();
    app->m_pD3D = d3d;
    app->m_presentParams = fbtest::RecordingParameters(1280, 720, true);
    D3DPRESENT_PARAMETERS pp = app->m_presentParams;
    IDirect3DDevice9* device = nullptr;
    fbtest::CreateRecordingDevice(d3d, pp, &device);
    app->m_pd3dDevice = device;
    IDirect3DSurface9* pBack = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    pBack->GetDesc(&app->m_backBufferDesc);
    pBack->Release();
    device->GetDeviceCaps(&app->m_deviceCaps);
    CStateManager::Instance()->Initialise(device);
    app->InitDeviceObjects();
    keysAfter = CountLeaves(app->m_Tuning.GetRoot());
  }
};

TEST(LandscapeWithLeaves, ListedObjectsSwayThroughTheTestEffectOnTheShippedKeys) {
  LandscapeWithLeaves& l = LandscapeWithLeaves::Get();
  CFellbrook& app = *l.app;
  ASSERT_TRUE(app.m_pMainScene);
  ASSERT_TRUE(app.m_pLeavesSystem);
  std::vector<std::string> names;
  for (const LeavesGroup& g : app.m_leavesGroups) names.push_back(g.m_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tree", "Fir", "Grass"}));

  std::map<const GeomObject*, const Leaves*> byObject;
  for (const Leaves* p : app.m_pLeavesSystem->m_leaves) byObject[p->m_pObject] = p;
  size_t listed = 0;
  for (const LeavesGroup& g : app.m_leavesGroups) {
    SCOPED_TRACE(g.m_name);
    EXPECT_FALSE(g.m_objects.empty());
    for (GeomObject* pObject : g.m_objects) {
      ++listed;
      ASSERT_TRUE(byObject.count(pObject)) << pObject->m_name << " became leaves";
      EXPECT_EQ(app.m_pMainScene->m_objects.count(pObject->m_name), 0u) << pObject->m_name;
      EXPECT_TRUE(byObject[pObject]->m_bUseEffect);
      for (const auto& pMesh : pObject->m_meshes) {
        Material& m = *pMesh->m_pMaterial;
        if (m.m_bDirty) m.Prepare();
        ASSERT_TRUE(m.m_effect.m_bReady) << m.m_name;
        EXPECT_EQ(m.m_effect.m_effect.GetName(), "LeavesTest") << m.m_name;
      }
    }
    // The group's keys, each bound once per leaves object of the group.
    const std::string prefix = "Leaves." + g.m_name;
    std::vector<std::string> keys;
    for (const char* v : {".WaveDistortX", ".WaveDistortY", ".WaveDistortZ", ".WaveDirX", ".WaveDirY", ".WaveSpeed",
                          ".LightingWaveScale", ".LightingScaleBias"})
      for (const char* c : {".X", ".Y", ".Z", ".W"}) keys.push_back(prefix + v + c);
    for (const char* k : {".WaveFrequency", ".Wind.ChangeFrequency", ".Wind.MaxScale", ".Wind.MinScale", ".EnableLighting"})
      keys.push_back(prefix + k);
    ASSERT_EQ(keys.size(), 37u);
    for (const std::string& k : keys) EXPECT_EQ(app.m_Tuning.CountBindings(k), g.m_objects.size()) << k;
  }
  EXPECT_EQ(listed, app.m_pLeavesSystem->m_leaves.size());
  EXPECT_GT(listed, 40u);
  EXPECT_EQ(l.keysAfter, l.keysBefore + 2) << "the tuning text lacks only the two lighting switches";
  // Unlit leaves throughout: no group's lighting switch is set.
  for (const char* group : {"Tree", "Fir", "Grass"})
    EXPECT_EQ(*app.m_Tuning.GetValuePtr(std::string("Leaves.") + group + ".EnableLighting"), 0.0f) << group;
  for (const Leaves* p : app.m_pLeavesSystem->m_leaves) EXPECT_FALSE(p->m_bLighting) << p->m_pObject->m_name;
  // The tree's values as the tuning text holds them.
  const Leaves& birch = *byObject.at(app.m_leavesGroups[0].m_objects[0]);
  EXPECT_EQ(birch.m_distortion[0], D3DXVECTOR4(0.6f, 0, 0, 0));
  EXPECT_EQ(birch.m_waveSpeed, D3DXVECTOR4(0.4f, 0.4f, 0.4f, 0));
  EXPECT_FLOAT_EQ(birch.m_windChangeFrequency, 0.2f);
  EXPECT_FLOAT_EQ(birch.m_maxScale, 0.7f);
  EXPECT_FLOAT_EQ(birch.m_minScale, 0.5f);
}

}  // namespace
