#pragma once
// One drawable piece of a geometry object: vertices and 16-bit triangles from a scene record,
// kept in memory and in the buffer pools, one material, a bounding box and cached frustum and
// occlusion results; tangent frames made on the first draw that needs them.

#include "D3DApplication/BufferManager.h"
#include "Platform/D3DX9Math.h"
#include "Utils/RefCounter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}
struct CMeshOrder;
class GeomObject;
class Material;
class OccluderSet;
class Scene;
namespace platform {
struct MenderVertex;
}

// The positions and normals of one key frame of a vertex animation.
class SoftwareMesh : public RefCounter {
 public:
  struct CVertex {
    D3DXVECTOR3 position, normal;
  };
  // From a mesh record of the same format as the animated mesh; a record too short for its
  // count gives no vertices.
  explicit SoftwareMesh(const ScenePack::Mesh& record);
  std::vector<CVertex> m_vertices;
};

// One cube of a mesh's triangle tree, in the mesh's own coordinates. A leaf lists the triangles
// that touch or enter its cube (a triangle may sit in several leaves); an inner node has eight
// children and no triangles of its own.
struct TriangleTreeNode {
  struct CTriangle {
    std::uint32_t vertices[3];  // into the tree's positions
    std::uint32_t face;         // the triangle's number in the index list
  };

  // Queues, for this node and every one below that holds triangles, the 12 edges of its cube
  // under the world matrix in white on the debug overlay.
  void Draw(const D3DXMATRIX& world) const;

  std::vector<CTriangle> m_triangles;
  std::vector<TriangleTreeNode> m_children;  // none or 8
  D3DXVECTOR3 m_centre{0, 0, 0};
  float m_size = 0;  // edge length of the cube
};

class Mesh : public RefCounter {
 public:
  struct CBlendVertex {
    float weights[3];
    std::uint8_t bones[4];
  };
  struct CBoneReference {
    std::string name;
    std::uint8_t index;
  };
  // What a caller keeps per material pass of the mesh: 28 bytes of its own and a flag.
  struct CPassRecord {
    std::uint8_t data[28] = {};
    BYTE flag = 0;
  };

  Mesh() = default;
  // Shares vertex and index data, buffers, material and tangent streams.
  Mesh(const Mesh& other) = default;

  // Builds the mesh; false (logged with the owner's name) when the record is shorter than its
  // counts, its indices pass the last vertex or its blend form is not handled: nothing is kept.
  bool ConstructFromScene(const ScenePack::Mesh& record, Scene* pScene, GeomObject* pOwner, std::uint32_t index,
                          bool bSingleFrame);
  // A copy with its own vertex data and a vertex buffer filled from it (not from whatever frame
  // this mesh's buffer shows); the index buffer stays shared.
  Mesh* CloneWithOwnBuffer() const;
  // Makes the index and vertex buffers, reordered for the vertex cache when bOptimise; the order
  // is pOrder's when given (the optimisers' answers for these indices), else worked out here.
  void CreateBuffers(bool bOptimise, const CMeshOrder* pOrder);
  // Replaces the vertex buffer by one of the new usage when it differs.
  void SetVertexUsage(DWORD dwUsage);
  DWORD GetVertexUsage() const { return m_pVertexBuffer ? m_dwVertexUsage : 0; }
  void SetMaterial(Material* pMaterial);
  // Draws every pass of the material; with m_bDumpRenderInfo each pass first logs itself and
  // dumps the device state and the mesh's own information (DumpRenderInfo).
  void Render(IDirect3DDevice9* pDevice);
  // For pass p as it is about to draw: logs "Out render information ...", writes the device
  // state into the folder "<owner>_Mesh<index>_Pass<p>" and the mesh's "MeshInfo.txt" there.
  void DumpRenderInfo(std::uint32_t pass) const;
  // The debug view under the state cache's world transform: the triangles as a white wireframe
  // without shaders, and per vertex the normal in red and, with tangent frames, the tangent in
  // green and the binormal in blue, each g_fDebugVectorLength long, as debug overlay lines.
  void DrawDebug();
  // With bCheck tests the box against CurrentFrustum under the owner's world matrix (the state
  // cache's without owner), cached while planes and that matrix stay; without, the last result.
  bool IsInFrustum(bool bCheck);
  // Whether an occluder volume hides the box under the device's world transform.
  bool IsOccluded(IDirect3DDevice9* pDevice);
  // Writes positions and normals blended between two key frames into the buffer's copy; each
  // vertex (split ones from their source) below both frames' counts.
  void InterpolateFrames(const SoftwareMesh& a, const SoftwareMesh& b, float f);
  D3DXVECTOR3 GetBoundingBoxMin(const D3DXMATRIX& m) const;
  D3DXVECTOR3 GetBoundingBoxMax(const D3DXMATRIX& m) const;
  // The nearest hit of the line through origin along direction (behind the origin too) on the
  // triangles under the world matrix, and its triangle (the first of equally near ones). With a
  // triangle tree only the cubes the line meets are searched, nearest first, on the tree's
  // positions; otherwise every triangle of the buffers.
  bool IntersectRay(D3DXVECTOR3* pHit, std::uint32_t* pTriangle, const D3DXVECTOR3& origin,
                    const D3DXVECTOR3& direction, const D3DXMATRIX& world) const;
  bool HasTriangleTree() const { return !m_triangleTree.m_triangles.empty() || !m_triangleTree.m_children.empty(); }

