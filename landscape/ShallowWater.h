#pragma once
// The water surface and its shading. Not built yet: the surface keeps its settings and draws
// nothing, so the landscape runs without water until the water surface is built.

#include <functional>
#include <string>
#include <vector>

#include "Platform/D3D9.h"
#include "Scene/RenderQueue.h"

class Camera;
class GeomObject;
class SceneLights;
class TuningControl;

// The water object's mesh copied into world space, drawn by the pond.
class WaterSurfaceMesh {
public:
  // Builds the world-space copy of the water object's mesh; nothing yet.
  void Build(GeomObject* pWaterObject);
  // One indexed draw with the current device state; nothing yet.
  void Draw();
};

// The water surface's shading effect and its parameters.
class CWaterfallPond {
public:
  // Binds the water's keys under the prefix; nothing yet.
  void SetupTuning(const std::string& prefix, TuningControl* pTuning, bool bFogKeys);
  // Draws the water surface mesh; nothing yet.
  void Render();

  std::string m_effectFileName = "water.fx";
  WaterSurfaceMesh m_mesh;
};

class ShallowWater {
public:
  // The surface draws the object (already taken out of the scene) and places its planes by it.
  void SetWaterObject(GeomObject* pObject);
  // The water plane through the water object's position and the two planes offset from it.
  void UpdateWaterPlanes();
  // Stored (not add-referenced) and set on the effect when it exists.
  void SetEnvironmentTexture(IDirect3DBaseTexture9* pTexture);
  void SetBumpTexture(IDirect3DBaseTexture9* pTexture);
  // The water effect takes its light parameters from these lights.
  void SetLightSystem(SceneLights* pLights);
  // The water effect's file name.
  void SetEffectFileName(const std::string& name);
  // Builds the surface's resources for its mode and binds its keys under the prefix; 0. Builds
  // nothing yet and sets the mode to 0.
  int Init(TuningControl& tuning, const std::string& prefix);
  // The surface draws the object into its refraction (underwater) or reflection texture.
  void AddUnderwaterObject(GeomObject* pObject);
  void AddAboveWaterObject(GeomObject* pObject);
  // The frame's reflection, specular and refraction textures; 0. Nothing yet.
  int RenderTargets(Camera* pCamera);
  // Draws the surface; 0. Nothing yet.
  int Render();

  int m_mode = 2;                            // 0: no water, the surface draws nothing
  bool m_bUseDepthTexture = true;
  bool m_bCopyAboveWaterToDepth = true;
  RenderQueue m_reflectionRenderList;        // drawn into the reflection texture
  std::vector<std::function<void()>> m_reflectionCallbacks;  // called in order after it
  CWaterfallPond m_pond;
};
