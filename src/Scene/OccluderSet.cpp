/*
 * Turns flat rectangles into the volumes they hide from the camera. Rectangles are stored in
 * object space; each update moves them by their owner's current world matrix, drops those out of
 * view and gives the rest five planes: the face, and one through the camera and each edge. The
 * volumes therefore hold only for the camera position of the last update.
 */
#include "Scene/OccluderSet.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

#include <algorithm>

namespace {

D3DXPLANE Plane(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  D3DXPLANE p;
  D3DXPlaneFromPoints(&p, &a, &b, &c);
  return p;
}

}  // namespace

void OccluderSet::AddOccluder(GeomObject* pObject) {
  if (!pObject || pObject->m_meshes.empty()) return;
  const D3DXVECTOR3& a = pObject->m_meshes[0]->m_boxMax;
  const D3DXVECTOR3& b = pObject->m_meshes[0]->m_boxMin;
  // The corners go round the rectangle, so neighbours share an edge: a box from (0, 0, 5) to (2,
  // 1, 5) gives (0, 0, 5), (0, 1, 5), (2, 1, 5), (2, 0, 5).
  COccluder o{{{b.x, b.y, b.z}, {b.x, a.y, a.z}, {a.x, a.y, a.z}, {a.x, b.y, a.z}}, pObject, {}};
  m_sources.push_back(o);
  m_bHasOccluders = true;
}

void OccluderSet::RemoveOccluder(GeomObject* pObject) {
  auto owned = [pObject](const COccluder& o) { return o.owner == pObject; };
  m_sources.erase(std::remove_if(m_sources.begin(), m_sources.end(), owned), m_sources.end());
  // Built volumes hold the owner pointer too, so they cannot wait for the next update.
  m_volumes.erase(std::remove_if(m_volumes.begin(), m_volumes.end(), owned), m_volumes.end());
  m_bHasOccluders = !m_sources.empty();
}

void OccluderSet::Update(Camera* pCamera) {
  if (!m_bHasOccluders || !pCamera) return;
  m_volumes.clear();
  m_pFrustum = CurrentFrustum;
  m_pCamera = pCamera;
  m_cameraPosition = *pCamera->GetPosition();
  const D3DXVECTOR3& c = m_cameraPosition;
  for (const COccluder& source : m_sources) {
    COccluder v{{}, source.owner, {}};
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&v.corners[i], &source.corners[i], &source.owner->m_world);
    bool outside = false;
    // Rejection needs all four corners on or behind the same plane; corners behind different
    // planes keep the occluder.
    for (int p = 0; p < 6 && !outside; ++p)
      outside = std::all_of(v.corners, v.corners + 4,
                            [&](const D3DXVECTOR3& w) { return D3DXPlaneDotCoord(&m_pFrustum[p], &w) <= 0; });
    if (outside) continue;
    const D3DXVECTOR3 *w = v.corners;
    const D3DXPLANE facing = Plane(w[0], w[3], w[1]);
    if (D3DXPlaneDotCoord(&facing, &c) > 0) {
      v.planes[0] = facing;
      v.planes[1] = Plane(c, w[1], w[0]);
      v.planes[2] = Plane(c, w[3], w[2]);
      v.planes[3] = Plane(c, w[2], w[1]);
      v.planes[4] = Plane(c, w[0], w[3]);
    } else {
      // Seen from the other side, the points are taken in reverse order, so the normals still
      // point out of the hidden volume.
      v.planes[0] = Plane(w[0], w[1], w[3]);
      v.planes[1] = Plane(c, w[2], w[3]);
      v.planes[2] = Plane(c, w[0], w[1]);
      v.planes[3] = Plane(c, w[1], w[2]);
      v.planes[4] = Plane(c, w[3], w[0]);
    }
    m_volumes.push_back(v);
  }
}