  // Extras (src/Extras/TriangleTree.cpp); the renderer calls none.
  // (Re)builds the triangle tree from the vertex and index data as they are now: a cube round
  // the mesh's origin containing its box, split while a cube holds two triangles or more, down
  // to depth 6. A mesh whose box is a point gets one leaf with all its triangles.
  void BuildTriangleTree();
  // Queues the cubes of the tree that hold triangles, under the world matrix.
  void DrawTriangleTree(const D3DXMATRIX& world) const;
  // Queues one white box per bone object found in the scene, turned with the bone, from a small
  // cube about the bone out to its children; a mesh without bones queues nothing.
  void DrawBoneBoxes() const;

  // Tangent space: made once, from the cache files when the switch is on and both are sound.
  void PrepareTangentSpace();
  // Reads the set's "<owner><index>.mend" and ".tbn" (".mends" and ".tbns" for the alternate
  // set) whole and checks them before anything changes.
  bool ReadTangentCache();
  // Checks the bytes of a remap and index file against the mesh: 8 + 4V + 4I bytes with
  // 0 < V <= 65536 and I a multiple of 3, every remap entry below the vertices of the vertex
  // data (the vertex count may already be a remap's), every index below V. Null with both
  // lists filled when sound, else why not (lists unspecified).
  const char* ParseTangentRemap(const std::vector<std::uint8_t>& bytes, std::vector<std::uint32_t>& remap,
                                std::vector<std::uint32_t>& indexList) const;
  // "<owner><index>" and the extension of a set's remap or frame file, e.g. "Rock12.mends".
  std::string TangentCacheName(bool bAlternate, bool bFrames) const;
  // The tangent stream of a set (first slot primary, second alternate); null until made.
  CManagedVertexBuffer* TangentStream(bool bAlternate) const {
    return (bAlternate ? m_pAlternateTangentBuffer : m_pTangentBuffer).get();
  }
  // The slot of the mesh's own set: the stream it draws, skins and makes its frames into.
  std::shared_ptr<CManagedVertexBuffer>& OwnTangentStream() {
    return m_bAlternateSet ? m_pAlternateTangentBuffer : m_pTangentBuffer;
  }
  const std::shared_ptr<CManagedVertexBuffer>& OwnTangentStream() const {
    return m_bAlternateSet ? m_pAlternateTangentBuffer : m_pTangentBuffer;
  }
  // The CPU vertex data of a set (primary or alternate); null when the mesh holds no such set.
  const std::vector<std::uint8_t>* VertexSet(bool bAlternate) const {
    return (bAlternate ? m_pAlternateVertexData : m_pVertexData).get();
  }
  // Runs the kit (unless loaded), then rebuilds vertices, indices and buffers to the split.
  void ComputeTangents(bool bLoaded);
  // The vertices remap[0], remap[1], ... of data, each m_nVertexSize bytes.
  std::vector<std::uint8_t> RemapVertices(const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint32_t>& remap) const;

