// The loading sequence: the scenes, the shared textures and the set-up steps in their fixed
// order, the sky box, and the objects taken out of the main scene's render queue.

#include <regex>

#include "D3DApplication/DXUtil.h"
#include "Fellbrook.h"
#include "Graphics/MapTextureLoading.h"
#include "Graphics/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

// Builds the landscape from its scene files and prepares it for drawing. LoadScene turns the
// quality setting into feature flags, sums up the loading steps, loads the shared textures and the
// main scene, and then runs the set-up steps, which rely on those flags, textures and objects.
// InitSkybox loads the sky scene under its own texture settings. Objects that need separate
// drawing are moved from a scene's render queue into part lists, while the objects themselves stay
// in the scene.
constexpr DWORD kVendorNvidia = 0x10DE;
// The loading screen's allowance for the sound loading, which reports through the sound loader.
constexpr UINT kSoundLoadingSteps = 405;

// Entry i is parsed by calibrationScenes[i] in LoadScene. The loop there takes its length from
// this array, so a file added here needs its scene at the same index.
const char* const kCalibratedFiles[] = {"Fellbrook.SSS", "Train_01.SSS", "Skybox.sss", "WaterReflections.SSS",
                                         "Butterflies.SSS"};

// A missing or non-integer setting reads as 0: without "GraphicsQuality" the quality features stay
// off, and without "DisableSound" the sound steps are counted.
int SettingInt(Node& settings, const char* name) {
  return settings.HasValue(name, NodeValue::TYPE_INT) ? settings.Get(name).GetInt() : 0;
}

// Every geometry object of the scene whose whole name matches, in name order.
template <class F>
void ForEachGeomObject(Scene& scene, const std::regex& pattern, F f) {
  // The callback runs while m_objects is being walked, so it must not add or remove scene objects;
  // changing render queues is fine.
  for (const auto& [name, pObject] : scene.m_objects)
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, pattern))
      f(*static_cast<GeomObject*>(pObject));
}

}  // namespace

HRESULT CFellbrook::LoadScene() {
  const int quality = SettingInt(m_Settings, "GraphicsQuality");
  // Quality 2 brings the better textures and the leaves, 3 adds the water particles. The flags are
  // set first because later steps such as InitLeaves read them.
  m_bHighQualityTextures = quality >= 2;
  m_bLeaves = quality >= 2;
  m_bWaterParticles = quality >= 3;
  m_bNvidia = m_adapters[m_nCurMonitor].d3dAdapterIdentifier.VendorId == kVendorNvidia;

  m_pMainScene = new Scene(m_pd3dDevice);
  m_pSkyboxScene = std::make_unique<Scene>(m_pd3dDevice);
  m_pReflectionScene = std::make_unique<Scene>(m_pd3dDevice);
  CLog::Print(GetMainLog(), "Loading scene...\n");

  Scene* const calibrationScenes[] = {m_pMainScene, m_pMainScene, m_pSkyboxScene.get(), m_pReflectionScene.get(),
                                      m_pMainScene};
  for (size_t i = 0; i < std::size(kCalibratedFiles); ++i)
    m_nLoadingCount += calibrationScenes[i]->ParseSceneFile(kCalibratedFiles[i]);
  if (SettingInt(m_Settings, "DisableSound") == 0) m_nLoadingCount += kSoundLoadingSteps;

  // Loaded ahead of the set-up steps: InitEnvSpecObjects and InitWater use the cube, InitSmoke and
  // InitTrain the smoke texture.
  m_pWaterEnvironmentCube = LoadCubeTextureFromStorage("EnvironmentWater.dds");
  m_pSmokeParticleTexture = LoadTextureFromStorage("SmokeParticle.tga");

  m_pMainScene->LoadSceneFile("Fellbrook.SSS", this);
  m_pMainScene->LoadSceneFile("Train_01.SSS", this);
  // Runs once both files are in and before the set-up steps, since InitSun reads a world matrix.
  m_pMainScene->m_root.Update();

  CLog::Print(GetMainLog(), "Init complex materials\n");
  InitComplexMaterials();
  CLog::Print(GetMainLog(), "Init cameras\n");
  InitCameras();
  CLog::Print(GetMainLog(), "Init skybox\n");
  InitSkybox();

  m_Tuning.Bind3("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B", [this](float r, float g, float b) {
    // Truncates and keeps the low 8 bits: 0.5 gives 127.5, then 127. The colour (1, 0.5, 0)
    // becomes 0xFFFF7F00.
    const auto channel = [](float v) { return static_cast<D3DCOLOR>(static_cast<int>(v * 255.0f)) & 0xFF; };
    m_clearColor = 0xFF000000 | channel(r) << 16 | channel(g) << 8 | channel(b);
  });
  m_pMainScene->RegisterTuning(&m_Tuning, "Scene.");
  m_Tuning.Bind("Scene.AlphaBlendEnable", [this](float value) { SetAlphaBlendOverride(value); });

  CLog::Print(GetMainLog(), "Init waterfall\n");
  InitWaterfall();
  CLog::Print(GetMainLog(), "Init envspec objects\n");
  InitEnvSpecObjects();
  CLog::Print(GetMainLog(), "Init leaves\n");
  InitLeaves();
  CLog::Print(GetMainLog(), "Init water\n");
  InitWater();
  if (m_bWaterParticles) {
    CLog::Print(GetMainLog(), "Init water particles\n");
    InitWaterParticles();
  }
  CLog::Print(GetMainLog(), "Init sun\n");
  InitSun();
  CLog::Print(GetMainLog(), "Init fog controller\n");
  m_fogController.Load(m_Tuning, "Fog.Controller");
  CLog::Print(GetMainLog(), "Init butterflies\n");
  InitButterflies();
  CLog::Print(GetMainLog(), "Init smoke\n");
  InitSmoke();
  CLog::Print(GetMainLog(), "Init train\n");
  InitTrain();
  CLog::Print(GetMainLog(), "Init sounds\n");
  InitSounds();

  // Underwater objects stay in the scene for the passes that draw them; the scene's own
  // drawing no longer shows them.
  ForEachGeomObject(*m_pMainScene, std::regex(".*underwater.*"),
                    [this](GeomObject& object) { RemoveRenderQueueParts(m_pMainScene->m_renderQueue, object); });
  InitAlphaTestedObjects();
  return S_OK;
}

