/*
 * Turns a packed mesh record into vertex and index buffers with copies in main memory, draws them
 * pass by pass, and tests them against the view frustum, occluder volumes and rays.
 * ConstructFromScene checks the record and fills the copies, then CreateBuffers uploads them, so
 * both hold the same order. Tangent frames wait for the first Render whose material needs them;
 * splitting vertices for them replaces both buffers, the counts and the copies together. From then
 * on m_remap leads from a present vertex back to the one it was copied from, which
 * InterpolateFrames needs because its key frames are still stored unsplit.
 */
#include "Scene/Mesh.h"

#include "Graphics/DebugInfo.h"
#include "Graphics/DeviceStateDump.h"
#include "Graphics/Material.h"
#include "Platform/D3DX9Mesh.h"
#include "Platform/ErrorString.h"
#include "Platform/MeshMender.h"
#include "Platform/Stdio.h"
#include "Scene/Camera.h"
#include "Scene/MeshOrders.h"
#include "Scene/GeomObject.h"
#include "Scene/GeometryHelpers.h"
#include "Scene/OccluderSet.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Storage/MetaStorage.h"
#include "Storage/TangentCacheStorage.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// When set, PrepareTangentSpace tries the stored files first and computes the frames if they are
// missing or do not fit the mesh.
bool g_bUseTangentCache = false;
// Takes effect only for single-frame meshes without blend weights; see the call of CreateBuffers.
bool g_bMeshOptimisation = true;

namespace {

// Layout of the second vertex stream: two texture coordinate sets of four floats, 2 * 4 * 4 = 32
// bytes. ComputeTangents puts the tangent in the first set and the binormal in the second, and
// DrawDebug reads them back as eight floats per vertex.
constexpr DWORD kTangentFVF = D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1);
constexpr std::uint32_t kTangentStride = 32;
constexpr std::uint32_t kBlendBytes = 16;  // three float weights and four byte indices

