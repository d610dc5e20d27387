// The pool's first worker finds its heap ready for the burst of work a start gives it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <malloc.h>
#include <vector>

#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Sanitizers.h"
#include "tests/support/TestWaitFor.h"

namespace {

constexpr bool kSanitized = CORV_ADDRESS_SANITIZER;

long threadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// In a fresh process, whose pool has no worker yet: small blocks written whole on the first worker,
// some 160 KiB of them, find their pages there. Exits with 0 when they do.
void allocateOnTheFirstWorker() {
  // The application's allocator settings: the heap keeps blocks up to 32 MiB, and 64 MiB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::promise<long> faults;
  WorkerPool::shared().submit(DispatchQoS::utility, [&faults] {
    std::vector<char*> blocks;
    blocks.reserve(1100);
    const long before = threadMinorFaults();
    for (int i = 0; i < 1100; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(128)));
      std::memset(blocks.back(), i & 0xFF, 128);
    }
    const long made = threadMinorFaults() - before;
    for (char* block : blocks) std::free(block);
    faults.set_value(made);
  });
  // A page at a time would be some forty faults; the stack's pages and a stray one may still fault.
  auto made = faults.get_future();
  if (!waitedOrSaid(waitFor(made, "the first worker's count of its faults"))) std::_Exit(2);
  std::exit(made.get() <= 8 ? 0 : 1);
}

}  // namespace

TEST(WorkerHeapTest, TheFirstWorkersHeapIsReadyForItsFirstBlocks) {
  // The sanitizer's allocator keeps blocks of each size apart, wherever the thread's heap is.
  if (kSanitized) GTEST_SKIP() << "the allocator is the sanitizer's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocateOnTheFirstWorker(), ::testing::ExitedWithCode(0), "");
}
