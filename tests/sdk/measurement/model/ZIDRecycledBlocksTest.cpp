// The events' allocator: blocks a thread lets go are taken again by it, up to a bound, and none
// is lost or touched after its thread's kept blocks are gone.
#include "sdk/measurement/model/values/ZIDRecycledBlocks.h"

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

// A size no event block has, so that what the events of other tests kept does not count here.
struct Odd {
  char bytes[200];
};

TEST(ZIDRecycledBlocksTest, AThreadTakesAgainWhatItLetGoUpToTheBound) {
  ZIDRecycledBlocks<Odd> blocks;
  std::thread([&] {
    constexpr size_t kMost = ZIDRecycledBlockCache::kMostKept;
    std::vector<Odd*> made;
    for (size_t i = 0; i < kMost + 10; ++i) made.push_back(blocks.allocate(1));
    const std::set<Odd*> first(made.begin(), made.begin() + kMost);
    for (Odd* block : made) blocks.deallocate(block, 1);
    EXPECT_EQ(ZIDRecycledBlockCache::keptCount<sizeof(Odd)>(), kMost);
    // The kept blocks come back, the last let go first; the ten past the bound went back at once.
    std::vector<Odd*> again;
    for (size_t i = 0; i < kMost; ++i) again.push_back(blocks.allocate(1));
    EXPECT_EQ(ZIDRecycledBlockCache::keptCount<sizeof(Odd)>(), 0u);
    EXPECT_EQ(std::set<Odd*>(again.begin(), again.end()), first);
    // Several at once go to the plain allocator both ways.
    Odd* several = blocks.allocate(3);
    blocks.deallocate(several, 3);
    for (Odd* block : again) blocks.deallocate(block, 1);
    // The thread ends with its kept blocks: they are freed (the leak check of the sanitised build
    // finds any that is not).
  }).join();
}

// A kept block is poisoned for the address sanitiser until it is taken again: a pointer to an event
// that outlived it is reported at its first use, as it was when the block went back to the allocator.
TEST(ZIDRecycledBlocksTest, KeptBlocksArePoisonedUntilTakenAgain) {
#if !CORV_ADDRESS_SANITIZER
  GTEST_SKIP() << "built without the address sanitiser";
#else
  std::thread([] {
    ZIDRecycledBlocks<Odd> blocks;
    Odd* block = blocks.allocate(1);
    blocks.deallocate(block, 1);
    ASSERT_EQ(ZIDRecycledBlockCache::keptCount<sizeof(Odd)>(), 1u);
    EXPECT_TRUE(__asan_address_is_poisoned(block->bytes + 16));
    EXPECT_TRUE(__asan_address_is_poisoned(block->bytes + sizeof(Odd) - 1));
    ASSERT_EQ(blocks.allocate(1), block);
    EXPECT_EQ(__asan_region_is_poisoned(block, sizeof(Odd)), nullptr);
    blocks.deallocate(block, 1);
  }).join();
#endif
}

TEST(ZIDRecycledBlocksTest, EventsLetGoOnAnotherThreadOrAsTheirThreadEnds) {
  ModelTestEnvironment env;
  std::vector<std::shared_ptr<ZIDEvent>> made;
  for (int i = 0; i < 20; ++i) {
    made.push_back(ZIDEvent::initWithOrigin("app", true, "made_here", 1, 0, {{"p", Value(i)}}));
    ASSERT_TRUE(made.back());
  }
  std::thread([&] {
    // An event held by a thread-local made before the thread's kept blocks: it is let go after
    // they are gone, and goes straight back to the plain allocator.
    thread_local std::shared_ptr<ZIDEvent> heldToTheEnd;
    heldToTheEnd.reset();
    // Let go here, kept by this thread, freed as it ends.
    made.clear();
    heldToTheEnd = ZIDEvent::initWithOrigin("app", true, "held", 1, 0, {{"p", Value(1)}});
    auto local = ZIDEvent::initWithOrigin("app", true, "local", 1, 0, {{"p", Value(2)}});
    EXPECT_EQ(local->parameters().size(), 2u);
  }).join();
}

}  // namespace
