#pragma once
// Swaying leaves: objects of the main scene that a leaves manager takes over and draws with a
// wind sway. Not built yet: the manager makes no leaves, so nothing is taken from the scene.

#include <string>
#include <vector>

#include "Platform/D3DX9.h"
#include "Scene/RenderQueue.h"

class GeomObject;
class Scene;

// A section of the leaves list: its name and the objects its patterns matched.
struct LeavesGroup {
  std::string m_name;                  // may be empty
  std::vector<GeomObject*> m_objects;  // not owned; an object may stand twice
};

// The fog the leaves draw with, handed over every frame.
struct LeavesFogSettings {
  D3DCOLOR m_color = 0;
  D3DFOGMODE m_mode = D3DFOG_NONE;
  int m_reserved = 0;
  float m_density = 0.0f;
  float m_linearStart = 0.0f;
  float m_linearEnd = 0.0f;
};

// One swaying object, drawn as its own render-queue part.
class Leaves : public RenderQueueObjectPart {
public:
  Leaves(Scene* pScene, GeomObject* pObject) : m_pScene(pScene), m_pObject(pObject) {}

  // Draws the object with the sway; nothing yet.
  void Render() override;
  // Nothing yet; the frame sorts leaves by distance itself.
  void UpdateSortKey() override;

  Scene* m_pScene;
  GeomObject* m_pObject;  // not owned
  // Sway parameters written by the leaves' tuning bindings.
  D3DXVECTOR4 m_distortion[3]{};
  D3DXVECTOR4 m_waveDirection[2]{};
  D3DXVECTOR4 m_waveSpeed{};
  D3DXVECTOR4 m_lightingWaveScale{};
  D3DXVECTOR4 m_lightingScaleBias{};
  float m_waveFrequency = 0.0f;
  float m_windChangeFrequency = 0.0f;
  float m_maxScale = 0.0f;
  float m_minScale = 0.0f;
  bool m_bLighting = true;
  bool m_bObjectFog = false;       // fog handed to the object rather than to the leaves shaders
  bool m_bShadersChanged = false;  // its shaders must be chosen again
};

// The landscape's leaves.
class LeavesManager {
public:
  explicit LeavesManager(Scene* pScene) : m_pScene(pScene) {}
  ~LeavesManager();
  LeavesManager(const LeavesManager&) = delete;
  LeavesManager& operator=(const LeavesManager&) = delete;

  // Makes leaves of the named object and takes the object out of the scene; the new leaves, or
  // null (logged) when there is no such object or it has no mesh. Makes none yet: null.
  Leaves* AddToObject(const std::string& name);
  // Hands the fog to every leaves object; per frame. Nothing yet.
  void Update(const LeavesFogSettings& fog);
  // Sets the object-fog switch on the manager and on every leaves object it holds.
  void SetObjectFog(bool bOn);

  Scene* m_pScene;
  std::vector<Leaves*> m_leaves;  // owned, in the order made
  bool m_bLighting = true;
  bool m_bObjectFog = false;
};
