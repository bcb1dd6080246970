/*
 * Creates render-time query entities, either appended to the process-wide list or held by a
 * caller's own pointer.
 */
#include "Extras/RenderTimeQuery.h"

#include "Scene/GeomObject.h"

CQueryRenderTimeEntity::CQueryRenderTimeEntity() {
  m_queries.reserve(6);
  m_pending.reserve(6);
  m_times.reserve(6);
  m_frames.reserve(1);
}

CRenderTimeQueryList& GetRenderTimeQueryList() {
  static CRenderTimeQueryList list;
  return list;
}

CQueryRenderTimeEntity* AddRenderTimeQueryEntity(CRenderTimeQueryList& list) {
  // Each entity has its own allocation, so returned pointers stay valid when the vector grows.
  list.push_back(std::make_shared<CQueryRenderTimeEntity>());
  return list.back().get();
}

void CreateRenderTimeQueryEntity(std::shared_ptr<CQueryRenderTimeEntity>& holder) {
  holder = std::make_shared<CQueryRenderTimeEntity>();
}

void GeomObject::EnableRenderTimeQuery() {
  // A repeated call keeps the first entity.
  if (!m_pRenderTimeQuery) m_pRenderTimeQuery = AddRenderTimeQueryEntity(GetRenderTimeQueryList());
}
