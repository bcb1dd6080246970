// Mesh members that tools built on the engine use and the renderer does not.

#include "Extras/PoolRecords.h"
#include "Extras/VertexAttributes.h"
#include "Graphics/Material.h"
#include "Platform/D3DX9Mesh.h"
#include "Platform/MeshMender.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstring>

void SetMeshOptimisation(bool bOn) { g_bMeshOptimisation = bOn; }

namespace {

// 12 bytes of position, 12 of weights and 4 of indices; whatever follows in the vertex starts
// here.
constexpr std::uint32_t kBlendHead = 28;  // position, three weights, four byte indices

struct IndexList {
  const std::uint16_t* data = nullptr;
  std::uint32_t count = 0;
};

// The index buffer wins over the file-order list, since the two can differ once the mesh is
// renumbered. The pointer is borrowed from the mesh, so it must not outlive a change of its
// buffers; without either source the result is null with count 0.
IndexList DrawnIndices(const Mesh& mesh) {
  if (mesh.m_pIndexBuffer)
    return {static_cast<const std::uint16_t*>(mesh.m_pIndexBuffer->Lock(false)), mesh.m_pIndexBuffer->GetSize() / 2};
  if (mesh.m_pIndexData)
    return {mesh.m_pIndexData->data(), static_cast<std::uint32_t>(mesh.m_pIndexData->size())};
  return {};
}

// Vertices the vertex data really holds, whatever the count says.
std::uint32_t HeldVertices(const Mesh& mesh) {
  // A zero vertex size is ruled out first because it divides below. A count of 100 over 3200 bytes
  // of 40-byte vertices gives 80.
  if (!mesh.m_pVertexData || mesh.m_nVertexSize == 0) return 0;
  return std::min<std::uint32_t>(mesh.m_nVertexCount,
                                 static_cast<std::uint32_t>(mesh.m_pVertexData->size() / mesh.m_nVertexSize));
}

}  // namespace

bool Mesh::CopyVerticesAs(void* pDestination, std::uint32_t nBytes, DWORD dwFVF) const {
  auto* out = static_cast<std::uint8_t*>(pDestination);
  const std::uint32_t count = HeldVertices(*this);
  // A format of 0 means the mesh's own. This path copies bytes as they are, cut off at nBytes, and
  // leaves the rest of the destination untouched, whereas the converting path clears it.
  if (dwFVF == 0 || dwFVF == m_dwFVF) {
    if (count) std::memcpy(out, m_pVertexData->data(), std::min<std::size_t>(nBytes, std::size_t(count) * m_nVertexSize));
    return true;
  }
  FvfAttributes from, to;
  // The layout read from the format must agree with the stored vertex size, or every offset after
  // the first vertex would be wrong.
  if (!GetFvfAttributes(from, m_dwFVF) || !GetFvfAttributes(to, dwFVF) || from.stride != m_nVertexSize) {
    CLog::Print(GetMainLog(), "Mesh::CopyVerticesAs: vertex format 0x%x to 0x%x not handled\n",
                static_cast<unsigned>(m_dwFVF), static_cast<unsigned>(dwFVF));
    return false;
  }
  // Attributes that the source lacks, and the specular colour, which is not carried over, stay
  // zero in the result.
  std::memset(out, 0, nBytes);
  const std::uint32_t n = std::min(count, nBytes / to.stride);
  // Only the first three sets carry over. Each set is read at its own offset and size: taking
  // every set as a pair would read a wider set's tail as the next set.
  const std::uint32_t sets = std::min<std::uint32_t>({from.layout.texCoordCount, to.layout.texCoordCount, 3u});
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::uint8_t* src = m_pVertexData->data() + std::size_t(v) * from.stride;
    std::uint8_t* dst = out + std::size_t(v) * to.stride;
    std::memcpy(dst, src, 12);
    if (from.layout.hasNormal && to.layout.hasNormal) std::memcpy(dst + to.layout.normalOffset, src + from.layout.normalOffset, 12);
    if (from.hasDiffuse && to.hasDiffuse) std::memcpy(dst + to.layout.diffuseOffset, src + from.layout.diffuseOffset, 4);
    // The smaller size of the two sets is copied: three floats into two drops the last, two into
    // three leaves the third at zero.
    for (std::uint32_t set = 0; set < sets; ++set)
      std::memcpy(dst + to.texOffset[set], src + from.texOffset[set], 4 * std::min(from.texFloats[set], to.texFloats[set]));
  }
  return true;
}

HRESULT Mesh::FillVertexBuffer(IDirect3DVertexBuffer9* pBuffer) const {
  D3DVERTEXBUFFER_DESC desc{};
  if (!pBuffer || FAILED(pBuffer->GetDesc(&desc))) return D3DERR_INVALIDCALL;
  void* pData = nullptr;
  const HRESULT hr = pBuffer->Lock(0, 0, &pData, 0);
  if (FAILED(hr)) return hr;
  const bool bCopied = CopyVerticesAs(pData, desc.Size, desc.FVF);
  // Unlocks whether or not the copy worked, so a refused format does not leave the caller's buffer
  // locked; the copy failure then decides the result.
  const HRESULT unlocked = pBuffer->Unlock();
  return bCopied ? unlocked : D3DERR_INVALIDCALL;
}

