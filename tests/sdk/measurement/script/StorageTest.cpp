// Storage of long texts and element lists: a program that makes them anew on every event reuses
// the blocks of the events before (no fresh pages to fault in), so does a runtime made after
// another ended, and the blocks kept for reuse stay within the runtimes' memory budget.
#include <sys/resource.h>

#include <algorithm>
#include <malloc.h>
#include <vector>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPStorage.h"

namespace script_test::storage_test {

namespace {
// Minor page faults of this thread so far: the pages it touched for the first time.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// t = "x", doubled 18 times at run time (a text of 256K code units, 512 KiB), and an array of 32K
// slots (512 KiB) made by writing its last element.
ZMPValueArray largeTextAndList() {
  ZMPValueArray program{declare("t"), assign("t", str("x")), declare("a"), assign("a", stmt("7"))};
  for (int i = 0; i < 18; ++i) program.push_back(assign("t", stmt("0", {readVar("t"), readVar("t")})));
  program.push_back(stmt("43", {readVar("a"), num(32767), num(1)}));
  program.push_back(stmt("16", {readVar("t"), str("length")}));
  return program;
}
}  // namespace

TEST(ScriptStorageTest, LargeTextsMadeOnEveryEventReuseTheBlocksOfTheEventsBefore) {
  TestRuntime rt;
  const ZMPValueArray program = largeTextAndList();
  for (int event = 0; event < 4; ++event) {
    rt.manager->resetInstructionCount();
    // What the allocator holds free goes back to the system between events, as in a process that
    // trims its heap: only storage the runtime keeps itself survives.
    malloc_trim(0);
    const long faultsBefore = pageFaults();
    const size_t mappedBefore = ZMPLargeBlocks::mappedBlocks();
    Error error;
    ZMPValueRef length = rt.run(program, &error);
    const long faults = pageFaults() - faultsBefore;
    ASSERT_FALSE(ZMPHasError(&error)) << error.description();
    EXPECT_EQ(length->doubleValueOrError(&error), double(1 << 18));
    // The first event maps its blocks; the later ones find them kept (their 1.5 MiB would be 384
    // fresh pages of 4 KiB).
    if (event > 0) {
      EXPECT_EQ(ZMPLargeBlocks::mappedBlocks(), mappedBefore) << event;
      EXPECT_LT(faults, 128) << event;
    }
    EXPECT_TRUE(rt.manager->collectGarbage());
    EXPECT_LE(ZMPLargeBlocks::cachedBytes(), ZMPLargeBlocks::capacity());
    EXPECT_LE(ZMPLargeBlocks::capacity(), kZMPMaximumRunAllocation);
  }
}

TEST(ScriptStorageTest, BlocksKeptForReuseStayWithinTheLiveRuntimesAllocationLimits) {
  EXPECT_EQ(ZMPLargeBlocks::sizeClass(1), ZMPLargeBlocks::kZMPLargeBlockBytes);
  for (size_t bytes : {size_t(65537), size_t(1) << 20, (size_t(8) << 20) + 2, size_t(3) << 21}) {
    EXPECT_GE(ZMPLargeBlocks::sizeClass(bytes), bytes);
    EXPECT_LE(ZMPLargeBlocks::sizeClass(bytes), bytes + bytes / 4);
    EXPECT_EQ(ZMPLargeBlocks::sizeClass(bytes) % 4096, 0u);
  }
  {
    // A runtime whose limit is the smallest: blocks freed past it are unmapped, not kept, and
    // what an ended runtime left for its successor gives way to this one's limit.
    ZMPObjectManager manager;
    manager.setAllocationLimit(0);
    const size_t capacity = ZMPLargeBlocks::capacity();
    EXPECT_GE(capacity, kZMPMinimumRunAllocation);
    EXPECT_LE(capacity, kZMPMaximumRunAllocation);
    EXPECT_LE(ZMPLargeBlocks::cachedBytes(), capacity);
    if (capacity == kZMPMinimumRunAllocation) {  // the only runtime alive
      std::vector<ZMPString> texts;
      for (int i = 0; i < 8; ++i) texts.emplace_back(size_t(256) << 10, u'x');  // 512 KiB each
      texts.clear();
      EXPECT_LE(ZMPLargeBlocks::cachedBytes(), kZMPMinimumRunAllocation);
      EXPECT_GT(ZMPLargeBlocks::cachedBytes(), 0u);
    }
  }
  // The runtime gone, the cache keeps no more than its share (for the next runtime made).
  EXPECT_LE(ZMPLargeBlocks::cachedBytes(), ZMPLargeBlocks::capacity());
  EXPECT_LE(ZMPLargeBlocks::capacity(), kZMPMaximumRunAllocation);
}

TEST(ScriptStorageTest, ARuntimeMadeAfterAnotherEndedFindsItsBlocks) {
  const ZMPValueArray program = largeTextAndList();
  {
    TestRuntime first;
    first.run(program);
    EXPECT_TRUE(first.manager->collectGarbage());
  }
  EXPECT_GT(ZMPLargeBlocks::cachedBytes(), size_t(1) << 20);
  TestRuntime next;
  malloc_trim(0);
  const long faultsBefore = pageFaults();
  const size_t mappedBefore = ZMPLargeBlocks::mappedBlocks();
  next.run(program);
  EXPECT_EQ(ZMPLargeBlocks::mappedBlocks(), mappedBefore);
  EXPECT_LT(pageFaults() - faultsBefore, 128);
  // A runtime with a lower limit bounds the cache as soon as it is made.
  next.manager->setAllocationLimit(0);
  EXPECT_LE(ZMPLargeBlocks::cachedBytes(), ZMPLargeBlocks::capacity());
}

}  // namespace script_test::storage_test
