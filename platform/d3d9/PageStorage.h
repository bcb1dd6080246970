#pragma once
// Storage for the layer's CPU copies of buffers and texture levels. A static buffer's copy lives
// only from its first lock to the upload after it (or from a loss to the restore), and a large
// shared buffer's is several megabytes, made and dropped within a frame. Freed to a default
// malloc, such blocks stay with the process: once a freed block has raised malloc's mmap threshold
// past them they come from the heap, and what the program allocates meanwhile in the freed space
// keeps the heap from shrinking, so every burst of rewrites can leave it larger. Blocks that large
// here are pages of their own, made resident in one call, and the last one freed is kept for the
// next of its size (a fresh mapping each time costs its faults and, when unmapped, a TLB shootdown
// on every core the renderer's threads use); the others go back to the system as they are freed.
// Smaller blocks, texture levels among them, come from calloc. Every new block reads 0.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace platform::d3d9 {

// Blocks of at least this many bytes get pages of their own.
inline constexpr std::size_t kOwnPagesBytes = 4u << 20;

// Fixes malloc's mmap threshold at kOwnPagesBytes for the rest of the process: the GL driver's
// own large blocks, which come and go with the view, then get pages of their own too, and no
// freed block can move the threshold past them (glibc's default raises it to the size of each
// mapped block freed, up to 32 MiB, so later ones come from a heap that grows in every burst).
void FixMallocMmapThreshold() noexcept;

// Zeroed storage for bytes: resident pages of their own (the kept block when it is of this size)
// from kOwnPagesBytes on, else from calloc; throws std::bad_alloc when the system has none.
void* AllocateCopyStorage(std::size_t bytes);
// Frees what AllocateCopyStorage gave for the same byte count.
void FreeCopyStorage(void* p, std::size_t bytes) noexcept;

// An allocator of copy storage whose elements made without a value keep the 0 their storage
// had: a copy that is then filled whole (a texture level by its loader, a buffer read back from
// GL) is written once, by whoever fills it.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  // Zeroed storage for n objects.
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateCopyStorage(n * sizeof(T))); }
  // Frees what allocate(n) gave.
  void deallocate(T* p, std::size_t n) noexcept { FreeCopyStorage(p, n * sizeof(T)); }
  // An element made without a value is left as its storage was.
  template <class U>
  void construct(U*) noexcept {}
  // An element made from values is constructed from them.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// A buffer's or a surface's CPU copy. Made with a size, every byte reads 0; grown within the
// storage it has, the new bytes are whatever that storage held.
using ZeroedBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

}  // namespace platform::d3d9