// Copies the bytes instead of casting the pointer, since packed vertex data gives no promise of
// alignment.
D3DXVECTOR3 ReadVector(const std::uint8_t* p) {
  D3DXVECTOR3 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Size of the position with its blend weights, which is also the offset of the normal, the next
// field in an FVF vertex. D3DFVF_XYZ gives 12.
std::uint32_t PositionBytes(DWORD fvf) { return D3DXGetFVFVertexSize(fvf & D3DFVF_POSITION_MASK); }

const char* OwnerName(const GeomObject* pOwner) { return pOwner ? pOwner->m_name.c_str() : ""; }

float LargestComponent(const D3DXVECTOR3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// The nearest hit on a triangle tree: each triangle tested in world space exactly as the walk
// over every triangle tests it, the cubes met by the line in the mesh's space, nearest first.
// A line parameter is the same in both spaces, so a cube's nearest parameter bounds the world
// distance of what it holds.
class CTriangleTreeWalk {
 public:
  // Holds references to the positions and the world matrix, so a walk must not outlive the
  // arguments it was made from.
  CTriangleTreeWalk(const std::vector<D3DXVECTOR3>& positions, const D3DXVECTOR3& origin,
                    const D3DXVECTOR3& direction, const D3DXMATRIX& world)
      : m_positions(positions), m_origin(origin), m_direction(direction), m_world(world),
        m_length(D3DXVec3Length(&direction)) {
    D3DXMATRIX inverse;
    // D3DXMatrixInverse returns null for a singular matrix, such as one with a zero scale. The
    // line then has no counterpart in mesh space, and the walk falls back to visiting the whole
    // tree.
    m_bEveryCube = !D3DXMatrixInverse(&inverse, nullptr, &world);
    if (m_bEveryCube) return;
    D3DXVec3TransformCoord(&m_localOrigin, &origin, &inverse);
    // The direction is deliberately not normalised. With a world scale of 2, (1,0,0) becomes
    // (0.5,0,0), and a parameter of 3 still names the same point in both spaces; unit length would
    // break that.
    D3DXVec3TransformNormal(&m_localDirection, &direction, &inverse);
  }

  // Tests the node's own triangles before its children, so that a hit found here can already rule
  // out farther cubes.
  void Visit(const TriangleTreeNode& node) {
    for (const TriangleTreeNode::CTriangle& triangle : node.m_triangles) Test(triangle);
    std::pair<float, const TriangleTreeNode*> order[8];
    int count = 0;
    for (const TriangleTreeNode& child : node.m_children) {
      float nearest = 0;
      // The count check keeps the fixed array of eight from overflowing. A child the line misses
      // is dropped with everything below it.
      if (count < 8 && Meets(child, nearest)) order[count++] = {nearest, &child};
    }
    // Insertion sort, nearest cube first; with eight entries at most nothing heavier is needed.
    for (int i = 1; i < count; ++i)
      for (int j = i; j > 0 && order[j - 1].first > order[j].first; --j) std::swap(order[j - 1], order[j]);
    for (int i = 0; i < count; ++i) {
      // The parameter times the direction's length is a world distance: parameter 3 with length 2
      // is 6 units, so a best hit at 5 ends the loop, and the sorting lets it skip the remaining
      // cubes too. The slack keeps rounding from dropping a cube with an equally near triangle,
      // which may still win by its lower face number.
      if (m_bFound && order[i].first * m_length > m_best * 1.0001f + 1e-6f) break;
      Visit(*order[i].second);
    }
  }

  // Whether the line meets the cube (widened a little against rounding); nearest is then the
  // smallest |parameter| of its points there.
  bool Meets(const TriangleTreeNode& node, float& nearest) const {
    // Leaves nearest at the caller's 0, so the distance check in Visit does not cut anything off
    // either.
    if (m_bEveryCube) return true;
    // The margin grows with the cube and with the size of the coordinates, as float rounding does.
    // Size 2, centre (10,0,0) and origin (0,0,0) give 0.002 + 0.0001 = 0.0021.
    const float half = node.m_size / 2,
                margin = node.m_size * 1e-3f + 1e-5f * (LargestComponent(node.m_centre) + LargestComponent(m_localOrigin));
    const float o[3] = {m_localOrigin.x, m_localOrigin.y, m_localOrigin.z};
    const float d[3] = {m_localDirection.x, m_localDirection.y, m_localDirection.z};
    const float c[3] = {node.m_centre.x, node.m_centre.y, node.m_centre.z};
    // Starts from the whole line, negative parameters included, because IntersectRayTriangle also
    // accepts points behind the origin. Each axis then narrows the interval to the part between
    // its two planes.
    float from = -FLT_MAX, to = FLT_MAX;
    for (int axis = 0; axis < 3; ++axis) {
      const float lo = c[axis] - half - margin, hi = c[axis] + half + margin;
      // A line parallel to these two planes would divide by zero. It either runs outside them and
      // misses, or this axis sets no limit.
      if (d[axis] == 0) {
        if (o[axis] < lo || o[axis] > hi) return false;
        continue;
      }
      // With origin 0, direction 2 and planes at 4 and 6, the line is between them from parameter
      // 2 to 3. A negative direction yields the two in reverse, hence the swap.
      float t1 = (lo - o[axis]) / d[axis], t2 = (hi - o[axis]) / d[axis];
      if (t1 > t2) std::swap(t1, t2);
      from = std::max(from, t1), to = std::min(to, t2);
      if (from > to) return false;
    }
    // An interval of 2 to 3 gives 2, one of -5 to -2 lies behind the origin and also gives 2, and
    // one that contains 0 gives 0 because the origin is inside.
    nearest = from > 0 ? from : to < 0 ? -to : 0;
    return true;
  }

  // The hit point and face number mean something only once this is true.
  bool m_bFound = false;
  D3DXVECTOR3 m_hit{0, 0, 0};
  std::uint32_t m_face = 0;

 private:
  // Keeps the triangle if it beats the best hit so far. One with an index past the positions is
  // passed over, as IntersectRay does on its buffers.
  void Test(const TriangleTreeNode::CTriangle& triangle) {
    D3DXVECTOR3 c[3];
    for (int k = 0; k < 3; ++k) {
      if (triangle.vertices[k] >= m_positions.size()) return;
      D3DXVec3TransformCoord(&c[k], &m_positions[triangle.vertices[k]], &m_world);
    }
    D3DXVECTOR3 hit;
    if (!IntersectRayTriangle(&hit, c[0], c[1], c[2], m_origin, m_direction)) return;
    const D3DXVECTOR3 d = hit - m_origin;
    // A length has no sign, so a hit behind the origin competes on equal terms with one in front.
    const float distance = D3DXVec3Length(&d);
    // A triangle may sit in several leaves; of equally near ones the first in the list wins.
    if (m_bFound && (distance > m_best || (distance == m_best && triangle.face >= m_face))) return;
    m_best = distance;
    m_hit = hit;
    m_face = triangle.face;
    m_bFound = true;
  }

  const std::vector<D3DXVECTOR3>& m_positions;
  D3DXVECTOR3 m_origin, m_direction;
  const D3DXMATRIX& m_world;
  float m_length;
  bool m_bEveryCube = false;  // the world matrix has no inverse
  D3DXVECTOR3 m_localOrigin{0, 0, 0}, m_localDirection{0, 0, 0};
  float m_best = FLT_MAX;
};

}  // namespace

// The D3DFVF_XYZB codes follow one another, so a range check covers them. The last-beta flags
// count even without such a position, which lets ConstructFromScene refuse these odd combinations
// as well.
bool HasBlendWeights(DWORD fvf) {
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  return (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5) ||
         (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
}

// Returns whole triangles only: a count of 7 gives 2 triangles, 6 indices read from 12 bytes. A
// negative count, or data shorter than the triangles need, gives an empty list.
std::vector<std::uint16_t> ReadTriangleIndices(const ScenePack::Mesh& record) {
  const std::uint32_t triangles = static_cast<std::uint32_t>(std::max(record.numindices(), 0)) / 3;
  if (record.indices().size() < std::uint64_t(triangles) * 6) return {};
  std::vector<std::uint16_t> indices(std::size_t(triangles) * 3);
  const auto* p = reinterpret_cast<const std::uint8_t*>(record.indices().data());
  // Indices are stored low byte first and are put together by hand, so neither alignment nor the
  // machine's byte order matters.
  for (std::size_t i = 0; i < indices.size(); ++i, p += 2) indices[i] = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return indices;
}

// Entry t of faceRemap names the old triangle that moves to place t, so {1, 0} swaps two
// triangles. It needs one entry per triangle, each below the triangle count; missing entries would
// leave zeros at the end.
std::vector<std::uint16_t> ReorderTriangles(const std::vector<std::uint16_t>& indices,
                                            const std::vector<DWORD>& faceRemap) {
  std::vector<std::uint16_t> ordered(indices.size());
  for (std::size_t t = 0; t < faceRemap.size(); ++t)
    std::copy_n(indices.begin() + 3 * std::ptrdiff_t(faceRemap[t]), 3, ordered.begin() + 3 * std::ptrdiff_t(t));
  return ordered;
}

// Keeps just position and normal, in the order of the record, as a key frame for
// InterpolateFrames. Unusable data leaves the mesh empty, and InterpolateFrames then skips its
// vertices by their number.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record) {
  const DWORD fvf = static_cast<DWORD>(record.vertexformat());
  const std::uint32_t size = D3DXGetFVFVertexSize(fvf);
  const std::uint32_t normalOffset = PositionBytes(fvf);
  const bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  // The product is taken in 64 bits so that a huge vertex count cannot wrap round and pass the
  // check.
  if (size == 0 || record.numvertices() < 0 ||
      record.vertices().size() < std::uint64_t(record.numvertices()) * size)
    return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(record.vertices().data());
  m_vertices.resize(static_cast<size_t>(record.numvertices()));
  for (size_t v = 0; v < m_vertices.size(); ++v) {
    m_vertices[v].position = ReadVector(data + v * size);
    // Vertices without a normal get +Z, so the field holds a usable direction either way.
    m_vertices[v].normal = hasNormal ? ReadVector(data + v * size + normalOffset) : D3DXVECTOR3(0, 0, 1);
  }
}

// Owner "Door", index 3 and suffix "_clone" give "Door_mesh03_clone".
std::string Mesh::BufferName(const char* suffix) const {
  return FormatString("%s_mesh%02u%s", OwnerName(m_pOwner), m_nIndex, suffix);
}

// An explicit override wins; otherwise a mesh with blend data asks for a dynamic buffer and others
// for a plain one. Callers here add D3DUSAGE_WRITEONLY themselves.
DWORD Mesh::VertexUsage() const {
  if (m_bUsageOverride) return m_dwUsageOverride;
  return m_blendData.empty() ? 0 : D3DUSAGE_DYNAMIC;
}

// Returns false, with a logged reason, before the vertex and index data or the buffers are
// touched. Owner, index, scene and the alternate flag are already set by then.
bool Mesh::ConstructFromScene(const ScenePack::Mesh& record, Scene* pScene, GeomObject* pOwner, std::uint32_t index,
                              bool bSingleFrame) {
  m_pOwner = pOwner;
  m_nIndex = index;
  m_pScene = pScene;
  const char* name = OwnerName(pOwner);
  m_bAlternateSet = pScene && pScene->MatchesNamePattern(name);
  auto refuse = [&](const char* why) {
    CLog::Print(GetMainLog(), "ERROR: Object %s[%u]: %s, mesh left out\n", name, index, why);
    return false;
  };

  DWORD fvf = static_cast<DWORD>(record.vertexformat());
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  const bool blendForm = HasBlendWeights(fvf);
  // The one accepted blend form: a position, three float weights, and four byte indices in the
  // place of the fourth weight. The split below copies fixed byte ranges, which would cut other
  // layouts in the wrong place.
  const bool skinned = position == D3DFVF_XYZB4 && (fvf & D3DFVF_LASTBETA_UBYTE4) && !(fvf & D3DFVF_LASTBETA_D3DCOLOR);
  if (blendForm && !skinned) return refuse("blend weights other than three weights and four byte indices");
  std::uint32_t size = D3DXGetFVFVertexSize(fvf);
  if (size == 0) return refuse("vertex format without a position");
  // The sign is checked first, because the cast would turn a negative count into a huge one.
  if (record.numvertices() < 0 || record.vertices().size() < std::uint64_t(record.numvertices()) * size)
    return refuse("vertex data shorter than its vertex count");
  const std::uint32_t count = static_cast<std::uint32_t>(record.numvertices());
  const std::uint32_t triangles = static_cast<std::uint32_t>(std::max(record.numindices(), 0)) / 3;
  if (record.indices().size() < std::uint64_t(triangles) * 6) return refuse("index data shorter than its index count");
  auto indices = std::make_shared<std::vector<std::uint16_t>>(ReadTriangleIndices(record));
  // Later steps use these indices to look up the vertex remap without checking again, so a bad one
  // has to be caught here.
  for (std::uint16_t i : *indices)
    if (i >= count) return refuse("an index past the last vertex");

  if (fvf & D3DFVF_DIFFUSE) CLog::Print(GetMainLog(), "Object %s[%u] have vertex color.\n", name, index);
  if (count > 65535) CLog::Print(GetMainLog(), "ERROR: Object %s contain more than 65535 vertices\n", name);

  const auto* source = reinterpret_cast<const std::uint8_t*>(record.vertices().data());
  auto vertices = std::make_shared<std::vector<std::uint8_t>>();
  m_blendData.clear();
  if (skinned) {
    // Swaps the blended position for a plain one and keeps the other format bits. With a normal
    // and one texture coordinate set, a vertex shrinks from 12 + 16 + 12 + 8 = 48 bytes to 32.
    const DWORD plain = (fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4)) | D3DFVF_XYZ;
    const std::uint32_t plainSize = D3DXGetFVFVertexSize(plain);
    vertices->resize(std::size_t(count) * plainSize);
    m_blendData.resize(count);
    for (std::uint32_t v = 0; v < count; ++v) {
      const std::uint8_t* in = source + std::size_t(v) * size;
      std::uint8_t* out = vertices->data() + std::size_t(v) * plainSize;
      // Splits each vertex in three: the position stays, the weights and bone indices go to
      // m_blendData, and the rest closes up behind the position. For a 48-byte vertex that rest is
      // 20 bytes.
      std::memcpy(out, in, 12);
      std::memcpy(&m_blendData[v], in + 12, kBlendBytes);
      std::memcpy(out + 12, in + 12 + kBlendBytes, size - 12 - kBlendBytes);
    }
    fvf = plain;
    size = plainSize;
  } else {
    vertices->assign(source, source + std::size_t(count) * size);
  }
  m_dwFVF = fvf;
  m_nVertexSize = size;
  m_nVertexCount = count;
  m_pVertexData = vertices;
  m_pIndexData = indices;
  m_nTriangleCount = triangles;
  // Optimising renumbers the vertices, while m_blendData and the key frames stay in the record's
  // order. Skinned and multi-frame meshes therefore keep the order they came with.
  CreateBuffers(m_blendData.empty() && bSingleFrame && g_bMeshOptimisation,
                pScene && pScene->m_pMeshOrders ? pScene->m_pMeshOrders->Find(record) : nullptr);
  // Copied after CreateBuffers, so that the second set has the same vertex order as the first and
  // fits the same indices.
  m_pAlternateVertexData =
      m_bAlternateSet ? std::make_shared<std::vector<std::uint8_t>>(*m_pVertexData) : nullptr;

  Material* pMaterial = pScene ? pScene->FindMaterial(record.materialname()) : nullptr;
  if (pMaterial) {
    // The vertices carry one set of texture coordinates but the effect reads a second, so the
    // material is told to manage with one.
    if (((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) == 1 && pMaterial->m_effect.m_bUsesSecondTexCoordSet)
      pMaterial->SetSingleTexCoordSet();
  } else {
    // A material name the scene does not know still gives a drawable setup: the mesh holds a
    // default material of its own under that name.
    m_pOwnMaterial = std::make_shared<Material>();
    m_pOwnMaterial->m_name = record.materialname();
    pMaterial = m_pOwnMaterial.get();
  }
  SetMaterial(pMaterial);
  m_bones.clear();
  for (const auto& bone : record.bone()) m_bones.push_back({bone.name(), static_cast<std::uint8_t>(bone.index())});

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The identity matrix gives the box in the mesh's own space; the visibility tests move its
  // corners by the world matrix later. Without vertices the minimum stays at FLT_MAX and the
  // maximum at -FLT_MAX.
  m_boxMin = GetBoundingBoxMin(identity);
  m_boxMax = GetBoundingBoxMax(identity);
  const D3DXVECTOR3 &a = m_boxMin, &b = m_boxMax;
  const D3DXVECTOR3 corners[8] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z},
                                  {b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}};
  std::copy(std::begin(corners), std::end(corners), m_corners);
  return true;
}

