// An allocator for the blocks every logged event takes (its own and its parameters'), which keeps
// the blocks a thread lets go for the next ones it makes.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <memory>
#include <new>

// The blocks of one size that this thread let go, at most kMostKept of them; nothing when the
// thread is ending. An event is made on the engine's worker and let go there too (after its
// listeners), a transaction's events at a time: the allocator's own cache of freed blocks holds
// seven of a size, and past them each block went through its slower paths, twice for every event.
class ZIDRecycledBlockCache {
 public:
  static constexpr size_t kMostKept = 256;

  template <size_t Size> static void* take() {
    if (threadEnded_) return ::operator new(Size);
    Kept& kept = keptOf<Size>();
    if (Block* block = kept.first) {
      ASAN_UNPOISON_MEMORY_REGION(block, Size);
      kept.first = block->next;
      --kept.count;
      return block;
    }
    return ::operator new(Size);
  }
  template <size_t Size> static void give(void* pointer) {
    // Once the thread's kept blocks are going (it is ending), a block goes straight back.
    if (threadEnded_) return ::operator delete(pointer);
    Kept& kept = keptOf<Size>();
    if (kept.count >= kMostKept) return ::operator delete(pointer);
    auto* block = static_cast<Block*>(pointer);
    block->next = kept.first;
    kept.first = block;
    ++kept.count;
    // While kept, the block past its link is poisoned for the address sanitiser: a pointer to the
    // event it held that outlived the event is reported at its first use, as it was when the block
    // went back to the allocator. The link stays readable, so that the leak check follows the chain.
    ASAN_POISON_MEMORY_REGION(block + 1, Size - sizeof(Block));
  }
  // This thread's kept blocks of the size (for tests).
  template <size_t Size> static size_t keptCount() { return keptOf<Size>().count; }

 private:
  struct Block {
    Block* next;
  };
  struct Kept {
    Block* first = nullptr;
    size_t count = 0;
    ~Kept();
  };
  // Set as the thread's first kept blocks go; trivially destructible, so that it can still be read
  // then, and no kept blocks are looked at after.
  static inline thread_local bool threadEnded_ = false;
  template <size_t Size> static Kept& keptOf() {
    static_assert(Size >= sizeof(Block));
    thread_local Kept kept;
    return kept;
  }
};

template <class T> class ZIDRecycledBlocks {
 public:
  using value_type = T;
  ZIDRecycledBlocks() = default;
  template <class U> ZIDRecycledBlocks(const ZIDRecycledBlocks<U>&) {}

  T* allocate(size_t count) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (count != 1) return std::allocator<T>().allocate(count);
    return static_cast<T*>(ZIDRecycledBlockCache::take<sizeof(T)>());
  }
  void deallocate(T* pointer, size_t count) {
    if (count != 1) return std::allocator<T>().deallocate(pointer, count);
    ZIDRecycledBlockCache::give<sizeof(T)>(pointer);
  }
  template <class U> bool operator==(const ZIDRecycledBlocks<U>&) const { return true; }
};
