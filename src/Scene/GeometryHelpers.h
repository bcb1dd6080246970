#pragma once
// Small geometric tests shared by meshes, geometry objects and fog. The scene is z-up.

#include "Platform/D3DX9Math.h"

#include <cstdint>

// Where the parts of a fixed-function vertex live, for the formats scene files use.
struct FvfLayout {
  std::uint8_t hasNormal;     // 1 with D3DFVF_NORMAL
  std::uint8_t normalOffset;  // always 12
  std::uint8_t hasDiffuse;    // 1 with D3DFVF_DIFFUSE and texture coordinates
  std::uint8_t diffuseOffset;
  std::uint8_t texCoordCount;   // bits 8..11 of the code
  std::uint8_t texCoordOffset;  // first texture-coordinate set
};

// One axis of the slab test: narrows [tNear, tFar] to where the ray is between minimum and
// maximum; false as soon as it cannot meet them ahead of its origin. |d| below 0.00001 counts as
// parallel: inside the slab the interval is kept.
bool RaySlabStep(float o, float d, float minimum, float maximum, float& tNear, float& tFar);
// Slab test: true when the ray (any direction length) meets the box; a ray starting inside hits.
bool IntersectRayAabb(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);
// True when a world-space sphere touches an object-space box; the radius is measured along the
// world z axis after transforming into object space.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius, const D3DXMATRIX& world,
                         const D3DXVECTOR3& centre);
// True when the sphere touches the box (touching included).
bool SphereIntersectsBox(const D3DXVECTOR3& boxMax, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& centre,
                         float radius);
// Heading (from +x towards +y, -pi/2..3pi/2) and elevation (-asin z) of a direction; either
// output may be null.
void DirectionToAngles(const D3DXVECTOR3& direction, float* heading, float* elevation);
// Fills and returns the layout of an FVF code.
FvfLayout& GetFvfLayout(FvfLayout& layout, std::uint32_t fvf);
