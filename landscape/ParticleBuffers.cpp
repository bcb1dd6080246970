/*
 * Creates the index and vertex buffers for particle quads on demand; one that already exists is
 * kept whatever capacity is asked, so a caller needing more room must first release the old one
 * and clear its pointer.
 */
#include "ParticleBuffers.h"

#include "D3DApplication/StateManager.h"
#include "Utils/Log.h"

bool PrepareParticleBuffers(uint32_t capacity, uint32_t vertexBytes, DWORD fvf, const char* what,
                            std::shared_ptr<CManagedIndexBuffer>& pIndexBuffer, IDirect3DVertexBuffer9*& pVertexBuffer) {
  if (!pIndexBuffer) {
    pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
        capacity * 6 * 4, D3DFMT_INDEX32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "Particles");
    auto* pIndices = static_cast<uint32_t*>(pIndexBuffer->Lock(true));
    for (uint32_t q = 0; q < capacity; ++q) {
      uint32_t* i = pIndices + 6 * q;
      const uint32_t v = 4 * q;
      // Both triangles share the edge from v + 1 to v + 3; particle 1 gets 4, 7, 5 and 5, 7, 6.
      i[0] = v, i[1] = v + 3, i[2] = v + 1, i[3] = v + 1, i[4] = v + 3, i[5] = v + 2;
    }
  }
  if (!pVertexBuffer) {
    const HRESULT hr = CStateManager::Instance()->GetDevice()->CreateVertexBuffer(
        vertexBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &pVertexBuffer, nullptr);
    if (FAILED(hr) || !pVertexBuffer) {
      CLog::Print(GetMainLog(), "Error: %s' vertex buffer could not be created\n", what);
      // Null makes the next call try again.
      pVertexBuffer = nullptr;
      return false;
    }
  }
  return true;
}
