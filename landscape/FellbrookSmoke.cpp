// The scene's smoke: one system per smoke dummy, warmed up at load so the column stands in the
// first frame, and the frame step that advances and draws it and the current train's smoke.

#include <regex>

#include "Fellbrook.h"
#include "Scene/Scene.h"
#include "SmokeParticleSystem.h"

namespace {

constexpr float kWarmUpSeconds = 10.0f;

}  // namespace

void CFellbrook::InitSmoke() {
  const std::regex dummy("Dummy_smoke.*");
  for (const auto& [name, pObject] : m_pMainScene->m_objects) {
    if (pObject->GetType() != Object::TYPE_GEOM || !std::regex_match(name, dummy)) continue;
    m_Tuning.Bind3("Smoke.Gravitation.x", "Smoke.Gravitation.y", "Smoke.Gravitation.z",
                   [](float x, float y, float z) { CParticleSystem::s_gravitation = D3DXVECTOR3(x, y, z); });
    std::shared_ptr<CParticleSystem> pSystem = MakeSmokeSystem(m_pSmokeParticleTexture, pObject, "Smoke", m_Tuning);
    m_smokeSystems.push_back(pSystem);
    CParticleSystem::s_pParticleCamera = m_pMainScene->m_pCurrentCamera;
    pSystem->m_renderer.m_pCamera = m_pMainScene->m_pCurrentCamera;
    pSystem->Update(kWarmUpSeconds);
  }
}

void CFellbrook::UpdateAndRenderSmoke() {
  Camera* pCamera = m_pMainScene->m_pCurrentCamera;
  const auto advanceAndDraw = [pCamera](CParticleSystem& system) {
    CParticleSystem::s_pParticleCamera = pCamera;
    system.m_renderer.m_pCamera = pCamera;
    system.Update(static_cast<float>(system.m_clock.GetFrameTime()));
    system.m_renderer.Render();
  };
  for (const auto& pSystem : m_smokeSystems)
    if (*m_Tuning.GetValuePtrWithDefault("Smoke.Enable", 0.0f) > 0) advanceAndDraw(*pSystem);
  if (m_pCurrentTrain)
    for (const auto& pSystem : m_pCurrentTrain->m_smoke) advanceAndDraw(*pSystem);
}
