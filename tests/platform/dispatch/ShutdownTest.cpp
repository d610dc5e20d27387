// The end of the process: queued work and deferred writes run, other deadlines go, the worker
// threads are parked for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/ProcessActivity.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/dispatch/WorkAhead.h"
#include "platform/dispatch/WorkerPool.h"
#include "tests/support/TestWait.h"

namespace {

// Every other thread of the process is found asleep at a few looks in a row: the workers, the
// timer thread and the helper of work begun ahead, parked at the end (a loaded machine may keep one
// runnable on its way there for a while, so this looks until they settle).
bool othersParked() {
  int asleep = 0;
  return pollUntil([&] { return (asleep = ProcessActivity::othersAsleep() ? asleep + 1 : 0) == 3; });
}

// Each case runs in a fresh process (the pool cannot start again once stopped): the child exits
// with 0 only when every expectation holds, else with the number of the first that failed.
void endProcessWork() {
  auto serial = DispatchQueue::create("ending");
  auto concurrent = DispatchQueue::create("ending.concurrent", DispatchQueue::Attributes::concurrent);
  std::atomic<int> ran{0};
  std::atomic<bool> fired{false}, late{false};
  for (int i = 0; i < 100; ++i) serial->async([&] { ++ran; });
  for (int i = 0; i < 20; ++i) concurrent->async([&] { ++ran; });
  // A block that needs the main thread, and then queues more work.
  DispatchQueue::global()->async([&] {
    DispatchQueue::main()->sync([&] { ++ran; });
    serial->async([&] { ++ran; });
  });
  serial->after(3600, [&] { fired = true; });
  // Deferred work that must not be lost runs early, also when it defers more such work, and the
  // main queue's too.
  std::atomic<int> deferred{0};
  serial->afterOrAtExit(3600, [&] {
    ++deferred;
    concurrent->afterOrAtExit(7200, [&] { ++deferred; });
  });
  DispatchQueue::main()->afterOrAtExit(60, [&] { ++deferred; });
  DispatchDrainAllAndStop();
  if (ran != 122) std::exit(1);
  if (deferred != 3) std::exit(5);
  if (!othersParked()) std::exit(2);
  if (TimerScheduler::shared().pendingCount() != 0 || fired) std::exit(3);
  // Work dispatched while static objects go is kept, never run, and wakes no parked thread;
  // deadlines are dropped.
  serial->async([&] { late = true; });
  serial->after(0, [&] { late = true; });
  serial->afterOrAtExit(0, [&] { late = true; });
  DispatchQueue::global()->async([&] { late = true; });
  // A parked worker that the later work woke would run it before it slept again.
  if (TimerScheduler::shared().pendingCount() != 0 || !othersParked() || late) std::exit(4);
  std::exit(0);
}

// What the end lets go once the queues are idle: everything queued before has run then (also
// through the main queue), and what it queues in turn runs before the workers stop.
void endWithAStepWhenIdle() {
  auto serial = DispatchQueue::create("ending.idle");
  std::atomic<int> ran{0}, seen{-1};
  for (int i = 0; i < 50; ++i) serial->async([&] { ++ran; });
  DispatchQueue::global()->async([&] { DispatchQueue::main()->async([&] { serial->async([&] { ++ran; }); }); });
  DispatchDrainAllAndStop([&] {
    seen = ran.load();
    serial->async([&] { ++ran; });
  });
  if (seen != 51) std::exit(1);
  if (ran != 52) std::exit(2);
  std::exit(0);
}

// A deferred write that later changes join runs once at the end, after every queued change, so
// that one write carries them all; work that runs early at exit still does.
void endWithAWriteThatRunsLast() {
  auto serial = DispatchQueue::create("ending.store");
  int changes = 0, writes = 0, seenByWrite = -1;
  bool pending = false;
  std::atomic<bool> early{false};
  // A chain of changes, each made by a block that the one before queued through another queue:
  // the chain is still under way when the end begins.
  std::function<void()> change = [&] {
    ++changes;
    if (changes < 100) DispatchQueue::global()->async([&] { serial->async(change); });
    if (pending) return;
    pending = true;
    DispatchAfterOrLastAtExit(serial, 3600, [&] {
      pending = false;
      ++writes;
      seenByWrite = changes;
    });
  };
  serial->async(change);
  serial->afterOrAtExit(3600, [&] { early = true; });
  DispatchDrainAllAndStop();
  if (writes != 1) std::exit(1);
  if (seenByWrite != 100) std::exit(2);
  if (!early) std::exit(3);
  std::exit(0);
}

// What a layer held back is reported once the queued work has run, before the deferred writes, so
// that it joins the one still pending; what a deferred write holds back in turn is reported at the
// very end, and its own write follows.
void endWithHeldBackWorkThatJoinsTheLastWrite() {
  auto serial = DispatchQueue::create("ending.report");
  int changes = 0, writes = 0, seenByFirstWrite = -1, seenByLastWrite = -1;
  bool pending = false, held = true;
  std::function<void()> change = [&] {
    ++changes;
    if (pending) return;
    pending = true;
    DispatchAfterOrLastAtExit(serial, 3600, [&] {
      pending = false;
      if (++writes == 1) {
        seenByFirstWrite = changes;
        held = true;
      }
      seenByLastWrite = changes;
    });
  };
  serial->async(change);
  DispatchAddProcessDrainedHandler([&] {
    if (std::exchange(held, false)) serial->async(change);
  });
  DispatchDrainAllAndStop();
  if (seenByFirstWrite != 2) std::exit(1);
  if (writes != 2 || seenByLastWrite != 3) std::exit(2);
  std::exit(0);
}

// Work begun ahead has a helper thread of its own: the end parks it with the pool's workers, and
// work begun ahead afterwards is still run by the caller that needs it.
void endWithWorkBegunAhead() {
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) WorkAhead::start([&] { ++ran; })->runOrWait();
  auto pending = WorkAhead::start([&] { ++ran; });
  DispatchDrainAllAndStop();
  pending->runOrWait();
  if (ran != 21) std::exit(1);
  if (!othersParked()) std::exit(2);
  WorkAhead::start([&] { ++ran; })->runOrWait();
  if (ran != 22) std::exit(3);
  if (!othersParked()) std::exit(4);
  std::exit(0);
}

