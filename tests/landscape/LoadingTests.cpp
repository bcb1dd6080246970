// The generated landscape loaded in process under Xvfb, once per test program: the program's
// configuration (graphics quality and sound switch) comes from FELLBROOK_LANDSCAPE_QUALITY and
// FELLBROOK_LANDSCAPE_DISABLESOUND, which CTest sets per run, and every test checks what that
// configuration must give. Loading the whole landscape on llvmpipe takes its time, so it happens
// once, in the suite's set-up, and the tests read what it built.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Fellbrook.h"
#include "Graphics/MapTextureLoading.h"
#include "Graphics/Material.h"
#include "Platform/DShow.h"
#include "Platform/Win32.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Graphics/RenderToTexture.h"
#include "SoundOutput.h"
#include "Storage/DiskStorage.h"
#include "SurfacePixels.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

struct Texture2D {
  UINT width = 0, height = 0, levels = 0;
};

// The first colour texture of the material, or zeros.
Texture2D ColourTexture(Material* pMaterial) {
  Map& map = pMaterial->m_effect.GetMap(MaterialEffect::kDiffuse);
  if (map.frames.empty() || !map.frames[0] || map.frames[0]->GetType() != D3DRTYPE_TEXTURE) return {};
  auto* pTexture = static_cast<IDirect3DTexture9*>(map.frames[0]);
  D3DSURFACE_DESC desc{};
  pTexture->GetLevelDesc(0, &desc);
  return {desc.Width, desc.Height, pTexture->GetLevelCount()};
}

std::vector<GeomObject*> GeomObjects(Scene& scene, const std::string& pattern) {
  std::vector<GeomObject*> found;
  const std::regex re(pattern);
  for (const auto& [name, pObject] : scene.m_objects)
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, re))
      found.push_back(static_cast<GeomObject*>(pObject));
  return found;
}

bool Holds(const RenderQueue& queue, RenderQueueObjectPart* pPart) {
  return std::find(queue.begin(), queue.end(), pPart) != queue.end();
}

class LoadedLandscape : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fbtest::UseSoundOutput("null");
    platform::SetDirectShowAudioSink("fakesink");
    s_quality = EnvInt("FELLBROOK_LANDSCAPE_QUALITY", 3);
    s_bDisableSound = EnvInt("FELLBROOK_LANDSCAPE_DISABLESOUND", 0) != 0;
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality", "2: " + std::to_string(s_quality), true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "DisableSound", s_bDisableSound ? "2: 1" : "2: 0", true);
    s_pApp = new CFellbrook("\"Fellbrook 3D Screensaver.exe\"");
    s_bCreated = SUCCEEDED(s_pApp->Create(nullptr));
    s_log = GetMainLog().GetText();
  }
  static void TearDownTestSuite() {
    // The shell's own end: the close message, then the clean-up of the loop.
    if (s_bCreated) {
      PostMessageA(s_pApp->m_hMainWnd, WM_CLOSE, 0, 0);
      s_pApp->Run();
    }
    delete s_pApp;
    s_pApp = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_bCreated) << s_log;
    ASSERT_NE(s_pApp->m_pMainScene, nullptr);
  }

  static CFellbrook& App() { return *s_pApp; }
  static Scene& Main() { return *s_pApp->m_pMainScene; }

  static inline CFellbrook* s_pApp = nullptr;
  static inline bool s_bCreated = false;
  static inline int s_quality = 3;
  static inline bool s_bDisableSound = false;
  static inline std::string s_log;
};

TEST_F(LoadedLandscape, LogsTheStepsInOrder) {
  std::vector<std::string> steps = {"Loading scene...", "Init complex materials", "Init cameras", "Init skybox",
                                    "Loading Skybox.sss", "Init waterfall", "Init envspec objects", "Init leaves",
                                    "Init water"};
  if (s_quality >= 3) steps.push_back("Init water particles");
  for (const char* step : {"Init sun", "Init fog controller", "Init butterflies", "Init smoke", "Init train",
                           "Init sounds"})
    steps.push_back(step);
  // Each step's own line, stamp cut off, in order; the steps' messages may stand between them.
  std::vector<std::string> lines;
  const std::regex stepLine("^[0-9:]+ - ((Loading scene\\.\\.\\.)|(Init [a-z ]+)|(Loading Skybox\\.sss))$");
  std::smatch m;
  size_t start = 0;
  while (start < s_log.size()) {
    const size_t end = std::min(s_log.find('\n', start), s_log.size());
    const std::string line = s_log.substr(start, end - start);
    if (std::regex_match(line, m, stepLine)) lines.push_back(m[1]);
    start = end + 1;
  }
  EXPECT_EQ(lines, steps);
}

