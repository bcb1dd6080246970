#include "Graphics/Material.h"

#include "D3DApplication/StateManager.h"
#include "Scene/Scene.pb.h"
#include "Utils/Tuning/TuningControl.h"

#include <strings.h>

namespace {

D3DCOLORVALUE ColorOf(const ScenePack::Color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

}  // namespace

bool EffectTechnique::NeedsTangents() const {
  for (const EffectPass& pass : m_passes)
    if (pass.m_bNeedsTangents) return true;
  return false;
}

std::int32_t MaterialEffect::UpdatePassCount() const {
  if (!m_bHasTechnique) return -1;
  const auto passes = static_cast<std::int32_t>(m_technique.m_passes.size());
  return m_bPerLight ? passes * static_cast<std::int32_t>(m_nLights) : passes;
}

Material::Material() {
  m_effect.m_technique.m_passes.resize(1);
  m_d3dMaterial.Diffuse = {1, 1, 1, 1};
  m_d3dMaterial.Ambient = {1, 1, 1, 1};
}

Material::Material(const ScenePack::Material& record, const TextureImageTable&, Scene*) : Material() {
  m_name = record.name();
  m_d3dMaterial.Diffuse = ColorOf(record.diffuse());
  m_d3dMaterial.Ambient = ColorOf(record.ambient());
  m_d3dMaterial.Specular = ColorOf(record.specular());
  m_d3dMaterial.Emissive = ColorOf(record.emissive());
  m_d3dMaterial.Power = record.power();
  m_bTwoSided = record.twosided();
  for (const auto& map : record.texturemap())
    if (strcasecmp(map.typename_().c_str(), "Bump") == 0 && map.texcoordchannel() > 0)
      m_nBumpTexCoordIndex = static_cast<std::uint32_t>(map.texcoordchannel());
}

Material::~Material() {
  if (m_pTexture) m_pTexture->Release();
}

Material* Material::ConstructClone(const Material& source, const std::string& newName) {
  auto* pClone = new Material;
  pClone->m_name = newName;
  pClone->m_bDirty = source.m_bDirty;
  pClone->m_bHasEffect = source.m_bHasEffect;
  pClone->m_effect = source.m_effect;
  pClone->m_bPassCountOverride = source.m_bPassCountOverride;
  pClone->m_nPassCountOverride = source.m_nPassCountOverride;
  pClone->m_bSingleTexCoordSet = source.m_bSingleTexCoordSet;
  pClone->m_nBumpTexCoordIndex = source.m_nBumpTexCoordIndex;
  pClone->m_bTwoSided = source.m_bTwoSided;
  pClone->m_d3dMaterial = source.m_d3dMaterial;
  pClone->SetTexture(source.m_pTexture);
  return pClone;
}

void Material::Prepare() { m_bDirty = false; }

void Material::SetTexture(IDirect3DBaseTexture9* pTexture) {
  if (pTexture) pTexture->AddRef();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = pTexture;
}

void Material::BeginRender(IDirect3DDevice9* pDevice, std::uint32_t) {
  CStateManager* pCache = CStateManager::Instance();
  pDevice->SetMaterial(&m_d3dMaterial);
  pDevice->SetTexture(0, m_pTexture);
  pCache->SetRenderState(D3DRS_LIGHTING, TRUE);
  if (m_bTwoSided) pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  if (m_pTexture) {
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  } else {
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  }
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  pCache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  pCache->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
}

void BindMaterialVariablesToTuning(Material& material, TuningControl& tuning, const std::string& prefix,
                                   const void* owner) {
  const void* previous = tuning.SetBindingOwner(owner);
  for (auto& [name, value] : material.m_effect.m_variables) {
    float* pValue = &value;
    tuning.GetValuePtrWithDefault(prefix + name, value);
    tuning.Bind(prefix + name, [pValue](float v) { *pValue = v; });
  }
  tuning.SetBindingOwner(previous);
}
