#pragma once
// Storage for the layer's CPU copies of buffers and texture levels. A static buffer's copy lives
// only from a lock to the upload after it, and when the system rewrites a large shared buffer from
// its start the copy is several megabytes, made and dropped within a frame. Freed to malloc, such
// blocks stay with the process: once a freed block has raised malloc's mmap threshold past them
// they come from the heap, and what the program allocates meanwhile in the freed space keeps the
// heap from shrinking, so every burst of rewrites can leave it larger. Large blocks here are pages
// of their own, made resident in one call (far cheaper than a fault a page as the copy is
// written) and back with the system as soon as they are freed. Every new block reads 0.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace platform::d3d9 {

// Blocks of at least this many bytes get pages of their own.
inline constexpr std::size_t kOwnPagesBytes = 64 * 1024;

// Zeroed storage for bytes: resident pages of their own from kOwnPagesBytes on, else from calloc;
// throws std::bad_alloc when the system has none.
void* AllocateCopyStorage(std::size_t bytes);
// Frees what AllocateCopyStorage gave for the same byte count.
void FreeCopyStorage(void* p, std::size_t bytes) noexcept;

// An allocator of copy storage.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}
  // Zeroed storage for n objects.
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateCopyStorage(n * sizeof(T))); }
  // Frees what allocate(n) gave.
  void deallocate(T* p, std::size_t n) noexcept { FreeCopyStorage(p, n * sizeof(T)); }
  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

// Copy storage whose elements made without a value keep the 0 it had, so a texture level that
// its loader fills whole is touched once, by the loader (on whichever thread fills it).
template <class T>
struct ZeroedAllocator : PageAllocator<T> {
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  // An element made without a value is left as its storage was.
  template <class U>
  void construct(U*) noexcept {}
  // An element made from values is constructed from them.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A buffer's CPU copy.
using BufferBytes = std::vector<std::uint8_t, PageAllocator<std::uint8_t>>;
// A surface's CPU copy. Made with a size, every byte reads 0; grown within the storage it has,
// the new bytes are whatever that storage held.
using ZeroedBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

}  // namespace platform::d3d9
