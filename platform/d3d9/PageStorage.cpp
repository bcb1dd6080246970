#include "PageStorage.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform::d3d9 {

void* AllocateCopyStorage(std::size_t bytes) {
  if (bytes < kOwnPagesBytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void FreeCopyStorage(void* p, std::size_t bytes) noexcept {
  if (bytes < kOwnPagesBytes)
    std::free(p);
  else
    munmap(p, bytes);
}

}  // namespace platform::d3d9
