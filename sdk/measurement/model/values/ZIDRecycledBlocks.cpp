// The thread's kept blocks of the events' allocator.
#include "sdk/measurement/model/values/ZIDRecycledBlocks.h"

ZIDRecycledBlockCache::Kept::~Kept() {
  threadEnded_ = true;
  while (Block* block = first) {
    first = block->next;
    ::operator delete(block);
  }
  count = 0;
}
