/*
 * Draws indexed geometry held in CPU-side vectors through pooled dynamic buffers. Draw copies both
 * vectors into the buffers each time, so edits to them show at the next call without an Upload.
 * Copy first makes sure the buffers are large enough, and Draw then updates them before asking for
 * their device buffers and offsets.
 */
#include "Graphics/SimpleMesh.h"

#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"

namespace {
constexpr DWORD kUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
constexpr const char* kTag = "SimpleMesh";

// Adds a fifth as slack so that slowly growing meshes do not need a new buffer each time: 100
// becomes 120. The fraction is cut off, so 4 stays 4.
int32_t Grown(uint32_t count) { return static_cast<int32_t>(static_cast<float>(count) * 1.2f); }
}  // namespace

template <class TVertex, DWORD FVF, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, FVF, Primitive>::EnsureCapacity(uint32_t nVertices, uint32_t nIndices) {
  if (!stateManager) stateManager = CStateManager::Instance();
  // A negative capacity means a buffer is needed whatever the count. It is tested before the cast,
  // which would turn -1 into a huge capacity.
  if (vertexCapacity < 0 || static_cast<uint32_t>(vertexCapacity) < nVertices) {
    vertexCapacity = Grown(nVertices);
    vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        static_cast<uint32_t>(vertexCapacity) * sizeof(TVertex), FVF, kUsage, D3DPOOL_DEFAULT, true, kTag);
  }
  if (indexCapacity < 0 || static_cast<uint32_t>(indexCapacity) < nIndices) {
    indexCapacity = Grown(nIndices);
    indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<uint32_t>(indexCapacity) * 4,
                                                                D3DFMT_INDEX32, kUsage, D3DPOOL_DEFAULT, false, kTag);
  }
}

template <class TVertex, DWORD FVF, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, FVF, Primitive>::Copy() {
  EnsureCapacity(static_cast<uint32_t>(vertices.size()), static_cast<uint32_t>(indices.size()));
  // The copy is skipped when the lock yields null.
  if (void* p = vertexBuffer->Lock(true)) std::memcpy(p, vertices.data(), vertices.size() * sizeof(TVertex));
  if (void* p = indexBuffer->Lock(true)) std::memcpy(p, indices.data(), indices.size() * sizeof(uint32_t));
}

template <class TVertex, DWORD FVF, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, FVF, Primitive>::Upload() {
  if (vertices.empty() || indices.empty()) return;
  Copy();
}

template <class TVertex, DWORD FVF, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, FVF, Primitive>::Draw() {
  const uint32_t nPrimitives = PrimitiveCount(indices.size());
  // Indices short of one primitive would make a draw of nothing, which the device refuses.
  if (vertices.empty() || nPrimitives == 0) return;
  // The cache's device now: a held one may be gone with its device.
  device = CStateManager::Instance()->GetDevice();
  if (!device) return;
  Copy();
  vertexBuffer->Update();
  indexBuffer->Update();
  // A buffer the device could not make was logged by its pool.
  if (!vertexBuffer->GetDeviceBuffer() || !indexBuffer->GetDeviceBuffer()) return;
  // The vertex offset goes to the device in bytes, while the index offset below is divided by 4
  // because the draw call counts in 32-bit indices: 400 bytes becomes start index 100.
  device->SetStreamSource(0, vertexBuffer->GetDeviceBuffer(), vertexBuffer->GetOffset(), sizeof(TVertex));
  device->SetIndices(indexBuffer->GetDeviceBuffer());
  // With no vertex shader set, the fixed-function pipeline reads the vertices as the FVF
  // describes.
  device->SetVertexShader(nullptr);
  device->SetFVF(FVF);
  device->DrawIndexedPrimitive(Primitive, 0, 0, static_cast<UINT>(vertices.size()), indexBuffer->GetOffset() / 4,
                               nPrimitives);
}

// The member bodies live in this source file, so another combination of vertex, format and
// primitive needs its own line here to link.
template class SimpleMesh<DebugVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_LINELIST>;
template class SimpleMesh<DebugScreenVertex, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_LINELIST>;
template class SimpleMesh<DebugVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST>;