// Orders the faces first, then numbers the vertices to suit the new face order, and leaves the
// copies in main memory in the order of the buffers. A given order is taken as it is, so its
// remaps must match this mesh's triangle and vertex counts; without one the same two D3DX calls
// are made here.
void Mesh::CreateBuffers(bool bOptimise, const CMeshOrder* pOrder) {
  const std::string name = BufferName();
  const char* owner = OwnerName(m_pOwner);
  std::vector<std::uint16_t>& indices = *m_pIndexData;
  CMeshOrder own;  // worked out here when no order is given
  const CMeshOrder& order = pOrder ? *pOrder : own;
  m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
      static_cast<std::uint32_t>(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      name.c_str());
  auto* pIndices = static_cast<std::uint16_t*>(m_pIndexBuffer->Lock(true));
  if (bOptimise && m_nTriangleCount > 0) {
    if (!pOrder) {
      own.faceRemap.resize(m_nTriangleCount);
      own.result = D3DXOptimizeFaces(indices.data(), m_nTriangleCount, m_nVertexCount, FALSE, own.faceRemap.data());
    }
    const HRESULT hr = order.result;
    if (FAILED(hr)) {
      CLog::Print(GetMainLog(), "FAILED to optimize mesh (parent object %s) index buffer: %s\n", owner,
                  DXGetErrorStringA(hr));
      // The vertex order is worked out from the reordered faces, so it makes no sense once the
      // face step has failed.
      bOptimise = false;
    } else {
      indices = ReorderTriangles(indices, order.faceRemap);
    }
  }
  // Uploads the indices now, so the buffer is right even if the vertex step is skipped or fails.
  std::copy(indices.begin(), indices.end(), pIndices);

  m_dwVertexUsage = VertexUsage() | D3DUSAGE_WRITEONLY;
  m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertexCount * m_nVertexSize, m_dwFVF,
                                                                   m_dwVertexUsage, D3DPOOL_DEFAULT, false,
                                                                   name.c_str());
  auto* pVertices = static_cast<std::uint8_t*>(m_pVertexBuffer->Lock(true));
  std::vector<std::uint8_t>& data = *m_pVertexData;
  if (bOptimise && m_nTriangleCount > 0) {
    if (!pOrder) {
      own.vertexRemap.resize(m_nVertexCount);
      own.vertexResult =
          D3DXOptimizeVertices(indices.data(), m_nTriangleCount, m_nVertexCount, FALSE, own.vertexRemap.data());
    }
    const HRESULT hr = order.vertexResult;
    const std::vector<DWORD>& remap = order.vertexRemap;
    if (FAILED(hr)) {
      CLog::Print(GetMainLog(), "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", owner,
                  DXGetErrorStringA(hr));
    } else {
      std::vector<std::uint8_t> ordered(data.size());
      // This remap runs the other way from the face remap: entry v is the new place of old vertex
      // v. With {2, 0, 1}, vertex 0 moves to place 2, and an index of 0 has to become 2.
      for (std::uint32_t v = 0; v < m_nVertexCount; ++v)
        std::memcpy(ordered.data() + std::size_t(remap[v]) * m_nVertexSize, data.data() + std::size_t(v) * m_nVertexSize,
                    m_nVertexSize);
      for (std::uint16_t& i : indices) i = static_cast<std::uint16_t>(remap[i]);
      // The indices uploaded above still hold the old vertex numbers and have to be written again
      // together with the moved vertices.
      std::copy(indices.begin(), indices.end(), pIndices);
      data.swap(ordered);
    }
  }
  std::copy(data.begin(), data.end(), pVertices);
}

