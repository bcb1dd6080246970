#pragma once
// Frustum culling of a scene's static objects: an octree whose nodes list every object of
// their subtree and mark the objects' culled flags against CurrentFrustum.

#include "Platform/D3DX9Math.h"

#include <vector>

class GeomObject;
class Scene;

struct CCullingEntry {
  GeomObject* m_pObject;
};

class OctreeNode {
 public:
  OctreeNode();
  // Destroys the children.
  ~OctreeNode();
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;

  // Marks the objects below: culled outside, not culled fully inside, children asked when the
  // node straddles a plane.
  void CullAgainstFrustum();
  // Removes the first entry of the object here and in every child.
  void RemoveObject(GeomObject* pObject);

  std::vector<OctreeNode*> m_children;      // owned
  std::vector<CCullingEntry*> m_objects;    // not owned
  std::vector<D3DXVECTOR3> m_corners;       // 8 box corners
  D3DXVECTOR3 m_min{0, 0, 0}, m_max{0, 0, 0};
  bool m_bVisible = true;
  bool m_bFullyInside = false;
};

class CullingSet {
 public:
  explicit CullingSet(Scene* pScene) : m_pScene(pScene) {}
  ~CullingSet();
  CullingSet(const CullingSet&) = delete;
  CullingSet& operator=(const CullingSet&) = delete;

  // Adds an entry for the object to the set and the root (a builder places it deeper).
  CCullingEntry* AddObject(GeomObject* pObject);
  // Takes the object's entry out of every node and the set and clears its culled flag.
  void RemoveObject(GeomObject* pObject);
  // Clears the culled flag of every entry's object.
  void ResetCulled();

  Scene* m_pScene;
  std::vector<CCullingEntry*> m_entries;  // owned
  std::vector<CCullingEntry*> m_pending;
  OctreeNode m_root;
  bool m_bEnabled = true;
};
