// Storage of the runtime's texts and element lists: large blocks come from a cache that the live
// runtimes keep from one event to the next, instead of fresh from the system each time.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "sdk/measurement/script/ZMPSmallBlocks.h"

// Blocks of kZMPLargeBlockBytes and more. A block this large is mapped for its request and handed
// back to the system when it is freed (by the allocator itself, or by a trim of its free memory),
// so that every event that makes a long text or element list would fault its pages in one by one
// again: a page fault per 4 KiB, tens of microseconds each on a busy virtual machine, which costs
// more than the copy that fills the block. Freed blocks stay mapped here for the next request of
// their size class, up to the sum of the live runtimes' allocation limits (the memory a run may
// hold anyway); a runtime that ends leaves its share to the next one made (a new configuration
// replaces the runtime of the last), so that with no runtime alive the cache keeps at most the
// last one's allocation limit.
namespace ZMPLargeBlocks {
inline constexpr size_t kZMPLargeBlockBytes = size_t(64) << 10;
static_assert(ZMPSmallBlocks::kZMPLargestSmallBlock >= kZMPLargeBlockBytes - 1, "every block under this size is small");
// A block of at least `bytes` (at least kZMPLargeBlockBytes), page-aligned; throws std::bad_alloc
// when the system has no memory for it.
void* allocate(size_t bytes);
// Takes back a block from allocate with the same request size.
void release(void* block, size_t bytes) noexcept;
// The size class a request is served from: at most a quarter above the request, in whole pages.
size_t sizeClass(size_t bytes);
// Bytes of free blocks kept for reuse, and the most that may be kept.
size_t cachedBytes();
size_t capacity();
// A runtime's allocation limit joins the capacity while the runtime lives; when it leaves, it
// stays the capacity's floor until a runtime joins.
void addCapacity(size_t bytes);
void removeCapacity(size_t bytes);
// Blocks mapped fresh from the system since the process started (reuse maps none).
size_t mappedBlocks();
}  // namespace ZMPLargeBlocks

// The allocator of ZMPString, ZMPValueArray and the runtime's values: large requests go to
// ZMPLargeBlocks, the others to ZMPSmallBlocks. Stateless, so that texts and lists move between values for free.
template <class T> class ZMPStorageAllocator {
 public:
  using value_type = T;
  ZMPStorageAllocator() noexcept = default;
  template <class U> ZMPStorageAllocator(const ZMPStorageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes >= ZMPLargeBlocks::kZMPLargeBlockBytes) return static_cast<T*>(ZMPLargeBlocks::allocate(bytes));
    return static_cast<T*>(ZMPSmallBlocks::allocate(bytes));
  }
  // The containers hand back the count they asked for, which tells which way the block came.
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= ZMPLargeBlocks::kZMPLargeBlockBytes) {
      ZMPLargeBlocks::release(p, bytes);
      return;
    }
    ZMPSmallBlocks::release(p, bytes);
  }
  template <class U> bool operator==(const ZMPStorageAllocator<U>&) const noexcept { return true; }
};

// A value in storage of the runtimes (its reference counts with it).
template <class T, class... Args> std::shared_ptr<T> ZMPMakeShared(Args&&... args) {
  return std::allocate_shared<T>(ZMPStorageAllocator<T>(), std::forward<Args>(args)...);
}
// The same with the value in a block of its own, apart from its reference counts: a weak reference
// left behind then keeps only the counts.
template <class T, class... Args> std::shared_ptr<T> ZMPMakeSharedApart(Args&&... args) {
  void* at = ZMPStorageAllocator<T>().allocate(1);
  T* object;
  try {
    object = ::new (at) T(std::forward<Args>(args)...);
  } catch (...) {
    ZMPStorageAllocator<T>().deallocate(static_cast<T*>(at), 1);
    throw;
  }
  return std::shared_ptr<T>(
      object,
      [](T* p) {
        p->~T();
        ZMPStorageAllocator<T>().deallocate(p, 1);
      },
      ZMPStorageAllocator<T>());
}
