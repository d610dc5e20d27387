// Worker queue with its exception guard, and named one-shot alarms on the virtual clock.
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "ModelTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Exception.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"

namespace {

// Fixture for the worker queue and the alarms. The order of its members matters: they are built
// top to bottom, so env sets up its own clock first, release then clears that source, and the
// VirtualClock comes last, with nothing constructed after it to replace it.
class ZIDSchedulerTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
  // The environment's hand-set clock gives way to a virtual one that drives timers.
  struct ReleaseClock {
    ReleaseClock() { Clock::setSource(nullptr); }
  } release;
  VirtualClock clock;
  // Keeps the recorded order and duplicates, so comparing against a one-element vector also proves
  // that the code was logged exactly once.
  std::vector<std::string> messages(int64_t code) {
    std::vector<std::string> out;
    for (const auto& c : env.calls())
      if (c.code == code) out.push_back(c.message);
    return out;
  }
};

TEST_F(ZIDSchedulerTest, ThrowingBlockIsLoggedAndTheQueueGoesOn) {
  ZIDScheduler scheduler("test.worker");
  std::atomic<int> ran{0};
  scheduler.scheduleOnWorkerQueueBlockID("first", [] { Exception::raise(kGenericException, "boom"); });
  scheduler.scheduleOnWorkerQueueBlockID("second", [&] { ran++; });
  scheduler.scheduleOnWorkerQueueBlockID("empty", nullptr);
  // The synchronous block is queued behind the earlier ones, so on return both increments are
  // done. A count of 2 shows that the exception in "first" did not stop the queue.
  scheduler.dispatchSyncOnWorkerQueueBlockID("sync", [&] { ran++; });
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(messages(30000), std::vector<std::string>{"Exception on worker queue. Block ID=first. Exception"});
  EXPECT_EQ(messages(30005).size(), 1u);

  // This exception is a std::runtime_error, not the platform's Exception. Two entries are expected
  // for it: 30003, and 30004 with the block ID.
  scheduler.dispatchSyncOnWorkerQueueBlockID("bad", [] { throw std::runtime_error("x"); });
  EXPECT_TRUE(env.logged(30003));
  EXPECT_EQ(messages(30004), std::vector<std::string>{"Synchronous task failed. Block ID=bad"});
  scheduler.dispatchSyncOnWorkerQueueBlockID("nil", nullptr);
  EXPECT_TRUE(env.logged(30002));
}

TEST_F(ZIDSchedulerTest, MainThreadCheck) {
  // Tests run on the main thread.
  EXPECT_FALSE(ZIDScheduler::checkOnBackgroundThreadWithMethodName(""));
  EXPECT_EQ(messages(30001),
            std::vector<std::string>{"Method <empty method name> should execute on background thread"});
  std::atomic<bool> background{false};
  ZIDScheduler scheduler("test.worker");
  // A synchronous run may borrow the caller's thread; an asynchronous one runs on a worker thread.
  scheduler.scheduleOnWorkerQueueBlockID(
      "check", [&] { background = ZIDScheduler::checkOnBackgroundThreadWithMethodName("m"); });
  // Waits for the asynchronous check to finish. Without it the read below could come too early,
  // and the block could write to a local that is gone.
  scheduler.dispatchSyncOnWorkerQueueBlockID("wait", [] {});
  EXPECT_TRUE(background);
}

TEST_F(ZIDSchedulerTest, AlarmRunsOnlyItsLastScheduleOnce) {
  auto queue = DispatchQueue::create("test.alarm");
  auto alarm = std::make_shared<ZIDAlarm>(queue, "");
  std::atomic<int> first{0}, second{0};
  queue->sync([&] {
    alarm->runAfterDelay(5, [&] { first++; });
    // Replaces the 5-second schedule made just above, which accounts for the single "Timer
    // canceled" entry and for the timestamp of now + 10.
    alarm->runAfterDelay(10, [&] { second++; });
    EXPECT_TRUE(alarm->hasActiveTimer());
    EXPECT_EQ(alarm->scheduledTimestamp()->timeIntervalSince1970(), clock.now() + 10);
  });
  EXPECT_EQ(messages(2003), std::vector<std::string>{"Timer canceled"});
  // Nine seconds pass the first delay but not the second, so a replaced handler that was still
  // armed would show up in first.
  clock.advance(9);
  EXPECT_EQ(second.load(), 0);
  clock.advance(1);
  // An empty synchronous block lets a handler already queued on the alarm's queue finish before
  // the counters are read.
  queue->sync([] {});
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
  EXPECT_EQ(messages(2001), std::vector<std::string>{"Timer fired"});
  // Drops the earlier 2003 entry, which would otherwise make the check for a silent cancel fail.
  env.clearCalls();
  queue->sync([&] {
    EXPECT_FALSE(alarm->scheduledTimestamp());
    alarm->cancel();  // already fired: silent
    alarm->runAfterDelay(1, nullptr);
  });
  EXPECT_FALSE(env.logged(2003));
  EXPECT_TRUE(env.logged(2000));
}

TEST_F(ZIDSchedulerTest, AlarmCanRescheduleItselfAndCancelsWhenDestroyed) {
  auto queue = DispatchQueue::create("test.alarm");
  auto alarm = std::make_shared<ZIDAlarm>(queue, "upload");
  std::atomic<int> fired{0};
  // The handler refers to itself, the counter and the alarm by reference, so it does not keep the
  // alarm alive. It rearms after runs 1 and 2; on run 3 the test 3 < 3 fails, which leaves two of
  // the five advances below with nothing to fire.
  std::function<void()> tick = [&] {
    if (++fired < 3) alarm->runAfterDelay(1, tick);
  };
  queue->sync([&] { alarm->runAfterDelay(1, tick); });
  for (int i = 0; i < 5; ++i) clock.advance(1);
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 3);

  std::atomic<int> late{0};
  queue->sync([&] { alarm->runAfterDelay(1, [&] { late++; }); });
  // Releases the test's reference on the alarm's own queue while a 1-second timer is pending. The
  // 2-second advance then passes that deadline, and late must stay 0.
  queue->sync([&] { alarm.reset(); });
  clock.advance(2);
  queue->sync([] {});
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
