/*
 * Sets each object's culled flag by testing octree boxes against the current frustum. CullingSet
 * owns the entries and the nodes only point to them, so an entry must leave the tree before it is
 * deleted. Objects in a partly visible node without children keep the flag they had, which is why
 * ResetCulled belongs before a culling pass.
 */
#include "Scene/Culling.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"

#include <algorithm>

OctreeNode::OctreeNode() { m_corners.resize(8, D3DXVECTOR3(0, 0, 0)); }

OctreeNode::~OctreeNode() {
  for (OctreeNode* pChild : m_children) delete pChild;
}

void OctreeNode::CullAgainstFrustum() {
  if (m_objects.empty()) return;
  m_bVisible = true;
  m_bFullyInside = false;
  int count = 0;
  for (const D3DXPLANE& p : CurrentFrustum) {
    int inside = 0;
    for (const D3DXVECTOR3& c : m_corners)
      if (p.a * c.x + p.b * c.y + (p.c * c.z + p.d) > 0) ++inside;
    count += inside;
    if (inside == 0) {
      m_bVisible = false;
      break;
    }
  }
  // Six planes times eight corners: 48 means no corner is outside any plane, so the children need
  // no test.
  if (count == 48) m_bFullyInside = true;
  if (m_bVisible && !m_bFullyInside) {
    for (OctreeNode* pChild : m_children) pChild->CullAgainstFrustum();
    return;
  }
  for (CCullingEntry* pEntry : m_objects) pEntry->m_pObject->m_bCulled = !m_bFullyInside;
}

void OctreeNode::RemoveObject(GeomObject* pObject) {
  auto it = std::find_if(m_objects.begin(), m_objects.end(),
                         [pObject](const CCullingEntry* e) { return e->m_pObject == pObject; });
  if (it != m_objects.end()) m_objects.erase(it);
  // Goes on after a hit, because an entry can be listed in a node and again below it.
  for (OctreeNode* pChild : m_children) pChild->RemoveObject(pObject);
}

CullingSet::~CullingSet() {
  for (CCullingEntry* pEntry : m_entries) {
    // Writes to the objects, so those still in the set must be alive here.
    pEntry->m_pObject->m_pCullingSet = nullptr;
    delete pEntry;
  }
}

CCullingEntry* CullingSet::AddObject(GeomObject* pObject) {
  auto* pEntry = new CCullingEntry{pObject};
  m_entries.push_back(pEntry);
  m_root.m_objects.push_back(pEntry);
  pObject->m_pCullingSet = this;
  return pEntry;
}

void CullingSet::RemoveObject(GeomObject* pObject) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [pObject](const CCullingEntry* e) { return e->m_pObject == pObject; });
  if (it == m_entries.end()) return;
  CCullingEntry* pEntry = *it;
  auto inRoot = std::find(m_root.m_objects.begin(), m_root.m_objects.end(), pEntry);
  if (inRoot != m_root.m_objects.end()) m_root.m_objects.erase(inRoot);
  for (OctreeNode* pChild : m_root.m_children) pChild->RemoveObject(pObject);
  m_entries.erase(it);
  delete pEntry;
  // Without this, an object removed while culled would stay hidden.
  pObject->m_bCulled = false;
  pObject->m_pCullingSet = nullptr;
}

void CullingSet::ResetCulled() {
  for (CCullingEntry* pEntry : m_entries) pEntry->m_pObject->m_bCulled = false;
}