// The caller owns the returned mesh. Its vertex data and vertex buffer are its own, so writing to
// them leaves this mesh alone. The buffer is filled from the copy in main memory, so a pose that
// InterpolateFrames wrote into the buffer is not carried over.
Mesh* Mesh::CloneWithOwnBuffer() const {
  auto* pClone = new Mesh(*this);
  pClone->m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(*m_pVertexData);
  if (m_pAlternateVertexData)
    pClone->m_pAlternateVertexData = std::make_shared<std::vector<std::uint8_t>>(*m_pAlternateVertexData);
  const std::string name = BufferName("_clone");
  pClone->m_dwVertexUsage = VertexUsage() | D3DUSAGE_WRITEONLY;
  const std::vector<std::uint8_t>& data = *pClone->m_pVertexData;
  pClone->m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      static_cast<std::uint32_t>(data.size()), m_dwFVF, pClone->m_dwVertexUsage, D3DPOOL_DEFAULT, false, name.c_str());
  if (!data.empty()) std::memcpy(pClone->m_pVertexBuffer->Lock(true), data.data(), data.size());
  return pClone;
}

// Usage is fixed when a buffer is created, so a change means a new buffer. The bytes come from the
// present buffer, which keeps an interpolated pose, and must be copied before the pointer is
// replaced.
void Mesh::SetVertexUsage(DWORD dwUsage) {
  if (!m_pVertexBuffer || dwUsage == m_dwVertexUsage) return;
  const std::uint32_t bytes = m_pVertexBuffer->GetSize();
  auto pBuffer = CVertexBufferManager::Instance()->CreateBuffer(bytes, m_dwFVF, dwUsage, D3DPOOL_DEFAULT, false,
                                                                BufferName().c_str());
  if (bytes) std::memcpy(pBuffer->Lock(true), m_pVertexBuffer->Lock(false), bytes);
  m_pVertexBuffer = pBuffer;
  m_dwVertexUsage = dwUsage;
}

void Mesh::SetMaterial(Material* pMaterial) {
  m_pMaterial = pMaterial;
  // Read once here: if the material's translucency changes later, the flag follows only when
  // SetMaterial is called again.
  m_bTranslucent = pMaterial && pMaterial->IsTranslucent();
}

// Without a material in use the mesh is drawn in one pass with the states already set. Each pass
// runs between PushStates and PopStates, so the states it sets through the state manager do not
// reach the next one.
void Mesh::Render(IDirect3DDevice9* pDevice) {
  std::int32_t passes = 1;
  if (m_pMaterial && m_bUseMaterial) {
    if (m_pMaterial->m_bDirty) m_pMaterial->Prepare();
    // An explicit pass count goes before the effect's own and does not ask whether the effect is
    // ready.
    if (m_pMaterial->m_bPassCountOverride) passes = static_cast<std::int32_t>(m_pMaterial->m_nPassCountOverride);
    else if (m_pMaterial->m_effect.m_bReady) passes = m_pMaterial->m_effect.UpdatePassCount();
    else passes = -1;  // no effect fits the material: nothing to draw it with
  }
  if (passes < 0 || !m_pVertexBuffer || !m_pIndexBuffer) return;
  const bool tangents = m_pMaterial && m_pMaterial->NeedsTangents();
  CStateManager* pCache = CStateManager::Instance();
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    pCache->PushStates();
    UINT next = 1;
    if (tangents) {
      // Has to run before the buffers are bound below, because it may replace both of them and
      // change the vertex and triangle counts. It leaves a stream behind even for a mesh with no
      // vertices, so the next line has one to refer to.
      if (!OwnTangentStream()) PrepareTangentSpace();
      CManagedVertexBuffer& frames = *OwnTangentStream();
      frames.Update();
      pDevice->SetStreamSource(1, frames.GetDeviceBuffer(), frames.GetOffset(), kTangentStride);
      next = 2;
    } else {
      pDevice->SetStreamSource(1, nullptr, 0, 0);
    }
    // Unbinds the first stream this mesh does not use, so that one left from an earlier draw is
    // not read: stream 2 with tangents, stream 1 without.
    pDevice->SetStreamSource(next, nullptr, 0, 0);
    if (m_bFixedFunctionFormat) {
      pDevice->SetFVF(m_dwFVF);
      pDevice->SetVertexShader(nullptr);
    }
    if (m_pMaterial && m_bUseMaterial) m_pMaterial->BeginRender(pDevice, static_cast<std::uint32_t>(pass));
    // Set after BeginRender so that the mesh's own cull mode overrides the material's; zero means
    // it has none.
    if (m_dwCullMode) pCache->SetRenderState(D3DRS_CULLMODE, m_dwCullMode);
    m_pIndexBuffer->Update();
    pDevice->SetIndices(m_pIndexBuffer->GetDeviceBuffer());
    m_pVertexBuffer->Update();
    pDevice->SetStreamSource(0, m_pVertexBuffer->GetDeviceBuffer(), m_pVertexBuffer->GetOffset(), m_nVertexSize);
    // The offset is in bytes and an index takes two, so an offset of 600 starts at index 300. The
    // vertex offset goes to SetStreamSource in bytes instead, and the base vertex stays 0.
    const UINT start = m_pIndexBuffer->GetOffset() / 2;
    if (m_bDumpRenderInfo) DumpRenderInfo(static_cast<std::uint32_t>(pass));
    if (pCache->UpdateClipPlane()) {
      pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, start, 1);
      pCache->UpdateClipPlane();
    }
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, start, m_nTriangleCount);
    pCache->PopStates();
  }
}