  std::string BufferName(const char* suffix = "") const;
  GeomObject* GetOwner() const { return m_pOwner; }

  // Tangent cache writing, defined in the extras library.
  // Writes "Tangents\<owner><index>.mend" and ".tbn" (set 0; else ".mends" and ".tbns") from the
  // remap and index lists and the set's frames. Writes nothing, with a log line, when the set
  // has no frames, more than 65536 vertices or lists that disagree with the vertex count, or a
  // name the cache storage would not read; nothing either before tangents were made.
  void WriteTangentCache(BYTE set);
  // Writes the remap and index lists in the cache's layout to path (created or truncated);
  // nothing when it does not open.
  void WriteTangentRemap(const char* path) const;
  // Reads a remap and index file by name through the main storage into the lists and makes the
  // vertex count V. False with the mesh unchanged when missing or, logged, when it does not fit
  // the mesh (ParseTangentRemap).
  bool ReadTangentRemap(const char* name);
  // Makes the tangent space (as a draw would) when there is none and the material's technique
  // reads the tangent stream; other meshes stay as they are.
  void EnsureTangentSpace();

  // Extras for tools built on the engine (src/Extras/MeshExtras.cpp); the renderer calls none.
  // "The index list" below is the one the mesh draws: its index buffer's copy (in the numbering
  // of the vertex data), or m_pIndexData without a buffer.
  // Writes the vertices into the whole buffer in the buffer's own vertex format (see
  // CopyVerticesAs); the lock's failure, or the unlock's result.
  HRESULT FillVertexBuffer(IDirect3DVertexBuffer9* pBuffer) const;
  // Writes as many whole vertices as nBytes hold in the format, zeroed first: position; normal,
  // colours and each texture set (at the smaller of the two sizes) when both formats have them.
  // Format 0 or the mesh's own copies raw bytes. False, nothing written, for formats other than
  // a position with normal, colours and texture coordinates.
  bool CopyVerticesAs(void* pDestination, std::uint32_t nBytes, DWORD dwFVF) const;
  // Copies the index list into the buffer as far as it holds, widened in a 32-bit buffer; the
  // lock's failure, or the unlock's result.
  HRESULT FillIndexBuffer(IDirect3DIndexBuffer9* pBuffer) const;
  // Copies min(nBytes, index bytes) of the index list; returns the bytes copied.
  std::uint32_t CopyIndices(void* pDestination, std::uint32_t nBytes) const;
  // For a position with three blend weights and four byte indices only: moves the weights and
  // indices into m_blendData, leaving a plain position in the vertex data and any vertex buffer.
  // True when it did; every other format is left alone.
  bool ExtractBlendData();
  // The tangent kit's input as the tangent preparation builds it, one record per vertex of the
  // tangent space, from the alternate vertex set when bAlternate (none when the mesh holds
  // none), else the primary: after a remap read by name, vertex i is source vertex m_remap[i] of
  // the set; otherwise the vertices of the set in their order.
  void FillTangentInput(bool bAlternate, std::vector<platform::MenderVertex>& records) const;
  // IsInFrustum(true).
  bool TestFrustumCached();
  // The box test against the planes under the same matrix, uncached: false when every corner
  // lies behind one plane (on it counts as behind). Not const, so a plane array never turns
  // into IsInFrustum(bool).
  bool IsInFrustum(const D3DXPLANE planes[6]);
  // IsOccluded with the state cache's device.
  bool QueryOcclusion();
  // Orders the triangles of the index list by their vertices' mean distance from the eye under
  // the world matrix, far ones first with bBackToFront; equal distances keep their order.
  void SortTriangles(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool bBackToFront);
  // Uploads both vertex buffers and orders by the pool buffers holding them, so meshes that
  // share one come together; a mesh without a vertex buffer comes last.
  bool LessByVertexBufferId(const Mesh& other) const;
  // Drops the vertex and index buffer handles; the mesh draws nothing until it has new ones.
  void ReleaseBuffers();
  // The index's value in m_indexMap, or the index itself.
  std::uint32_t MapIndex(std::uint32_t index) const;
  std::uint32_t GetIndexCount() const { return m_nTriangleCount * 3; }
  // Index i of the index list (i below GetIndexCount).
  std::uint16_t GetIndex(std::uint32_t i) const;
  bool HasBones() const { return !m_bones.empty(); }
  // The id of the pool buffer holding the vertex buffer (its place in the pool's creation
  // order), 0xFFFFFFFF without one.
  std::uint32_t GetVertexBufferId() const;
  // The vertex count as the 16-bit indices see it (its low 16 bits).
  std::uint16_t GetVertexCount() const { return static_cast<std::uint16_t>(m_nVertexCount); }
  // The pass records a caller keeps, record i and its flag (i below GetPassCount).
  std::uint32_t GetPassCount() const { return static_cast<std::uint32_t>(m_passRecords.size()); }
  const CPassRecord& GetPassRecord(std::uint32_t i) const { return m_passRecords[i]; }
  BYTE GetPassFlag(std::uint32_t i) const { return m_passRecords[i].flag; }
  // The 8 corners of the object-space bounding box, in the order the frustum tests use.
  const D3DXVECTOR3* GetBoundingCorners() const { return m_corners; }
  // On from construction; while off, drawing the mesh does not ask IsOccluded.
  void SetOcclusionTest(bool bOn) { m_bOcclusionTest = bOn; }
  bool GetOcclusionTest() const { return m_bOcclusionTest; }
  // Two words kept for callers, 0 from construction; the mesh itself never reads them.
  void SetUserValue(std::uint32_t value) { m_nUserValue = value; }
  std::uint32_t GetUserValue() const { return m_nUserValue; }
  void SetUserMark(std::uint32_t value) { m_nUserMark = value; }

