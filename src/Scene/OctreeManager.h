#pragma once
// The static-object octree of a scene: geometry objects that never move, frozen and sorted into
// a tree of axis-aligned world boxes, marked culled every frame when they lie wholly outside the
// current camera's view (CurrentFrustum); a culled object is not drawn. Every scene owns one,
// empty until it is built. The scene's frame culls with it and an object leaving it is taken out
// here; collecting, building, the switches and the debug output belong to the screensaver file's
// extras (src/Extras/StaticOctree.cpp), which neither program calls. Main thread only.

#include "Platform/D3DX9Math.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class OctreeNode;
class Scene;

class COctreeManager {
 public:
  // One static object and its world box as of the last build.
  struct CStaticObject {
    // The box of the object's own meshes in world space (children left out); zero, with a log
    // line, for an object without meshes.
    void UpdateBoundingPoints();
    // Queues the box in white on the debug overlay.
    void Draw() const;

    GeomObject* m_pObject = nullptr;  // not owned
    D3DXVECTOR3 m_max{0, 0, 0}, m_min{0, 0, 0};
  };

  // Split kinds of a build: eight children per node (x, y and z halved), or four (x and y
  // halved, each child keeping the parent's z range); any other kind builds no children.
  enum { kSplitOctants = 1, kSplitQuadrants = 2 };
  // The deepest tree built: a deeper (or negative) depth is clamped with a log line.
  static constexpr int kMaxDepth = 5;

  // Empty, enabled, with an empty root node.
  explicit COctreeManager(Scene* pScene);
  // Lets every static object go (its back pointer cleared) and deletes the tree.
  ~COctreeManager();
  COctreeManager(const COctreeManager&) = delete;
  COctreeManager& operator=(const COctreeManager&) = delete;

  // Starts from an empty list and tree (earlier static objects thawed, their flags cleared),
  // then makes static, frozen and listed every geometry object of the scene that has meshes,
  // is no billboard, has no bones and is not excluded; skinned objects' bone objects and
  // every unfrozen top-level object are unfrozen with their descendants and leave the list.
  void CollectStaticObjects();
  // Takes the world boxes of the static objects and builds the tree from the root with the
  // split kind down to depth (clamped to 0..kMaxDepth with a log line).
  void BuildTree(int kind, int depth);
  // CollectStaticObjects, then BuildTree.
  void Rebuild(int kind, int depth);
  // With static objects and enabled: clears every culled flag, then marks them from the root.
  void Cull();
  // Disabling clears every culled flag; culling resumes at the next frame once enabled.
  void SetEnabled(bool bEnabled);
  bool IsEnabled() const { return m_bEnabled; }
  void ClearCulledFlags();
  // Static objects whose culled flag is set.
  int GetCulledCount() const;
  // Sets the occlusion-test switch of every static object (gating its meshes' occluder test).
  void SetOcclusionTest(bool bEnabled);
  // Keeps the object from becoming static from the next collection on (not checked for
  // duplicates); the named form logs a name that is no geometry object of the scene.
  void AddExcludedStaticObject(Object* pObject);
  void AddExcludedStaticObject(const std::string& name);
  // Takes the object out of the list and every node and clears its culled flag; an object
  // that is not listed is left alone. The Object form acts only on geometry objects.
  void RemoveStaticObject(GeomObject* pObject);
  void RemoveStaticObject(Object* pObject);
  // Queues the two statistics lines on the debug overlay.
  void DrawStatistics() const;
  // The statistics, the empty leaves in red and every static object's box in white.
  void DrawDebug() const;
  // Writes the static objects, numbered in list order, to the main log.
  void DumpStaticObjects() const;

  Scene* m_pScene;                                             // not owned
  std::vector<std::unique_ptr<CStaticObject>> m_staticObjects;  // in collection order
  std::vector<Object*> m_excludedObjects;                      // not owned
  std::unique_ptr<OctreeNode> m_pRoot;                         // never null
  bool m_bEnabled = true;

 private:
  // Empties the list and the tree; objects that leave are thawed with their flags cleared.
  void ReleaseStaticObjects();
};

// One box of the tree. A node lists every static object that lies wholly inside its box,
// including those of its subtree; an object that straddles a child's bounds stays with the
// parent only.
class OctreeNode {
 public:
  using CStaticObject = COctreeManager::CStaticObject;

  // No objects or children, 8 corners and the box at zero, visible, not fully inside.
  OctreeNode();
  // Deletes the children, recursively.
  ~OctreeNode();
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;

  // Marks the objects listed here against CurrentFrustum: culled when no corner is in front of
  // some plane, not culled when all 48 corner tests pass; a node in between asks its children.
  // A node without objects is skipped with its subtree.
  void CullAgainstFrustum();
  // Removes the first entry of the object here and in every descendant.
  void RemoveObject(GeomObject* pObject);
  // Deletes the children recursively and empties the lists and the corners.
  void Clear();

  // Root (no parent): lists the objects and takes the box round them, starting from any
  // earlier tree cleared. Child: lists the parent's objects that lie wholly inside its box
  // (bounds included). Then writes the corners and builds depth more levels of the kind.
  void Build(const std::vector<CStaticObject*>& objects, int kind, OctreeNode* pParent, int depth);
  // The box of child index for the kind; unknown kinds or indices leave the outputs alone.
  void GetChildBox(int kind, int index, D3DXVECTOR3& max, D3DXVECTOR3& min) const;
  // 8 for kSplitOctants, 4 for kSplitQuadrants, else 0.
  static int GetChildCount(int kind);
  // Visible unless no corner is in front of some plane; fully inside when every corner is in
  // front of every plane. Touches neither the lists nor the children.
  void TestAgainstFrustum();
  // Queues in red the box of every node below (itself included) without children or objects.
  void Draw() const;

  const D3DXVECTOR3& GetMax() const { return m_max; }
  const D3DXVECTOR3& GetMin() const { return m_min; }
  void SetMax(const D3DXVECTOR3& max) { m_max = max; }
  void SetMin(const D3DXVECTOR3& min) { m_min = min; }
  bool IsVisible() const { return m_bVisible; }
  bool IsFullyInside() const { return m_bFullyInside; }

  std::vector<OctreeNode*> m_children;     // owned; none, 4 or 8
  std::vector<CStaticObject*> m_objects;   // not owned
  // (min x, min y, min z), (max x, max y, max z), then (min, min, max), (min, max, max),
  // (max, min, max), (max, min, min), (max, max, min), (min, max, min) in x, y, z.
  std::vector<D3DXVECTOR3> m_corners;
  D3DXVECTOR3 m_max{0, 0, 0}, m_min{0, 0, 0};
  bool m_bVisible = true;
  bool m_bFullyInside = false;
};
