// What shines in the landscape: the sun billboard, added onto the sky unfogged and drawn by the
// frame itself right after it, its lens flares, and the window glass, which reflects the
// water's sky cube and the highlight of the specular cube through the metal effect.

#include "Fellbrook.h"

#include <cmath>
#include <cstdint>

#include "D3DApplication/DXUtil.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

namespace {

const char* const kSunObject = "Sun_billboard_01";
const char* const kSunDummy = "Dummy_sun01";
const char* const kHaloTexture = "Sun_halo01.dds";
constexpr int kHaloSize = 256;
// The flares are sized for a 768-line screen at this scale. Taken in double precision: in
// float the product falls one step short at 720, 900, 1080 and 1440 lines, and whole-pixel
// sizes with it.
constexpr double kFlareScale = 8.0 / 15.0;
// 3 and 10 degrees, until the flares' own keys replace them.
constexpr float kHideAngleMin = 0.0523599f, kHideAngleMax = 0.174533f;

// The glass materials and the key prefixes of their effect's tunable values.
struct Glass {
  const char* material;
  const char* prefix;
};
const Glass kGlass[] = {{"Bump_window_01", "Windows."}};

// value x 255 truncated toward zero, its low 8 bits.
std::uint8_t LowByte(float value) {
  const float scaled = value * 255;
  return std::fabs(scaled) < 2147483648.0f ? static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled)) : 0;
}

// Puts the cube into the map (a reference taken only of a cube that exists), loaded and present.
void PutCube(MaterialEffect& slot, MaterialEffect::Slot which, EnvironmentMap& map, IDirect3DCubeTexture9* pCube) {
  map.SetCubeTexture(pCube);
  map.cubeComplete = true;
  map.changed = true;
  slot.SetPresent(which, true);
}

}  // namespace

void CFellbrook::InitSun() {
  m_pSunObject = m_pMainScene->FindGeomObject(kSunObject);
  if (GeomObject* pSun = m_pSunObject) {
    pSun->m_dwZWriteEnable = 0;
    // Added onto what lies behind it by its alpha, and never fogged.
    pSun->m_bAlphaBlendSet = true;
    pSun->m_bAlphaBlend = true;
    pSun->m_bSrcBlend = true;
    pSun->m_dwSrcBlend = D3DBLEND_SRCALPHA;
    pSun->m_bDestBlend = true;
    pSun->m_dwDestBlend = D3DBLEND_ONE;
    pSun->m_bFogEnableSet = true;
    pSun->m_bFogEnable = false;

    if (!pSun->m_meshes.empty() && pSun->m_meshes[0]->m_pMaterial) {
      // Kept in the colour map's tag; the sun's effect takes its alpha from the alpha map alone.
      Material* pMaterial = pSun->m_meshes[0]->m_pMaterial;
      m_Tuning.GetValuePtrWithDefault("SunAlpha", 0.3f);
      m_Tuning.Bind("SunAlpha", [pMaterial, lifetime = pMaterial->GetLifetime()](float alpha) {
        if (!lifetime.expired()) pMaterial->m_effect.m_diffuseMap.SetTag(LowByte(alpha));
      });
    }

    m_sunBaseTransform = pSun->m_local;
    m_Tuning.GetValuePtrWithDefault("SunScale", 1.0f);
    // The billboard grows in its own plane, about its own origin. The shell's tuning set
    // outlives the main scene, which takes the sun with it.
    m_Tuning.Bind("SunScale", [this](float scale) {
      if (!m_pMainScene || !m_pSunObject) return;
      D3DXMATRIX scaling;
      D3DXMatrixScaling(&scaling, scale, scale, 1);
      D3DXMatrixMultiply(&m_pSunObject->m_local, &scaling, &m_sunBaseTransform);
      if (m_pSunObject->m_bFrozen) m_pSunObject->Unfreeze();
    });
    RemoveRenderQueueParts(m_pMainScene->m_renderQueue, *pSun);
  }

  const auto dummy = m_pMainScene->m_objects.find(kSunDummy);
  if (dummy == m_pMainScene->m_objects.end()) return;
  m_pLensFlares = std::make_unique<LensFlaresSystem>(dummy->second->m_world, m_pd3dDevice, m_viewport.Width / 2,
                                                     m_viewport.Height / 2, true, kHideAngleMin, kHideAngleMax);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  LensFlare halo;
  halo.m_pBillBoard = std::make_unique<BillBoard>(m_pd3dDevice, kHaloTexture, kHaloSize, identity,
                                                  m_pLensFlares->m_bAlphaFromLuminance);
  m_pLensFlares->m_flares.push_back(std::move(halo));
  m_pLensFlares->Load(static_cast<float>(m_fScreenScaleY * kFlareScale), "LensFlares.", m_Tuning);
}

void CFellbrook::InitEnvSpecObjects() {
  m_pSpecularCube = LoadCubeTextureFromStorage("Specular.dds");
  m_Tuning.GetValuePtrWithDefault("Windows.FresnelPow", 3.0f);
  m_Tuning.GetValuePtrWithDefault("Windows.MinReflect", 0.5f);
  m_Tuning.GetValuePtrWithDefault("Windows.ReflectFactor", 0.9f);
  for (const Glass& glass : kGlass) {
    Material* pMaterial = m_pMainScene->FindMaterial(glass.material);
    if (!pMaterial) continue;
    MaterialEffect& slot = pMaterial->m_effect;
    // Either cube may be missing; the effect is then chosen by the map marks alone.
    PutCube(slot, MaterialEffect::kEnvironment, slot.m_environmentMap, m_pWaterEnvironmentCube);
    PutCube(slot, MaterialEffect::kSpecular, slot.m_specularMap, m_pSpecularCube);
    slot.m_effectPattern = "Metal2\\.0";
    pMaterial->m_bDirty = true;
    pMaterial->Prepare();
    if (slot.m_bReady && slot.m_pTechnique)
      BindMaterialVariablesToTuning(*slot.m_pTechnique, *pMaterial, m_Tuning, glass.prefix);
  }
}