// Called right before the draw, when the pass has its states and buffers bound, so the dump shows
// what the draw will use. Mesh 3 of "Door" in pass 0 goes under "Door_Mesh03_Pass00"; if the text
// file cannot be opened, that part is left out silently.
void Mesh::DumpRenderInfo(std::uint32_t pass) const {
  const char* owner = OwnerName(m_pOwner);
  CLog::Print(GetMainLog(), "Out render information %u mesh of %s object\n", m_nIndex, owner);
  const std::string name = FormatString("%s_Mesh%02u_Pass%02u", owner, m_nIndex, pass);
  DumpDeviceState(name);
  std::FILE* pFile = std::fopen((DumpFolderName(name) + "\\MeshInfo.txt").c_str(), "w");
  if (!pFile) return;
  std::fprintf(pFile, "Object: %s\nMesh: %u\nPass: %u\n", owner, m_nIndex, pass);
  std::fprintf(pFile, "Vertices: %u\nTriangles: %u\nFVF: 0x%08x\nVertex size: %u\n", m_nVertexCount, m_nTriangleCount,
               static_cast<unsigned>(m_dwFVF), m_nVertexSize);
  std::fprintf(pFile, "Cull mode: %u\nTranslucent: %s\nMaterial: %s\n", static_cast<unsigned>(m_dwCullMode),
               m_bTranslucent ? "true" : "false", m_pMaterial ? m_pMaterial->m_name.c_str() : "");
  const D3DXVECTOR3 &lo = m_boxMin, &hi = m_boxMax;
  std::fprintf(pFile, "Box: %f %f %f - %f %f %f\n", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
  std::fclose(pFile);
}

// Draws the mesh as a white wireframe, then a line per vertex for each vector it has: normal red,
// tangent green, binormal blue.
void Mesh::DrawDebug() {
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice || !m_pVertexBuffer || !m_pIndexBuffer || m_nVertexSize == 0) return;
  pCache->PushStates();
  m_pIndexBuffer->Update();
  m_pVertexBuffer->Update();
  pDevice->SetIndices(m_pIndexBuffer->GetDeviceBuffer());
  pDevice->SetStreamSource(0, m_pVertexBuffer->GetDeviceBuffer(), 0, m_nVertexSize);
  pDevice->SetFVF(m_dwFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pCache->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  pCache->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  // Both colour and alpha come from this constant alone, so the wireframe is white whatever
  // textures are bound.
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // The stream was bound at offset 0, so the buffer's place is passed as a base vertex instead:
  // 640 bytes at 32 per vertex is vertex 20.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(m_pVertexBuffer->GetOffset() / m_nVertexSize), 0,
                                m_nVertexCount, m_pIndexBuffer->GetOffset() / 2, m_nTriangleCount);
  pCache->PopStates();

  const D3DXMATRIX& world = *pCache->GetTransform(D3DTS_WORLD);
  D3DXMATRIX normalMatrix;
  // A world matrix without an inverse leaves the normals untransformed, so they are still drawn.
  if (!D3DXMatrixInverse(&normalMatrix, nullptr, &world)) D3DXMatrixIdentity(&normalMatrix);
  D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
  const auto* data = static_cast<const std::uint8_t*>(m_pVertexBuffer->Lock(false));
  const std::shared_ptr<CManagedVertexBuffer>& pFrames = OwnTangentStream();
  const float* frames = pFrames ? static_cast<const float*>(pFrames->Lock(false)) : nullptr;
  // Limited to what the buffer holds, and framed below likewise counts the vertices that have a
  // record in the tangent stream, so neither loop body reads past its data.
  const std::uint32_t count = std::min(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nVertexSize);
  const std::uint32_t framed = frames ? pFrames->GetSize() / kTangentStride : 0;
  const bool hasNormal = (m_dwFVF & D3DFVF_NORMAL) != 0;
  const std::uint32_t normalOffset = PositionBytes(m_dwFVF);
  CDebugInfo* pInfo = CDebugInfo::GetInstance();
  // A vector in object space, drawn from the vertex along its world direction: normals go by the
  // inverse transpose, the surface's own directions by the world matrix.
  auto line = [&](const D3DXVECTOR3& from, const float* v, const D3DXMATRIX& m, const D3DXCOLOR& colour) {
    D3DXVECTOR3 direction;
    const D3DXVECTOR3 local(v[0], v[1], v[2]);
    D3DXVec3TransformNormal(&direction, &local, &m);
    D3DXVec3Normalize(&direction, &direction);
    pInfo->AddLine(from, from + direction * g_fDebugVectorLength, colour);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* v = data + std::size_t(i) * m_nVertexSize;
    D3DXVECTOR3 local, position;
    std::memcpy(&local, v, sizeof local);
    D3DXVec3TransformCoord(&position, &local, &world);
    if (hasNormal) {
      float normal[3];
      std::memcpy(normal, v + normalOffset, sizeof normal);
      line(position, normal, normalMatrix, D3DXCOLOR(1, 0, 0, 1));
    }
    if (i < framed) {
      // Eight floats per vertex, the tangent at the first and the binormal at the fifth: vertex 3
      // starts at floats 24 and 28.
      line(position, frames + 8 * i, world, D3DXCOLOR(0, 1, 0, 1));
      line(position, frames + 8 * i + 4, world, D3DXCOLOR(0, 0, 1, 1));
    }
  }
}

const D3DXMATRIX& Mesh::TestedWorld() const {
  return m_pOwner ? m_pOwner->m_world : *CStateManager::Instance()->GetTransform(D3DTS_WORLD);
}

// Expects six planes whose positive side is inside. The box is out only when all eight corners lie
// on or behind the same plane, so a box near an edge of the frustum may count as visible though
// none of it is; a visible one is not dropped.
bool Mesh::BoxInPlanes(const D3DXMATRIX& world, const D3DXPLANE* planes) const {
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_corners[i], &world);
  for (int p = 0; p < 6; ++p)
    if (std::none_of(std::begin(corners), std::end(corners),
                     [&](const D3DXVECTOR3& c) { return D3DXPlaneDotCoord(&planes[p], &c) > 0; }))
      return false;
  return true;
}

