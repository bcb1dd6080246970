/*
 * Builds a mesh's tree of triangles from the CPU copies of its vertices and indices, and draws
 * that tree and boxes round the bones as debug shapes. BuildTriangleTree copies the positions out,
 * gathers the usable faces and starts the recursion, in which each node passes on to its children
 * just the triangles it kept itself. A stored triangle is vertex indices and a face number, so it
 * has to be read against m_treePositions, refilled in the same call. The drawing methods change
 * nothing in the mesh; they hand lines and boxes to the CDebugInfo overlay.
 */
#include "Extras/TriangleTree.h"

#include "Extras/TriangleBoxOverlap.h"
#include "Graphics/DebugInfo.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void BuildTriangleTreeNode(TriangleTreeNode& node, float size, const D3DXVECTOR3& centre,
                           const std::vector<TriangleTreeNode::CTriangle>& candidates,
                           const std::vector<D3DXVECTOR3>& positions, int depth) {
  node.m_centre = centre;
  node.m_size = size;
  node.m_triangles.clear();
  node.m_children.clear();
  std::vector<TriangleTreeNode::CTriangle> kept;
  for (const TriangleTreeNode::CTriangle& triangle : candidates) {
    D3DXVECTOR3 unit[3];
    // Maps the node's cube onto the unit cube of the overlap test, so size must not be 0. With
    // centre x 2 and size 8, a vertex at x = 6 becomes 0.5, on the face, which still counts as
    // touching.
    for (int k = 0; k < 3; ++k) unit[k] = (positions[triangle.vertices[k]] - centre) / size;
    if (TriangleIntersectsUnitCube(unit[0], unit[1], unit[2]) == 0) kept.push_back(triangle);
  }
  // The depth limit is what ends the recursion for triangles that share a vertex: some cube round
  // that point holds them all however small it gets.
  if (kept.size() < 2 || depth >= kTriangleTreeDepth) {
    node.m_triangles = std::move(kept);
    return;
  }
  static const float kSigns[8][3] = {{1, 1, 1},   {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                     {1, -1, 1},  {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
  // A quarter of the edge puts the children side by side: size 8 gives centres at -2 and +2 with
  // edge 4, filling -4 to 4. A triangle across a border is kept by each child it touches, so
  // leaves can repeat it.
  const float q = size / 4;
  node.m_children.reserve(8);
  for (const auto& s : kSigns) {
    TriangleTreeNode child;
    BuildTriangleTreeNode(child, size / 2, centre + D3DXVECTOR3(s[0], s[1], s[2]) * q, kept, positions, depth + 1);
    node.m_children.push_back(std::move(child));
  }
}

void Mesh::BuildTriangleTree() {
  m_triangleTree = TriangleTreeNode();
  m_treePositions.clear();
  // 12 bytes are the three position floats copied from the start of each vertex; the check also
  // keeps the divisor below from being 0.
  if (!m_pVertexData || !m_pIndexData || m_nVertexSize < 12) return;
  // Capped to the whole vertices the data holds: 100 vertices of 32 bytes over 3000 bytes give 93.
  const std::uint32_t vertices =
      std::min<std::size_t>(m_nVertexCount, m_pVertexData->size() / m_nVertexSize);
  m_treePositions.resize(vertices);
  for (std::uint32_t v = 0; v < vertices; ++v)
    std::memcpy(&m_treePositions[v], m_pVertexData->data() + std::size_t(v) * m_nVertexSize, 12);
  std::vector<TriangleTreeNode::CTriangle> candidates;
  const std::vector<std::uint16_t>& indices = *m_pIndexData;
  const std::uint32_t faces = std::min<std::size_t>(m_nTriangleCount, indices.size() / 3);
  for (std::uint32_t f = 0; f < faces; ++f) {
    // f stays the face's number in the index data even when earlier faces are skipped.
    const TriangleTreeNode::CTriangle triangle{{indices[3 * f], indices[3 * f + 1], indices[3 * f + 2]}, f};
    // An index past the copied positions would make the node builder read outside the array, so
    // such a face is left out.
    if (std::all_of(std::begin(triangle.vertices), std::end(triangle.vertices),
                    [vertices](std::uint32_t i) { return i < vertices; }))
      candidates.push_back(triangle);
  }
  if (candidates.empty()) {
    m_treePositions.clear();
    return;
  }
  // The cube round the origin that holds the box.
  const float extent = std::max({std::fabs(m_boxMin.x), std::fabs(m_boxMin.y), std::fabs(m_boxMin.z),
                                 std::fabs(m_boxMax.x), std::fabs(m_boxMax.y), std::fabs(m_boxMax.z)});
  if (extent == 0) {
    // A box that is the origin alone gives a cube of no size to map onto: one leaf keeps all.
    m_triangleTree.m_size = 2 * extent;
    m_triangleTree.m_triangles = std::move(candidates);
    return;
  }
  // A box from (-1, 0, 0) to (3, 2, 1) has extent 3, hence a root of edge 6 reaching from -3 to 3
  // on each axis.
  BuildTriangleTreeNode(m_triangleTree, 2 * extent, D3DXVECTOR3(0, 0, 0), candidates, m_treePositions, 0);
}

void TriangleTreeNode::Draw(const D3DXMATRIX& world) const {
  if (!m_triangles.empty()) {
    D3DXVECTOR3 corners[8];
    const float h = m_size / 2;
    for (int i = 0; i < 8; ++i) {
      // Bits 0, 1 and 2 of i choose the upper side on x, y and z: corner 5 is (+, -, +).
      const D3DXVECTOR3 local(m_centre.x + (i & 1 ? h : -h), m_centre.y + (i & 2 ? h : -h),
                              m_centre.z + (i & 4 ? h : -h));
      D3DXVec3TransformCoord(&corners[i], &local, &world);
    }
    CDebugInfo* pOverlay = CDebugInfo::GetInstance();
    const D3DXCOLOR white(1, 1, 1, 1);
    // Corners differing in one bit of their number share an edge.
    for (int i = 0; i < 8; ++i)
      for (int bit = 1; bit < 8; bit <<= 1)
        if (!(i & bit)) pOverlay->AddLine(corners[i], corners[i | bit], white);
  }
  for (const TriangleTreeNode& child : m_children) child.Draw(world);
}

void Mesh::DrawTriangleTree(const D3DXMATRIX& world) const { m_triangleTree.Draw(world); }

void Mesh::DrawBoneBoxes() const {
  if (m_bones.empty() || !m_pScene) return;
  const D3DXVECTOR3 extent = m_boxMax - m_boxMin;
  // The margin gives a bone without children a box of its own; a mesh flat on one axis makes it 0.
  const float margin = 0.05f * std::min({extent.x, extent.y, extent.z});
  for (const CBoneReference& bone : m_bones) {
    const auto found = m_pScene->m_objects.find(bone.name);
    if (found == m_pScene->m_objects.end() || !found->second) continue;
    const Object* pBone = found->second;
    D3DXVECTOR3 lo(-margin, -margin, -margin), hi(margin, margin, margin);
    for (const Object* pChild : pBone->m_children) {
      const D3DXVECTOR3& p = *pChild->GetLocalPosition();
      lo = D3DXVECTOR3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = D3DXVECTOR3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // Centred on the middle of [lo, hi], so the box spans the bone and its children.
    const D3DXVECTOR3 middle = (lo + hi) * 0.5f;
    D3DXVECTOR3 offset;
    // Transformed as a direction, so the bone's matrix turns and scales the offset without adding
    // its translation, which comes from GetPosition.
    D3DXVec3TransformNormal(&offset, &middle, &pBone->m_world);
    CDebugInfo::GetInstance()->AddOrientedBox(*pBone->GetPosition() + offset, hi - lo, pBone->m_world,
                                              D3DXCOLOR(1, 1, 1, 1));
  }
}
