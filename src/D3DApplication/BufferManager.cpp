/*
 * Supplies what differs between index and vertex buffers for the CBufferManager template, and
 * instantiates the template for both. The template picks an overload by the format's type or by
 * passing TBuffer(), a null pointer that is used only for its type and never dereferenced.
 */
#include "D3DApplication/BufferManager.h"

#include "Platform/D3DX9Mesh.h"

namespace BufferPool {

HRESULT CreateDeviceBuffer(IDirect3DDevice9* pDevice, UINT nLength, DWORD dwUsage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DIndexBuffer9** ppBuffer) {
  return pDevice->CreateIndexBuffer(nLength, dwUsage, format, pool, ppBuffer, nullptr);
}

HRESULT CreateDeviceBuffer(IDirect3DDevice9* pDevice, UINT nLength, DWORD dwUsage, DWORD dwFVF, D3DPOOL pool,
                           IDirect3DVertexBuffer9** ppBuffer) {
  return pDevice->CreateVertexBuffer(nLength, dwUsage, dwFVF, pool, ppBuffer, nullptr);
}

// Every format but D3DFMT_INDEX16 counts as 4 bytes.
uint32_t ElementSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }

uint32_t ElementSize(DWORD dwFVF) { return D3DXGetFVFVertexSize(dwFVF); }

D3DPOOL ClientPool(IDirect3DIndexBuffer9*, D3DPOOL) { return D3DPOOL_DEFAULT; }

D3DPOOL ClientPool(IDirect3DVertexBuffer9*, D3DPOOL pool) { return pool; }

// Returned by reference because the records add their capacity on creation and subtract it on
// release.
uint32_t& MemoryCounter(IDirect3DIndexBuffer9*) { return CStateManager::Instance()->m_nMemoryIndexBuffers; }

uint32_t& MemoryCounter(IDirect3DVertexBuffer9*) { return CStateManager::Instance()->m_nMemoryVertexBuffers; }

const char* UpdateFunctionName(IDirect3DIndexBuffer9*) {
  return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
         "UpdateManagedBuffers";
}

const char* UpdateFunctionName(IDirect3DVertexBuffer9*) {
  return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
         "UpdateManagedBuffers";
}

}  // namespace BufferPool

// Limit and step count elements, not bytes. With 16-bit indices a step is 80000 bytes, so a record
// of 80000 bytes gets a buffer of 160000.
template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
