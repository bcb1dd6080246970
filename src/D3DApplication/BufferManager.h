#pragma once
// Buffer pools. A client keeps its vertices or indices in a CManagedBuffer: a CPU copy it fills,
// and a place in a device buffer shared with other clients of the same format, usage and pool.
// Before drawing the client calls Update and draws at the buffer's offset (stream offset for
// vertices, offset / element size as start index for indices). Device buffers grow in steps
// and are rebuilt from the copies after a device reset. Main thread only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/DeviceObject.h"
#include "D3DApplication/Singleton.h"
#include "D3DApplication/StateManager.h"
#include "Platform/D3D9.h"
#include "Platform/ErrorString.h"
#include "Utils/Log.h"

// What differs between the index pool and the vertex pool.
namespace BufferPool {
HRESULT CreateDeviceBuffer(IDirect3DDevice9* pDevice, UINT nLength, DWORD dwUsage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DIndexBuffer9** ppBuffer);
HRESULT CreateDeviceBuffer(IDirect3DDevice9* pDevice, UINT nLength, DWORD dwUsage, DWORD dwFVF, D3DPOOL pool,
                           IDirect3DVertexBuffer9** ppBuffer);
uint32_t ElementSize(D3DFORMAT format);
uint32_t ElementSize(DWORD dwFVF);
// The index pool puts everything in the default pool.
D3DPOOL ClientPool(IDirect3DIndexBuffer9*, D3DPOOL pool);
D3DPOOL ClientPool(IDirect3DVertexBuffer9*, D3DPOOL pool);
uint32_t& MemoryCounter(IDirect3DIndexBuffer9*);
uint32_t& MemoryCounter(IDirect3DVertexBuffer9*);
// The pool's name in the log.
const char* UpdateFunctionName(IDirect3DIndexBuffer9*);
const char* UpdateFunctionName(IDirect3DVertexBuffer9*);
}  // namespace BufferPool

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
class CBufferManager;

// One client buffer; its owner holds it through a shared pointer and releases it by dropping it.
template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
class CManagedBuffer {
public:
  using TManager = CBufferManager<TBuffer, TFormat, Limit, Step>;

  // The CPU copy; with bChanged the device copy counts as stale until the next Update.
  void* Lock(bool bChanged) {
    if (bChanged) m_bUploaded = false;
    return m_data.data();
  }
  // Makes the device copy current, uploading the record's stale part when needed.
  void Update();

  // The shared device buffer at the last upload; null before it and after device loss.
  TBuffer GetDeviceBuffer() const { return m_pDeviceBuffer; }
  // Byte offset of the data inside the device buffer.
  uint32_t GetOffset() const { return m_nOffset; }
  uint32_t GetSize() const { return static_cast<uint32_t>(m_data.size()); }
  uint32_t GetElementSize() const { return m_nElementSize; }
  uint32_t GetElementCount() const { return m_nElementCount; }
  bool IsUploaded() const { return m_bUploaded; }
  const std::string& GetName() const { return m_strName; }

private:
  friend TManager;
  friend typename TManager::TBufferInfo;

  std::vector<uint8_t> m_data;
  TManager* m_pManager = nullptr;
  std::weak_ptr<typename TManager::TBufferInfo> m_pRecord;
  TBuffer m_pDeviceBuffer = nullptr;  // not owned: the record's
  uint32_t m_nOffset = 0;
  bool m_bUploaded = false;
  bool m_bSeparate = false;  // must not join a record made before it
  TFormat m_format{};
  DWORD m_dwUsage = 0;
  D3DPOOL m_pool = D3DPOOL_DEFAULT;
  uint32_t m_nElementSize = 0;
  uint32_t m_nElementCount = 0;
  std::string m_strName;  // for diagnostics
};

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
class CBufferManager : public singleton<CBufferManager<TBuffer, TFormat, Limit, Step>>, public CDeviceObject {
public:
  using TManagedBuffer = CManagedBuffer<TBuffer, TFormat, Limit, Step>;

  // One device buffer shared by several managed buffers of one format, usage and pool.
  struct TBufferInfo {
    uint32_t m_nByteTotal = 0;  // sum of the members' byte sizes
    uint32_t m_nCapacity = 0;   // bytes of the device buffer, 0 without one
    DWORD m_dwUsage = 0;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    TFormat m_format{};
    TBuffer m_pDeviceBuffer = nullptr;  // owned
    uint32_t m_nElementSize = 0;
    uint32_t m_nElementCount = 0;       // sum of the members' element counts
    std::vector<std::weak_ptr<TManagedBuffer>> m_members;  // in joining order

