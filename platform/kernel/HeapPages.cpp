// The main heap's growth on huge pages.
#include "platform/kernel/HeapPages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sanitizers.h"

namespace {

constexpr bool kSanitized = CORV_ADDRESS_SANITIZER;

// The C library's block header: a block's memory starts this far into its chunk, and a chunk's size
// is written just below that.
constexpr uintptr_t kChunkHeader = 2 * sizeof(size_t);
// The filler is asked for at a size that no cached small block serves, so that it comes from the top.
constexpr uintptr_t kLeastFiller = 4096;

// The filler, held so that a leak checker sees it reachable.
void* keptFiller = nullptr;

}  // namespace

bool heapUseHugePagesForMainHeap(size_t bytes) {
  if (kSanitized || bytes < 2 * kLargePageBytes) return false;
  // A block below the mapping threshold comes from the heap, which grows its top by the block's size
  // (address space only); given back, the block joins the top again, where the trim threshold keeps
  // it. The return of so large a block also merges the small blocks waiting to be merged, so the top
  // stays where it is seen below until the filler is taken.
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  const auto at = reinterpret_cast<uintptr_t>(block);
  std::free(block);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  const size_t topBytes = mallinfo2().keepcost;  // the main heap's top chunk, which ends at the break
  const uintptr_t top = end - topBytes;
  // The block was not the top's, or the heap does not end at the break: left as it is.
  if (topBytes < bytes || at < top || at >= end) return false;
  // The filler's chunk runs from the top's start to just below a 2 MiB boundary, where the new top's
  // header is written: every page from the boundary on is still untouched, and so can be a huge page.
  const uintptr_t boundary = (top + kChunkHeader + kLeastFiller + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const uintptr_t last = end & ~(kLargePageBytes - 1);
  if (last < boundary + kLargePageBytes) return false;
  const uintptr_t fillerChunk = boundary - kChunkHeader - top;
  void* filler = std::malloc(fillerChunk - sizeof(size_t));
  if (filler == nullptr) return false;
  if (reinterpret_cast<uintptr_t>(filler) != top + kChunkHeader) {
    std::free(filler);
    return false;
  }
  // The filler is never given back: it would join the top again. It stays address space, untouched.
  keptFiller = filler;
  return madvise(reinterpret_cast<void*>(boundary), last - boundary, MADV_HUGEPAGE) == 0;
}

void heapMakeReady(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  if (end > start) makePagesReady(reinterpret_cast<void*>(start), end - start);
  std::free(block);
}
