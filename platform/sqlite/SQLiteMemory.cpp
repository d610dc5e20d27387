// SQLite's memory methods: small blocks kept per thread, page-cache lines from huge pages, larger ones from the system.
#include "platform/sqlite/SQLiteMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sanitizers.h"

namespace {

constexpr bool kSanitized = CORV_ADDRESS_SANITIZER;

// Each block is preceded by its usable size, in a header that keeps the block 16-byte aligned.
constexpr size_t kHeader = 16;
// Kept sizes are multiples of kStep, one free list each.
constexpr size_t kStep = 32;
constexpr size_t kLargest = SQLiteMemoryLargestKeptBlock;
constexpr size_t kSizes = kLargest / kStep;
static_assert(kLargest % kStep == 0);
// A thread keeps at most this many bytes of each size (and at least two blocks of it).
constexpr size_t kKeptBytesPerSize = 16 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct KeptBlocks {
  FreeBlock* first[kSizes] = {};
  uint16_t count[kSizes] = {};
};

// Plain thread-local words (no constructor or destructor of their own, nothing to set up for a
// thread that never uses SQLite): the thread's kept blocks, made at its first free of a small block,
// and whether they were given back at its end (a free after that goes to the system).
thread_local KeptBlocks* tKept = nullptr;
thread_local bool tKeptGone = false;

void giveBackKept() {
  KeptBlocks* kept = tKept;
  tKept = nullptr;
  tKeptGone = true;
  if (!kept) return;
  for (FreeBlock* block : kept->first) {
    while (block) {
      FreeBlock* next = block->next;
      std::free(reinterpret_cast<char*>(block) - kHeader);
      block = next;
    }
  }
  delete kept;
}

struct KeptBlocksOwner {
  ~KeptBlocksOwner() { giveBackKept(); }
};

KeptBlocks* keptBlocks() {
  if (tKept || tKeptGone) return tKept;
  // The owner is made on the thread's first use of it, which registers its end of thread.
  static thread_local KeptBlocksOwner owner;
  (void)owner;
  tKept = new (std::nothrow) KeptBlocks;
  return tKept;
}

size_t sizeIndex(size_t usable) { return usable / kStep - 1; }

// Worked out here rather than at every free (a division).
constexpr auto kKeptLimits = [] {
  std::array<uint16_t, kSizes> limits{};
  for (size_t index = 0; index < kSizes; ++index)
    limits[index] = static_cast<uint16_t>(std::max<size_t>(2, kKeptBytesPerSize / ((index + 1) * kStep)));
  return limits;
}();

size_t& sizeOf(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader); }

size_t usableSize(size_t size) {
  if (size == 0) size = 1;
  return size <= kLargest ? (size + kStep - 1) / kStep * kStep : (size + 7) / 8 * 8;
}

// The page-cache lines: a line of a 4 KiB page (the page, SQLite's header of it and the cache's
// own, some 4.4 KiB) takes a slot of this many bytes, ours included, in one area of address space
// whose pages are huge pages. A store that grows, or a first read of one, makes a line for every
// page it brings into its cache, each of which faulted in a fresh 4 KiB page or two from the
// system; on the virtual machines this runs on a fault costs some 15-20 us, where a 2 MiB page
// costs about 150 us whole. Slots given back are taken again first; the area's pages are kept.
constexpr size_t kLineSlot = 4608;
constexpr size_t kLineUsable = SQLiteMemoryLargestLine;
static_assert(kLineUsable == kLineSlot - kHeader && kLineSlot % 64 == 0);
constexpr size_t kLineAreaBytes = SQLiteMemoryLineAreaBytes;

struct LineArea {
  char* begin = nullptr;
  char* end = nullptr;
  char* next = nullptr;        // the first slot never taken
  FreeBlock* given = nullptr;  // slots given back, by their start
  std::mutex mutex;
};

// Made at the first line; the address space is only reserved (its pages come at their first touch).
std::atomic<LineArea*> gLineArea{nullptr};

LineArea* makeLineArea() {
  static LineArea* made = [] {
    auto* area = new LineArea;
    const size_t mapped = kLineAreaBytes + kLargePageBytes;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base != MAP_FAILED) {
      const auto at = reinterpret_cast<uintptr_t>(base);
      const uintptr_t start = (at + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
      // The parts before and after the aligned area go back.
      if (start > at) munmap(base, start - at);
      if (at + mapped > start + kLineAreaBytes)
        munmap(reinterpret_cast<void*>(start + kLineAreaBytes), at + mapped - start - kLineAreaBytes);
      adviseLargeBlock(reinterpret_cast<void*>(start), kLineAreaBytes);
      area->begin = area->next = reinterpret_cast<char*>(start);
      area->end = area->begin + kLineAreaBytes;
    }
    gLineArea.store(area, std::memory_order_release);
    return area;
  }();
  return made;
}