    ~TBufferInfo() { ReleaseDeviceBuffer(); }
    // Grows the device buffer when the members outgrew it and writes every member from the
    // first stale one on; members whose owners let go are dropped and the rest packed.
    void UpdateManagedBuffers();
    // Releases the device buffer and takes its bytes off the counters.
    void ReleaseDeviceBuffer();
    // Releases the device buffer and marks every member stale without one, so that none keeps
    // a released buffer and the next Update builds it again.
    void DropDeviceBuffer();
  };

  CBufferManager() = default;
  ~CBufferManager() override = default;

  // A new managed buffer of nBytes, already placed in a record. Devices that cannot draw at a
  // stream offset give every buffer a record of its own.
  std::shared_ptr<TManagedBuffer> CreateBuffer(uint32_t nBytes, TFormat format, DWORD dwUsage, D3DPOOL pool,
                                               bool bSeparate, const char* pName);
  // Releases every device buffer; each record is rebuilt at its next Update.
  void OnDeviceLost() override;

  // The records, in creation order (never removed).
  const std::vector<std::shared_ptr<TBufferInfo>>& GetRecords() const { return m_records; }

private:
  void AddBuffer(const std::shared_ptr<TManagedBuffer>& pBuffer);

  std::vector<std::shared_ptr<TBufferInfo>> m_records;
};

