#pragma once
// One drawable piece of a geometry object: vertices and 16-bit triangles from a scene record,
// kept in memory and in the buffer pools, one material, a bounding box and cached frustum and
// occlusion results; tangent frames made on the first draw that needs them.

#include "D3DApplication/BufferManager.h"
#include "Platform/D3DX9Math.h"
#include "Scene/RefCounter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}
class GeomObject;
class Material;
class OccluderSet;
class Scene;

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

  Mesh() = default;
  // Shares vertex and index data, buffers, material and tangent buffer.
  Mesh(const Mesh& other) = default;

  // Builds the mesh; false (logged with the owner's name) when the record is shorter than its
  // counts, its indices pass the last vertex or its blend form is not handled: nothing is kept.
  bool ConstructFromScene(const ScenePack::Mesh& record, Scene* pScene, GeomObject* pOwner, std::uint32_t index,
                          bool bSingleFrame);
  // A copy with its own vertex data and vertex buffer; the index buffer stays shared.
  Mesh* CloneWithOwnBuffer() const;
  // Makes the index and vertex buffers, reordered for the vertex cache when bOptimise.
  void CreateBuffers(bool bOptimise);
  // Replaces the vertex buffer by one of the new usage when it differs.
  void SetVertexUsage(DWORD dwUsage);
  DWORD GetVertexUsage() const { return m_pVertexBuffer ? m_dwVertexUsage : 0; }
  void SetMaterial(Material* pMaterial);
  // Draws every pass of the material.
  void Render(IDirect3DDevice9* pDevice);
  // With bCheck tests the box against CurrentFrustum under the cache's world matrix (cached
  // while both stay); without, the last result.
  bool IsInFrustum(bool bCheck);
  // Whether an occluder volume hides the box under the device's world transform.
  bool IsOccluded(IDirect3DDevice9* pDevice);
  // Writes positions and normals blended between two key frames into the buffer's copy; each
  // vertex (split ones from their source) below both frames' counts.
  void InterpolateFrames(const SoftwareMesh& a, const SoftwareMesh& b, float f);
  D3DXVECTOR3 GetBoundingBoxMin(const D3DXMATRIX& m) const;
  D3DXVECTOR3 GetBoundingBoxMax(const D3DXMATRIX& m) const;
  // The nearest hit of the ray on the triangles under the world matrix, and its triangle.
  bool IntersectRay(D3DXVECTOR3* pHit, std::uint32_t* pTriangle, const D3DXVECTOR3& origin,
                    const D3DXVECTOR3& direction, const D3DXMATRIX& world) const;

  // Tangent space: made once, from the cache files when the switch is on and both are sound.
  void PrepareTangentSpace();
  // Reads "<owner><index>.mend" and ".tbn" whole and checks them before anything changes.
  bool ReadTangentCache();
  // Runs the kit (unless loaded), then rebuilds vertices, indices and buffers to the split.
  void ComputeTangents(bool bLoaded);
  // The vertices remap[0], remap[1], ... of data, each m_nVertexSize bytes.
  std::vector<std::uint8_t> RemapVertices(const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint32_t>& remap) const;

  std::string BufferName(const char* suffix = "") const;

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
  std::shared_ptr<CManagedVertexBuffer> m_pTangentBuffer;
  std::vector<std::uint32_t> m_remap;      // new vertex -> source vertex
  std::vector<std::uint32_t> m_indexList;  // triangles in the new numbering
  OccluderSet* m_pOccluderSet = nullptr;
  bool m_bOccluded = false;
  bool m_bUsageOverride = false;
  DWORD m_dwUsageOverride = 0;
  Scene* m_pScene = nullptr;

 private:
  DWORD VertexUsage() const;
  void MakeTangentBuffer(std::uint32_t nVertices);
};

// Reads tangent-cache files when set; off at start.
extern bool g_bUseTangentCache;
// Moeller-Trumbore; |det| below 2^-23 is no hit; the hit may lie behind the origin.
bool IntersectRayTriangle(D3DXVECTOR3* pHit, const D3DXVECTOR3& p, const D3DXVECTOR3& q, const D3DXVECTOR3& r,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