// With bCheck false the last answer is returned untested. Otherwise the answer is reused while the
// frustum planes and the world matrix are byte for byte those of the last test.
bool Mesh::IsInFrustum(bool bCheck) {
  if (!bCheck) return m_bInFrustum;
  const D3DXMATRIX& world = TestedWorld();
  if (m_bFrustumCacheValid && std::memcmp(m_cachedFrustum, CurrentFrustum, sizeof m_cachedFrustum) == 0 &&
      std::memcmp(&m_cachedWorld, &world, sizeof world) == 0)
    return m_bInFrustum;
  std::memcpy(m_cachedFrustum, CurrentFrustum, sizeof m_cachedFrustum);
  m_cachedWorld = world;
  m_bFrustumCacheValid = true;
  m_bInFrustum = BoxInPlanes(world, CurrentFrustum);
  return m_bInFrustum;
}

// A box is hidden when one volume has all its corners on the zero or negative side of all its
// planes, the reverse of the frustum's sign. Volumes do not add up: two that each cover half the
// box hide nothing.
bool Mesh::IsOccluded(IDirect3DDevice9*) {
  m_bOccluded = false;
  if (!m_pOccluderSet || !m_pOwner || !m_pOwner->m_bOcclusionTest || m_pOccluderSet->m_volumes.empty()) return false;
  // The owner's world matrix: the device's may still hold the previous object's.
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_corners[i], &m_pOwner->m_world);
  for (const OccluderSet::COccluder& volume : m_pOccluderSet->m_volumes) {
    bool hidden = true;
    for (const D3DXVECTOR3& c : corners)
      for (const D3DXPLANE& p : volume.planes) hidden = hidden && D3DXPlaneDotCoord(&p, &c) <= 0;
    if (hidden) {
      m_bOccluded = true;
      break;
    }
  }
  return m_bOccluded;
}

// Blends two key frames into the vertex buffer, f = 0 giving a and f = 1 giving b. Only positions
// and normals are written; the copy in main memory keeps its old pose, so the bounding box methods
// do not see the new one.
void Mesh::InterpolateFrames(const SoftwareMesh& a, const SoftwareMesh& b, float f) {
  if (!m_pVertexBuffer) return;
  auto* data = static_cast<std::uint8_t*>(m_pVertexBuffer->Lock(true));
  const bool hasNormal = (m_dwFVF & D3DFVF_NORMAL) != 0;
  const std::uint32_t normalOffset = PositionBytes(m_dwFVF);
  const std::uint32_t count = std::min(m_nVertexCount, m_pVertexBuffer->GetSize() / std::max(m_nVertexSize, 1u));
  for (std::uint32_t v = 0; v < count; ++v) {
    // After a tangent split the key frames are still unsplit. With m_remap {0, 1, 1}, vertices 1
    // and 2 both take their pose from source vertex 1.
    const std::uint32_t source = m_remap.empty() ? v : m_remap[v];
    if (source >= a.m_vertices.size() || source >= b.m_vertices.size()) continue;
    const SoftwareMesh::CVertex &va = a.m_vertices[source], &vb = b.m_vertices[source];
    const D3DXVECTOR3 position = va.position * (1 - f) + vb.position * f;
    std::memcpy(data + std::size_t(v) * m_nVertexSize, &position, 12);
    if (hasNormal) {
      const D3DXVECTOR3 normal = va.normal * (1 - f) + vb.normal * f;
      std::memcpy(data + std::size_t(v) * m_nVertexSize + normalOffset, &normal, 12);
    }
  }
}

// Transforms each vertex rather than the corners of a ready box, so the result stays tight under
// rotation. It reads the copy in main memory, and a mesh without vertices returns FLT_MAX on each
// axis.
D3DXVECTOR3 Mesh::GetBoundingBoxMin(const D3DXMATRIX& m) const {
  D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX);
  for (std::uint32_t v = 0; v < m_nVertexCount; ++v) {
    D3DXVECTOR3 p = ReadVector(m_pVertexData->data() + std::size_t(v) * m_nVertexSize), t;
    D3DXVec3TransformCoord(&t, &p, &m);
    D3DXVec3Minimize(&result, &result, &t);
  }
  return result;
}

D3DXVECTOR3 Mesh::GetBoundingBoxMax(const D3DXMATRIX& m) const {
  // Starts at -FLT_MAX because FLT_MIN is the smallest positive float and would be wrong for a
  // mesh lying wholly below zero.
  D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (std::uint32_t v = 0; v < m_nVertexCount; ++v) {
    D3DXVECTOR3 p = ReadVector(m_pVertexData->data() + std::size_t(v) * m_nVertexSize), t;
    D3DXVec3TransformCoord(&t, &p, &m);
    D3DXVec3Maximize(&result, &result, &t);
  }
  return result;
}

// Solves for the hit in barycentric coordinates u and v and the line parameter t, without needing
// the triangle's plane. Both faces of the triangle count, and pHit is written only on a hit.
bool IntersectRayTriangle(D3DXVECTOR3* pHit, const D3DXVECTOR3& p, const D3DXVECTOR3& q, const D3DXVECTOR3& r,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
  const D3DXVECTOR3 e1 = q - p, e2 = r - p;
  D3DXVECTOR3 h, s, k;
  D3DXVec3Cross(&h, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &h);
  // The determinant is near zero when the line runs parallel to the triangle or the triangle has
  // no area; dividing by it would give nonsense.
  if (std::fabs(det) < 1.1920929e-7f) return false;
  const float inv = 1.0f / det;
  s = origin - p;
  // For p (0,0,0), q (1,0,0), r (0,1,0), origin (0.25,0.25,1) and direction (0,0,-1), the
  // determinant is 1, u and v are both 0.25 and t is 1, so the hit is (0.25,0.25,0).
  const float u = inv * D3DXVec3Dot(&s, &h);
  if (u < 0 || u > 1) return false;
  D3DXVec3Cross(&k, &s, &e1);
  const float v = inv * D3DXVec3Dot(&direction, &k);
  if (v < 0 || u + v > 1) return false;
  // The sign of t is not tested, so a triangle behind the origin is hit too. The tree walk counts
  // on the same rule when it measures cubes.
  const float t = inv * D3DXVec3Dot(&e2, &k);
  *pHit = origin + direction * t;
  return true;
}