  std::shared_ptr<std::vector<std::uint8_t>> m_pVertexData;
  std::uint32_t m_nVertexCount = 0;
  std::shared_ptr<std::vector<std::uint16_t>> m_pIndexData;
  std::uint32_t m_nTriangleCount = 0;
  Material* m_pMaterial = nullptr;
  std::shared_ptr<Material> m_pOwnMaterial;  // the private default material, when the scene has none
  DWORD m_dwFVF = 0;
  std::vector<CBlendVertex> m_blendData;
  bool m_bTranslucent = false;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  DWORD m_dwVertexUsage = 0;
  std::uint32_t m_nVertexSize = 0;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  DWORD m_dwCullMode = 0;  // 0: none
  D3DXVECTOR3 m_boxMin{0, 0, 0}, m_boxMax{0, 0, 0};  // object space, set when built
  D3DXVECTOR3 m_corners[8];
  D3DXPLANE m_cachedFrustum[6]{};
  D3DXMATRIX m_cachedWorld{};
  bool m_bFrustumCacheValid = false;
  bool m_bInFrustum = true;
  bool m_bCulling = true;
  bool m_bFixedFunctionFormat = true;
  bool m_bUseMaterial = true;
  std::vector<CBoneReference> m_bones;
  GeomObject* m_pOwner = nullptr;
  std::uint32_t m_nIndex = 0;
  // Dump every pass while drawing; false when made, copied with the mesh; nothing in the
  // programs sets it.
  bool m_bDumpRenderInfo = false;
  // The owner matches a scene name pattern: its tangent set is the alternate one.
  bool m_bAlternateSet = false;
  // The second vertex data set, held by flagged meshes only: numbered, laid out and split as
  // m_pVertexData. The scene file carries one vertex array, so the build starts it as a copy;
  // a tool may replace it before the tangent space is made.
  std::shared_ptr<std::vector<std::uint8_t>> m_pAlternateVertexData;
  std::shared_ptr<CManagedVertexBuffer> m_pTangentBuffer;           // frames of the primary set
  std::shared_ptr<CManagedVertexBuffer> m_pAlternateTangentBuffer;  // frames of the alternate set
  std::vector<std::uint32_t> m_remap;      // new vertex -> source vertex
  // The remap was read by name and the vertex data are still its sources; once the tangent
  // space is made the data follow the remap.
  bool m_bRemapReadByName = false;
  std::vector<std::uint32_t> m_indexList;  // triangles in the new numbering
  OccluderSet* m_pOccluderSet = nullptr;
  bool m_bOcclusionTest = true;
  bool m_bOccluded = false;
  std::vector<CPassRecord> m_passRecords;  // filled by their callers
  std::uint32_t m_nUserValue = 0;
  std::uint32_t m_nUserMark = 0;
  bool m_bUsageOverride = false;
  DWORD m_dwUsageOverride = 0;
  Scene* m_pScene = nullptr;
  std::map<std::uint32_t, std::uint32_t> m_indexMap;  // filled by its users, read by MapIndex
  TriangleTreeNode m_triangleTree;           // root; empty without a tree
  std::vector<D3DXVECTOR3> m_treePositions;  // vertex positions as the tree was built