bool isLine(const void* block) {
  const LineArea* area = gLineArea.load(std::memory_order_acquire);
  return area && block >= area->begin && block < area->end;
}

// A slot for a line of `usable` bytes, or nothing when the area is full (or was not made).
void* lineBlock(size_t usable) {
  LineArea& area = *makeLineArea();
  char* slot = nullptr;
  {
    std::lock_guard lock(area.mutex);
    if (area.given) {
      slot = reinterpret_cast<char*>(area.given);
      area.given = area.given->next;
    } else if (area.next && size_t(area.end - area.next) >= kLineSlot) {
      slot = area.next;
      area.next += kLineSlot;
    }
  }
  if (!slot) return nullptr;
  *reinterpret_cast<size_t*>(slot) = usable;
  return slot + kHeader;
}

void giveLine(void* block) {
  LineArea& area = *gLineArea.load(std::memory_order_acquire);
  auto* slot = reinterpret_cast<FreeBlock*>(static_cast<char*>(block) - kHeader);
  std::lock_guard lock(area.mutex);
  slot->next = area.given;
  area.given = slot;
}

void* systemBlock(size_t usable) {
  void* base = std::malloc(kHeader + usable);
  if (!base) return nullptr;
  *static_cast<size_t*>(base) = usable;
  return static_cast<char*>(base) + kHeader;
}

int initialize(void*) { return SQLITE_OK; }
void shutdown(void*) {}

void* allocateMethod(int size) { return SQLiteMemoryAllocate(size); }
void freeMethod(void* block) { SQLiteMemoryFree(block); }
void* reallocateMethod(void* block, int size) { return SQLiteMemoryReallocate(block, size); }
int sizeMethod(void* block) { return SQLiteMemorySize(block); }
int roundUpMethod(int size) { return SQLiteMemoryRoundUp(size); }

}  // namespace

void* SQLiteMemoryAllocate(int size) {
  if (size < 0) return nullptr;
  const size_t usable = usableSize(static_cast<size_t>(size));
  if (usable <= kLargest) {
    if (KeptBlocks* kept = tKept) {
      const size_t index = sizeIndex(usable);
      if (FreeBlock* block = kept->first[index]) {
        kept->first[index] = block->next;
        --kept->count[index];
        return block;
      }
    }
  } else if (usable <= kLineUsable) {
    if (void* line = lineBlock(usable)) return line;
  }
  return systemBlock(usable);
}

void SQLiteMemoryFree(void* block) {
  if (!block) return;
  const size_t usable = sizeOf(block);
  if (usable <= kLargest) {
    const size_t index = sizeIndex(usable);
    KeptBlocks* kept = keptBlocks();
    if (kept && kept->count[index] < kKeptLimits[index]) {
      auto* free = static_cast<FreeBlock*>(block);
      free->next = kept->first[index];
      kept->first[index] = free;
      ++kept->count[index];
      return;
    }
  } else if (usable <= kLineUsable && isLine(block)) {
    giveLine(block);
    return;
  }
  std::free(static_cast<char*>(block) - kHeader);
}

void* SQLiteMemoryReallocate(void* block, int size) {
  if (!block) return SQLiteMemoryAllocate(size);
  if (size < 0) return nullptr;
  const size_t old = sizeOf(block);
  const size_t usable = usableSize(static_cast<size_t>(size));
  if (usable <= old && (old <= kLargest || usable > kLargest)) return block;
  if (old > kLargest && usable > kLargest && !isLine(block)) {
    // Both from the system: it may grow the block where it is.
    void* base = std::realloc(static_cast<char*>(block) - kHeader, kHeader + usable);
    if (!base) return nullptr;
    *static_cast<size_t*>(base) = usable;
    return static_cast<char*>(base) + kHeader;
  }
  void* moved = SQLiteMemoryAllocate(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(old, usable));
  SQLiteMemoryFree(block);
  return moved;
}

int SQLiteMemorySize(void* block) { return block ? static_cast<int>(sizeOf(block)) : 0; }

int SQLiteMemoryRoundUp(int size) { return static_cast<int>(usableSize(static_cast<size_t>(std::max(size, 0)))); }

bool SQLiteMemoryInstall() {
  if (kSanitized) return false;
  static const sqlite3_mem_methods kMethods = {&allocateMethod, &freeMethod, &reallocateMethod, &sizeMethod,
                                               &roundUpMethod,  &initialize, &shutdown,         nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK;
}