// Finds the hit nearest to the origin by plain distance, in front or behind, through the triangle
// tree when there is one and otherwise over the whole index buffer. On a miss both outputs keep
// their old values; pTriangle may be null.
bool Mesh::IntersectRay(D3DXVECTOR3* pHit, std::uint32_t* pTriangle, const D3DXVECTOR3& origin,
                        const D3DXVECTOR3& direction, const D3DXMATRIX& world) const {
  if (HasTriangleTree()) {
    CTriangleTreeWalk walk(m_treePositions, origin, direction, world);
    float nearest = 0;
    if (walk.Meets(m_triangleTree, nearest)) walk.Visit(m_triangleTree);
    if (!walk.m_bFound) return false;
    *pHit = walk.m_hit;
    if (pTriangle) *pTriangle = walk.m_face;
    return true;
  }
  if (!m_pVertexBuffer || !m_pIndexBuffer) return false;
  const auto* vertices = static_cast<const std::uint8_t*>(m_pVertexBuffer->Lock(false));
  const auto* indices = static_cast<const std::uint16_t*>(m_pIndexBuffer->Lock(false));
  const std::uint32_t nIndices = m_pIndexBuffer->GetSize() / 2;
  const std::uint32_t nVertices = m_pVertexBuffer->GetSize() / std::max(m_nVertexSize, 1u);
  bool found = false;
  float best = FLT_MAX;
  for (std::uint32_t i = 0; i + 2 < nIndices; i += 3) {
    D3DXVECTOR3 c[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      // One index past the vertices rules out the whole triangle, but the other corners are still
      // gone through.
      if (indices[i + k] >= nVertices) valid = false;
      else {
        const D3DXVECTOR3 local = ReadVector(vertices + std::size_t(indices[i + k]) * m_nVertexSize);
        D3DXVec3TransformCoord(&c[k], &local, &world);
      }
    }
    D3DXVECTOR3 hit;
    if (!valid || !IntersectRayTriangle(&hit, c[0], c[1], c[2], origin, direction)) continue;
    const D3DXVECTOR3 d = hit - origin;
    const float distance = D3DXVec3Length(&d);
    // The strict comparison lets the first of equally near triangles win, the same choice the tree
    // walk makes by face number.
    if (distance < best) {
      best = distance;
      *pHit = hit;
      if (pTriangle) *pTriangle = i / 3;
      found = true;
    }
  }
  return found;
}

// --- tangent space ---

void Mesh::MakeTangentBuffer(std::uint32_t nVertices) {
  // One 32-byte record per vertex, so 100 vertices take 3200 bytes. The contents are left to the
  // caller.
  OwnTangentStream() = CVertexBufferManager::Instance()->CreateBuffer(
      nVertices * kTangentStride, kTangentFVF, VertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      BufferName().c_str());
}

void Mesh::PrepareTangentSpace() {
  // A successful read has set the remap, the index list and the stream, but not the vertex data.
  // ComputeTangents has to follow in both cases, as it builds the buffers that match them.
  const bool loaded = g_bUseTangentCache && ReadTangentCache();
  ComputeTangents(loaded);
}

// Mesh 3 of "Door" has "Door3.mend" for the remap and "Door3.tbn" for the frames; the alternate
// set uses "mends" and "tbns".
std::string Mesh::TangentCacheName(bool bAlternate, bool bFrames) const {
  static const char* const kExtensions[2][2] = {{"mend", "tbn"}, {"mends", "tbns"}};
  return FormatString("%s%u.%s", OwnerName(m_pOwner), m_nIndex, kExtensions[bAlternate][bFrames]);
}

// The bytes are 32-bit words: a vertex count n, n source vertices, an index count m, then m
// indices. For n = 4 and m = 6 that is 4 * (4 + 2 + 6) = 48 bytes. Returns null on success or the
// reason for refusing; the output lists may be half filled then, so they must not be used.
const char* Mesh::ParseTangentRemap(const std::vector<std::uint8_t>& bytes, std::vector<std::uint32_t>& remap,
                                    std::vector<std::uint32_t>& indexList) const {
  auto word = [&bytes](std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    return v;
  };
  if (bytes.size() < 8 || bytes.size() % 4) return "bad size";
  const std::uint64_t n = word(0);
  if (n == 0 || n > 65536) return "vertex count out of range";
  // Ensures that the index count, which stands right after the source vertices, can be read at
  // all. The counts are held in 64 bits, so a large m cannot wrap the sum below.
  if (bytes.size() < 4 * (n + 2)) return "shorter than its vertex count";
  const std::uint64_t m = word(n + 1);
  if (bytes.size() != 4 * (n + 2 + m) || m % 3) return "index count does not match its size";
  // The remap points into the vertex data, which a remap read by name leaves unexpanded.
  const std::size_t sources = m_pVertexData ? m_pVertexData->size() / std::max(m_nVertexSize, 1u) : 0;
  remap.resize(n);
  indexList.resize(m);
  for (std::size_t i = 0; i < n; ++i)
    if ((remap[i] = word(1 + i)) >= sources) return "a source vertex out of range";
  for (std::size_t i = 0; i < m; ++i)
    if ((indexList[i] = word(n + 2 + i)) >= n) return "an index out of range";
  return nullptr;
}

// Reads and checks both files into local lists before it changes the mesh, so after a false return
// the frames can be computed from untouched data. A missing file is passed over silently, while
// one that does not fit is logged.
bool Mesh::ReadTangentCache() {
  Storage::AddTangentCacheStorage();
  Storage::CMetaStorage& storage = Storage::GetMainStorage();
  auto readWhole = [&storage](const std::string& name, std::vector<std::uint8_t>& bytes) {
    Storage::IStorageFile* pFile = storage.Open(name);
    if (!pFile) return false;
    bytes.resize(pFile->GetSize());
    if (!bytes.empty()) pFile->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    storage.Close(pFile);
    return true;
  };
  std::vector<std::uint8_t> mend, tbn;
  if (!readWhole(TangentCacheName(m_bAlternateSet, false), mend) ||
      !readWhole(TangentCacheName(m_bAlternateSet, true), tbn))
    return false;
  std::vector<std::uint32_t> remap, indexList;
  const char* why = ParseTangentRemap(mend, remap, indexList);
  if (!why && tbn.size() != remap.size() * kTangentStride) why = "frame file does not match the vertex count";
  if (why) {
    CLog::Print(GetMainLog(), "Tangent cache %s%u: %s, tangents computed\n", OwnerName(m_pOwner), m_nIndex, why);
    return false;
  }

  m_remap = std::move(remap);
  m_indexList = std::move(indexList);
  // The count already speaks of the split vertices while m_pVertexData still holds the unsplit
  // ones. The two agree again once ComputeTangents has run.
  m_nVertexCount = static_cast<std::uint32_t>(m_remap.size());
  MakeTangentBuffer(m_nVertexCount);
  std::memcpy(OwnTangentStream()->Lock(true), tbn.data(), tbn.size());
  return true;
}

// Entry i of the remap names the vertex copied to place i, so {0, 1, 1} makes three vertices out
// of two. This is the reverse of the remap in CreateBuffers, and each entry must lie within the
// data.
std::vector<std::uint8_t> Mesh::RemapVertices(const std::vector<std::uint8_t>& data,
                                               const std::vector<std::uint32_t>& remap) const {
  std::vector<std::uint8_t> out(remap.size() * m_nVertexSize);
  for (std::size_t i = 0; i < remap.size(); ++i)
    std::memcpy(out.data() + i * m_nVertexSize, data.data() + std::size_t(remap[i]) * m_nVertexSize, m_nVertexSize);
  return out;
}

