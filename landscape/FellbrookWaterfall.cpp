// The waterfall: the pond's water and the foam drawn by the landscape itself on the waterfall
// effects, the targets of its pass (what lies under the pond, and its distance), the objects
// under the pond, and the tuning of the effects.

#include <regex>

#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

constexpr UINT kWaterfallTargetSize = 1024;

struct WaterfallEntry {
  const char* water;
  const char* waterPrefix;
  const char* foam;
  const char* foamPrefix;
};
const WaterfallEntry kEntries[] = {{"Water_high_01", "Water.High.", "Water_high_foam_01", "Foam.High."},
                                   {"", "", "Water_low_foam_01", "Foam.Low."}};

Material* FirstMaterial(GeomObject* pObject) {
  return pObject && !pObject->m_meshes.empty() ? pObject->m_meshes[0]->m_pMaterial : nullptr;
}

// Sets the slot's presence mark; a change makes the material dirty.
void MarkPresent(Material& material, MaterialEffect::Slot slot, bool bPresent) {
  if (material.m_effect.IsPresent(slot) == bPresent) return;
  material.m_effect.SetPresent(slot, bPresent);
  material.m_bDirty = true;
}

// Prepared when dirty; its tunable values bound under the prefix when it has a technique.
void PrepareAndBind(Material& material, TuningControl& tuning, const std::string& prefix) {
  if (material.m_bDirty) material.Prepare();
  if (material.m_effect.m_bReady && material.m_effect.m_pTechnique)
    BindMaterialVariablesToTuning(*material.m_effect.m_pTechnique, material, tuning, prefix);
}

// The key with its default when the tuning text lacks it; marked used either way.
void Default(TuningControl& tuning, const std::string& key, float value) { tuning.GetValuePtrWithDefault(key, value); }

}  // namespace

void CFellbrook::InitWaterfall() {
  m_waterfallReflectionTarget.Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_UNKNOWN,
                                     nullptr);
  m_waterfallDepthTarget.Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_R16F, nullptr);

  // Read by the water material's bindings: without them in the tuning text they would be bound
  // at 0 first, and the waterfall pass would shrink to the screen's centre.
  Default(m_Tuning, "Water.High.ProjectionScale.x", 0.9f);
  Default(m_Tuning, "Water.High.ProjectionScale.y", 0.85f);
  Default(m_Tuning, "Water.High.ReflectDepthFadeFactor", 0.2f);

  // An object picked again (by another mesh or entry) stands in the list again.
  auto takeParts = [this](GeomObject& object) {
    AddRenderQueueParts(m_waterfallRenderList, object);
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, object);
  };

  for (const WaterfallEntry& entry : kEntries) {
    GeomObject* pWater = m_pMainScene->FindGeomObject(entry.water);
    Material* pWaterMaterial = FirstMaterial(pWater);
    if (!pWater) {
      CLog::Print(GetMainLog(), "FAILED to find %s object.\n", entry.water);
    } else if (pWaterMaterial) {
      Material& m = *pWaterMaterial;
      MaterialEffect& e = m.m_effect;
      MarkPresent(m, MaterialEffect::kProjection, true);
      MarkPresent(m, MaterialEffect::kEnvironment, true);
      MarkPresent(m, MaterialEffect::kEnvironmentAlpha, true);
      MarkPresent(m, MaterialEffect::kBump, true);
      MarkPresent(m, MaterialEffect::kDiffuse, false);
      MarkPresent(m, MaterialEffect::kDiffuseAlpha, false);
      e.m_effectPattern = "WaterfallAlpha";
      m.m_bDirty = true;
      for (CRenderToTexture* pTarget : {&m_waterfallReflectionTarget, &m_waterfallDepthTarget})
        if (pTarget->created && !pTarget->texture) pTarget->CreateTexture();
      if (m_waterfallReflectionTarget.texture) e.m_projectionMap.AddTexture(m_waterfallReflectionTarget.texture);
      if (m_waterfallDepthTarget.texture) e.m_environmentAlphaMap.AddTexture(m_waterfallDepthTarget.texture);
      e.m_environmentMap.SetCubeTexture(m_pWaterEnvironmentCube);
      e.m_environmentMap.cubeComplete = true;
      e.m_environmentMap.changed = true;
      PrepareAndBind(m, m_Tuning, entry.waterPrefix);
      m_waterfallMaterials.push_back(&m);
    }
    if (pWater) takeParts(*pWater);

    GeomObject* pFoam = m_pMainScene->FindGeomObject(entry.foam);
    Material* pFoamMaterial = FirstMaterial(pFoam);
    if (!pFoam) {
      CLog::Print(GetMainLog(), "FAILED to find waterfall foam object: %s.\n", entry.foam);
    } else if (pFoamMaterial) {
      pFoamMaterial->m_effect.m_effectPattern = "WaterfallFoamSimple";
      pFoamMaterial->m_bDirty = true;
      PrepareAndBind(*pFoamMaterial, m_Tuning, entry.foamPrefix);
    }

    // Pieces that share the foam's material, and meshes without a material, draw in the pass.
    for (const auto& [name, pObject] : m_pMainScene->m_objects) {
      if (pObject->GetType() != Object::TYPE_GEOM) continue;
      auto& object = *static_cast<GeomObject*>(pObject);
      for (const auto& pMesh : object.m_meshes)
        if (!pMesh->m_pMaterial || (pFoamMaterial && pMesh->m_pMaterial == pFoamMaterial)) takeParts(object);
    }
  }

  // Listed and matched by the pattern, an object stands twice.
  auto addUnderwater = [this](GeomObject* pObject) { m_underwaterObjects.push_back(pObject); };
  m_pUnderwaterObjectList = std::make_shared<CObjectList>(m_pMainScene);
  m_pUnderwaterObjectList->SetHandler([addUnderwater](Object* pObject) {
    if (pObject->GetType() != Object::TYPE_GEOM) return false;
    addUnderwater(static_cast<GeomObject*>(pObject));
    return true;
  });
  m_pUnderwaterObjectList->LoadPatterns("UnderwaterObjects_high.txt");
  const std::regex underwater("Underwater_high.*");
  for (const auto& [name, pObject] : m_pMainScene->m_objects)
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, underwater)) {
      auto* pGeom = static_cast<GeomObject*>(pObject);
      addUnderwater(pGeom);
      RemoveRenderQueueParts(m_pMainScene->m_renderQueue, *pGeom);
    }

  m_pWaterfallDepthMaterial = std::make_unique<Material>();
  m_pWaterfallDepthMaterial->m_effect.m_effectPattern = "WaterfallDepth";
  m_pWaterfallDepthMaterial->m_bDirty = true;

  m_Tuning.Bind2("Water.High.ProjectionScale.x", "Water.High.ProjectionScale.y", [this](float x, float y) {
    m_waterfallProjectionScale[0] = x;
    m_waterfallProjectionScale[1] = y;
    m_waterfallProjectionScale[2] = 1;
  });
  PrepareAndBind(*m_pWaterfallDepthMaterial, m_Tuning, "Waterfall.");
}