 private:
  // One tangent-kit record for each of count vertices of a vertex set: vertex i is sources[i]
  // (i itself without sources). Position; normal, (0, 0, 1) when missing or not longer than
  // 2^-23; the texture pair of the material's bump set. A source the set lacks gives a zero record.
  void TangentInput(const std::vector<std::uint8_t>& data, const std::uint32_t* sources, std::size_t count,
                    std::vector<platform::MenderVertex>& records) const;
  DWORD VertexUsage() const;
  void MakeTangentBuffer(std::uint32_t nVertices);
  // The matrix the frustum tests place the box with: the owner's world, else the state cache's.
  const D3DXMATRIX& TestedWorld() const;
  // Whether the box under world has a corner in front of each plane (on one counts as behind).
  bool BoxInPlanes(const D3DXMATRIX& world, const D3DXPLANE* planes) const;
};

// Whether a vertex format carries blend weights or blend indices.
bool HasBlendWeights(DWORD fvf);
// The little-endian 16-bit indices of the record's first numindices / 3 triangles; none when its
// index data is shorter than that.
std::vector<std::uint16_t> ReadTriangleIndices(const ScenePack::Mesh& record);

// The triangles in a new order: triangle t is triangle faceRemap[t] of indices.
std::vector<std::uint16_t> ReorderTriangles(const std::vector<std::uint16_t>& indices,
                                            const std::vector<DWORD>& faceRemap);

// Reads tangent-cache files when set; off at start.
extern bool g_bUseTangentCache;
// While clear, the build leaves every mesh's faces and vertices in file order; set at start.
extern bool g_bMeshOptimisation;
// Sets g_bMeshOptimisation (src/Extras/MeshExtras.cpp).
void SetMeshOptimisation(bool bOn);
// Moeller-Trumbore; |det| below 2^-23 is no hit; the hit may lie behind the origin.
bool IntersectRayTriangle(D3DXVECTOR3* pHit, const D3DXVECTOR3& p, const D3DXVECTOR3& q, const D3DXVECTOR3& r,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
