/*
 * Sorts the scene's unmoving geometry into a tree of nested boxes and offers debug output for it.
 * A rebuild releases the former entries, walks the scene for geometry that can be frozen,
 * refreshes the bounding box of each entry and then splits the root box recursively. The manager
 * owns the entries while the nodes hold plain pointers to them, so list and tree have to be
 * replaced together. Scene forwards its octree calls to the manager and culls in its frame step
 * after the update and the camera.
 */
#include "Extras/StaticOctree.h"

#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/OctreeManager.h"
#include "Scene/Scene.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cfloat>

namespace {

const D3DXCOLOR kWhite(1, 1, 1, 1);
const D3DXCOLOR kRed(1, 0, 0, 1);

}  // namespace

void DrawBox(D3DXCOLOR colour, const D3DXVECTOR3& min, const D3DXVECTOR3& max) {
  CDebugInfo* pOverlay = CDebugInfo::GetInstance();
  const float z[2] = {max.z, min.z};
  for (float h : z) {
    const D3DXVECTOR3 a(min.x, min.y, h), b(max.x, min.y, h), c(max.x, max.y, h), d(min.x, max.y, h);
    pOverlay->AddLine(a, b, colour);
    pOverlay->AddLine(b, c, colour);
    pOverlay->AddLine(c, d, colour);
    pOverlay->AddLine(d, a, colour);
  }
  const float x[2] = {min.x, max.x}, y[2] = {min.y, max.y};
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i picks x and bit 1 picks y, so i = 2 gives the edge at min.x, max.y.
    const float cx = x[i & 1], cy = y[i >> 1];
    pOverlay->AddLine(D3DXVECTOR3(cx, cy, max.z), D3DXVECTOR3(cx, cy, min.z), colour);
  }
}

// --- geometry objects ---

bool GeomObject::IsBillboard() const { return m_bFaceCamera; }

void GeomObject::SetCulled(bool bCulled) { m_bCulled = bCulled; }

bool GeomObject::IsCulled() const { return m_bCulled; }

// --- static objects ---

