#pragma once
// Cuts an indexed triangle mesh against a camera's view frustum on the CPU: triangles wholly
// inside are kept as they are, cut ones become fans over new vertices on their edges. The result
// lives in a dynamic vertex and index buffer pair of the pools ("FrustumClipping"), drawn in
// place of the mesh's own buffers: set up once from the mesh's buffers, clip once per frame with
// the object's world matrix, draw GetIndexCount() indices over GetVertexCount() vertices.
// Main thread only.

#include "D3DApplication/BufferManager.h"
#include "Extras/VertexAttributes.h"
#include "Platform/D3DX9Math.h"

#include <cstdint>
#include <memory>
#include <vector>

class Camera;

// The six planes of a combined world x view x projection matrix, not normalised, in the order
// left, right, top, bottom, near, far; a point is inside a plane where PlaneDistance is positive.
void ExtractFrustumPlanes(const D3DXMATRIX& m, D3DXPLANE planes[6]);
// a x + b y + c z + d.
float PlaneDistance(const D3DXPLANE& plane, const D3DXVECTOR3& point);
// Scales the vector to about unit length with one reciprocal estimate and one Newton step; a
// zero vector stays zero.
void NormalizeFast(D3DXVECTOR3& v);

class FrustumClipper {
 public:
  FrustumClipper() = default;
  // Gives back the device memory of the output buffers.
  ~FrustumClipper();
  FrustumClipper(const FrustumClipper&) = delete;
  FrustumClipper& operator=(const FrustumClipper&) = delete;

  // The camera whose view and projection matrices the next clips use (not owned).
  void SetCamera(Camera* pCamera);
  // Takes the source mesh's pooled buffers (read through their CPU copies) and makes the output
  // buffers, one and a half times the source's counts (vertices at most 65536, as many as 16-bit
  // indices reach). A vertex format the layout does not describe, 32-bit indices or an index
  // past the last vertex are logged and leave the clipper without output.
  void Setup(const std::shared_ptr<CManagedVertexBuffer>& pVertices,
             const std::shared_ptr<CManagedIndexBuffer>& pIndices);
  // Clips the source under world x view x projection into the output buffers, starting again
  // from the source: the source vertices first, then the new ones. The buffers grow when a
  // frame needs more than they hold. A cut that would need a vertex past index 65535 keeps that
  // triangle whole (the device clips it), logged once.
  void Clip(const D3DXMATRIX& world);

  // Handles to the output buffers; a clip that grows them replaces them, so take them after it.
  std::shared_ptr<CManagedIndexBuffer> GetIndexBuffer() const { return m_pOutputIndices; }
  std::shared_ptr<CManagedVertexBuffer> GetVertexBuffer() const { return m_pOutputVertices; }
  // Indices written by the last clip, three per triangle.
  std::uint32_t GetIndexCount() const { return m_nOutputIndexCount; }
  // Vertices the last clip's indices reach: the source's and the new ones.
  std::uint32_t GetVertexCount() const { return m_nNextVertex; }
  std::uint32_t GetVertexCapacity() const { return m_nVertexCapacity; }
  std::uint32_t GetIndexCapacity() const { return m_nIndexCapacity; }

 private:
  // Cuts one triangle plane by plane into m_polygon[0]; false when it would need a vertex past
  // index 65535.
  bool ClipTriangle(const std::uint16_t triangle[3]);
  // Writes the vertex a fraction f of the way from vertex a to vertex b at the next vertex slot.
  bool AddVertexOnEdge(std::uint16_t a, std::uint16_t b, float f, std::uint16_t* pIndex);
  void AddTriangle(std::uint16_t a, std::uint16_t b, std::uint16_t c);
  D3DXVECTOR3 Position(std::uint16_t vertex) const;
  void GrowVertices(std::uint32_t nAtLeast);
  void GrowIndices(std::uint32_t nAtLeast);
  // Lets go of both output buffers, and of their device memory.
  void ReleaseOutput();

  Camera* m_pCamera = nullptr;
  std::uint32_t m_nIndexCapacity = 0;
  std::uint32_t m_nVertexCapacity = 0;
  std::uint32_t m_nSourceVertexCount = 0;
  std::uint32_t m_nSourceIndexCount = 0;
  std::shared_ptr<CManagedVertexBuffer> m_pSourceVertices;
  std::vector<std::uint16_t> m_sourceIndices;  // copied at set-up
  std::uint32_t m_nNextVertex = 0;             // the slot of the next new vertex
  std::uint32_t m_nOutputIndexCount = 0;
  std::shared_ptr<CManagedIndexBuffer> m_pOutputIndices;
  std::shared_ptr<CManagedVertexBuffer> m_pOutputVertices;
  DWORD m_dwFVF = 0;
  FvfAttributes m_attributes;
  std::uint32_t m_nVertexSize = 0;
  bool m_bLimitLogged = false;

  D3DXPLANE m_planes[6]{};
  std::uint8_t* m_pVertexData = nullptr;  // the output vertices' CPU copy during a clip
  std::vector<std::uint8_t> m_inside;     // per source vertex: in front of or on every plane
  std::vector<std::uint16_t> m_polygon[2];
  std::vector<float> m_distances;
};
