// The runtimes' cache of large blocks for texts and element lists.
#include "sdk/measurement/script/ZMPStorage.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

#if CORV_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace ZMPLargeBlocks {
namespace {

// Bytes populated between two looks at the run's CPU clock: sixteen pages. A fault usually costs
// tens of microseconds on a loaded virtual machine, but now and then some hundreds: one look per
// sixteen faults keeps such a run of them within a few milliseconds of the deadline (a look
// costs far less than one fault, since it reads the clock only when the elapsed time could have
// taken the run past its limit).
constexpr size_t kPopulateChunk = size_t(64) << 10;

struct Block {
  void* at;
  size_t size;
};

// Free blocks in the order they were freed (the oldest leave first when the cache is full).
struct Cache {
  std::mutex mutex;
  std::vector<Block> free;
  size_t cached = 0;
  // The live runtimes' allocation limits added up; the cache keeps at most that, and never more
  // than the largest allocation limit one runtime may have.
  size_t capacity = 0;
  // The allocation limit of the runtime that ended last, until the next one is made: a runtime
  // that replaces another (a new configuration) finds its blocks in place instead of faulting in
  // fresh pages in its first events.
  size_t successorShare = 0;
  size_t mapped = 0;
  size_t limit() const { return std::min(std::max(capacity, successorShare), kZMPMaximumRunAllocation); }
};

Cache& cache() {
  static Cache* instance = new Cache;  // never destroyed: blocks may be freed during exit
  return *instance;
}

// Blocks handed out are scanned by the leak checker like heap memory (they hold references to
// heap objects); cached ones are poisoned, and so is the tail of a block beyond its request.
void handOut([[maybe_unused]] void* at, [[maybe_unused]] size_t bytes, [[maybe_unused]] size_t size) {
#if CORV_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(at) + bytes, size - bytes);
  __lsan_register_root_region(at, size);
#endif
}
void takeBack([[maybe_unused]] void* at, [[maybe_unused]] size_t size) {
#if CORV_ADDRESS_SANITIZER
  __lsan_unregister_root_region(at, size);
  ASAN_POISON_MEMORY_REGION(at, size);
#endif
}
void unmap(const Block& block) {
#if CORV_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(block.at, block.size);
#endif
  munmap(block.at, block.size);
}

// A fresh mapping of `size` bytes, in ordinary pages. Huge pages are not asked for: a huge page
// is zeroed whole inside one fault, which no clock can interrupt, and needs 2 MiB of contiguous
// memory that the system may compact first; on a loaded virtual machine one such fault took ten to
// twenty-five milliseconds, nearly all in the kernel, where ordinary pages come from memory the
// system already holds.
void* map(size_t size) {
  void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

// Faults in the pages a fresh block's request covers, a chunk at a time with a look at the CPU
// clock of the run evaluating on this thread between chunks: first touch is the dearest part of
// a large block, and it is the run's time that pays for it. A run out of time stops here (the
// rest of the block faults in as it is written) and fails at its next count. Where the kernel
// cannot populate, the writes that fill the block fault it in instead.
void populate(void* at, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (bytes + page - 1) / page * page;
  for (size_t done = 0; done < length;) {
    const size_t step = std::min(kPopulateChunk, length - done);
    if (!makePagesReady(static_cast<char*>(at) + done, step)) return;
    done += step;
    if (done < length && !ZMPObjectManager::checkTime(nullptr)) return;
  }
}

// Drops the oldest free blocks until the cache holds at most its capacity; the caller unmaps them
// outside the lock.
void trimLocked(Cache& c, std::vector<Block>& dropped) {
  size_t keep = 0;
  while (c.cached > c.limit() && keep < c.free.size()) c.cached -= c.free[keep++].size;
  dropped.assign(c.free.begin(), c.free.begin() + static_cast<ptrdiff_t>(keep));
  c.free.erase(c.free.begin(), c.free.begin() + static_cast<ptrdiff_t>(keep));
}

void unmapAll(const std::vector<Block>& blocks) {
  for (const Block& block : blocks) unmap(block);
}

}  // namespace

size_t sizeClass(size_t bytes) {
  bytes = std::max(bytes, kZMPLargeBlockBytes);
  const size_t step = (size_t(1) << (std::bit_width(bytes) - 1)) / 4;
  return (bytes + step - 1) / step * step;
}

void* allocate(size_t bytes) {
  const size_t size = sizeClass(bytes);
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // The most recently freed block of the class: the likeliest still in the processor's caches.
    for (size_t i = c.free.size(); i-- > 0;) {
      if (c.free[i].size != size) continue;
      void* at = c.free[i].at;
      c.free.erase(c.free.begin() + static_cast<ptrdiff_t>(i));
      c.cached -= size;
      handOut(at, bytes, size);
      return at;
    }
    ++c.mapped;
  }
  void* at = map(size);
  if (!at) throw std::bad_alloc();
  populate(at, bytes);
  handOut(at, bytes, size);
  return at;
}

void release(void* block, size_t bytes) noexcept {
  if (!block) return;
  const Block freed{block, sizeClass(bytes)};
  takeBack(freed.at, freed.size);
  Cache& c = cache();
  std::vector<Block> dropped;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (freed.size <= c.limit()) {
      c.free.push_back(freed);
      c.cached += freed.size;
      trimLocked(c, dropped);
    } else {
      dropped.push_back(freed);
    }
  }
  unmapAll(dropped);
}

size_t cachedBytes() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.cached;
}

size_t capacity() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.limit();
}

void addCapacity(size_t bytes) {
  Cache& c = cache();
  std::vector<Block> dropped;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.capacity += bytes;
    // The new runtime's limit bounds the cache now (it may be lower than the last one's).
    c.successorShare = 0;
    trimLocked(c, dropped);
  }
  unmapAll(dropped);
}

void removeCapacity(size_t bytes) {
  Cache& c = cache();
  std::vector<Block> dropped;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.capacity -= std::min(bytes, c.capacity);
    c.successorShare = bytes;
    trimLocked(c, dropped);
  }
  unmapAll(dropped);
}

size_t mappedBlocks() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.mapped;
}

}  // namespace ZMPLargeBlocks