// Fills one record per vertex from the packed data; a null sources means the vertices in their own
// order. A source past the data leaves its record at zero.
void Mesh::TangentInput(const std::vector<std::uint8_t>& data, const std::uint32_t* sources, std::size_t count,
                        std::vector<platform::MenderVertex>& records) const {
  FvfLayout layout;
  GetFvfLayout(layout, m_dwFVF);
  const std::uint32_t set = m_pMaterial ? m_pMaterial->GetBumpTexCoordIndex() : 0;
  // Counts 8 bytes for each set: with the first at 24, set 1 is at 32. If the vertex has no such
  // set, s and t stay zero.
  const std::uint32_t texOffset = layout.texCoordOffset + 8 * set;
  const bool hasTex = set < layout.texCoordCount && texOffset + 8 <= m_nVertexSize;
  const std::size_t held = m_nVertexSize ? data.size() / m_nVertexSize : 0;
  records.assign(count, platform::MenderVertex{});
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t source = sources ? sources[i] : i;
    if (source >= held) continue;
    const std::uint8_t* v = data.data() + source * m_nVertexSize;
    platform::MenderVertex& record = records[i];
    record.pos = ReadVector(v);
    if (layout.hasNormal) record.normal = ReadVector(v + layout.normalOffset);
    // A missing or zero normal gives no direction to build a frame around, so +Z stands in for it.
    if (!layout.hasNormal || D3DXVec3Length(&record.normal) <= 1.1920929e-7f) record.normal = D3DXVECTOR3(0, 0, 1);
    if (hasTex) {
      std::memcpy(&record.s, v + texOffset, 4);
      std::memcpy(&record.t, v + texOffset + 4, 4);
    }
  }
}

// With bLoaded the remap, index list and tangent stream are in place, and only the buffers and
// copies are expanded to match. Without it these are worked out first, splitting vertices whose
// triangles need different frames.
void Mesh::ComputeTangents(bool bLoaded) {
  std::vector<platform::MenderVertex> kit;
  // Vertex data as the mesh holds it now: the cache's remap refers to these vertices.
  const std::vector<std::uint8_t>& data = *m_pVertexData;
  // A flagged mesh made without the build has no second set to frame; its first stands in.
  const std::vector<std::uint8_t>& framed =
      m_bAlternateSet && m_pAlternateVertexData ? *m_pAlternateVertexData : data;
  if (!bLoaded) {
    // Not m_nVertexCount: see ParseTangentRemap.
    TangentInput(framed, nullptr, framed.size() / std::max(m_nVertexSize, 1u), kit);
    // Stored before the split, so that the unsplit triangles are still there if the split turns
    // out too large.
    m_indexList.assign(m_pIndexData->begin(), m_pIndexData->end());
    const platform::MeshMender mender(0, 0, 0, 1);
    const std::size_t whole = kit.size();
    std::vector<std::uint32_t> indexList = m_indexList, remap;
    mender.Mend(kit, indexList, remap);
    if (kit.size() > 65536) {
      // 16-bit indices cannot reach the copies: keep the vertices whole, each with the frame
      // of its first group.
      CLog::Print(GetMainLog(),
                  "ERROR: Object %s[%u]: tangent split needs %zu vertices, more than 16-bit indices reach; "
                  "frames not split\n",
                  OwnerName(m_pOwner), m_nIndex, kit.size());
      // Relies on Mend keeping the first vertices in their old order and adding the copies behind
      // them; cutting the tail then restores the original set.
      kit.resize(whole);
      remap.resize(whole);
    } else {
      m_indexList = std::move(indexList);
    }
    platform::MeshMender::OrthogonaliseFrames(kit);
    m_remap = std::move(remap);
  }
  m_bRemapReadByName = false;
  if (m_remap.empty()) {
    if (!OwnTangentStream()) MakeTangentBuffer(0);  // nothing to frame, but the stream stays bindable
    return;
  }

  const std::uint32_t newCount = static_cast<std::uint32_t>(m_remap.size());
  // Has to be made while data still refers to the unsplit vertices, which are replaced further
  // down.
  std::vector<std::uint8_t> remapped = RemapVertices(data, m_remap);
  m_dwVertexUsage = VertexUsage() | D3DUSAGE_WRITEONLY;
  m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(newCount * m_nVertexSize, m_dwFVF, m_dwVertexUsage,
                                                                   D3DPOOL_DEFAULT, false, BufferName().c_str());
  std::memcpy(m_pVertexBuffer->Lock(true), remapped.data(), remapped.size());
  // Weights and bone indices belong to single vertices, so they follow the same remap; a copy is
  // skinned like its source.
  if (!m_blendData.empty()) {
    std::vector<CBlendVertex> blend(newCount);
    for (std::uint32_t i = 0; i < newCount; ++i) blend[i] = m_blendData[m_remap[i]];
    m_blendData.swap(blend);
  }
  m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<std::uint32_t>(m_indexList.size() * 2),
                                                                 D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                 false, BufferName().c_str());
  auto* pIndices = static_cast<std::uint16_t*>(m_pIndexBuffer->Lock(true));
  // The narrowing loses nothing: on both paths the vertices number at most 65536, so the highest
  // index is 65535.
  for (std::size_t i = 0; i < m_indexList.size(); ++i) pIndices[i] = static_cast<std::uint16_t>(m_indexList[i]);
  m_nVertexCount = newCount;
  m_nTriangleCount = static_cast<std::uint32_t>(m_indexList.size() / 3);
  // Replaces the vector that data refers to, so that reference must not be used from here on.
  m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(std::move(remapped));
  // The second set is expanded by the same remap, so that one index list keeps serving both.
  if (m_pAlternateVertexData)
    m_pAlternateVertexData = std::make_shared<std::vector<std::uint8_t>>(RemapVertices(*m_pAlternateVertexData, m_remap));

  // After a cache read the stream already holds the frames from the file. Here record i of kit
  // belongs to new vertex i, since kit and m_remap have the same length.
  if (!bLoaded) {
    MakeTangentBuffer(newCount);
    auto* out = static_cast<float*>(OwnTangentStream()->Lock(true));
    for (std::uint32_t i = 0; i < newCount; ++i) {
      const platform::MenderVertex& v = kit[i];
      // The fourth float of the tangent is a constant 1, while that of the binormal carries the
      // mender's w, at byte 28 of the record.
      const float record[8] = {v.tangent.x, v.tangent.y, v.tangent.z, 1.0f, v.binormal.x, v.binormal.y, v.binormal.z, v.w};
      std::memcpy(out + 8 * i, record, sizeof record);
    }
  }
}
