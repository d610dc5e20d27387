// The layers below the queues spread work over the worker pool's helpers.
#include "platform/foundation/SideBySide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/WorkerPool.h"
#include "tests/support/TestWait.h"

// Two items that each wait for the other to begin: they end only when a helper of the pool runs one
// beside the caller.
TEST(SideBySide, APoolHelperRunsBesideTheCaller) {
  WorkerPool::shared();  // the pool hands the layers below its helpers when it is made
  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0;
  std::set<std::thread::id> threads;
  std::vector<int> runs(2, 0);
  bool metEachOther = true;
  SideBySide::forEach(2, 1, [&](size_t i) {
    std::unique_lock lock(mutex);
    ++runs[i];
    ++begun;
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
    metEachOther = changed.wait_for(lock, kTestWait, [&] { return begun == 2; }) && metEachOther;
  });
  EXPECT_TRUE(metEachOther) << "the two items to run at once";
  EXPECT_EQ(runs, (std::vector<int>{1, 1}));
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

// More helpers than items, and many items: each runs once, and the caller returns only once all
// have run.
TEST(SideBySide, EveryItemRunsOnceBeforeTheCallerReturns) {
  WorkerPool::shared();
  for (size_t count : {size_t(1), size_t(3), size_t(200)}) {
    std::vector<std::atomic<int>> runs(count);
    SideBySide::forEach(count, 7, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
  }
}