using CIndexBufferManager = CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
using CVertexBufferManager = CBufferManager<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
using CManagedIndexBuffer = CIndexBufferManager::TManagedBuffer;
using CManagedVertexBuffer = CVertexBufferManager::TManagedBuffer;

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CManagedBuffer<TBuffer, TFormat, Limit, Step>::Update() {
  if (m_bUploaded) return;
  if (auto pRecord = m_pRecord.lock()) pRecord->UpdateManagedBuffers();
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
std::shared_ptr<typename CBufferManager<TBuffer, TFormat, Limit, Step>::TManagedBuffer>
CBufferManager<TBuffer, TFormat, Limit, Step>::CreateBuffer(uint32_t nBytes, TFormat format, DWORD dwUsage,
                                                            D3DPOOL pool, bool bSeparate, const char* pName) {
  D3DCAPS9 caps{};
  CStateManager::Instance()->GetDevice()->GetDeviceCaps(&caps);
  if (!(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) bSeparate = true;

  auto pBuffer = std::make_shared<TManagedBuffer>();
  pBuffer->m_data.resize(nBytes);
  pBuffer->m_pManager = this;
  pBuffer->m_bSeparate = bSeparate;
  pBuffer->m_format = format;
  pBuffer->m_dwUsage = dwUsage;
  pBuffer->m_pool = BufferPool::ClientPool(TBuffer(), pool);
  pBuffer->m_nElementSize = BufferPool::ElementSize(format);
  pBuffer->m_nElementCount = nBytes / pBuffer->m_nElementSize;
  pBuffer->m_strName = pName ? pName : "";
  AddBuffer(pBuffer);
  return pBuffer;
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CBufferManager<TBuffer, TFormat, Limit, Step>::AddBuffer(const std::shared_ptr<TManagedBuffer>& pBuffer) {
  if (!pBuffer->m_bSeparate) {
    for (const auto& pRecord : m_records) {
      if (pRecord->m_format != pBuffer->m_format || pRecord->m_dwUsage != pBuffer->m_dwUsage ||
          pRecord->m_pool != pBuffer->m_pool ||
          static_cast<uint64_t>(pRecord->m_nElementCount) + pBuffer->m_nElementCount > Limit)
        continue;
      pRecord->m_nByteTotal += pBuffer->GetSize();
      pRecord->m_nElementCount += pBuffer->m_nElementCount;
      pRecord->m_members.push_back(pBuffer);
      pBuffer->m_pRecord = pRecord;
      return;
    }
  }
  auto pRecord = std::make_shared<TBufferInfo>();
  pRecord->m_nByteTotal = pBuffer->GetSize();
  pRecord->m_dwUsage = pBuffer->m_dwUsage;
  pRecord->m_pool = pBuffer->m_pool;
  pRecord->m_format = pBuffer->m_format;
  pRecord->m_nElementSize = pBuffer->m_nElementSize;
  pRecord->m_nElementCount = pBuffer->m_nElementCount;
  pRecord->m_members.push_back(pBuffer);
  m_records.push_back(pRecord);
  pBuffer->m_pRecord = pRecord;
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CBufferManager<TBuffer, TFormat, Limit, Step>::TBufferInfo::ReleaseDeviceBuffer() {
  CStateManager* pCache = CStateManager::Instance();
  BufferPool::MemoryCounter(TBuffer()) -= m_nCapacity;
  pCache->m_nMemoryTotal -= m_nCapacity;
  m_nCapacity = 0;
  if (m_pDeviceBuffer) m_pDeviceBuffer->Release();
  m_pDeviceBuffer = nullptr;
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CBufferManager<TBuffer, TFormat, Limit, Step>::TBufferInfo::DropDeviceBuffer() {
  ReleaseDeviceBuffer();
  for (const auto& member : m_members) {
    if (auto pMember = member.lock()) {
      pMember->m_bUploaded = false;
      pMember->m_pDeviceBuffer = nullptr;
    }
  }
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CBufferManager<TBuffer, TFormat, Limit, Step>::TBufferInfo::UpdateManagedBuffers() {
  CStateManager* pCache = CStateManager::Instance();
  bool bCreated = false;
  if (m_nByteTotal > m_nCapacity) {
    ReleaseDeviceBuffer();
    // A total that is an exact multiple still gets one step of room.
    uint32_t nStepBytes = m_nElementSize * Step;
    uint32_t nCapacity = (m_nByteTotal / nStepBytes + 1) * nStepBytes;
    HRESULT hr = BufferPool::CreateDeviceBuffer(pCache->GetDevice(), nCapacity, m_dwUsage, m_format, m_pool,
                                                &m_pDeviceBuffer);
    if (FAILED(hr)) {
      // The members placed in the released buffer must not draw from it.
      m_pDeviceBuffer = nullptr;
      DropDeviceBuffer();
      CLog::Print(GetMainLog(), "FAILED to create buffer: %s (%s)\n", BufferPool::UpdateFunctionName(TBuffer()),
                  DXGetErrorStringA(hr));
    } else {
      m_nCapacity = nCapacity;
      BufferPool::MemoryCounter(TBuffer()) += nCapacity;
      pCache->m_nMemoryTotal += nCapacity;
      bCreated = true;
    }
  }
  if (!m_pDeviceBuffer) return;

  // The first member to write and its offset: everything after a change is rewritten.
  size_t nStart = 0;
  uint32_t nStartOffset = 0;
  if (!bCreated && !(m_dwUsage & D3DUSAGE_DYNAMIC)) {
    bool bChosen = false;
    uint32_t nRunning = 0;
    for (size_t i = 0; i < m_members.size(); ++i) {
      auto pMember = m_members[i].lock();
      if (!pMember) {
        nStart = 0, nStartOffset = 0, bChosen = true;
        break;
      }
      if (!pMember->m_pDeviceBuffer) {
        if (!bChosen) nStart = i, nStartOffset = nRunning, bChosen = true;
        break;
      }
      if (!pMember->m_bUploaded && !bChosen) nStart = i, nStartOffset = nRunning, bChosen = true;
      nRunning += pMember->GetSize();
    }
    if (!bChosen) return;
  }
  DWORD dwFlags = (m_dwUsage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;

  void* pData = nullptr;
  if (FAILED(m_pDeviceBuffer->Lock(nStartOffset, m_nByteTotal - nStartOffset, &pData, dwFlags))) return;
  bool bRemoved = false;
  uint32_t nWritten = 0;
  for (size_t i = nStart; i < m_members.size();) {
    auto pMember = m_members[i].lock();
    if (!pMember) {
      m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(i));
      bRemoved = true;
      continue;
    }
    pMember->m_nOffset = nStartOffset + nWritten;
    pMember->m_pDeviceBuffer = m_pDeviceBuffer;
    std::copy(pMember->m_data.begin(), pMember->m_data.end(), static_cast<uint8_t*>(pData) + nWritten);
    pMember->m_bUploaded = true;
    nWritten += pMember->GetSize();
    ++i;
  }
  m_pDeviceBuffer->Unlock();
  if (bRemoved) {
    m_nByteTotal = 0;
    m_nElementCount = 0;
    for (const auto& member : m_members) {
      auto pMember = member.lock();
      if (!pMember) continue;
      m_nByteTotal += pMember->GetSize();
      m_nElementCount += pMember->m_nElementCount;
    }
  }
}

template <class TBuffer, class TFormat, uint32_t Limit, uint32_t Step>
void CBufferManager<TBuffer, TFormat, Limit, Step>::OnDeviceLost() {
  for (const auto& pRecord : m_records) pRecord->DropDeviceBuffer();
}
