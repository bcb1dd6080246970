// Complex materials: the ground and rock blended from two or three colour textures. Every
// material with a second colour map draws with a "MultiMaterial" effect, or keeps the
// "MatDiffMix" one its colour mix chose, and its colour ramp, the range of the blend factor
// stretched over the whole blend, comes from the table "ColorRamp.txt" in the own tuning set.

#include "Fellbrook.h"

#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

namespace {

const char* const kColorRampTable = "ColorRamp.txt";
const char* const kColorRamp = "ColorRamp";
const char* const kMultiMaterialPattern = "MultiMaterial.*";
const char* const kColourMixPattern = "MatDiffMix.*";

// The material is ready and its chosen technique reads the variable.
bool Declares(const Material& material, const std::string& name) {
  const Technique* pTechnique = material.m_effect.m_pTechnique;
  return material.m_effect.m_bReady && pTechnique && pTechnique->GetDeclaredVariables().count(name) > 0;
}

}  // namespace

void SetMaterialVector(Material* pMaterial, const std::string& name, float x, float y) {
  if (pMaterial->m_bDirty) pMaterial->Prepare();
  if (Declares(*pMaterial, name)) pMaterial->m_effect.m_pTechnique->SetVector(name, D3DXVECTOR4(x, y, 1, 1));
}

void CFellbrook::InitComplexMaterials() {
  m_ownTuning.LoadFile(kColorRampTable, 2);
  for (const auto& [name, pObject] : m_pMainScene->m_objects) {
    if (pObject->GetType() != Object::TYPE_GEOM) continue;
    for (const auto& pMesh : static_cast<GeomObject*>(pObject)->m_meshes) {
      Material* pMaterial = pMesh->m_pMaterial;
      if (!pMaterial) continue;
      MaterialEffect& slot = pMaterial->m_effect;
      if (!slot.IsPresent(MaterialEffect::kDiffuse2) && slot.m_effectPattern != kMultiMaterialPattern) continue;
      if (slot.m_effectPattern != kColourMixPattern) {
        slot.m_effectPattern = kMultiMaterialPattern;
        pMaterial->m_bDirty = true;
      }
      if (pMaterial->m_bDirty) pMaterial->Prepare();
      if (!Declares(*pMaterial, kColorRamp)) continue;

      // One binding per mesh: a shared material is set as often as it is used, to the same values.
      const std::string prefix = "MultiMaterials." + pMaterial->m_name + ".ColorRamp.";
      m_ownTuning.GetValuePtrWithDefault(prefix + "Min", 0.0f);
      m_ownTuning.GetValuePtrWithDefault(prefix + "Max", 1.0f);
      // The own tuning set outlives the main scene and its materials.
      m_ownTuning.Bind2(prefix + "Min", prefix + "Max",
                        [pMaterial, lifetime = pMaterial->GetLifetime()](float min, float max) {
                          if (!lifetime.expired()) SetMaterialVector(pMaterial, kColorRamp, min, max);
                        });
    }
  }
}
