#include "Extras/SceneQueries.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

#include <cfloat>

std::size_t CollectObjectTree(Object* root, std::vector<Object*>& list) {
  // The walk starts at the root's own entry, so objects already in the list are not walked again.
  std::size_t next = list.size();
  list.push_back(root);
  for (; next < list.size(); ++next)
    for (Object* child : list[next]->m_children) list.push_back(child);
  return list.size();
}

bool GeomObject::IntersectRayNearest(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* pHit) {
  float best = FLT_MAX;
  bool bHit = false;
  for (const auto& mesh : m_meshes) {
    D3DXVECTOR3 hit;
    std::uint32_t triangle = 0;
    if (!mesh || !mesh->IntersectRay(&hit, &triangle, origin, direction, m_world)) continue;
    const D3DXVECTOR3 d = hit - origin;
    const float distance = D3DXVec3Length(&d);
    if (distance < best) {
      best = distance;
      *pHit = hit;
      bHit = true;
    }
  }
  return bHit;
}

bool Camera::IsCubeInFrustum(const D3DXVECTOR3& centre, float halfSize) {
  ComputeFrustumPlanes();
  // Out only when every corner lies behind one plane: a cube round the whole view is in it.
  for (const D3DXPLANE& plane : m_frustum) {
    bool bAllOutside = true;
    for (int corner = 0; corner < 8 && bAllOutside; ++corner) {
      const float x = centre.x + ((corner & 4) ? halfSize : -halfSize);
      const float y = centre.y + ((corner & 2) ? halfSize : -halfSize);
      const float z = centre.z + ((corner & 1) ? halfSize : -halfSize);
      bAllOutside = plane.a * x + plane.b * y + plane.c * z + plane.d < 0;
    }
    if (bAllOutside) return false;
  }
  return true;
}
