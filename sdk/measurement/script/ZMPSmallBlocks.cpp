// The runtimes' region of small blocks and the free blocks each thread keeps of it.
#include "sdk/measurement/script/ZMPSmallBlocks.h"

#include <sys/mman.h>

#include <algorithm>

#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPStorage.h"

namespace {

void*& nextOf(void* block) { return *static_cast<void**>(block); }

#if CORV_ADDRESS_SANITIZER
constexpr bool kUseRegion = false;
#else
constexpr bool kUseRegion = true;
#endif
}  // namespace

ZMPSmallBlockArena::ZMPSmallBlockArena(size_t reservedBytes) {
  reservedBytes = reservedBytes / kChunkBytes * kChunkBytes;
  void* at = mmap(nullptr, reservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return;  // no region: every request goes to the ordinary heap
  base_ = reinterpret_cast<uintptr_t>(at);
  reserved_ = reservedBytes;
}

ZMPSmallBlockArena::~ZMPSmallBlockArena() {
  if (reserved_ > 0) munmap(reinterpret_cast<void*>(base_), reserved_);
}

bool ZMPSmallBlockArena::growLocked(size_t limit) {
  if (committed_ + kChunkBytes > std::min(limit, reserved_)) return false;
  // One call faults in the whole chunk, instead of a fault for each of its pages as they are first
  // written; where the kernel cannot, the writes fault them in.
  makePagesReady(reinterpret_cast<void*>(base_ + committed_), kChunkBytes);
  committed_ += kChunkBytes;
  return true;
}

size_t ZMPSmallBlockArena::take(size_t sizeClass, size_t count, size_t limit, void** first) {
  std::lock_guard<std::mutex> lock(mutex_);
  void* head = nullptr;
  size_t found = 0;
  for (; found < count && free_[sizeClass]; ++found) {
    void* block = free_[sizeClass];
    free_[sizeClass] = nextOf(block);
    nextOf(block) = head;
    head = block;
  }
  const size_t size = blockBytes(sizeClass);
  for (; found < count; ++found) {
    if (used_ + size > committed_ && !growLocked(limit)) break;
    void* block = reinterpret_cast<void*>(base_ + used_);
    used_ += size;
    nextOf(block) = head;
    head = block;
  }
  *first = head;
  return found;
}

void ZMPSmallBlockArena::give(size_t sizeClass, void* first, void* last, size_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  nextOf(last) = free_[sizeClass];
  free_[sizeClass] = first;
}

size_t ZMPSmallBlockArena::committedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return committed_;
}

namespace ZMPSmallBlocks {
namespace {

// Blocks of the smallest classes a thread takes from the region at a time, and the most it keeps
// of a class before it hands half of them back. Larger blocks come and go one at a time: their
// lock costs little beside filling them.
constexpr size_t kRefill = 32;
constexpr size_t kKept = 64;

ZMPSmallBlockArena& arena() {
  // Never destroyed: blocks may be freed during exit. Address space for the largest allocation
  // limit; only what the runtimes use is ever touched.
  static ZMPSmallBlockArena* instance = new ZMPSmallBlockArena(kZMPMaximumRunAllocation);
  return *instance;
}

// Each thread's free blocks: plain data, so that it stays usable while the thread's objects are
// destroyed (a value freed by another one's destructor), after the flusher below has run.
struct ThreadBlocks {
  void* head[ZMPSmallBlockArena::kGranuleClasses];
  uint32_t count[ZMPSmallBlockArena::kGranuleClasses];
  bool flusherMade;
  bool ended;
};
thread_local ThreadBlocks threadBlocks{};

// Hands a thread's free blocks back to the region when the thread ends.
struct ThreadBlocksFlusher {
  ~ThreadBlocksFlusher() {
    ThreadBlocks& blocks = threadBlocks;
    blocks.ended = true;
    for (size_t c = 0; c < ZMPSmallBlockArena::kGranuleClasses; ++c) {
      void* first = blocks.head[c];
      if (!first) continue;
      void* last = first;
      while (nextOf(last)) last = nextOf(last);
      arena().give(c, first, last, blocks.count[c]);
      blocks.head[c] = nullptr;
      blocks.count[c] = 0;
    }
  }
};
thread_local ThreadBlocksFlusher threadBlocksFlusher;

// Makes the thread's flusher before the thread keeps its first block, whether it took it or freed
// it (a thread that only frees what others made keeps blocks too).
void makeFlusher(ThreadBlocks& blocks) {
  if (blocks.flusherMade || blocks.ended) return;
  (void)&threadBlocksFlusher;  // its first use makes it, and registers its destructor
  blocks.flusherMade = true;
}

[[gnu::noinline]] void* refill(size_t sizeClass, size_t bytes) {
  ThreadBlocks& blocks = threadBlocks;
  makeFlusher(blocks);
  void* first = nullptr;
  const size_t found = arena().take(sizeClass, blocks.ended ? 1 : kRefill, capacity(), &first);
  if (found == 0) return ::operator new(bytes);
  blocks.head[sizeClass] = nextOf(first);
  blocks.count[sizeClass] = static_cast<uint32_t>(found - 1);
  return first;
}

[[gnu::noinline]] void handBack(size_t sizeClass) {
  ThreadBlocks& blocks = threadBlocks;
  void* first = blocks.head[sizeClass];
  void* last = first;
  for (size_t i = 1; i < kKept / 2; ++i) last = nextOf(last);
  blocks.head[sizeClass] = nextOf(last);
  blocks.count[sizeClass] -= kKept / 2;
  nextOf(last) = nullptr;
  arena().give(sizeClass, first, last, kKept / 2);
}

}  // namespace

void* allocate(size_t bytes) {
  if (!kUseRegion || bytes == 0 || bytes > kZMPLargestSmallBlock) return ::operator new(bytes);
  const size_t sizeClass = ZMPSmallBlockArena::classOf(bytes);
  if (sizeClass >= ZMPSmallBlockArena::kGranuleClasses) {
    void* block = nullptr;
    if (arena().take(sizeClass, 1, capacity(), &block) == 0) return ::operator new(bytes);
    return block;
  }
  ThreadBlocks& blocks = threadBlocks;
  if (void* block = blocks.head[sizeClass]) {
    blocks.head[sizeClass] = nextOf(block);
    --blocks.count[sizeClass];
    return block;
  }
  return refill(sizeClass, bytes);
}

void release(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (kUseRegion && bytes > 0 && bytes <= kZMPLargestSmallBlock && arena().owns(block)) {
    const size_t sizeClass = ZMPSmallBlockArena::classOf(bytes);
    ThreadBlocks& blocks = threadBlocks;
    if (sizeClass >= ZMPSmallBlockArena::kGranuleClasses || blocks.ended) {
      nextOf(block) = nullptr;
      arena().give(sizeClass, block, block, 1);
      return;
    }
    if (!blocks.flusherMade) makeFlusher(blocks);
    nextOf(block) = blocks.head[sizeClass];
    blocks.head[sizeClass] = block;
    if (++blocks.count[sizeClass] >= kKept) handBack(sizeClass);
    return;
  }
  ::operator delete(block);
}

size_t committedBytes() { return arena().committedBytes(); }

size_t capacity() { return ZMPLargeBlocks::capacity(); }

bool usesRegion() { return kUseRegion; }

}  // namespace ZMPSmallBlocks
