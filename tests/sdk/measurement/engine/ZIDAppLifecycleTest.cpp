// Application life cycle: configuration refresh on activation, upload under one background task.
#include "sdk/measurement/engine/pipeline/ZIDAppLifecycle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "platform/dispatch/NotificationCenter.h"

namespace {

// Drives the life cycle object through posted notifications and observes it through a counting
// host, the shared application's background tasks and the captured log. Each post is followed by a
// drain of the worker queue, so the counters are settled when a test reads them. The launch test
// stands apart from the fixture because its subscription is static.
struct FakeLifecycleHost : ZIDAppLifecycleHost {
  bool networkReady = true;
  // Atomic because the calls may come from the worker queue while the test thread reads or resets
  // the counters.
  std::atomic<int> configFetches{0}, conversionFetches{0}, uploads{0};
  bool isNetworkReadyForRequest() override { return networkReady; }
  void fetchRemoteConfig() override { ++configFetches; }
  void fetchSKANCV() override { ++conversionFetches; }
  void uploadData() override { ++uploads; }
  // Runs the block at once on the calling thread, so queued work needs no further waiting.
  void queueOperationWithBlock(std::function<void()> block) override { block(); }
};

class AppLifecycleTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    context_.persistedConfig_ = config_;
    lifecycle_->subscribeForAppForegroundBackgroundNotifications();
  }
  void TearDown() override {
    // The shared application outlives the test, so a task left open here would still be counted in
    // the next one.
    lifecycle_->terminateBackgroundTask();
    lifecycle_.reset();
    DatabaseTest::TearDown();
  }
  // Posts, then runs an empty block synchronously on the worker queue: work the handlers put there
  // earlier is finished when this returns.
  void post(const char* name) {
    NotificationCenter::defaultCenter()->postNotificationName(name);
    context_.scheduler_.dispatchSyncOnWorkerQueueBlockID("drain", [] {});
  }

  FakeMeasurementContext context_;
  FakeLifecycleHost host_;
  // Built from the context and the host, so it is declared after both.
  std::shared_ptr<ZIDAppLifecycle> lifecycle_ = std::make_shared<ZIDAppLifecycle>(context_, host_);
  EngineLogCapture log_;
};

TEST_F(AppLifecycleTest, ResigningActiveHoldsOneBackgroundTaskAndUploads) {
  auto* app = UIApplication::sharedApplication();
  size_t before = app->activeBackgroundTaskCount();
  post(ZIDWillResignActiveNotificationName());
  UIBackgroundTaskIdentifier first = lifecycle_->backgroundUpdateTask();
  EXPECT_NE(first, UIBackgroundTaskInvalid);
  post(ZIDWillResignActiveNotificationName());
  // A second resignation starts a new task rather than keeping the first, so the count stays one
  // above the start while uploads reach two.
  EXPECT_NE(lifecycle_->backgroundUpdateTask(), first);
  EXPECT_EQ(app->activeBackgroundTaskCount(), before + 1);  // the first task was ended
  EXPECT_EQ(host_.uploads, 2);

  post(ZIDWillEnterForegroundNotificationName());
  EXPECT_EQ(lifecycle_->backgroundUpdateTask(), UIBackgroundTaskInvalid);
  EXPECT_EQ(app->activeBackgroundTaskCount(), before);

  post(ZIDWillResignActiveNotificationName());
  // Expiry comes without a notification, and the stored identifier must be reset then too.
  app->expireBackgroundTasks();
  EXPECT_EQ(lifecycle_->backgroundUpdateTask(), UIBackgroundTaskInvalid);
}

TEST_F(AppLifecycleTest, BecomingActiveRefreshesAWeekOldConfiguration) {
  context_.settings_.blocklist = true;
  struct Case {
    double age;
    bool networkReady;
    int fetches;
  } cases[] = {{6 * 86400, true, 0}, {7 * 86400, true, 1}, {8 * 86400, false, 0}};
  for (const auto& c : cases) {
    host_.configFetches = 0;
    host_.networkReady = c.networkReady;
    context_.settings_.lastConfigUpdate = now() - c.age;
    post(ZIDDidBecomeActiveNotificationName());
    EXPECT_EQ(host_.configFetches, c.fetches) << c.age;
  }
  EXPECT_TRUE(log_.hasCode(23143));

  // The configuration is still eight days old and the network is ready, so the missing fetch comes
  // from the blocklist setting alone. The conversion fetch happens regardless of it.
  context_.settings_.blocklist = false;
  host_.networkReady = true;
  host_.configFetches = 0;
  host_.conversionFetches = 0;
  post(ZIDDidBecomeActiveNotificationName());
  EXPECT_EQ(host_.configFetches, 0);
  EXPECT_EQ(host_.conversionFetches, 1);
}

TEST(AppLifecycleLaunch, LaunchWithoutUserInfoLeavesCampaignsAlone) {
  int reporters = 0, urls = 0;
  ZIDAppLifecycle::subscribeForAppDidFinishLaunchingNotifications(
      {[&] { ++reporters; }, [&](const Notification&) { ++urls; }});
  NotificationCenter::defaultCenter()->postNotificationName(ZIDDidFinishLaunchingNotificationName());
  EXPECT_EQ(reporters, 1);
  EXPECT_EQ(urls, 0);
  NotificationCenter::defaultCenter()->postNotificationName(ZIDDidFinishLaunchingNotificationName(), nullptr,
                                                            {{"UIApplicationLaunchOptionsURLKey", "app://x"}});
  EXPECT_EQ(urls, 1);
  // The callbacks above hold references to this test's locals, so they must be replaced before it
  // returns; a later launch notification would otherwise use dead variables.
  ZIDAppLifecycle::subscribeForAppDidFinishLaunchingNotifications({});
}

}  // namespace
