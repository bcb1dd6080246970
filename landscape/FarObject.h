#pragma once
// A scene object drawn as distant background in a render queue: every vertex at the far end of
// the depth range, without depth test and, when asked, without user clip planes, so it never
// cuts into nearer geometry and ignores the water's reflection clip plane.

#include <cstdint>

#include "Scene/RenderQueue.h"

class GeomObject;

class FarObject : public RenderQueueObject, public RenderQueueObjectPart {
public:
  // Draws pObject (not owned) with the order value; bDisableClipPlanes switches user clip
  // planes off while it draws.
  FarObject(GeomObject* pObject, std::int32_t nOrder, bool bDisableClipPlanes);

  // One part: itself.
  std::uint32_t GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(std::uint32_t) override { return this; }
  // Every mesh of the object, alpha blended, without depth test, the cached projection's _33 set
  // to 0 and _43 to 0.999999 (depth 0.999999 everywhere); the projection and the states are
  // restored afterwards.
  void Render() override;
  // Integer key order + 99000 (ahead of mesh parts), float key 0.
  void UpdateSortKey() override;

  GeomObject* m_pObject;
  std::int32_t m_nOrder;
  bool m_bDisableClipPlanes;
};
