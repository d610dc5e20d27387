// Large blocks filled right after they are allocated (a decoded container made at its final size).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Asks the kernel for huge pages under the block's whole 2 MiB pages. A block this large comes
// fresh from the kernel, and filling it faults in every page of it: 4 KiB at a time that is
// tens of thousands of faults for a few tens of megabytes, which cost more than the work that
// fills them (half a second for 72 MB on a virtual machine); 2 MiB at a time it is a few dozen.
// Only the block's own pages are advised, and a refusal (huge pages off) changes nothing.
inline void adviseLargeBlock(const void* begin, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  if (bytes < 4 * kHugePage) return;
  uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
