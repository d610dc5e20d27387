// The guard-paged region allocator of the crash-time context: lock-free, never frees.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum RDZAllocationType : uint32_t {
  RDZAllocationTypeReadOnly = 0,
  RDZAllocationTypeWritable = 1,
};

struct RDZAllocatorRegion {
  size_t size;
  uintptr_t start;
  std::atomic<uintptr_t> cursor;
};

// Lives at the start of its own read-only region.
struct RDZAllocator {
  uintptr_t base;
  bool protectionEnabled;
  RDZAllocatorRegion writeableRegion;
  RDZAllocatorRegion readableRegion;
};

// Rounds a request up to whole pages, always one page more than the whole pages that fit.
size_t RDZAllocatorRoundedSize(size_t size, size_t pageSize);
RDZAllocator* RDZAllocatorCreate(size_t writableSpace, size_t readableSpace);
void* RDZAllocatorSafeAllocate(RDZAllocator* allocator, size_t size, uint32_t type);
void* RDZAllocatorSafeAllocateFromRegion(RDZAllocatorRegion* region, size_t size);
bool RDZAllocatorProtect(RDZAllocator* allocator);
