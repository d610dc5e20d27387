// Storage of texts, element lists and values: a program that makes them anew on every event reuses
// the blocks of the events before (no fresh pages to fault in), so does a runtime made after
// another ended, and the blocks kept for reuse stay within the runtimes' memory budget.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <set>
#include <thread>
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

TEST(ScriptStorageTest, SmallBlockClassesFitTheirRequestsAndTheRegionKeepsItsBound) {
  using Arena = ZMPSmallBlockArena;
  for (size_t bytes = 1; bytes <= Arena::kLargestBlock; ++bytes) {
    const size_t sizeClass = Arena::classOf(bytes);
    ASSERT_LT(sizeClass, Arena::kClasses) << bytes;
    const size_t block = Arena::blockBytes(sizeClass);
    // The class's block holds the request, wastes at most a quarter, keeps 16-byte alignment, and
    // the class below it is too small (the smallest class that fits).
    ASSERT_GE(block, bytes);
    ASSERT_LE(block, std::max(bytes + Arena::kGranule - 1, bytes + bytes / 4)) << bytes;
    ASSERT_EQ(block % Arena::kGranule, 0u);
    if (sizeClass > 0) { ASSERT_LT(Arena::blockBytes(sizeClass - 1), bytes); }
  }

  // A region of four chunks grown within a limit of two.
  Arena arena(4 * Arena::kChunkBytes);
  const size_t limit = 2 * Arena::kChunkBytes;
  const size_t small = Arena::classOf(48), large = Arena::classOf(Arena::kLargestBlock);
  void* list = nullptr;
  ASSERT_EQ(arena.take(small, 100, limit, &list), 100u);
  std::set<char*> blocks;
  for (void* b = list; b; b = *static_cast<void**>(b)) {
    EXPECT_TRUE(arena.owns(b));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % Arena::kGranule, 0u);
    blocks.insert(static_cast<char*>(b));
  }
  ASSERT_EQ(blocks.size(), 100u);
  EXPECT_GE(*blocks.rbegin() - *blocks.begin(), 99 * 48);  // no two overlap
  EXPECT_EQ(arena.committedBytes(), Arena::kChunkBytes);
  // One block of the largest class fits in the second chunk; a second would pass the limit.
  void* big = nullptr;
  EXPECT_EQ(arena.take(large, 2, limit, &big), 1u);
  EXPECT_EQ(arena.committedBytes(), limit);
  std::memset(big, 0xab, Arena::kLargestBlock);
  void* none = nullptr;
  EXPECT_EQ(arena.take(large, 1, limit, &none), 0u);
  // What is given back is what the next request of its class gets.
  *static_cast<void**>(big) = nullptr;
  arena.give(large, big, big, 1);
  void* again = nullptr;
  EXPECT_EQ(arena.take(large, 1, limit, &again), 1u);
  EXPECT_EQ(again, big);
  int onTheStack = 0;
  EXPECT_FALSE(arena.owns(&onTheStack));
}

// A text split into twenty thousand short texts on every event, and dropped before the event ends:
// values and their reference counts, about two megabytes of blocks that the ordinary heap would
// hand back to a host that trims it between events.
TEST(ScriptStorageTest, SmallValuesMadeOnEveryEventReuseThePagesOfTheEventsBefore) {
  if (!ZMPSmallBlocks::usesRegion()) { GTEST_SKIP() << "this build takes small blocks from the ordinary heap"; }
  std::string pieces;
  for (int i = 0; i < 20000; ++i) pieces += std::to_string(i) + ",";
  pieces.pop_back();
  TestRuntime rt;
  const ZMPValueArray program{declare("a"),
                              declare("n"),
                              assign("a", method(str(pieces), "split", {str(",")})),
                              assign("n", stmt("16", {readVar("a"), str("length")})),
                              assign("a", num(0)),
                              readVar("n")};
  for (int event = 0; event < 5; ++event) {
    rt.manager->resetInstructionCount();
    malloc_trim(0);
    const long faultsBefore = pageFaults();
    Error error;
    ZMPValueRef length = rt.run(program, &error);
    const long faults = pageFaults() - faultsBefore;
    ASSERT_FALSE(ZMPHasError(&error)) << error.description();
    EXPECT_EQ(length->doubleValueOrError(&error), 20000.0);
    EXPECT_TRUE(rt.manager->collectGarbage());
    // The first event grows the region; each later one finds the blocks that the one before it
    // freed (on the ordinary heap, some 540 pages faulted in again on every event).
    if (event > 0) { EXPECT_LT(faults, 64) << event; }
  }
}

// Blocks made on one thread and freed on another that then ends go back to the region: the next
// round finds them, and the region does not grow.
TEST(ScriptStorageTest, SmallBlocksFreedOnAnotherThreadAreReusedAfterItEnds) {
  if (!ZMPSmallBlocks::usesRegion()) { GTEST_SKIP() << "this build takes small blocks from the ordinary heap"; }
  ZMPObjectManager manager;  // its allocation limit lets the region grow
  const size_t sizes[] = {24, 48, 200, 700, 5000};
  std::vector<std::pair<void*, size_t>> blocks;
  size_t committed = 0;
  for (int round = 0; round < 3; ++round) {
    std::thread([&] {
      for (int i = 0; i < 4000; ++i) {
        const size_t bytes = sizes[i % 5];
        void* block = ZMPSmallBlocks::allocate(bytes);
        std::memset(block, round, bytes);
        blocks.emplace_back(block, bytes);
      }
    }).join();
    std::thread([&] {
      for (auto [block, bytes] : blocks) {
        ASSERT_EQ(static_cast<unsigned char*>(block)[bytes - 1], round);
        ZMPSmallBlocks::release(block, bytes);
      }
    }).join();
    blocks.clear();
    if (round == 0) {
      committed = ZMPSmallBlocks::committedBytes();
    } else {
      EXPECT_EQ(ZMPSmallBlocks::committedBytes(), committed) << round;
    }
  }
}

}  // namespace script_test::storage_test
