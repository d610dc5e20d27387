// One anonymous mapping laid out as guard, writable region, guard, read-only region, guard.
#include "sdk/crash/capture/RDZAllocator.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZSDKLog.h"

// Reserves all its memory in one mapping and then hands out blocks by moving an atomic cursor
// forward in one of two regions; a region that is full sends the request to malloc. The allocator
// record sits at the start of the region that is later sealed, which sets the order of calls:
// create, allocate and fill the read-only blocks, then protect. After that both regions refuse new
// blocks, though the writable one can still be written.
size_t RDZAllocatorRoundedSize(size_t size, size_t pageSize) { return (size / pageSize + 1) * pageSize; }

RDZAllocator* RDZAllocatorCreate(size_t writableSpace, size_t readableSpace) {
  size_t page = static_cast<size_t>(RDZHostGetPageSize());
  // With 4096-byte pages, 10000 bytes become 12288, and an exact 8192 becomes 12288 too.
  size_t writable = RDZAllocatorRoundedSize(writableSpace, page);
  // The record's own size is added so that the caller still gets the full readableSpace behind it.
  size_t readable = RDZAllocatorRoundedSize(readableSpace + sizeof(RDZAllocator), page);
  size_t total = writable + readable + 3 * page;

  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE, -1, 0);
  if (mapping == MAP_FAILED) {
    RDZSDKLogError("Mapping failed %s", strerror(errno));
    return nullptr;
  }
  auto base = reinterpret_cast<uintptr_t>(mapping);
  uintptr_t firstGuard = base;
  uintptr_t writableStart = firstGuard + page;
  uintptr_t middleGuard = writableStart + writable;
  uintptr_t readableStart = middleGuard + page;
  uintptr_t lastGuard = readableStart + readable;

  if (mprotect(reinterpret_cast<void*>(firstGuard), page, PROT_NONE) != 0) {
    RDZSDKLogError("First guard protection failed %s", strerror(errno));
    return nullptr;
  }
  // An overrun from the writable region faults on this page instead of reaching the read-only data
  // behind it.
  if (mprotect(reinterpret_cast<void*>(middleGuard), page, PROT_NONE) != 0) {
    RDZSDKLogError("Middle guard protection failed %s", strerror(errno));
    return nullptr;
  }
  if (mprotect(reinterpret_cast<void*>(lastGuard), page, PROT_NONE) != 0) {
    RDZSDKLogError("Last guard protection failed %s", strerror(errno));
    return nullptr;
  }

  RDZSDKLogDebug("Mapping: %p %p %p, total: %zu K", mapping, reinterpret_cast<void*>(writableStart),
                 reinterpret_cast<void*>(readableStart), total / 1024);

  auto* allocator = new (reinterpret_cast<void*>(readableStart)) RDZAllocator{};
  allocator->base = base;
  allocator->protectionEnabled = false;
  allocator->writeableRegion.size = writable;
  allocator->writeableRegion.start = writableStart;
  allocator->writeableRegion.cursor.store(writableStart);
  allocator->readableRegion.size = readable;
  allocator->readableRegion.start = readableStart;
  // Starts past the record, so that no block can overlay it.
  allocator->readableRegion.cursor.store(readableStart + sizeof(RDZAllocator));

  RDZSDKLogDebug("Allocator successfully created %p", static_cast<void*>(allocator));
  return allocator;
}

void* RDZAllocatorSafeAllocateFromRegion(RDZAllocatorRegion* region, size_t size) {
  if (region != nullptr) {
    uintptr_t current = region->cursor.load();
    for (;;) {
      // A request may fill the region exactly: with 8000 of 8192 bytes used, 192 more fit and 193
      // go to malloc.
      if (current + size - region->start > region->size) break;
      // A failed exchange reloads current, so the bound is checked again against the cursor
      // another thread has moved.
      if (region->cursor.compare_exchange_weak(current, current + size)) return reinterpret_cast<void*>(current);
    }
  }
  RDZSDKLogWarn("Unable to allocate sufficient memory, falling back to malloc");
  void* memory = malloc(size);
  if (memory == nullptr) RDZSDKLogError("Unable to malloc in RDZAllocatorSafeAllocateFromRegion");
  return memory;
}

void* RDZAllocatorSafeAllocate(RDZAllocator* allocator, size_t size, uint32_t type) {
  // Writable requests are refused after sealing as well, because both cursors live in the sealed
  // record and moving either would fault.
  if (allocator == nullptr || allocator->protectionEnabled) {
    if (allocator == nullptr) {
      RDZSDKLogWarn("Allocator invalid, falling back to malloc");
    } else {
      RDZSDKLogWarn("Allocator already protected, falling back to malloc");
    }
    void* memory = malloc(size);
    if (memory == nullptr) RDZSDKLogError("Unable to malloc in RDZAllocatorSafeAllocate");
    return memory;
  }
  switch (type) {
    case RDZAllocationTypeReadOnly: return RDZAllocatorSafeAllocateFromRegion(&allocator->readableRegion, size);
    case RDZAllocationTypeWritable: return RDZAllocatorSafeAllocateFromRegion(&allocator->writeableRegion, size);
    // An unknown type gets null, with no fallback to malloc.
    default: return nullptr;
  }
}

bool RDZAllocatorProtect(RDZAllocator* allocator) {
  if (allocator == nullptr) {
    RDZSDKLogError("Invalid allocator");
    return false;
  }
  if (allocator->protectionEnabled) {
    RDZSDKLogWarn("Write protection already enabled");
    return true;
  }
  // The flag lives in the region about to be sealed, so it is set first.
  allocator->protectionEnabled = true;
  // Covers only this region: blocks that came from malloc stay writable.
  if (mprotect(reinterpret_cast<void*>(allocator->readableRegion.start), allocator->readableRegion.size, PROT_READ) !=
      0) {
    allocator->protectionEnabled = false;
    RDZSDKLogError("Memory protection failed %s", strerror(errno));
    return false;
  }
  return true;
}