HRESULT Mesh::FillIndexBuffer(IDirect3DIndexBuffer9* pBuffer) const {
  D3DINDEXBUFFER_DESC desc{};
  if (!pBuffer || FAILED(pBuffer->GetDesc(&desc))) return D3DERR_INVALIDCALL;
  void* pData = nullptr;
  const HRESULT hr = pBuffer->Lock(0, 0, &pData, 0);
  if (FAILED(hr)) return hr;
  const IndexList list = DrawnIndices(*this);
  if (desc.Format == D3DFMT_INDEX32) {
    auto* out = static_cast<std::uint32_t*>(pData);
    // Each 16-bit index is widened, so the limit counts 4 bytes per entry: a 100-byte buffer takes
    // at most 25 indices.
    std::copy_n(list.data, std::min(list.count, desc.Size / 4), out);
  } else {
    CopyIndices(pData, desc.Size);
  }
  return pBuffer->Unlock();
}

// Returns bytes, not indices; a mesh without indices copies nothing and gives 0.
std::uint32_t Mesh::CopyIndices(void* pDestination, std::uint32_t nBytes) const {
  const IndexList list = DrawnIndices(*this);
  const std::uint32_t bytes = std::min(nBytes, list.count * 2);
  if (bytes) std::memcpy(pDestination, list.data, bytes);
  return bytes;
}

// Makes no range check: the mesh must have indices and i must be below their count.
std::uint16_t Mesh::GetIndex(std::uint32_t i) const { return DrawnIndices(*this).data[i]; }

// Moves the weights and bone indices out of the vertices into m_blendData and leaves plain
// positions behind. The format it tests for is gone afterwards, so a second call returns false and
// keeps the extracted data.
bool Mesh::ExtractBlendData() {
  const bool bHandled = (m_dwFVF & D3DFVF_POSITION_MASK) == D3DFVF_XYZB4 && (m_dwFVF & D3DFVF_LASTBETA_UBYTE4) &&
                        !(m_dwFVF & D3DFVF_LASTBETA_D3DCOLOR);
  if (!bHandled) return false;
  const std::uint32_t stride = D3DXGetFVFVertexSize(m_dwFVF);
  // The loops below read m_nVertexCount vertices at this stride without further checks, so both
  // are verified here, before anything is changed.
  if (stride != m_nVertexSize || !m_pVertexData || m_pVertexData->size() < std::size_t(m_nVertexCount) * stride) {
    CLog::Print(GetMainLog(), "Mesh::ExtractBlendData: vertex data shorter than its count, left alone\n");
    return false;
  }
  // Dropping the weights and indices shortens each vertex by 16 bytes: with a normal and one
  // coordinate pair, 48 becomes 32, and the 20 bytes from offset 28 move to offset 12.
  const DWORD fvf = (m_dwFVF & ~(D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4)) | D3DFVF_XYZ;
  const std::uint32_t newStride = D3DXGetFVFVertexSize(fvf);
  auto vertices = std::make_shared<std::vector<std::uint8_t>>(std::size_t(m_nVertexCount) * newStride);
  m_blendData.resize(m_nVertexCount);
  for (std::uint32_t v = 0; v < m_nVertexCount; ++v) {
    const std::uint8_t* in = m_pVertexData->data() + std::size_t(v) * stride;
    std::uint8_t* out = vertices->data() + std::size_t(v) * newStride;
    std::memcpy(out, in, 12);
    // A raw copy, so CBlendVertex has to keep the vertex order of weights first, then indices.
    std::memcpy(&m_blendData[v], in + 12, sizeof(CBlendVertex));
    std::memcpy(out + 12, in + kBlendHead, stride - kBlendHead);
  }
  if (m_pAlternateVertexData) {
    // The second set keeps the first's layout; its weights are the first's.
    const std::size_t count = std::min<std::size_t>(m_nVertexCount, m_pAlternateVertexData->size() / stride);
    // New storage replaces the old instead of being edited in place, so another holder of the
    // shared data still sees the layout it knows.
    auto alternate = std::make_shared<std::vector<std::uint8_t>>(count * newStride);
    for (std::size_t v = 0; v < count; ++v) {
      const std::uint8_t* in = m_pAlternateVertexData->data() + v * stride;
      std::uint8_t* out = alternate->data() + v * newStride;
      std::memcpy(out, in, 12);
      std::memcpy(out + 12, in + kBlendHead, stride - kBlendHead);
    }
    m_pAlternateVertexData = alternate;
  }
  // Format, size and data change together, and only after both vertex sets have been read with the
  // old stride.
  m_dwFVF = fvf;
  m_nVertexSize = newStride;
  m_pVertexData = vertices;
  if (m_pVertexBuffer) {
    // The buffer must follow the data: the mesh draws it with the new stride.
    m_dwVertexUsage = VertexUsage() | D3DUSAGE_WRITEONLY;
    m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        static_cast<std::uint32_t>(vertices->size()), m_dwFVF, m_dwVertexUsage, D3DPOOL_DEFAULT, false,
        BufferName().c_str());
    if (!vertices->empty()) std::memcpy(m_pVertexBuffer->Lock(true), vertices->data(), vertices->size());
  }
  return true;
}

