/*
 * Fills a Direct3D light from its scene record, moves it with its object's world matrix and loads
 * a scene's enabled lights into the device. SceneLights::Apply works from the state cache's
 * picture of the slots and leaves the applied lights, in slot order, for the AppliedLights
 * getters. Both light lists hold plain pointers, so a light must leave them before it dies.
 */
#include "Scene/Light.h"

#include "D3DApplication/StateManager.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"

#include <algorithm>

namespace {

D3DCOLORVALUE ColorOf(const ScenePack::Color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

}  // namespace

Light::Light(const std::string& name) : Object(name), m_pStateManager(CStateManager::Instance()) {}

Light::~Light() {
  if (m_pScene) m_pScene->ForgetObject(this);
}

void Light::ConstructFromScene(const ScenePack::Light& record) {
  Object::ConstructFromScene(record.object());
  m_light.Diffuse = ColorOf(record.diffuse());
  m_light.Specular = ColorOf(record.specular());
  m_light.Ambient = ColorOf(record.ambient());
  switch (record.type()) {
    case ScenePack::Light::SPOT: m_light.Type = D3DLIGHT_SPOT; break;
    case ScenePack::Light::DIRECTIONAL: m_light.Type = D3DLIGHT_DIRECTIONAL; break;
    default: m_light.Type = D3DLIGHT_POINT; break;
  }
  // A directional light keeps the zeros m_light was initialised with, since it has no distance to
  // fade over.
  if (m_light.Type != D3DLIGHT_DIRECTIONAL) {
    m_light.Attenuation0 = record.attenconst();
    m_light.Attenuation1 = record.attenlinear();
    m_light.Attenuation2 = record.attenquad();
    m_light.Range = record.range();
    m_fShaderRange = record.range();
  }
  if (m_light.Type == D3DLIGHT_SPOT) {
    m_light.Falloff = record.falloff();
    m_light.Theta = record.theta();
    m_light.Phi = record.phi();
  }
  const int count = static_cast<std::uint16_t>(record.excludedobject_size());
  m_excludedObjects.assign(record.excludedobject().begin(), record.excludedobject().begin() + count);
}

void Light::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (!m_bEnabled) return;
  Object::UpdateTransform(parentWorld);
  m_light.Position = {m_world._41, m_world._42, m_world._43};
  m_light.Direction = {-m_world._31, -m_world._32, -m_world._33};
}

void SceneLights::Apply(IDirect3DDevice9* pDevice) {
  CStateManager* pCache = CStateManager::Instance();
  pCache->m_pAppliedLightSet = this;
  // A slot the device will not switch off keeps its flag, so the cached count still matches.
  for (DWORD i = 0; i < CStateManager::kLightSlots; ++i)
    if (pCache->m_lights[i].m_dwEnabled && SUCCEEDED(pDevice->LightEnable(i, FALSE))) {
      pCache->m_lights[i].m_dwEnabled = 0;
      --pCache->m_nEnabledLights;
    }
  m_applied.clear();
  DWORD slot = 0;
  for (Light* pLight : m_lights) {
    if (slot == CStateManager::kLightSlots) break;
    if (!pLight->m_bEnabled) continue;
    pLight->m_nDeviceIndex = static_cast<std::int32_t>(slot);
    const D3DXVECTOR3* pPosition = pLight->GetPosition();
    pLight->m_light.Position = {pPosition->x, pPosition->y, pPosition->z};
    // A light the device refused would otherwise shine with whatever the slot held before.
    if (FAILED(pDevice->SetLight(slot, &pLight->m_light))) {
      pLight->m_nDeviceIndex = -1;
      continue;
    }
    pCache->m_lights[slot].m_light = pLight->m_light;
    // The slot can still be on when switching it off failed above; counting it again would spoil
    // m_nEnabledLights.
    if (!pCache->m_lights[slot].m_dwEnabled && SUCCEEDED(pDevice->LightEnable(slot, TRUE))) {
      pCache->m_lights[slot].m_dwEnabled = 1;
      ++pCache->m_nEnabledLights;
    }
    m_applied.push_back(pLight);
    // Only an accepted light uses up a slot: with the second of three enabled lights refused, the
    // first gets 0 and the third 1.
    ++slot;
  }
}

void SceneLights::Remove(Light* pLight) {
  m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), pLight), m_lights.end());
  // The AppliedLights getters dereference these pointers until the next Apply.
  m_applied.erase(std::remove(m_applied.begin(), m_applied.end(), pLight), m_applied.end());
}