TEST_F(LoadedLandscape, SwitchesFollowTheGraphicsQuality) {
  EXPECT_EQ(App().m_bHighQualityTextures != FALSE, s_quality >= 2);
  EXPECT_EQ(App().m_bLeaves, s_quality >= 2);
  EXPECT_EQ(App().m_bWaterParticles, s_quality >= 3);
  EXPECT_FALSE(App().m_bNvidia) << "the test display's software renderer reports no vendor";
  EXPECT_NE(App().m_pLeavesSystem, nullptr) << "the leaves step always leaves a manager";
}

// The product ships no leaves list: one line says so, no leaves are made and the foliage stays
// in the scene, drawn as before.
TEST_F(LoadedLandscape, ShipsNoLeavesListAndKeepsItsFoliage) {
  const std::string missing = "Error: Failed to open strings file name \"Leaves.txt\".\n";
  size_t count = 0;
  for (size_t at = s_log.find(missing); at != std::string::npos; at = s_log.find(missing, at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(App().m_pLeavesSystem->m_leaves.empty());
  EXPECT_TRUE(App().m_leavesGroups.empty());
  for (const char* pattern : {"Birch_cluster_[0-9]+_leaves", "Fir_cluster_[0-9]+_needles", "Grass_sway_[0-9]+"}) {
    const std::regex re(pattern);
    size_t found = 0;
    for (const auto& [name, pObject] : App().m_pMainScene->m_objects) found += std::regex_match(name, re);
    EXPECT_GT(found, 0u) << pattern;
  }
}

// The loading total: the records of the five scene files, and 405 steps for the sound loading
// unless sound is off. The scene's steps done reach their part of it, the butterflies' records
// loaded by their own step included; the sounds' 100,000-byte chunks (207) stay within theirs.
TEST_F(LoadedLandscape, LoadingTotalCountsTheSoundsOnlyWithSoundOn) {
  Scene counter(nullptr);
  UINT records = 0;
  for (const char* file : {"Fellbrook.SSS", "Train_01.SSS", "Skybox.sss", "WaterReflections.SSS", "Butterflies.SSS"})
    records += counter.ParseSceneFile(file);
  EXPECT_GT(records, 400u);
  EXPECT_EQ(App().m_nLoadingCount, records + (s_bDisableSound ? 0u : 405u));
  // The shell logs the difference of the steps done to the total when they differ.
  std::smatch m;
  const std::regex difference("Loading index: \\d+ of \\d+ \\(diff\\. (-?\\d+)\\)");
  const int diff = std::regex_search(s_log, m, difference) ? std::stoi(m[1]) : 0;
  EXPECT_EQ(diff, s_bDisableSound ? 0 : 207 - 405) << m[0];
}

// Below quality 2 the scene's textures load at half size.
TEST_F(LoadedLandscape, SceneTexturesHalveBelowQualityTwo) {
  // The same file at the size it asks for.
  Map::SetTextureSizeModifier(nullptr);
  Scene full(App().m_pd3dDevice);
  full.LoadSceneFile("Fellbrook.SSS", nullptr);
  Map::SetTextureSizeModifier(&App());

  int compared = 0;
  for (const auto& [name, pMaterial] : Main().m_materials) {
    const Texture2D loaded = ColourTexture(pMaterial.get());
    const auto reference = full.m_materials.find(name);
    if (!loaded.width || reference == full.m_materials.end()) continue;
    const Texture2D size = ColourTexture(reference->second.get());
    SCOPED_TRACE(name);
    const UINT divisor = s_quality >= 2 ? 1 : 2;
    EXPECT_EQ(loaded.width, size.width / divisor);
    EXPECT_EQ(loaded.height, size.height / divisor);
    EXPECT_GT(loaded.levels, 1u);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

// The sky box's colour maps load at full size with one mip level whatever the quality; the sizes
// and mip levels of everything after it are as before. The shipped sky is a cube from its own
// file, so the sky step runs here once more with the main scene's file standing for the sky's.
TEST_F(LoadedLandscape, SkyBoxTexturesLoadAtFullSizeWithOneMipLevel) {
  const auto dir = fbtest::FreshDir("sky");
  std::filesystem::copy_file(fbtest::BuildPath("generated/assets/Fellbrook.SSS"), dir / "Skybox.sss");
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string());
  Storage::GetMainStorage().AddStorage(&disk, true);
  std::unique_ptr<Scene> pShippedSky = std::move(App().m_pSkyboxScene);
  App().m_pSkyboxScene = std::make_unique<Scene>(App().m_pd3dDevice);
  const std::int32_t mipLevels = GetMapMipLevels().colour;
  App().InitSkybox();
  EXPECT_EQ(GetMapMipLevels().colour, mipLevels);
  EXPECT_EQ(Map::GetTextureSizeModifier(), static_cast<Map::CTextureSizeModifier*>(&App()));
  Storage::GetMainStorage().RemoveStorage(&disk);

  Map::SetTextureSizeModifier(nullptr);
  Scene full(App().m_pd3dDevice);
  full.LoadSceneFile("Fellbrook.SSS", nullptr);
  Map::SetTextureSizeModifier(&App());
  int compared = 0;
  for (const auto& [name, pMaterial] : App().m_pSkyboxScene->m_materials) {
    const Texture2D sky = ColourTexture(pMaterial.get());
    if (!sky.width) continue;
    SCOPED_TRACE(name);
    const Texture2D size = ColourTexture(full.m_materials.at(name).get());
    EXPECT_EQ(sky.width, size.width);
    EXPECT_EQ(sky.height, size.height);
    EXPECT_EQ(sky.levels, 1u);
    ++compared;
  }
  EXPECT_GT(compared, 10);
  App().m_pSkyboxScene = std::move(pShippedSky);

  // The shipped sky: its cube at the size of its file.
  const std::vector<GeomObject*> sky = GeomObjects(*App().m_pSkyboxScene, "Skybox.*");
  ASSERT_FALSE(sky.empty());
  IDirect3DBaseTexture9* pCube = sky[0]->m_meshes[0]->m_pMaterial->m_effect.GetMap(MaterialEffect::kEnvironment).GetTexture();
  ASSERT_NE(pCube, nullptr);
  EXPECT_EQ(pCube->GetType(), D3DRTYPE_CUBETEXTURE);
}

// The sky box's parts are drawn by the frame alone: out of its scene's queue, no depth writes,
// colour maps clamped.
TEST_F(LoadedLandscape, SkyBoxPartsAreCollectedClampedAndWriteNoDepth) {
  const std::vector<GeomObject*> sky = GeomObjects(*App().m_pSkyboxScene, "Skybox.*");
  size_t parts = 0;
  for (GeomObject* pObject : sky) {
    SCOPED_TRACE(pObject->m_name);
    EXPECT_EQ(pObject->m_dwZWriteEnable, 0u);
    for (std::uint32_t i = 0; i < pObject->GetPartCount(); ++i) {
      EXPECT_TRUE(Holds(App().m_skyboxParts, pObject->GetPart(i)));
      EXPECT_FALSE(Holds(App().m_pSkyboxScene->m_renderQueue, pObject->GetPart(i)));
      ++parts;
    }
    for (auto& mesh : pObject->m_meshes) {
      const Map& map = mesh->m_pMaterial->m_effect.GetMap(MaterialEffect::kDiffuse);
      EXPECT_EQ(map.addressU, static_cast<DWORD>(D3DTADDRESS_CLAMP));
      EXPECT_EQ(map.addressV, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    }
  }
  EXPECT_EQ(App().m_skyboxParts.size(), parts);
  EXPECT_GT(parts, 0u);
}

// Alpha-tested objects ("Grass…", "…leaves…", "…twig…") leave the main queue for the frame's own
// list; underwater objects leave it and stay in the scene; everything else stays queued.
TEST_F(LoadedLandscape, AlphaTestedAndUnderwaterObjectsLeaveTheMainQueue) {
  const std::regex alphaTested("(Grass.*)|(.*leaves.*)|(.*twig.*)");
  const std::regex underwater(".*underwater.*");
  size_t alphaParts = 0, underwaterObjects = 0, alphaObjects = 0;
  for (GeomObject* pObject : GeomObjects(Main(), ".*")) {
    const bool bAlpha = std::regex_match(pObject->m_name, alphaTested);
    const bool bUnderwater = std::regex_match(pObject->m_name, underwater);
    alphaObjects += bAlpha;
    underwaterObjects += bUnderwater;
    for (std::uint32_t i = 0; i < pObject->GetPartCount(); ++i) {
      SCOPED_TRACE(pObject->m_name);
      RenderQueueObjectPart* pPart = pObject->GetPart(i);
      EXPECT_EQ(Holds(App().m_alphaTestedParts, pPart), bAlpha);
      alphaParts += bAlpha;
      // Objects the other steps take for themselves (the sun) are out of the queue too.
      if (bAlpha || bUnderwater) EXPECT_FALSE(Holds(Main().m_renderQueue, pPart));
    }
  }
  EXPECT_GT(alphaObjects, 20u) << "the landscape's grass and leaves";
  EXPECT_EQ(App().m_alphaTestedParts.size(), alphaParts);
  std::printf("alpha-tested objects %zu (%zu parts), underwater objects %zu\n", alphaObjects, alphaParts,
              underwaterObjects);
}

// "Scene.AlphaBlendEnable" (shipped 0) forces every object of the main scene to draw without
// alpha blending, but for the sun, whose own set-up comes later and blends it, and the
// butterflies, loaded by their own later step, which keep their own blending for their fades; a
// change in the panel forces it on for all.
TEST_F(LoadedLandscape, AlphaBlendOverrideFollowsItsKey) {
  const std::vector<GeomObject*> objects = GeomObjects(Main(), ".*");
  const std::regex butterflies("(Dummy_butterfly|Butterfly_model_).*");
  for (GeomObject* pObject : objects) {
    SCOPED_TRACE(pObject->m_name);
    if (std::regex_match(pObject->m_name, butterflies)) continue;
    EXPECT_TRUE(pObject->m_bAlphaBlendSet);
    EXPECT_EQ(pObject->m_bAlphaBlend, pObject->m_name == "Sun_billboard_01");
  }
  *App().m_Tuning.GetValuePtr("Scene.AlphaBlendEnable") = 1.0f;
  App().m_Tuning.SetValue("Scene.AlphaBlendEnable", 1.0f);
  for (GeomObject* pObject : objects) EXPECT_TRUE(pObject->m_bAlphaBlend) << pObject->m_name;
  *App().m_Tuning.GetValuePtr("Scene.AlphaBlendEnable") = 0.0f;
  App().m_Tuning.SetValue("Scene.AlphaBlendEnable", 0.0f);
  EXPECT_FALSE(objects.front()->m_bAlphaBlend);
}

// The clear colour follows the three background keys, shipped 0.1635, 0.1665, 0.2010.
TEST_F(LoadedLandscape, BackgroundColourFollowsItsKeys) {
  EXPECT_EQ(App().m_clearColor, 0xFF292A33u);  // 41, 42, 51
  *App().m_Tuning.GetValuePtr("BackgroundColor.G") = 1.0f;
  App().m_Tuning.SetValue("BackgroundColor.G", 1.0f);
  EXPECT_EQ(App().m_clearColor, 0xFF29FF33u);
}

// The window glass draws with the metal effect, the water's environment cube and the specular
// cube, its Fresnel and highlight parameters bound to the "Windows." keys.
TEST_F(LoadedLandscape, WindowGlassDrawsWithTheMetalEffectAndTheWindowsKeys) {
  Material* pGlass = Main().FindMaterial("Bump_window_01");
  ASSERT_NE(pGlass, nullptr);
  MaterialEffect& glass = pGlass->m_effect;
  ASSERT_TRUE(glass.m_bReady);
  ASSERT_NE(glass.m_pTechnique, nullptr);
  EXPECT_EQ(glass.m_effect.GetName(), "Metal2.0");
  EXPECT_EQ(glass.m_environmentMap.cubeTexture, App().m_pWaterEnvironmentCube);
  EXPECT_EQ(glass.m_specularMap.cubeTexture, App().m_pSpecularCube);
  EXPECT_TRUE(glass.IsPresent(MaterialEffect::kEnvironment));
  EXPECT_TRUE(glass.IsPresent(MaterialEffect::kSpecular));
  const VariableSlot* pFresnel = glass.m_pTechnique->FindVariable("FresnelParams");
  const VariableSlot* pSpecular = glass.m_pTechnique->FindVariable("SpecularFactor");
  ASSERT_TRUE(pFresnel && pSpecular);
  EXPECT_EQ(pFresnel->m_pVariable->m_vValue, D3DXVECTOR4(3.0f, 0.5f, 0.9f, pFresnel->m_pVariable->m_vValue.w));
  EXPECT_EQ(pSpecular->m_pVariable->m_vValue.x, 0.0f);
  *App().m_Tuning.GetValuePtr("Windows.MinReflect") = 0.25f;
  App().m_Tuning.SetValue("Windows.MinReflect", 0.25f);
  EXPECT_EQ(pFresnel->m_pVariable->m_vValue.y, 0.25f);
}

// The shared textures and the reflection scene, which stays empty.
TEST_F(LoadedLandscape, SharedTexturesAreLoaded) {
  EXPECT_NE(App().m_pWaterEnvironmentCube, nullptr);
  EXPECT_NE(App().m_pSmokeParticleTexture, nullptr);
  EXPECT_TRUE(App().m_pReflectionScene->m_objects.empty());
  EXPECT_EQ(s_log.find("FAILED to load scene file"), std::string::npos);
}

// The last loading screen stays as the splash the first frames fade out: it shows the program's
// own logo (its resource 104, there being no "logo.jpg" in the working folder), the rust emblem
// left of the cream word, inside the logo's rectangle (1024 x 320 scaled by height / 1080 on this
// wide screen, centred, no lower than 3/4 of the height), on black.
TEST_F(LoadedLandscape, TheLoadingScreenShowsTheProgramsLogo) {
  ASSERT_FALSE(std::filesystem::exists("logo.jpg"));
  CRenderToTexture* pSplash = App().m_pSplash;
  ASSERT_NE(pSplash, nullptr);
  ASSERT_NE(pSplash->texture, nullptr);
  IDirect3DSurface9* pSurface = nullptr;
  ASSERT_EQ(pSplash->texture->GetSurfaceLevel(0, &pSurface), D3D_OK);
  D3DSURFACE_DESC desc{};
  pSurface->GetDesc(&desc);
  const std::vector<DWORD> px = Read(App().m_pd3dDevice, pSurface);
  pSurface->Release();
  const LONG W = static_cast<LONG>(desc.Width), H = static_cast<LONG>(desc.Height);
  ASSERT_GT(W, H);
  const double k = H / 1080.0;
  const LONG w = static_cast<LONG>(1024 * k), h = static_cast<LONG>(320 * k);
  RECT logo{static_cast<LONG>((W - w) * 0.5), static_cast<LONG>((H - h) * 0.5), 0, 0};
  if (logo.top + h > 0.75 * H) logo.top = static_cast<LONG>(0.75 * H) - h;
  logo.right = logo.left + w, logo.bottom = logo.top + h;

  // Ink bounds of each colour over the upper three quarters, where nothing else is drawn.
  struct Ink {
    const char* name;
    DWORD colour;
    RECT bounds{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  } inks[] = {{"rust", 0xBF4D2E}, {"cream", 0xF2DBA8}};
  int stray = 0;
  for (LONG y = 0; y < H * 3 / 4; ++y)
    for (LONG x = 0; x < W; ++x) {
      const DWORD c = px[static_cast<size_t>(y * W + x)];
      const bool bInside = x >= logo.left && x < logo.right && y >= logo.top && y < logo.bottom;
      stray += !bInside && !Near(c, 0, 0, 0, 2);
      for (Ink& ink : inks)
        if (Near(c, ink.colour, 14)) {
          ink.bounds.left = std::min(ink.bounds.left, x), ink.bounds.right = std::max(ink.bounds.right, x + 1);
          ink.bounds.top = std::min(ink.bounds.top, y), ink.bounds.bottom = std::max(ink.bounds.bottom, y + 1);
        }
    }
  for (const Ink& ink : inks) {
    SCOPED_TRACE(ink.name);
    ASSERT_LT(ink.bounds.left, ink.bounds.right) << "no logo on the loading screen";
    EXPECT_GE(ink.bounds.left, logo.left);
    EXPECT_LE(ink.bounds.right, logo.right);
    EXPECT_GE(ink.bounds.top, logo.top);
    EXPECT_LE(ink.bounds.bottom, logo.bottom);
  }
  EXPECT_LE(inks[0].bounds.right, inks[1].bounds.left) << "the emblem stands left of the word";
  EXPECT_EQ(stray, 0) << "pixels drawn outside the logo above the text";
}

}  // namespace