void Mesh::FillTangentInput(bool bAlternate, std::vector<platform::MenderVertex>& records) const {
  const std::vector<std::uint8_t>* pSet = VertexSet(bAlternate);
  // Clearing keeps records of an earlier mesh or set from passing as this one's.
  if (!pSet || m_nVertexSize == 0) {
    records.clear();
    return;
  }
  // With the remap in use there is one record per remap entry, so the record count can differ from
  // the vertex count; otherwise it is the vertex count, limited to what the set holds.
  if (m_bRemapReadByName) {
    TangentInput(*pSet, m_remap.data(), m_remap.size(), records);
    return;
  }
  const std::size_t held = pSet->size() / m_nVertexSize;
  TangentInput(*pSet, nullptr, std::min<std::size_t>(m_nVertexCount, held), records);
}

bool Mesh::TestFrustumCached() { return IsInFrustum(true); }

bool Mesh::IsInFrustum(const D3DXPLANE planes[6]) { return BoxInPlanes(TestedWorld(), planes); }

bool Mesh::QueryOcclusion() { return IsOccluded(CStateManager::Instance()->GetDevice()); }

// Orders whole triangles by the mean distance of their corners from eye, which must be in world
// space like the transformed positions. Distances are worked out once per vertex, since triangles
// share them. Corner order inside a triangle is kept, so the winding does not change.
void Mesh::SortTriangles(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool bBackToFront) {
  if (!m_pIndexBuffer) return;
  auto* indices = static_cast<std::uint16_t*>(m_pIndexBuffer->Lock(true));
  // Three 16-bit indices make 6 bytes per triangle.
  const std::uint32_t nTriangles = m_pIndexBuffer->GetSize() / 6;
  const std::uint32_t nVertices = HeldVertices(*this);
  std::vector<float> distance(nVertices);
  for (std::uint32_t v = 0; v < nVertices; ++v) {
    D3DXVECTOR3 p, t;
    std::memcpy(&p, m_pVertexData->data() + std::size_t(v) * m_nVertexSize, 12);
    D3DXVec3TransformCoord(&t, &p, &world);
    const D3DXVECTOR3 d = t - eye;
    distance[v] = D3DXVec3Length(&d);
  }
  struct Triangle {
    std::uint16_t i[3];
    float mean;
  };
  std::vector<Triangle> triangles(nTriangles);
  for (std::uint32_t t = 0; t < nTriangles; ++t) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
      triangles[t].i[k] = indices[3 * t + k];
      // An index past the held vertices adds nothing to the sum instead of reading outside the
      // array, so its triangle ranks nearer than it would otherwise.
      if (indices[3 * t + k] < nVertices) sum += distance[indices[3 * t + k]];
    }
    triangles[t].mean = sum * 0.33333334f;
  }
  // A stable sort keeps triangles at equal distance in their present order, so repeated sorting
  // from the same place does not make them change places.
  std::stable_sort(triangles.begin(), triangles.end(), [bBackToFront](const Triangle& a, const Triangle& b) {
    return bBackToFront ? a.mean > b.mean : a.mean < b.mean;
  });
  // The file-order list follows while it is the drawn one (before a tangent split renumbers).
  const bool bMirror = m_pIndexData && m_pIndexData->size() == std::size_t(nTriangles) * 3 &&
                       std::equal(m_pIndexData->begin(), m_pIndexData->end(), indices);
  // bMirror had to be decided before this loop, which overwrites the indices it compares.
  for (std::uint32_t t = 0; t < nTriangles; ++t) std::copy_n(triangles[t].i, 3, indices + 3 * t);
  if (bMirror) std::copy_n(indices, m_pIndexData->size(), m_pIndexData->begin());
}

// A mesh without a vertex buffer keeps 0xFFFFFFFF and so sorts behind lower ids.
std::uint32_t Mesh::GetVertexBufferId() const {
  std::uint32_t id = 0xFFFFFFFF;
  if (m_pVertexBuffer) FindVertexPoolRecord(*m_pVertexBuffer, &id, nullptr);
  return id;
}

bool Mesh::LessByVertexBufferId(const Mesh& other) const {
  // Both buffers are updated before either id is read, so the comparison uses the ids they have
  // afterwards. Two meshes without buffers compare as equal.
  if (m_pVertexBuffer) m_pVertexBuffer->Update();
  if (other.m_pVertexBuffer) other.m_pVertexBuffer->Update();
  return GetVertexBufferId() < other.GetVertexBufferId();
}

// Drops only this mesh's references; index reads then fall back to the file-order list if there is
// one.
void Mesh::ReleaseBuffers() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

// Indices without an entry map to themselves: with only 7 to 3 stored, 7 gives 3 and 8 stays 8.
std::uint32_t Mesh::MapIndex(std::uint32_t index) const {
  const auto it = m_indexMap.find(index);
  return it == m_indexMap.end() ? index : it->second;
}
