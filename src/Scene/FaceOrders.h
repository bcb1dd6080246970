#pragma once
// The vertex-cache face orders of a scene file's meshes, worked out on worker threads while the
// load builds its materials and textures: the ordering is the largest part of building the
// meshes, and each mesh's is independent of every other's.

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

// D3DXOptimizeFaces' answer for one mesh record's triangles.
struct CFaceOrder {
  HRESULT result = E_FAIL;
  std::vector<DWORD> faceRemap;  // one entry per triangle when result succeeded
};

class FaceOrders {
 public:
  // Starts the workers on every mesh the build reorders: the meshes of geometry objects with
  // one mesh frame, without blend weights. The file must outlive this.
  explicit FaceOrders(const ScenePack::Scene& file);
  // Lets the workers finish the mesh each is on, then joins them.
  ~FaceOrders();
  FaceOrders(const FaceOrders&) = delete;
  FaceOrders& operator=(const FaceOrders&) = delete;

  // The order of the record's faces, the same as D3DXOptimizeFaces on its indices gives; worked
  // out here when no worker has begun it, waited for when one has. nullptr for a record of
  // another file or one the build does not reorder.
  const CFaceOrder* Find(const ScenePack::Mesh& record);

 private:
  struct CEntry {
    const ScenePack::Mesh* record;
    std::atomic<int> state{0};  // kWaiting, kWorking or kDone
    CFaceOrder order;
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
