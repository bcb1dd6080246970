/*
 * Answers ray, sphere and direction questions on plain floats and works out byte offsets inside a
 * vertex. The ray test runs one slab step per axis over a shared [tNear, tFar] interval, while
 * both sphere tests compare a squared radius with the squared distance to the box. Nothing is kept
 * between calls.
 */
#include "Scene/GeometryHelpers.h"

#include "Platform/D3D9Types.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

bool RaySlabStep(float o, float d, float minimum, float maximum, float& tNear, float& tFar) {
  if (std::fabs(d) < 1e-5f) return o >= minimum && o <= maximum;
  if ((o < minimum && d < 0) || (o > maximum && d > 0)) return false;
  // With o = 0, d = 2 and a slab from 4 to 8 the crossings are 4 and 2, so the interval narrows to
  // [2, 4]; min and max sort them for either sign of d.
  const float t1 = (maximum - o) / d;
  const float t2 = (minimum - o) / d;
  tNear = std::max(tNear, std::min(t1, t2));
  tFar = std::min(tFar, std::max(t1, t2));
  return tNear <= tFar && tFar >= 0;
}

bool IntersectRayAabb(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax) {
  float tNear = -FLT_MAX, tFar = FLT_MAX;
  return RaySlabStep(origin.x, direction.x, boxMin.x, boxMax.x, tNear, tFar) &&
         RaySlabStep(origin.y, direction.y, boxMin.y, boxMax.y, tNear, tFar) &&
         RaySlabStep(origin.z, direction.z, boxMin.z, boxMax.z, tNear, tFar);
}

namespace {

float SquaredDistanceToBox(const D3DXVECTOR3& p, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax) {
  float d2 = 0;
  const float* c = &p.x;
  const float* lo = &boxMin.x;
  const float* hi = &boxMax.x;
  for (int axis = 0; axis < 3; ++axis) {
    // An axis on which the point lies between the faces adds nothing, so a point inside the box
    // gives 0.
    if (c[axis] < lo[axis]) d2 += (c[axis] - lo[axis]) * (c[axis] - lo[axis]);
    else if (c[axis] > hi[axis]) d2 += (c[axis] - hi[axis]) * (c[axis] - hi[axis]);
  }
  return d2;
}

}  // namespace

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius, const D3DXMATRIX& world,
                         const D3DXVECTOR3& centre) {
  D3DXMATRIX inv;
  if (!D3DXMatrixInverse(&inv, nullptr, &world)) return false;  // a flattened object has no inside to reach
  D3DXVECTOR3 c, edge;
  const D3DXVECTOR3 top = centre + D3DXVECTOR3(0, 0, radius);
  D3DXVec3TransformCoord(&c, &centre, &inv);
  D3DXVec3TransformCoord(&edge, &top, &inv);
  const D3DXVECTOR3 r = edge - c;
  const float r2 = D3DXVec3LengthSq(&r);
  return r2 >= SquaredDistanceToBox(c, boxMin, boxMax);
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMax, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& centre,
                         float radius) {
  return SquaredDistanceToBox(centre, boxMin, boxMax) <= radius * radius;
}

void DirectionToAngles(const D3DXVECTOR3& d, float* heading, float* elevation) {
  if (heading) {
    float h = std::asin(d.y / std::sqrt(d.x * d.x + d.y * d.y));
    // A vertical direction divides 0 by 0; the NaN becomes heading 0.
    if (std::isnan(h)) h = 0;
    // asin covers only the +x half: (-1, 0) gives 0 and is mirrored to pi.
    if (d.x < 0) h = 3.1415927f - h;
    *heading = h;
  }
  if (elevation) {
    const float e = -std::asin(d.z);
    *elevation = std::isnan(e) ? 0.0f : e;
  }
}

FvfLayout& GetFvfLayout(FvfLayout& layout, std::uint32_t fvf) {
  const bool normal = (fvf & D3DFVF_NORMAL) != 0;
  layout.hasNormal = normal ? 1 : 0;
  layout.normalOffset = 12;
  layout.texCoordCount = static_cast<std::uint8_t>((fvf >> 8) & 0xF);
  layout.hasDiffuse = 0;
  // Three position floats take 12 bytes and a normal 12 more; with normal, diffuse and one texture
  // set, the texture coordinates start at 28.
  layout.diffuseOffset = normal ? 24 : 12;
  layout.texCoordOffset = normal ? 24 : 12;
  if (layout.texCoordCount != 0) {
    layout.hasDiffuse = (fvf & D3DFVF_DIFFUSE) ? 1 : 0;
    if (fvf & D3DFVF_DIFFUSE) layout.texCoordOffset += 4;
    if (fvf & D3DFVF_SPECULAR) layout.texCoordOffset += 4;
  }
  return layout;
}
