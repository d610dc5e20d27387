// Storage of the runtime's values, their reference counts, and the texts, element lists and name
// tables under 64 KiB: pages the runtimes keep mapped from one event to the next, off the ordinary
// heap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

// An event makes and frees thousands of small objects. From the ordinary heap, the pages they
// take are free again when the event ends, and a host that trims its heap between events (or the
// allocator itself, trimming what it holds free) hands them back to the system: the next event
// faults them in again one by one, and on a busy virtual machine each fault leaves the guest.
// Blocks of up to kZMPLargestSmallBlock bytes (larger ones are ZMPLargeBlocks') come instead from
// one region that stays mapped for the life of the process, grown a chunk at a time (its pages
// faulted in together) while it holds less than the live runtimes' allocation limits add up to
// (the memory their runs may hold anyway), never shrunk: after the first events that need it, an
// event finds every page it uses already in place. Past that bound requests go to the ordinary
// heap.
class ZMPSmallBlockArena {
 public:
  // Classes of 16 bytes apart up to kGranuleLimit, then four to each doubling, up to
  // kLargestBlock.
  static constexpr size_t kGranule = 16;
  static constexpr size_t kGranuleLimit = 512;
  static constexpr size_t kLargestBlock = size_t(64) << 10;
  static constexpr size_t kGranuleClasses = kGranuleLimit / kGranule;
  static constexpr size_t kClasses = kGranuleClasses + 4 * 7;
  // Bytes mapped into the region at a time, and faulted in at once.
  static constexpr size_t kChunkBytes = size_t(64) << 10;

  // A region of `reservedBytes` address space (none of it touched until it is used).
  explicit ZMPSmallBlockArena(size_t reservedBytes);
  ~ZMPSmallBlockArena();
  ZMPSmallBlockArena(const ZMPSmallBlockArena&) = delete;
  ZMPSmallBlockArena& operator=(const ZMPSmallBlockArena&) = delete;

  // The class of a request of 1 to kLargestBlock bytes, and its block size.
  static size_t classOf(size_t bytes) {
    if (bytes <= kGranuleLimit) return (bytes + kGranule - 1) / kGranule - 1;
    const int log = std::bit_width(bytes - 1) - 1;  // 2^log < bytes <= 2^(log+1)
    const size_t step = (size_t(1) << log) / 4;
    return kGranuleClasses + 4 * static_cast<size_t>(log - 9) + (bytes - 1 - (size_t(1) << log)) / step;
  }
  static size_t blockBytes(size_t sizeClass) {
    if (sizeClass < kGranuleClasses) return (sizeClass + 1) * kGranule;
    const size_t k = sizeClass - kGranuleClasses;
    const size_t base = size_t(512) << (k / 4);
    return base + (k % 4 + 1) * (base / 4);
  }
  bool owns(const void* block) const {
    auto at = reinterpret_cast<uintptr_t>(block);
    return at >= base_ && at < base_ + reserved_;
  }

  // Up to `count` free blocks of the class, linked through their first word, growing the region
  // while it stays within `limit` bytes; returns how many it found (0: the region is full).
  size_t take(size_t sizeClass, size_t count, size_t limit, void** first);
  // Gives back a list of `count` blocks of the class linked through their first word.
  void give(size_t sizeClass, void* first, void* last, size_t count);
  // Bytes of the region faulted in so far.
  size_t committedBytes() const;

 private:
  // Maps (and faults in) the next chunk; false when it would pass `limit` or the reservation.
  bool growLocked(size_t limit);

  mutable std::mutex mutex_;
  uintptr_t base_ = 0;
  size_t reserved_ = 0;
  size_t committed_ = 0;
  size_t used_ = 0;
  void* free_[kClasses] = {};
};

namespace ZMPSmallBlocks {
inline constexpr size_t kZMPLargestSmallBlock = ZMPSmallBlockArena::kLargestBlock;
// A block of `bytes`: from the runtimes' region while it has room, for 1 to kZMPLargestSmallBlock
// bytes, else from the ordinary heap. Each thread keeps a few free blocks of each class for itself, and
// hands them back when it ends. Builds with the address sanitizer take every block from the
// ordinary heap, so that its checks of use after free and of leaks see every object.
void* allocate(size_t bytes);
// Takes back a block from allocate, from any thread, with the same request size.
void release(void* block, size_t bytes) noexcept;
// Bytes of the runtimes' region faulted in so far, and the most it may grow to now.
size_t committedBytes();
size_t capacity();
// False in the builds that take every block from the ordinary heap.
bool usesRegion();
}  // namespace ZMPSmallBlocks
