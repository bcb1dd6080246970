// Water particles: one system per emitter of dummies in the main scene, warmed up at load, and
// the step that advances and draws them (again, without advancing, into the water's reflection).

#include <algorithm>

#include "D3DApplication/DXUtil.h"
#include "Fellbrook.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Helpers.h"
#include "WaterParticleSystem.h"

namespace {

constexpr int kWarmUpSteps = 50;  // of 1 s each

}  // namespace

void CFellbrook::InitWaterParticles() {
  const int quality = m_Settings.HasValue("GraphicsQuality", NodeValue::TYPE_INT) ? m_Settings.Get("GraphicsQuality").GetInt() : 0;
  if (!m_pWaterParticleTexture) m_pWaterParticleTexture = LoadTextureFromStorage("WaterParticle.tga");
  for (int e = 1; m_pMainScene->FindGeomObject(FormatString("Emitter%02i_main01", e)); ++e) {
    auto pSystem = std::make_shared<CWaterParticleSystem>();
    for (int i = 1;; ++i) {
      GeomObject* pMain = m_pMainScene->FindGeomObject(FormatString("Emitter%02i_main%02i", e, i));
      GeomObject* pA = m_pMainScene->FindGeomObject(FormatString("Emitter%02i_vector01_%02i", e, i));
      GeomObject* pB = m_pMainScene->FindGeomObject(FormatString("Emitter%02i_vector02_%02i", e, i));
      if (!pMain || !pA || !pB) break;
      pSystem->m_emitter.m_main.Append(*pMain->GetPosition());
      pSystem->m_emitter.m_vector01.Append(*pA->GetPosition());
      pSystem->m_emitter.m_vector02.Append(*pB->GetPosition());
    }
    pSystem->m_renderer.m_pTexture = m_pWaterParticleTexture;
    // A quality outside 0..4 is taken at the nearest end.
    pSystem->m_options.m_qualityFactor = static_cast<float>(4 - std::clamp(quality, 0, 4) + 1);
    pSystem->Init(FormatString("WaterParticles.%02i", e), m_Tuning);
    for (int k = 0; k < kWarmUpSteps; ++k) pSystem->Update(1.0f);
    m_waterParticleSystems.push_back(pSystem);
  }
  m_nWaterParticleSystems = static_cast<int>(m_waterParticleSystems.size());
}

void CFellbrook::UpdateAndRenderWaterParticles(bool bUpdate) {
  Camera* pCamera = m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr;
  if (pCamera) pCamera->Apply(m_pd3dDevice);
  for (const auto& pSystem : m_waterParticleSystems) {
    pSystem->m_renderer.m_pCamera = pCamera;
    pSystem->UpdateAndRender(bUpdate);
  }
}
