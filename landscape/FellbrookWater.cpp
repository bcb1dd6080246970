// The river's water surface: the water object, its textures and lights handed to the surface,
// and the objects it draws below the water (refraction, depth) and above it (reflection). The
// destructors of the surface and its pond live with the landscape class.

#include <cctype>
#include <cstdio>
#include <regex>

#include "D3DApplication/StateManager.h"
#include "FarObject.h"
#include "Fellbrook.h"
#include "Graphics/BlurRender.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Material.h"
#include "Graphics/TextureMixer.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

// The water quality word every name of the step is built from.
const char* const kQuality = "low";

std::string Named(const char* format) {
  char text[128];
  std::snprintf(text, sizeof text, format, kQuality);
  return text;
}

// A list handler's test: an object with a mesh that is not bone-skinned.
bool HasUnskinnedMesh(const GeomObject& object) {
  for (const auto& pMesh : object.m_meshes)
    if (pMesh->m_bones.empty() && pMesh->m_blendData.empty()) return true;
  return false;
}

}  // namespace

CWaterfallPond::~CWaterfallPond() {
  if (m_pTuning) m_pTuning->DropBindings(this);
  if (m_pEffect) m_pEffect->Release();
}

ShallowWater::~ShallowWater() {
  if (m_pTuning) m_pTuning->DropBindings(this);
}

void CFellbrook::InitWater() {
  const std::string waterName = Named("Water_%s_01");
  GeomObject* pWater = m_pMainScene->FindGeomObject(waterName);
  if (!pWater) {
    CLog::Print(GetMainLog(), "FAILED to find water object: %s\n", waterName.c_str());
    m_water.m_mode = 0;
    return;
  }
  m_pMainScene->RemoveObject(pWater);
  m_water.m_mode = 2;
  m_water.SetWaterObject(pWater);
  m_water.UpdatePlanes();
  m_water.SetEnvironmentTexture(m_pWaterEnvironmentCube);
  if (!pWater->m_meshes.empty() && pWater->m_meshes[0]->m_pMaterial) {
    Map& bump = pWater->m_meshes[0]->m_pMaterial->m_effect.m_bumpMap;
    if (!bump.frames.empty()) m_water.SetBumpTexture(bump.frames[0]);
  }
  m_water.SetLightSystem(&m_pMainScene->m_sceneLights);
  m_water.SetEffectFileName("JapaneseWater.fx");
  m_water.m_bUseDepthTexture = false;
  m_water.m_bCopyAboveWaterToDepth = false;

  std::string prefix = std::string("Water.") + kQuality;
  prefix[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(prefix[6])));
  m_water.Init(m_Tuning, prefix);
  if (m_water.m_mode == 0) {
    // Without its targets the surface draws nothing: the river goes back to the scene, drawn
    // plain with the mixer's texture.
    m_pMainScene->AddObject(pWater);
    return;
  }

  auto handler = [this](bool bUnderwater) {
    return [this, bUnderwater](Object* pObject) {
      if (pObject->GetType() != Object::TYPE_GEOM) return false;
      auto* pGeom = static_cast<GeomObject*>(pObject);
      if (!HasUnskinnedMesh(*pGeom)) return false;
      if (bUnderwater) m_water.AddUnderWaterObject(pGeom);
      else m_water.AddAboveWaterObject(pGeom);
      return true;
    };
  };
  auto forEachMatch = [this](const std::regex& pattern, auto f) {
    std::vector<GeomObject*> matches;
    for (const auto& [name, pObject] : m_pMainScene->m_objects)
      if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, pattern))
        matches.push_back(static_cast<GeomObject*>(pObject));
    for (GeomObject* pObject : matches) f(pObject);
  };

  m_pWaterUnderwaterList = std::make_shared<CObjectList>(m_pMainScene);
  m_pWaterUnderwaterList->SetHandler(handler(true));
  m_pWaterUnderwaterList->LoadPatterns(Named("UnderwaterObjects_%s.txt"));
  forEachMatch(std::regex(Named("Underwater_(all|%s)_.*")), [this](GeomObject* pObject) {
    m_water.AddUnderWaterObject(pObject);
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, *pObject);
  });

  if (m_water.m_mode == 0) return;
  m_pWaterAbovewaterList = std::make_shared<CObjectList>(m_pMainScene);
  m_pWaterAbovewaterList->SetHandler(handler(false));
  m_pWaterAbovewaterList->LoadPatterns(Named("AbovewaterObjects_%s.txt"));
  const std::string skyName = "Abovewater_all_Skybox_01";
  GeomObject* pSky = m_pMainScene->FindGeomObject(skyName);
  if (pSky) {
    auto pFar = std::make_unique<FarObject>(pSky, 0, true);
    AddRenderQueueParts(m_water.m_reflectionRenderList, *pFar);
    m_water.m_ownedParts.push_back(std::move(pFar));
    pSky->m_bFogEnableSet = true;
    pSky->m_bFogEnable = false;
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, *pSky);
  }
  forEachMatch(std::regex(Named("Abovewater_(all|%s)_.*")), [this, pSky](GeomObject* pObject) {
    if (pObject == pSky) return;
    m_water.AddAboveWaterObject(pObject);
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, *pObject);
  });
  m_water.m_reflectionCallbacks.push_back([this] { UpdateAndRenderWaterParticles(false); });
}
