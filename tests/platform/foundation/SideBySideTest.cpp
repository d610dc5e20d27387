// Without the worker pool (this program has none), side-by-side work is the caller's alone.
#include "platform/foundation/SideBySide.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(SideBySide, WithoutThePoolTheCallerRunsEveryItemOnce) {
  std::vector<int> runs(50, 0);
  SideBySide::forEach(runs.size(), 7, [&, caller = std::this_thread::get_id()](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ++runs[i];
  });
  EXPECT_EQ(runs, std::vector<int>(50, 1));
  SideBySide::forEach(0, 7, [](size_t) { ADD_FAILURE() << "no item to run"; });
}
