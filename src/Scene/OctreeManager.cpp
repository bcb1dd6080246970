/*
 * Marks static objects as culled by walking a tree of boxes against the current frustum. Each
 * frame the flags are cleared first, then the walk settles whole nodes that are fully outside or
 * fully inside and descends only into those in between. The manager owns the object entries, while
 * the nodes hold plain pointers to them, so an entry has to leave the nodes before it is
 * destroyed.
 */
#include "Scene/OctreeManager.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

#include <algorithm>

OctreeNode::OctreeNode() { m_corners.resize(8, D3DXVECTOR3(0, 0, 0)); }

OctreeNode::~OctreeNode() { Clear(); }

void OctreeNode::Clear() {
  for (OctreeNode* pChild : m_children) delete pChild;
  std::vector<OctreeNode*>().swap(m_children);
  std::vector<CStaticObject*>().swap(m_objects);
  std::vector<D3DXVECTOR3>().swap(m_corners);
}

void OctreeNode::TestAgainstFrustum() {
  m_bVisible = true;
  m_bFullyInside = false;
  int count = 0;
  for (const D3DXPLANE& p : CurrentFrustum) {
    int inside = 0;
    for (const D3DXVECTOR3& c : m_corners)
      if (p.a * c.x + p.b * c.y + (p.c * c.z + p.d) > 0) ++inside;
    // One plane with no corner in front proves the box is outside; a corner exactly on a plane
    // does not count as in front.
    if (inside == 0) {
      m_bVisible = false;
      return;
    }
    count += inside;
  }
  // 6 planes x 8 corners make 48 passes; 47 already means the box may cross a plane.
  m_bFullyInside = count == 48;
}

void OctreeNode::CullAgainstFrustum() {
  if (m_objects.empty()) return;
  TestAgainstFrustum();
  // Objects that no child lists keep the cleared flag and are drawn, which is why Cull resets the
  // flags beforehand.
  if (m_bVisible && !m_bFullyInside) {
    for (OctreeNode* pChild : m_children) pChild->CullAgainstFrustum();
    return;
  }
  // Only two cases get here: fully inside gives false, invisible gives true.
  for (CStaticObject* pEntry : m_objects) pEntry->m_pObject->m_bCulled = !m_bFullyInside;
}

void OctreeNode::RemoveObject(GeomObject* pObject) {
  auto it = std::find_if(m_objects.begin(), m_objects.end(),
                         [pObject](const CStaticObject* e) { return e->m_pObject == pObject; });
  if (it != m_objects.end()) m_objects.erase(it);
  for (OctreeNode* pChild : m_children) pChild->RemoveObject(pObject);
}

COctreeManager::COctreeManager(Scene* pScene) : m_pScene(pScene), m_pRoot(std::make_unique<OctreeNode>()) {}

COctreeManager::~COctreeManager() {
  // Clears the back pointers while the entries still exist, so no object keeps a pointer to the
  // destroyed manager.
  for (const auto& pEntry : m_staticObjects) pEntry->m_pObject->m_pOctreeManager = nullptr;
  m_pRoot.reset();
  m_staticObjects.clear();
  m_excludedObjects.clear();
}

void COctreeManager::Cull() {
  if (m_staticObjects.empty() || !m_bEnabled) return;
  ClearCulledFlags();
  m_pRoot->CullAgainstFrustum();
}

void COctreeManager::ClearCulledFlags() {
  for (const auto& pEntry : m_staticObjects) pEntry->m_pObject->m_bCulled = false;
}

void COctreeManager::RemoveStaticObject(GeomObject* pObject) {
  auto it = std::find_if(m_staticObjects.begin(), m_staticObjects.end(),
                         [pObject](const auto& e) { return e->m_pObject == pObject; });
  if (it == m_staticObjects.end()) return;
  CStaticObject* pEntry = it->get();
  auto inRoot = std::find(m_pRoot->m_objects.begin(), m_pRoot->m_objects.end(), pEntry);
  if (inRoot != m_pRoot->m_objects.end()) m_pRoot->m_objects.erase(inRoot);
  // The children compare through the entry's object pointer, so the entry must stay alive until
  // this loop is done.
  for (OctreeNode* pChild : m_pRoot->m_children) pChild->RemoveObject(pObject);
  m_staticObjects.erase(it);
  pObject->m_bCulled = false;
  pObject->m_pOctreeManager = nullptr;
}
