// Large blocks filled right after they are allocated (a decoded container made at its final size),
// and pages made ready ahead of their first write.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// The size of a huge page (with 4 KiB pages, on the machines this runs on).
inline constexpr uintptr_t kLargePageBytes = uintptr_t(2) << 20;

// Asks the kernel for huge pages under the block's whole 2 MiB pages. A block this large comes
// fresh from the kernel, and filling it faults in every page of it: 4 KiB at a time that is
// tens of thousands of faults for a few tens of megabytes, which cost more than the work that
// fills them (half a second for 72 MB on a virtual machine); 2 MiB at a time it is a few dozen.
// Only the block's own pages are advised, and a refusal (huge pages off) changes nothing.
inline void adviseLargeBlock(const void* begin, size_t bytes) {
  if (bytes < 4 * kLargePageBytes) return;
  uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kLargePageBytes - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Makes the pages of [begin, begin + bytes) ready for writing in one call (begin on a page
// boundary), instead of a page fault for each as it is first written. False where the kernel cannot
// (before Linux 5.14): the first writes then fault the pages in, which changes nothing else.
inline bool makePagesReady(void* begin, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  constexpr int kPopulateWrite = 23;  // the kernel's number, for headers older than the call
#endif
  return madvise(begin, bytes, kPopulateWrite) == 0;
}
