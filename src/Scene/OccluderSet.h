#pragma once
// The scene's occluders: flat objects named "...Occluder..." whose face, seen from the
// current camera, hides what lies behind it. Rebuilt every frame before drawing.

#include "Platform/D3DX9Math.h"

#include <vector>

class Camera;
class GeomObject;

class OccluderSet {
 public:
  struct COccluder {
    D3DXVECTOR3 corners[4];
    GeomObject* owner;
    D3DXPLANE planes[5];  // a point is behind a plane when its value is 0 or less
  };

  // Adds the rectangle of the object's first mesh's box (the object needs a mesh).
  void AddOccluder(GeomObject* pObject);
  // Forgets every occluder of the object.
  void RemoveOccluder(GeomObject* pObject);
  // Rebuilds the volumes seen from the camera: occluders outside the frustum are skipped.
  void Update(Camera* pCamera);

  std::vector<COccluder> m_sources;
  std::vector<COccluder> m_volumes;
  bool m_bHasOccluders = false;
  const D3DXPLANE* m_pFrustum = nullptr;
  D3DXVECTOR3 m_cameraPosition{0, 0, 0};
  Camera* m_pCamera = nullptr;
};
