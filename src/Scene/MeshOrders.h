#pragma once
// The vertex-cache orders of a scene file's meshes, worked out on worker threads while the load
// builds its materials and textures: the ordering is the largest part of building the meshes,
// and each mesh's is independent of every other's.

#include "Platform/D3D9Types.h"
#include "Platform/Errors.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ScenePack {
class Mesh;
class Scene;
}  // namespace ScenePack

// The vertex-cache order of one mesh record: D3DXOptimizeFaces' answer for its triangles, then
// D3DXOptimizeVertices' for the triangles in that order.
struct CMeshOrder {
  HRESULT result = E_FAIL;
  std::vector<DWORD> faceRemap;  // one entry per triangle when result succeeded
  HRESULT vertexResult = E_FAIL;   // only tried when result succeeded
  std::vector<DWORD> vertexRemap;  // one entry per vertex when vertexResult succeeded
};

class MeshOrders {
 public:
  // Starts the workers on every mesh the build reorders: the meshes of geometry objects with
  // one mesh frame, without blend weights. The file must outlive this.
  explicit MeshOrders(const ScenePack::Scene& file);
  // Lets the workers finish the mesh each is on, then joins them.
  ~MeshOrders();
  MeshOrders(const MeshOrders&) = delete;
  MeshOrders& operator=(const MeshOrders&) = delete;

  // The record's order, the same as D3DXOptimizeFaces and D3DXOptimizeVertices give the build;
  // worked out here when no worker has begun it, waited for when one has. nullptr for a record
  // of another file or one the build does not reorder.
  const CMeshOrder* Find(const ScenePack::Mesh& record);

 private:
  struct CEntry {
    const ScenePack::Mesh* record;
    std::atomic<int> state{0};  // kWaiting, kWorking or kDone
    CMeshOrder order;
  };
  static constexpr int kWaiting = 0, kWorking = 1, kDone = 2;

  // Works out the entry's order unless another thread claimed it first.
  void Work(CEntry& entry);
  void WorkerLoop();

  std::vector<std::unique_ptr<CEntry>> m_entries;  // largest meshes first
  std::unordered_map<const ScenePack::Mesh*, CEntry*> m_byRecord;
  std::atomic<std::size_t> m_next{0};  // the next entry a worker takes
  std::atomic<bool> m_bStop{false};
  std::vector<std::thread> m_workers;
};