void COctreeManager::CStaticObject::UpdateBoundingPoints() {
  // Collection skips objects without meshes, so this case arises only if the meshes went away
  // afterwards. The box then shrinks to a point at the origin instead of keeping old bounds.
  if (m_pObject->m_meshes.empty()) {
    CLog::Print(GetMainLog(),
                "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                m_pObject->m_name.c_str());
    m_max = m_min = D3DXVECTOR3(0, 0, 0);
    return;
  }
  m_pObject->GetBoundingBoxMax(m_max, false);
  m_pObject->GetBoundingBoxMin(m_min, false);
}

void COctreeManager::CStaticObject::Draw() const { DrawBox(kWhite, m_min, m_max); }

// --- the manager ---

void COctreeManager::ReleaseStaticObjects() {
  // A rebuild decides afresh: what was static moves again unless collected anew.
  for (const auto& pEntry : m_staticObjects) {
    // The flags live in the scene object and outlast the entry, so they are reset while the entry
    // still leads to it. The objects must therefore still exist when this runs.
    pEntry->m_pObject->m_bCulled = false;
    pEntry->m_pObject->m_bFrozen = false;
    pEntry->m_pObject->m_pOctreeManager = nullptr;
  }
  // The old nodes point at the entries, so the tree is replaced by an empty node along with the
  // list. m_pRoot is never left null here, which BuildTree and DrawDebug rely on.
  m_pRoot = std::make_unique<OctreeNode>();
  m_staticObjects.clear();
}

// Makes one pass over the scene to freeze what qualifies and to note the bones, then unfreezes
// what has to move. Without a scene the list stays empty. Objects that have no meshes, face the
// camera, are skinned or are excluded get no entry.
void COctreeManager::CollectStaticObjects() {
  ReleaseStaticObjects();
  if (!m_pScene) return;
  std::vector<GeomObject*> bones;
  for (const auto& [name, pObject] : m_pScene->m_objects) {
    if (!pObject || pObject->GetType() != Object::TYPE_GEOM) continue;
    auto* pGeom = static_cast<GeomObject*>(pObject);
    if (pGeom->m_meshes.empty() || pGeom->IsBillboard()) continue;
    bool bSkinned = false;
    for (const auto& pMesh : pGeom->m_meshes)
      for (const Mesh::CBoneReference& bone : pMesh->m_bones) {
        bSkinned = true;
        GeomObject* pBone = m_pScene->FindGeomObject(bone.name);
        // A bone may be visited before or after the mesh that names it, so bones are only noted
        // here and unfrozen after the loop. The search keeps a bone shared by several meshes from
        // being listed twice.
        if (pBone && std::find(bones.begin(), bones.end(), pBone) == bones.end()) bones.push_back(pBone);
      }
    // The test comes after the bone loop, so the bones of an excluded mesh are noted as well.
    if (bSkinned ||
        std::find(m_excludedObjects.begin(), m_excludedObjects.end(), pObject) != m_excludedObjects.end())
      continue;
    pGeom->Freeze();
    pGeom->m_pOctreeManager = this;
    auto pEntry = std::make_unique<CStaticObject>();
    pEntry->m_pObject = pGeom;
    m_staticObjects.push_back(std::move(pEntry));
  }
  // Has to follow the loop above, which may have frozen some of these bones as ordinary geometry.
  for (GeomObject* pBone : bones) pBone->Unfreeze();
  // Whatever hangs below a moving top-level object moves with it.
  for (Object* pChild : std::vector<Object*>(m_pScene->m_root.m_children))
    if (!pChild->m_bFrozen) pChild->Unfreeze();
}

// Needs the list from CollectStaticObjects. Bounds are refreshed before Build because the nodes
// sort by the stored boxes, not by the meshes. The null parent marks the root.
void COctreeManager::BuildTree(int kind, int depth) {
  std::vector<CStaticObject*> objects;
  objects.reserve(m_staticObjects.size());
  for (const auto& pEntry : m_staticObjects) {
    pEntry->UpdateBoundingPoints();
    objects.push_back(pEntry.get());
  }
  m_pRoot->Build(objects, kind, nullptr, depth);
}

void COctreeManager::Rebuild(int kind, int depth) {
  CollectStaticObjects();
  BuildTree(kind, depth);
}

void COctreeManager::SetEnabled(bool bEnabled) {
  // Only the change from on to off clears the flags; otherwise objects culled last would keep
  // their flag with the octree switched off.
  if (m_bEnabled && !bEnabled) ClearCulledFlags();
  m_bEnabled = bEnabled;
}

int COctreeManager::GetCulledCount() const {
  return static_cast<int>(std::count_if(m_staticObjects.begin(), m_staticObjects.end(),
                                        [](const auto& pEntry) { return pEntry->m_pObject->m_bCulled; }));
}

void COctreeManager::SetOcclusionTest(bool bEnabled) {
  // Reaches only the objects collected so far; one that joins in a later collection keeps its own
  // setting until this is called again.
  for (const auto& pEntry : m_staticObjects) pEntry->m_pObject->m_bOcclusionTest = bEnabled;
}

// Takes effect at the next collection, which only compares the pointer, so an object added twice
// does no harm. An object that is already static stays so until then.
void COctreeManager::AddExcludedStaticObject(Object* pObject) { m_excludedObjects.push_back(pObject); }

void COctreeManager::AddExcludedStaticObject(const std::string& name) {
  // A missing scene ends in the same message as an unknown name.
  GeomObject* pObject = m_pScene ? m_pScene->FindGeomObject(name) : nullptr;
  if (!pObject) {
    CLog::Print(GetMainLog(), "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                name.c_str());
    return;
  }
  m_excludedObjects.push_back(pObject);
}

void COctreeManager::RemoveStaticObject(Object* pObject) {
  // The cast selects the overload for geometry; without it the call would come back here. Null and
  // objects of another type are ignored.
  if (pObject && pObject->GetType() == Object::TYPE_GEOM) RemoveStaticObject(static_cast<GeomObject*>(pObject));
}

void COctreeManager::DrawStatistics() const {
  CDebugInfo* pOverlay = CDebugInfo::GetInstance();
  pOverlay->PrintText(200, 100, FormatString("Total object count: %zu", m_staticObjects.size()), kWhite, false);
  pOverlay->PrintText(200, 120, FormatString("Cctree occluded count: %d", GetCulledCount()), kWhite, false);
}

void COctreeManager::DrawDebug() const {
  DrawStatistics();
  m_pRoot->Draw();
  for (const auto& pEntry : m_staticObjects) pEntry->Draw();
}

void COctreeManager::DumpStaticObjects() const {
  CLog& log = GetMainLog();
  CLog::Print(log, "==================================================\n");
  CLog::Print(log, "= Scene static objects (%d)\n", static_cast<int>(m_staticObjects.size()));
  int number = 0;
  for (const auto& pEntry : m_staticObjects)
    CLog::Print(log, "(% 4i) Static object: \"%s\"\n", ++number, pEntry->m_pObject->m_name.c_str());
  CLog::Print(log, "==================================================\n");
}

// --- nodes ---

void OctreeNode::Build(const std::vector<CStaticObject*>& objects, int kind, OctreeNode* pParent, int depth) {
  // Clearing m_objects below would empty the input if the caller passed this node's own list, so
  // the root copies it first. A child reads its parent's list, which stays untouched, and needs no
  // copy.
  std::vector<CStaticObject*> given = pParent ? std::vector<CStaticObject*>() : objects;  // may be our own list
  for (OctreeNode* pChild : m_children) delete pChild;
  m_children.clear();
  m_objects.clear();
  if (!pParent) {
    // Only the root checks the depth, as the children receive one less each time.
    const int kept = std::clamp(depth, 0, COctreeManager::kMaxDepth);
    if (kept != depth) {
      CLog::Print(GetMainLog(), "Octree depth %d is out of range, built with depth %d\n", depth, kept);
      depth = kept;
    }
    m_objects = std::move(given);
    // Starting from an inverted box lets the first object set both corners; with no objects the
    // box stays inverted.
    m_max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    m_min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const CStaticObject* pObject : m_objects) {
      D3DXVec3Maximize(&m_max, &m_max, &pObject->m_max);
      D3DXVec3Minimize(&m_min, &m_min, &pObject->m_min);
    }
  } else {
    for (CStaticObject* pObject : objects) {
      const D3DXVECTOR3 &hi = pObject->m_max, &lo = pObject->m_min;
      // The whole box has to fit, borders included. An object that crosses a split plane enters no
      // child and stays listed only in the parent, while a flat one lying exactly in the plane can
      // enter both sides.
      if (m_max.x >= hi.x && m_max.y >= hi.y && m_max.z >= hi.z && lo.x >= m_min.x && lo.y >= m_min.y &&
          lo.z >= m_min.z)
        m_objects.push_back(pObject);
    }
  }
  const D3DXVECTOR3 &a = m_min, &b = m_max;
  // Entries 0 and 1 are the minimum and maximum corners, followed by the other six.
  m_corners = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z},
               {b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}};
  // Depth alone ends the recursion, not an empty list: octants at depth 2 always give 1 + 8 + 64 =
  // 73 nodes.
  if (depth <= 0) return;
  const int count = GetChildCount(kind);
  m_children.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto* pChild = new OctreeNode;
    m_children.push_back(pChild);
    // The box has to be set before Build, which filters the objects against it.
    GetChildBox(kind, i, pChild->m_max, pChild->m_min);
    pChild->Build(m_objects, kind, this, depth - 1);
  }
}

