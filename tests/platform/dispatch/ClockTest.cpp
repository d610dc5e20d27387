// The virtual clock drives afters, timer sources, run-loop timers and deadline waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchSourceTimer.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Exception.h"
#include "tests/support/DispatchWait.h"

namespace {

class VirtualClockTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  double start = clock.uptime();
  double elapsed() const { return Clock::uptime() - start; }
};

TEST_F(VirtualClockTest, AdvanceMovesWallTimeAndUptimeTogether) {
  double wall = Date::now().timeIntervalSince1970();
  clock.advance(12.5);
  EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), wall + 12.5);
  EXPECT_DOUBLE_EQ(elapsed(), 12.5);
  EXPECT_DOUBLE_EQ(Clock::bootTime(), wall - start);
  clock.setNow(wall - 3600);
  EXPECT_DOUBLE_EQ(elapsed(), 12.5);
  EXPECT_THROW(clock.advance(-1), Exception);
  EXPECT_THROW(VirtualClock second, Exception);
}

TEST_F(VirtualClockTest, AfterOnMainQueueRunsOncePassedAndPumped) {
  bool ran = false;
  DispatchQueue::main()->after(0.5, [&] { ran = true; });
  clock.advance(0.4);
  RunLoop::main().runOnce();
  EXPECT_FALSE(ran);
  clock.advance(0.1);
  EXPECT_FALSE(ran);  // due, but the main queue has not been pumped
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, kTestWaitSeconds));
}

TEST_F(VirtualClockTest, TimerSourceFiresAtFirstDeadlineThenEveryInterval) {
  auto queue = DispatchQueue::create("timer");
  auto timer = DispatchSourceTimer::makeTimerSource(queue);
  std::mutex mutex;
  std::vector<double> fires;
  timer->schedule(DispatchTime::now() + 0.5, 30.0, 1.0);
  timer->setEventHandler([&] {
    std::lock_guard lock(mutex);
    fires.push_back(elapsed());
  });
  std::atomic<bool> cancelled{false};
  timer->setCancelHandler([&] { cancelled = true; });
  clock.advance(0.49);
  EXPECT_TRUE(fires.empty());  // a source starts suspended, and nothing is due yet anyway
  timer->resume();
  clock.advance(61);  // to 61.49: fires at 0.5 and 30.5 and 60.5, each at its own time
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fires, (std::vector<double>{0.5, 30.5, 60.5}));
  }
  timer->suspend();
  clock.advance(100);
  EXPECT_EQ(fires.size(), 3u);
  timer->resume();  // the fires missed while suspended arrive as one
  clock.advance(0);
  auto gate = DispatchSemaphore::create(0);
  queue->async([gate] { gate->signal(); });
  ASSERT_TRUE(waitFor(gate, "the timer's queue to run the block behind the fire"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fires.size(), 4u);
  }
  timer->cancel();
  clock.advance(100);
  queue->sync([] {});
  EXPECT_EQ(fires.size(), 4u);
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(timer->isCancelled());
}

TEST_F(VirtualClockTest, DueWorkRunsInDeadlineOrderAcrossQueues) {
  auto a = DispatchQueue::create("a");
  auto b = DispatchQueue::create("b");
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> log;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    log.emplace_back(std::move(what), elapsed());
  };
  b->after(3, [&] { record("b3"); });
  a->after(1, [&] { record("a1"); });
  b->after(2, [&] { record("b2"); });
  a->after(2, [&] { record("a2"); });  // same deadline: scheduling order
  auto once = DispatchSourceTimer::makeTimerSource(a);
  once->schedule(DispatchTime::now() + 2.5);
  once->setEventHandler([&] { record("t2.5"); });
  once->resume();
  clock.advance(10);
  std::lock_guard lock(mutex);
  EXPECT_EQ(log,
            (std::vector<std::pair<std::string, double>>{{"a1", 1}, {"b2", 2}, {"a2", 2}, {"t2.5", 2.5}, {"b3", 3}}));
}

