#include "PageStorage.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::d3d9 {

namespace {

// Kept blocks' lengths are rounded to this, so that the copies of shared buffers whose lengths
// differ a little share one.
constexpr std::size_t kSpareGrain = 1u << 20;

std::mutex g_spareLock;
void* g_spare = nullptr;
std::size_t g_spareBytes = 0;  // its mapped length

// The length of the mapping that holds a block of `bytes` (at least kOwnPagesBytes).
std::size_t MappedBytes(std::size_t bytes) { return (bytes + kSpareGrain - 1) / kSpareGrain * kSpareGrain; }

}  // namespace

void FixMallocMmapThreshold() noexcept { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesBytes)); }

void* AllocateCopyStorage(std::size_t bytes) {
  if (bytes < kOwnPagesBytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const std::size_t mapped = MappedBytes(bytes);
  void* spare = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_spareLock);
    if (g_spare && g_spareBytes == mapped) std::swap(spare, g_spare);
  }
  if (spare) return std::memset(spare, 0, bytes);
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void FreeCopyStorage(void* p, std::size_t bytes) noexcept {
  if (bytes < kOwnPagesBytes) {
    std::free(p);
    return;
  }
  std::size_t mapped = MappedBytes(bytes);
  {
    // This one is kept; the one kept before goes back to the system.
    std::lock_guard<std::mutex> lock(g_spareLock);
    std::swap(p, g_spare);
    std::swap(mapped, g_spareBytes);
  }
  if (p) munmap(p, mapped);
}

}  // namespace platform::d3d9
