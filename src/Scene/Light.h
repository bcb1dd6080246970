#pragma once
// A scene light: a fixed-function light kept in step with its animated world matrix, and the
// scene's list of lights loaded into the device's eight slots each frame.

#include "D3DApplication/AppliedLights.h"
#include "Platform/D3D9.h"
#include "Scene/Object.h"

#include <string>
#include <vector>

namespace ScenePack {
class Light;
}
class CStateManager;
class Scene;

class Light : public Object {
 public:
  explicit Light(const std::string& name = "");
  // Leaves the scene's light lists and every object's excluded lights.
  ~Light() override;
  // Object part, colours, type and (point and spot) attenuation and range, (spot) cone, and the
  // excluded object names.
  void ConstructFromScene(const ScenePack::Light& record);

  int GetType() const override { return TYPE_LIGHT; }
  // Nothing while disabled; otherwise position from the fourth row, direction along local -z.
  void UpdateTransform(const D3DXMATRIX& parentWorld) override;

  D3DLIGHT9 m_light{};
  bool m_bEnabled = false;
  std::int32_t m_nDeviceIndex = 0;  // slot at the last application; -1 disabled
  IDirect3DDevice9* m_pDevice = nullptr;  // not owned
  std::vector<std::string> m_excludedObjects;
  CStateManager* m_pStateManager;
  float m_fShaderAttenuationSmooth = 0;
  float m_fShaderRange = 0;
  Scene* m_pScene = nullptr;  // the scene that registered it
};

// The lights a scene applies each frame, in the order added.
class SceneLights final : public AppliedLights {
 public:
  // Disables the slots the cache shows on, then loads the enabled lights into slots 0..7.
  // A light whose SetLight fails is neither enabled nor counted as applied.
  void Apply(IDirect3DDevice9* pDevice);
  // Forgets the light in both lists.
  void Remove(Light* pLight);

  std::size_t GetAppliedCount() const override { return m_applied.size(); }
  const D3DLIGHT9& GetAppliedLight(std::size_t k) const override { return m_applied[k]->m_light; }
  const D3DXMATRIX& GetAppliedWorld(std::size_t k) const override { return m_applied[k]->m_world; }
  std::int32_t GetAppliedSlot(std::size_t k) const override { return m_applied[k]->m_nDeviceIndex; }
  float GetAppliedShaderRange(std::size_t k) const override { return m_applied[k]->m_fShaderRange; }
  float GetAppliedShaderSmooth(std::size_t k) const override { return m_applied[k]->m_fShaderAttenuationSmooth; }

  std::vector<Light*> m_lights;   // not owned
  std::vector<Light*> m_applied;  // of the last frame
};
