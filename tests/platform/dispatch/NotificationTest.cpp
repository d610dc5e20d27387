// Notification centres: filtering, synchronous and queued delivery, removal.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/DispatchWait.h"

namespace {

// Checks a notification centre by registering blocks that record into captured locals, posting,
// then comparing what was recorded. With a null queue the block has run by the time the post
// returns, so results are checked straight away; with a queue the test must first wait on a
// semaphore or pump the main run loop. Three tests own a local centre, while the queued one uses
// the shared default centre and has to remove its observers itself.
TEST(NotificationCenterTest, FiltersByNameAndSenderAndDeliversOnThePostingThread) {
  NotificationCenter center;
  int senderA = 0, senderB = 0;
  std::vector<std::string> seen;
  auto add = [&](std::string tag, std::string name, const void* object) {
    center.addObserverForName(name, object, nullptr, [&seen, tag](const Notification& n) {
      // The tag is captured by copy because the helper's parameter is gone when a post runs the
      // block. A missing key reads as null and is recorded as -1.
      seen.push_back(tag + ":" + n.name + ":" + std::to_string(n.userInfo["k"].isNull() ? -1 : 1));
    });
  };
  add("any", "", nullptr);
  add("nameOnly", "N", nullptr);
  add("nameAndA", "N", &senderA);
  add("other", "M", nullptr);
  // Sender B fails the registration tied to A, and the name N fails the one for M; a null object
  // in a registration accepts either sender.
  center.postNotificationName("N", &senderB, {{"k", 1}});
  EXPECT_EQ(seen, (std::vector<std::string>{"any:N:1", "nameOnly:N:1"}));
  seen.clear();
  center.postNotificationName("N", &senderA);
  EXPECT_EQ(seen, (std::vector<std::string>{"any:N:-1", "nameOnly:N:-1", "nameAndA:N:-1"}));
}

TEST(NotificationCenterTest, QueuedDeliveryRunsOnTheQueue) {
  auto center = NotificationCenter::defaultCenter();
  auto queue = DispatchQueue::create("observer");
  auto delivered = DispatchSemaphore::create(0);
  std::atomic<bool> onQueue{false};
  auto token =
      center->addObserverForName(UIApplicationDidBecomeActiveNotification, nullptr, queue, [&](const Notification&) {
        // Stored before the signal, so the value is set once the wait below succeeds.
        onQueue = queue->isCurrent();
        delivered->signal();
      });
  center->postNotificationName(UIApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(waitFor(delivered, "the notification on the observer's queue"));
  EXPECT_TRUE(onQueue.load());

  // Posted from the main thread to a main-queue observer: delivered before the post returns.
  std::atomic<int> mainCalls{0};
  auto mainToken = center->addObserverForName(UIApplicationWillTerminateNotification, nullptr, DispatchQueue::main(),
                                              [&](const Notification&) {
                                                EXPECT_TRUE(RunLoop::isMainThread());
                                                ++mainCalls;
                                              });
  center->postNotificationName(UIApplicationWillTerminateNotification);
  EXPECT_EQ(mainCalls.load(), 1);
  // Posted from a worker: it waits for the main thread to pump.
  queue->sync([&] { center->postNotificationName(UIApplicationWillTerminateNotification); });
  // The second call is only queued so far: nothing has pumped the main run loop since the post.
  EXPECT_EQ(mainCalls.load(), 1);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return mainCalls == 2; }, kTestWaitSeconds));

  // Removed before the queued call starts: never called.
  queue->sync([&] { center->postNotificationName(UIApplicationWillTerminateNotification); });
  // Must come between the queued post and the pump; a call that ignored the removal would make the
  // count 3.
  center->removeObserver(mainToken);
  RunLoop::main().runOnce();
  EXPECT_EQ(mainCalls.load(), 2);
  center->removeObserver(token);
}

TEST(NotificationCenterTest, RemovalByTokenByObserverAndDuringAPost) {
  NotificationCenter center;
  // Only the addresses matter, as identities to remove by.
  int observerA = 0, observerB = 0;
  int aCalls = 0, bCalls = 0, tokenCalls = 0, removerCalls = 0;
  // The first observer removes B while the post is running: B is then not called.
  center.addObserver(
      &observerA,
      [&](const Notification&) {
        ++removerCalls;
        // Re-enters the centre from inside a delivery and drops both of B's registrations, so the
        // later post of Y finds none.
        center.removeObserver(&observerB);
      },
      "X", nullptr);
  center.addObserver(
      &observerB, [&](const Notification&) { ++bCalls; }, "X", nullptr);
  center.addObserver(
      &observerB, [&](const Notification&) { ++bCalls; }, "Y", nullptr);
  auto token = center.addObserverForName("X", nullptr, nullptr, [&](const Notification&) { ++tokenCalls; });
  center.postNotificationName("X");
  EXPECT_EQ(removerCalls, 1);
  EXPECT_EQ(bCalls, 0);
  // Registered after B, so removing B midway does not cut the rest of the delivery short.
  EXPECT_EQ(tokenCalls, 1);
  center.postNotificationName("Y");
  EXPECT_EQ(bCalls, 0);

  center.removeObserver(token);
  center.addObserver(
      &observerA, [&](const Notification&) { ++aCalls; }, "Z", nullptr);
  center.removeObserver(&observerA, "X", nullptr);  // only A's X registration
  center.postNotificationName("X");
  center.postNotificationName("Z");
  EXPECT_EQ(removerCalls, 1);
  EXPECT_EQ(tokenCalls, 1);
  EXPECT_EQ(aCalls, 1);
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovals) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserverForName("P", nullptr, nullptr, [&](const Notification&) { ++calls; });
        center.postNotificationName("P", &t);
        center.removeObserver(token);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each post reaches at least the poster's own block, giving 4 * 200 = 800; blocks other threads
  // have registered at that moment can add more.
  EXPECT_GE(calls.load(), 800);
  int after = calls.load();
  center.postNotificationName("P");
  // Every token was removed before the joins, so a registration left behind would raise the count
  // here.
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