// Thread CPU time, which a loaded machine does not stretch as it stretches the wall clock.
double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TEST_F(VirtualClockTest, AdvanceWaitsForAFiredBlockWhileAnyThreadWorksForIt) {
  auto a = DispatchQueue::create("a");
  std::atomic<bool> ended{false};
  // The block waits for a helper that works (runnable, or on a core) before it ends: however long
  // a loaded machine makes that, the advance returns after it.
  a->after(1, [&] {
    std::thread helper([] {
      double start = threadCPUSeconds();
      while (threadCPUSeconds() - start < 0.3) {}
    });
    helper.join();
    ended = true;
  });
  clock.advance(2);
  EXPECT_TRUE(ended);
}

TEST_F(VirtualClockTest, AdvanceGoesOnWhenAFiredBlockWaitsForTheAdvancingThread) {
  auto a = DispatchQueue::create("a");
  auto b = DispatchQueue::create("b");
  // A block that waits for a deadline of this clock looks at it every few milliseconds, asleep
  // between the looks: it ends only once the advance has moved the clock past the deadline.
  DispatchSemaphore never(0);
  std::atomic<bool> timedOut{false};
  a->after(1, [&] { timedOut = never.wait(DispatchTime::now() + 5) == DispatchTimeoutResult::timedOut; });
  // And one that waits for what the advancing thread does after the advance.
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> ended{false};
  b->after(1.5, [&] {
    release.wait();
    ended = true;
  });
  clock.advance(2);
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(ended);
  released.set_value();
  clock.advance(10);
  a->sync([] {});
  b->sync([] {});
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(ended);
}

TEST_F(VirtualClockTest, GroupWaitWithDeadlineTimesOutThenSucceeds) {
  auto group = DispatchGroup::create();
  group->enter();
  EXPECT_EQ(group->wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);

  // The deadline passes only when the clock is advanced, here from another thread.
  auto deadline = DispatchTime::now() + 1;
  std::thread mover([&] { clock.advance(2); });
  EXPECT_EQ(group->wait(deadline), DispatchTimeoutResult::timedOut);
  mover.join();
  EXPECT_GE(elapsed(), 1.0);

  DispatchQueue::global()->async([&] { group->leave(); });
  EXPECT_EQ(group->wait(DispatchTime::now() + 1), DispatchTimeoutResult::success);
  EXPECT_EQ(group->wait(DispatchTime::now()), DispatchTimeoutResult::success);
}

TEST_F(VirtualClockTest, SemaphoreWaitWithDeadline) {
  DispatchSemaphore semaphore(1);
  EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::success);
  EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);
  auto deadline = DispatchTime::now() + 5;
  std::thread mover([&] { clock.advance(5); });
  EXPECT_EQ(semaphore.wait(deadline), DispatchTimeoutResult::timedOut);
  mover.join();
  std::thread signaller([&] { semaphore.signal(); });
  EXPECT_EQ(semaphore.wait(DispatchTime::distantFuture()), DispatchTimeoutResult::success);
  signaller.join();
  EXPECT_THROW(DispatchSemaphore(-1), Exception);
}

// A test's wait for a semaphore keeps real time while the virtual clock stands: it takes a signal
// given from another thread, and at its bound it fails naming what it waited for.
TEST_F(VirtualClockTest, ATestsWaitForASemaphoreKeepsRealTimeAndNamesWhatItWaitedFor) {
  auto semaphore = DispatchSemaphore::create(0);
  std::thread signaller([semaphore] { semaphore->signal(); });
  EXPECT_TRUE(waitFor(semaphore, "the other thread's signal"));
  signaller.join();
  auto waited = waitFor(semaphore, "a signal nobody gives", 0.05);
  EXPECT_FALSE(waited);
  EXPECT_NE(std::string(waited.message()).find("a signal nobody gives"), std::string::npos) << waited.message();
  EXPECT_EQ(elapsed(), 0.0) << "the virtual clock stood";
  semaphore->signal();
  EXPECT_TRUE(waitFor(semaphore, "a signal already given", 0));
}

