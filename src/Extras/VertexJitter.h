#pragma once
// Makes the vertices of a geometry object tremble: each moves to and fro along each enabled axis
// between random offsets around its rest position, at random speeds, those far from the object's
// local translation more than those near it. Works on the meshes' CPU copies and uploads them
// again each application; the random numbers come from the C runtime's rand().

#include <cstdint>
#include <vector>

class Object;

class VertexJitter {
 public:
  struct Params {
    // Minimum amplitudes 0, an axis enabled when its maximum is above 0, the speed bounds (units
    // per millisecond) the same on every axis.
    Params(float maxX, float maxY, float maxZ, float minSpeed, float maxSpeed);

    bool m_axisEnabled[3];
    float m_minAmplitude[3];
    float m_maxAmplitude[3];
    float m_minSpeed[3];
    float m_maxSpeed[3];
  };
  struct RestVertex {
    float x, y, z;
    float weight;    // distance / the mesh's largest; 0 when all lie at the local translation
    float distance;  // from the object's local translation
  };
  struct Motion {
    float amplitude[3] = {0, 0, 0};     // signed offset of the current target from the rest position
    std::uint32_t time[3] = {0, 0, 0};  // ms, of the last step
    float speed[3] = {1, 1, 1};
  };
  struct MeshState {
    std::vector<RestVertex> m_rest;
    std::vector<Motion> m_motion;
  };

  explicit VertexJitter(const Params& params) : m_params(params) {}

  // Steps the vertices of a geometry object to the time of the process-wide jitter clock; the
  // rest positions are those found at the first application. Other objects are left alone.
  void Apply(Object& object);

  Params m_params;
  std::vector<MeshState> m_meshes;  // one per mesh
  bool m_bInitialised = false;
};
