#pragma once
// Deforms the meshes of a geometry object with gradient noise: each vertex pushed from its rest
// position along each axis by noise sampled at its scaled rest position, animated over the
// modifier's own clock, optionally weighted by its distance from the object's origin and faded
// out with the current camera's distance. The vertex buffers become dynamic, the CPU copies are
// rewritten and uploaded again each frame the clock moves.

#include "Platform/D3DX9Math.h"
#include "Scene/ObjectModifier.h"
#include "Utils/Timer.h"

#include <string>
#include <vector>

class GeomObject;

class MaxNoiseModifier : public ObjectModifier {
 public:
  struct RestVertex {
    float x, y, z;
    float distance;  // from the object's origin; with falloff only
    float weight;    // (distance / the mesh's largest)², 0 when all lie at the origin; with falloff only
  };

  // Scale and frequency 1, fade end 100, everything else (strength too) 0; the clock runs over the
  // global clock.
  MaxNoiseModifier() = default;

  // Stores all five; a new phase or falloff rebuilds the rest records at the next application.
  void SetParameters(float scale, float frequency, float phase, const D3DXVECTOR3& strength, bool falloff);
  void SetScale(float scale) { m_scale = scale; }
  void SetFrequency(float frequency) { m_frequency = frequency; }
  void SetStrength(const D3DXVECTOR3& strength) { m_strength = strength; }
  // Rebuilds the rest records at the next application.
  void SetPhase(float phase);
  void SetFalloff(bool falloff);
  // Moves the sampling field by speed x direction each application.
  void SetDrift(const D3DXVECTOR3& direction, float speed);
  // With enabled, full effect up to start from the current camera, none from end on.
  void SetDistanceFade(bool enabled, float start, float end);

  // Builds the rest records from the positions captured from the object, capturing them (and
  // making the vertex buffers dynamic) the first time. The modifier keeps to the first object it
  // is given: another is left alone with a log line.
  void Build(GeomObject& object);
  // Displaces the vertices of a geometry object for this frame; others are left alone, and so
  // is every frame in which the clock has not moved.
  void Apply(Object& object) override;

  float m_scale = 1;
  float m_frequency = 1;
  float m_phase = 0;
  D3DXVECTOR3 m_strength{0, 0, 0};
  std::vector<std::vector<RestVertex>> m_rest;           // per mesh
  std::vector<std::vector<D3DXVECTOR3>> m_captured;      // per mesh, the positions first found
  bool m_bBuilt = false;
  bool m_bFalloff = false;
  float m_accumulatedTime = 0;  // sum of frame time x frequency
  CLocalTimer m_clock;
  bool m_bDistanceFade = false;
  float m_fadeStart = 0;
  float m_fadeEnd = 100;
  float m_lastTime = 0;
  D3DXVECTOR3 m_driftOffset{0, 0, 0};
  D3DXVECTOR3 m_driftDirection{0, 0, 0};
  float m_driftSpeed = 0;
  const GeomObject* m_pObject = nullptr;  // the one it keeps to, once captured; compared, never read
  std::string m_objectName;               // its name, for the log: it may be gone by then
  bool m_bRefusalLogged = false;
};

// The noise displacement of one point: {time factor, coordinate scale, strength}.
struct NoiseDisplaceParams {
  float timeFactor;
  float scale;
  D3DXVECTOR3 strength;
};
// p moved along each axis by the strength times noise at the scaled other two coordinates and
// time x time factor.
D3DXVECTOR3 NoiseDisplacePoint(const D3DXVECTOR3& p, const NoiseDisplaceParams& params, float time);
