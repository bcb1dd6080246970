/*
 * Computes D3DX face and vertex orders for a scene's meshes on worker threads, ahead of the code
 * that asks for them. The constructor lists the qualifying records, sorts them and starts the
 * workers, which draw entries through a shared counter, while Find looks a record up by its
 * address and can do the work itself. Both go through Work, where an atomic state moves an entry
 * from waiting to working to done.
 */
#include "Scene/MeshOrders.h"

#include "Platform/D3DX9Mesh.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.pb.h"

#include <algorithm>

namespace {

// Leaves cores for the load's own thread and the programs' others.
unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1; }

}  // namespace

MeshOrders::MeshOrders(const ScenePack::Scene& file) {
  if (!g_bMeshOptimisation) return;
  for (const ScenePack::GeomObject& geom : file.geomobject()) {
    if (geom.meshframe_size() != 1) continue;
    for (const ScenePack::Mesh& record : geom.meshframe(0).mesh()) {
      if (HasBlendWeights(static_cast<DWORD>(record.vertexformat())) || record.numindices() < 3) continue;
      auto pEntry = std::make_unique<CEntry>();
      pEntry->record = &record;
      // The map keeps the heap entry's address, which stays valid when the sort below moves the
      // owning pointers.
      m_byRecord.emplace(&record, pEntry.get());
      m_entries.push_back(std::move(pEntry));
    }
  }
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const auto& a, const auto& b) { return a->record->numindices() > b->record->numindices(); });
  if (m_entries.empty()) return;
  const unsigned count = std::min<std::size_t>(WorkerCount(), m_entries.size());
  // Workers start last because they read the entry list without a lock, so it must not change from
  // here on.
  for (unsigned i = 0; i < count; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

MeshOrders::~MeshOrders() {
  m_bStop = true;
  for (std::thread& worker : m_workers) worker.join();
}

void MeshOrders::Work(CEntry& entry) {
  int expected = kWaiting;
  // One thread wins this exchange. A loser returns at once, perhaps before the order is ready,
  // which is why Find waits afterwards.
  if (!entry.state.compare_exchange_strong(expected, kWorking)) return;
  const ScenePack::Mesh& record = *entry.record;
  const std::vector<std::uint16_t> indices = ReadTriangleIndices(record);
  const UINT triangles = static_cast<UINT>(indices.size() / 3);
  const UINT vertices = static_cast<UINT>(std::max(record.numvertices(), 0));
  CMeshOrder& order = entry.order;
  order.faceRemap.resize(triangles);
  order.result =
      triangles == 0 ? E_FAIL : D3DXOptimizeFaces(indices.data(), triangles, vertices, FALSE, order.faceRemap.data());
  if (SUCCEEDED(order.result)) {
    const std::vector<std::uint16_t> ordered = ReorderTriangles(indices, order.faceRemap);
    order.vertexRemap.resize(vertices);
    order.vertexResult = D3DXOptimizeVertices(ordered.data(), triangles, vertices, FALSE, order.vertexRemap.data());
  }
  // This release store publishes the results written above to the acquire load in Find. It must
  // come after them, and on failure too, or Find would keep waiting.
  entry.state.store(kDone, std::memory_order_release);
  entry.state.notify_all();
}

void MeshOrders::WorkerLoop() {
  while (!m_bStop) {
    const std::size_t i = m_next.fetch_add(1);
    if (i >= m_entries.size()) return;
    Work(*m_entries[i]);
  }
}

const CMeshOrder* MeshOrders::Find(const ScenePack::Mesh& record) {
  auto it = m_byRecord.find(&record);
  if (it == m_byRecord.end()) return nullptr;
  CEntry& entry = *it->second;
  Work(entry);
  for (int state; (state = entry.state.load(std::memory_order_acquire)) != kDone;) entry.state.wait(state);
  return &entry.order;
}