// Halves the box at its centre c and leaves max and min untouched for an index outside the split.
// For a box from 0 to 8 on each axis, index 3 gives x 4 to 8 and y 0 to 4; z is 4 to 8 with
// octants and the full 0 to 8 with quadrants.
void OctreeNode::GetChildBox(int kind, int index, D3DXVECTOR3& max, D3DXVECTOR3& min) const {
  if (index < 0 || index >= GetChildCount(kind)) return;
  const D3DXVECTOR3 c = (m_min + m_max) * 0.5f;
  // Bit 0 picks the high half in x, bit 1 the low half in y, bit 2 the low half in z.
  const bool highX = index & 1, lowY = index & 2, lowZ = index & 4;
  min.x = highX ? c.x : m_min.x, max.x = highX ? m_max.x : c.x;
  min.y = lowY ? m_min.y : c.y, max.y = lowY ? c.y : m_max.y;
  if (kind == COctreeManager::kSplitOctants) min.z = lowZ ? m_min.z : c.z, max.z = lowZ ? c.z : m_max.z;
  else min.z = m_min.z, max.z = m_max.z;
}

int OctreeNode::GetChildCount(int kind) {
  switch (kind) {
    case COctreeManager::kSplitOctants: return 8;
    case COctreeManager::kSplitQuadrants: return 4;
    // An unknown kind gives no children, so the root stays a single leaf.
    default: return 0;
  }
}

void OctreeNode::Draw() const {
  // A red box appears only for a leaf that holds no objects; the objects' own boxes are drawn
  // white by the manager.
  if (m_children.empty() && m_objects.empty()) DrawBox(kRed, m_min, m_max);
  for (const OctreeNode* pChild : m_children) pChild->Draw();
}

// --- the scene's pass-throughs ---

void Scene::BuildOctree(int kind, int depth) {
  m_octree.CollectStaticObjects();
  m_octree.BuildTree(kind, depth);
}

void Scene::RemoveStaticObject(GeomObject* pObject) { m_octree.RemoveStaticObject(pObject); }

void Scene::RemoveStaticObject(Object* pObject) { m_octree.RemoveStaticObject(pObject); }

void Scene::AddExcludedStaticObject(Object* pObject) { m_octree.AddExcludedStaticObject(pObject); }

void Scene::AddExcludedStaticObject(const std::string& name) { m_octree.AddExcludedStaticObject(name); }

void Scene::DrawOctreeDebug() { m_octree.DrawDebug(); }

void Scene::SetOctreeEnabled(bool bEnabled) { m_octree.SetEnabled(bEnabled); }

void Scene::CullOctree() { m_octree.Cull(); }

int Scene::GetCulledCount() const { return m_octree.GetCulledCount(); }

void Scene::DumpStaticObjects() const { m_octree.DumpStaticObjects(); }

void Scene::RenderWithoutQueue() {
  // Set before the update, so that code run by it finds this frame's camera. Without a current
  // camera the former pointer stays, culling is skipped and the occluders are updated with null.
  if (m_pCurrentCamera) Object::s_pSceneCamera = m_pCurrentCamera;
  m_root.Update();
  if (m_pCurrentCamera) {
    m_pCurrentCamera->Apply(m_pDevice);
    m_octree.Cull();
  }
  m_sceneLights.Apply(m_pDevice);
  m_occluders.Update(m_pCurrentCamera);
}