TEST(DispatchShutdownTest, HeldBackWorkJoinsTheLastWriteAndWhatItHoldsBackFollows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWithHeldBackWorkThatJoinsTheLastWrite(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchShutdownTest, WorkBegunAheadHasItsHelperParkedAtTheEndAndStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWithWorkBegunAhead(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchShutdownTest, TheStepWhenIdleFollowsTheQueuedWorkAndItsOwnWorkRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWithAStepWhenIdle(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchShutdownTest, AWriteThatRunsLastRunsOnceAfterEveryQueuedChange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWithAWriteThatRunsLast(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchShutdownTest, QueuedWorkRunsThenWorkersParkAndLaterWorkNeverRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endProcessWork(), ::testing::ExitedWithCode(0), "");
}

// The process's end waits for the pool between runs of the main queue: main-queue work that a
// running block posts ends that wait at once instead of after the wait's time-out, so a chain of
// hops through the main queue at the end costs its work, not a time-out per hop.
TEST(DispatchShutdownTest, AWaitForTheIdlePoolEndsWhenMainQueueWorkArrives) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool::shared().submit(DispatchQoS::utility, [released] { released.wait(); });
  // A wait far longer than the test may take; it ends early only by the main-queue work.
  auto waiter = std::async(std::launch::async, [] { return WorkerPool::shared().waitUntilIdle(kTestWaitSeconds); });
  // The waiter may not wait yet when the first block arrives: post until it returns, within the
  // bound of a test's wait.
  bool returned = pollUntil([&] {
    DispatchQueue::main()->async([] {});
    return waiter.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
  });
  EXPECT_TRUE(returned) << "the wait went on while main-queue work waited";
  if (returned) { EXPECT_FALSE(waiter.get()) << "the pool is still running the blocked job"; }
  release.set_value();
  if (!returned) waiter.get();
  EXPECT_TRUE(WorkerPool::shared().waitUntilIdle(kTestWaitSeconds));  // it returns once the released job ends
  RunLoop::main().runOnce();
}

// Main-queue work posted after the waiter read the interruption count but before it waits still ends
// the wait: the end of the process never sleeps past work it must run.
TEST(DispatchShutdownTest, AWaitGivenAnEarlierInterruptionCountEndsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool::shared().submit(DispatchQoS::utility, [released] { released.wait(); });
  const uint64_t seen = WorkerPool::shared().interruptCount();
  DispatchQueue::main()->async([] {});
  EXPECT_FALSE(WorkerPool::shared().waitUntilIdle(kTestWaitSeconds, seen));
  release.set_value();
  EXPECT_TRUE(WorkerPool::shared().waitUntilIdle(kTestWaitSeconds));
  RunLoop::main().runOnce();
}

}  // namespace