TEST_F(VirtualClockTest, RunLoopTimersRepeatAndStopWhenInvalidated) {
  std::vector<double> repeating;
  int oneShot = 0;
  auto timer = Timer::scheduledTimerWithTimeInterval(1.0, true, [&](Timer&) { repeating.push_back(elapsed()); });
  auto single = Timer::timerWithTimeInterval(0.3, false, [&](Timer&) { ++oneShot; });
  RunLoop::main().addTimer(single, kRunLoopCommonModes);
  EXPECT_DOUBLE_EQ(single->fireDate().timeIntervalSince1970(), Clock::now() + 0.3);
  for (int step = 0; step < 3; ++step) {
    clock.advance(1);
    RunLoop::main().runOnce();
  }
  EXPECT_EQ(repeating, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(oneShot, 1);
  EXPECT_FALSE(single->isValid());

  // A fire waiting for the main thread is not repeated for every missed interval.
  clock.advance(5);
  RunLoop::main().runOnce();
  EXPECT_EQ(repeating.size(), 4u);

  timer->invalidate();
  clock.advance(5);
  RunLoop::main().runOnce();
  EXPECT_EQ(repeating.size(), 4u);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualClockTest, DisplayLinkFiresSixtyTimesASecond) {
  int frames = 0;
  auto link = DisplayLink::displayLinkWithTarget([&](DisplayLink& l) {
    ++frames;
    EXPECT_NEAR(l.targetTimestamp() - l.timestamp(), 1.0 / 60, 1e-9);
  });
  link->addToRunLoop(RunLoop::main(), kRunLoopCommonModes);
  for (int i = 0; i < 60; ++i) {
    clock.advance(1.0 / 60);
    RunLoop::main().runOnce();
  }
  EXPECT_GE(frames, 59);  // the sixtieth frame may sit a rounding error past one second
  EXPECT_LE(frames, 60);
  link->setPaused(true);
  int paused = frames;
  clock.advance(0.5);
  RunLoop::main().runOnce();
  EXPECT_EQ(frames, paused);
  link->invalidate();
  link->setPaused(false);
  clock.advance(0.5);
  RunLoop::main().runOnce();
  EXPECT_EQ(frames, paused);
}

TEST(SystemClockTest, AfterFiresInRealTime) {
  auto done = DispatchSemaphore::create(0);
  double scheduled = Clock::uptime();
  double firedAt = 0;
  DispatchQueue::create("real")->after(0.01, [&] {
    firedAt = Clock::uptime();
    done->signal();
  });
  ASSERT_TRUE(waitFor(done, "the after on the real clock"));
  // Not early; a microsecond allows for the rounding of uptimes held as seconds in doubles.
  EXPECT_GE(firedAt - scheduled, 0.01 - 1e-6);
}

}  // namespace

namespace {

TEST(VirtualClockRunningMainTest, MainQueueWorkRunsAtItsOwnTime) {
  VirtualClock clock;
  double start = clock.uptime();
  std::vector<std::pair<std::string, double>> log;
  auto background = DispatchQueue::create("bg");
  std::mutex mutex;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    log.emplace_back(std::move(what), Clock::uptime() - start);
  };
  DispatchQueue::main()->after(1, [&] { record("main1"); });
  background->after(2, [&] { record("bg2"); });
  auto timer = Timer::scheduledTimerWithTimeInterval(1.5, true, [&](Timer&) { record("timer"); });
  // Due at 3 like the timer's second fire, but scheduled first, so it runs first.
  DispatchQueue::main()->after(3, [&] { record("main3"); });
  clock.advanceRunningMain(3.2);
  timer->invalidate();
  std::lock_guard lock(mutex);
  EXPECT_EQ(log, (std::vector<std::pair<std::string, double>>{
                     {"main1", 1}, {"timer", 1.5}, {"bg2", 2}, {"main3", 3}, {"timer", 3}}));
}

}  // namespace
