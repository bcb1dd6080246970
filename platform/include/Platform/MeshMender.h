#pragma once
// The tangent-space kit: tangents and binormals for an indexed triangle list, splitting a
// vertex where the triangles around it disagree about the texture frame (seams, mirrored
// texture coordinates). Positions, normals and texture coordinates are never changed.

#include "Platform/D3DX9Math.h"

#include <cstdint>
#include <vector>

namespace platform {

// One vertex as the kit takes and gives it: 15 floats.
struct MenderVertex {
  D3DXVECTOR3 pos{0, 0, 0};
  D3DXVECTOR3 normal{0, 0, 0};
  float s = 0, t = 0;  // the texture coordinates the frame follows
  D3DXVECTOR3 tangent{0, 0, 0};
  D3DXVECTOR3 binormal{0, 0, 0};
  float w = 0;  // carried along unchanged
};
static_assert(sizeof(MenderVertex) == 15 * sizeof(float));

class MeshMender {
 public:
  // Two triangles' frames agree at a shared vertex when the cosines between their tangents and
  // between their binormals are above the crease cosines; with areaWeight 1 each triangle counts
  // by its area, with 0 equally.
  MeshMender(float normalCreaseCos, float tangentCreaseCos, float binormalCreaseCos, float areaWeight);

  // Groups the triangles at each vertex by agreeing frames; the first group keeps the vertex,
  // each further group gets a copy appended to vertices. Afterwards vertices holds the split
  // list with each vertex's summed tangent and binormal (not yet unit), indices the triangles in
  // the new numbering (three per triangle, same order) and remap, for each new vertex, its source
  // vertex. Indices past the vertex list make it return false with nothing changed.
  bool Mend(std::vector<MenderVertex>& vertices, std::vector<std::uint32_t>& indices,
            std::vector<std::uint32_t>& remap) const;
  // Makes every tangent a unit vector orthogonal to the normal and every binormal a unit vector
  // orthogonal to both, keeping their sides; a frame without texture variation gets any
  // orthogonal pair.
  static void OrthogonaliseFrames(std::vector<MenderVertex>& vertices);

 private:
  float m_normalCreaseCos;  // normals are never recomputed; kept for the caller's settings
  float m_tangentCreaseCos;
  float m_binormalCreaseCos;
  float m_areaWeight;
};

}  // namespace platform
