#pragma once
// Per-object render-time query records for tools that time objects on the GPU. The records are
// kept in one process-wide list; nothing in the engine fills or reads their lists yet.

#include <cstdint>
#include <memory>
#include <vector>

class CQueryRenderTimeEntity {
 public:
  // Empty lists with room reserved, the counter at 1.
  CQueryRenderTimeEntity();

  std::vector<void*> m_queries;        // room for 6
  std::uint32_t m_count = 1;
  std::uint32_t m_value = 0;
  void* m_pOwner = nullptr;
  std::vector<void*> m_pending;        // room for 6
  std::vector<std::uint64_t> m_times;  // room for 6
  std::vector<std::uint32_t> m_frames; // room for 1
};

using CRenderTimeQueryList = std::vector<std::shared_ptr<CQueryRenderTimeEntity>>;

// The process-wide list, made empty on first use; it owns its entities for the process's life.
CRenderTimeQueryList& GetRenderTimeQueryList();
// Appends a new entity to list and returns it; it lives as long as the list keeps it.
CQueryRenderTimeEntity* AddRenderTimeQueryEntity(CRenderTimeQueryList& list);
// Replaces holder's entity by a new one.
void CreateRenderTimeQueryEntity(std::shared_ptr<CQueryRenderTimeEntity>& holder);
