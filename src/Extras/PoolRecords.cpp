/*
 * Searches the vertex pool's records in creation order for the one whose member list holds the
 * given buffer, comparing by address.
 */
#include "Extras/PoolRecords.h"

bool FindVertexPoolRecord(const CManagedVertexBuffer& buffer, std::uint32_t* pId, DWORD* pFvf) {
  const auto& records = CVertexBufferManager::Instance()->GetRecords();
  for (std::size_t id = 0; id < records.size(); ++id) {
    for (const auto& member : records[id]->m_members) {
      // An expired member locks to null and so matches no buffer.
      if (member.lock().get() != &buffer) continue;
      if (pId) *pId = static_cast<std::uint32_t>(id);
      if (pFvf) *pFvf = records[id]->m_format;
      return true;
    }
  }
  return false;
}