void CFellbrook::InitSkybox() {
  MapMipLevels& mipLevels = GetMapMipLevels();
  const std::int32_t colourMipLevels = mipLevels.colour;
  // One colour mip level and no size modifier apply to the sky textures only. Both are put back
  // after the load, or every texture loaded later would get them too.
  mipLevels.colour = 1;
  Map::SetTextureSizeModifier(nullptr);
  m_pSkyboxScene->LoadSceneFile("Skybox.sss", this);
  CLog::Print(GetMainLog(), "Loading Skybox.sss\n");
  mipLevels.colour = colourMipLevels;
  Map::SetTextureSizeModifier(this);

  ForEachGeomObject(*m_pSkyboxScene, std::regex("Skybox.*"), [this](GeomObject& object) {
    AddRenderQueueParts(m_skyboxParts, object);
    RemoveRenderQueueParts(m_pSkyboxScene->m_renderQueue, object);
    object.m_dwZWriteEnable = 0;
    for (auto& mesh : object.m_meshes) {
      if (!mesh->m_pMaterial) continue;
      Map& colourMap = mesh->m_pMaterial->m_effect.GetMap(MaterialEffect::kDiffuse);
      // With wrapping, filtering at a texture's border would mix in the opposite edge and show
      // seams between the sky's faces.
      colourMap.addressU = D3DTADDRESS_CLAMP;
      colourMap.addressV = D3DTADDRESS_CLAMP;
      colourMap.changed = true;
    }
  });
}

void CFellbrook::SetAlphaBlendOverride(float value) {
  ForEachGeomObject(*m_pMainScene, std::regex(".*"), [value](GeomObject& object) {
    // Set for both outcomes, so a value of 0.5 or less forces blending off instead of lifting the
    // override.
    object.m_bAlphaBlendSet = true;
    object.m_bAlphaBlend = value > 0.5f;
  });
}

void CFellbrook::InitAlphaTestedObjects() {
  // The match is case-sensitive: "Grass_01" and "Old_twig_2" are taken, "grass_01" is not.
  ForEachGeomObject(*m_pMainScene, std::regex("(Grass.*)|(.*leaves.*)|(.*twig.*)"), [this](GeomObject& object) {
    AddRenderQueueParts(m_alphaTestedParts, object);
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, object);
  });
}
