#pragma once
// A small mesh its owner fills on the CPU every frame and draws with one indexed draw of the
// fixed-function pipeline: vertices and 32-bit indices in vectors, copied at draw time into two
// pooled dynamic buffers (tag "SimpleMesh") that grow by a fifth past what is asked and never
// shrink. The owner adds whole primitives and sets every render state; the mesh sets only its
// streams, indices, FVF and no vertex shader. The debug overlay owns three of them. Main thread
// only.
//
// Filling and Clear are here; EnsureCapacity, Upload and Draw are engine extras, so only the
// screensaver file carries them.

#include <cstdint>
#include <memory>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "Platform/D3D9.h"

class CStateManager;

template <class TVertex, DWORD FVF, D3DPRIMITIVETYPE Primitive>
class SimpleMesh {
public:
  static_assert(Primitive == D3DPT_LINELIST || Primitive == D3DPT_TRIANGLELIST);
  static constexpr DWORD kFVF = FVF;

  // Appends v; returns its index.
  uint32_t AddVertex(const TVertex& v) {
    vertices.push_back(v);
    return static_cast<uint32_t>(vertices.size() - 1);
  }
  void AddIndex(uint32_t index) { indices.push_back(index); }
  // Empties both vectors; buffers and capacities stay.
  void Clear() {
    vertices.clear();
    indices.clear();
  }
  // Whole primitives the indices make: a line per two, a triangle per three.
  static uint32_t PrimitiveCount(size_t nIndices) {
    return static_cast<uint32_t>(nIndices / (Primitive == D3DPT_LINELIST ? 2 : 3));
  }

  // Makes the buffers hold at least nVertices and nIndices: a smaller one is replaced by one of
  // trunc(count x 1.2) elements (the old one goes with its last reference).
  void EnsureCapacity(uint32_t nVertices, uint32_t nIndices);
  // With at least one vertex and one index: EnsureCapacity, then the vectors into the buffers'
  // copies (marked stale).
  void Upload();
  // Uploads and draws every whole primitive from the device buffers; nothing at all (no device
  // call) without a vertex or a whole primitive, nor when a device buffer is missing.
  void Draw();

  std::vector<TVertex> vertices;
  std::vector<uint32_t> indices;  // into vertices
  IDirect3DDevice9* device = nullptr;       // not owned; the state cache's, at each draw
  std::shared_ptr<CManagedVertexBuffer> vertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> indexBuffer;
  CStateManager* stateManager = nullptr;    // CStateManager::Instance at the first upload
  int32_t vertexCapacity = 0, indexCapacity = 0;  // elements the buffers hold

private:
  void Copy();
};
