// The upload coordinator's timer, forced uploads and conditions; the life-cycle relay; the
// application object, reachability monitor and archiving functions.
#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRLifecycle.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRReachability.h"
#include "tests/support/TestWait.h"

namespace {

// Three network states as flag words: Reachable is 2, ConnectionRequired 4 and IsWWAN 0x40000, so
// kReachable is 2, kCellular 0x40002 and kNeedsConnection 6. The table in
// ChangedFlagsWinUnlessTheyAreZero writes some of these as plain numbers.
constexpr uint32_t kReachable = kSCNetworkReachabilityFlagsReachable;
constexpr uint32_t kCellular = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;
constexpr uint32_t kNeedsConnection =
    kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired;

// Changes the network and waits until the monitor has heard of it.
void setNetwork(uint32_t flags) {
  // Getting the shared monitor before the flags change makes sure there is a listener to hear the
  // change.
  ZTRReachability::sharedInstance();
  ReachabilitySettings::setDefaultFlags(flags);
  // A failed ASSERT returns from this helper only; the test that called it carries on, so later
  // mismatches in a test may stem from here. Flags of 0 can't be waited for this way, because
  // currentFlags() then answers with the flags read at start.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ZTRReachability::currentFlags() == flags; }, kTestWaitSeconds));
}

class CoordinatorTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // Target 999 gets a storage but no uploader, which is what the timer test needs to see a
    // target passed over.
    registrar->registerStorage(storage, 999);
    registrar->registerStorage(storage, 1001);
    registrar->registerStorage(recordingStorage, 1003);
    setNetwork(kReachable);
  }
  void TearDown() override {
    // The monitor and the default flags outlive the test, so the network goes back to plain
    // reachable for whatever runs next.
    setNetwork(kReachable);
    StorageFixture::TearDown();
  }
  // An empty sync returns once the work queued ahead of it has run. That work may queue more on
  // the same queue, so three rounds are made; with a single one a test could look at the uploader
  // too early.
  void settle() {
    for (int i = 0; i < 3; ++i) coordinator->coordinationQueue()->sync([] {});
  }
  size_t callsFor(ZTRTarget target) {
    size_t n = 0;
    for (auto& [t, c] : uploader->calls()) n += t == target;
    return n;
  }

  std::shared_ptr<RecordingStorage> recordingStorage = std::make_shared<RecordingStorage>();
};

TEST_F(CoordinatorTest, ConditionsFollowTheNetwork) {
  struct Case {
    uint32_t flags;
    ZTRUploadConditions timer;
    ZTRUploadConditions forced;
  };
  // A forced upload carries the timer's conditions plus 16: 4 becomes 20 when reachable without
  // cellular, and 2 becomes 18 on cellular.
  const Case cases[] = {
      {kReachable, 4, 20},
      {kCellular, 2, 18},
  };
  for (const auto& c : cases) {
    setNetwork(c.flags);
    // The uploader keeps its calls between rounds; without clearing, the second case would find
    // two calls and fail the size check.
    uploader->clear();
    EXPECT_EQ(coordinator->uploadConditions(), c.timer);
    coordinator->forceUploadForTarget(1002);
    settle();
    auto calls = uploader->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(ZTRTarget{1002}, c.forced));
  }
  // Reachable but needing a connection first counts as no network: nothing is uploaded, even forced.
  setNetwork(kNeedsConnection);
  uploader->clear();
  EXPECT_EQ(coordinator->uploadConditions(), ZTRUploadConditionsNoNetwork);
  coordinator->forceUploadForTarget(1002);
  // Here the caller passes the no-network bit itself, so the high-priority bit beside it must not
  // be enough to let the upload through.
  coordinator->uploadTargets({1000}, ZTRUploadConditionsNoNetwork | ZTRUploadConditionsHighPriority);
  settle();
  EXPECT_TRUE(uploader->calls().empty());
}

TEST_F(CoordinatorTest, TimerFiresHalfASecondAfterStartThenEveryThirtySeconds) {
  coordinator->startTimer();
  coordinator->startTimer();  // one timer only
  settle();
  EXPECT_TRUE(coordinator->hasTimer());
  // The first fire is due 0.5 s after the start: at 0.4 nothing may have happened, and the further
  // 0.1 reaches it exactly. A second timer left by the repeated startTimer would show as extra
  // calls in the counts below.
  clock.advance(0.4);
  settle();
  EXPECT_TRUE(uploader->calls().empty());
  clock.advance(0.1);
  settle();
  EXPECT_EQ(callsFor(1000), 1u);
  EXPECT_EQ(callsFor(1001), 1u);
  EXPECT_EQ(callsFor(1002), 1u);
  EXPECT_EQ(callsFor(999), 0u);  // no uploader: skipped
  EXPECT_EQ(uploader->calls()[0].second, ZTRUploadConditionsWifiData);
  // Moves to 35.5 s after the start. The fires are due at 0.5, 30.5 and 60.5, so exactly one more
  // falls in this step and the count goes from 1 to 2.
  clock.advance(35);
  settle();
  EXPECT_EQ(callsFor(1000), 2u);

  // In the background a fire does nothing.
  application->background = true;
  // Reaches 70.5 s and so passes the fire due at 60.5; the count stays at 2 because of the
  // background flag alone, as the timer is still there.
  clock.advance(35);
  settle();
  EXPECT_EQ(callsFor(1000), 2u);
}

TEST_F(CoordinatorTest, BackgroundStopsTheTimerAndForegroundRestartsItAndSweepsEachStoreOnce) {
  coordinator->startTimer();
  settle();
  coordinator->appWillBackground(nullptr);
  settle();
  EXPECT_FALSE(coordinator->hasTimer());
  // Long enough for several fires, had the timer survived going to the background.
  clock.advance(100);
  settle();
  EXPECT_TRUE(uploader->calls().empty());

  coordinator->appWillForeground(nullptr);
  settle();
  drain();
  EXPECT_EQ(recordingStorage->expirationChecks, 1);  // one storage registered for two targets is told once
  // The half second counts anew from the return to the foreground, so one fire is due here.
  clock.advance(0.5);
  settle();
  EXPECT_EQ(callsFor(1000), 1u);
  coordinator->appWillTerminate(nullptr);
  settle();
  EXPECT_FALSE(coordinator->hasTimer());
}

TEST(LifecycleRelayTest, TransportNotificationsReachTheRegistrarsComponents) {
  VirtualClock clock;
  TemporarySandbox sandbox;
  auto storage = std::make_shared<RecordingStorage>();
  ZTRRegistrar::sharedInstance()->registerStorage(storage, 4243);
  ZTRLifecycle relay;
  // The posts below are followed by their checks with no waiting between, so the test counts on
  // the relay and the components having done their work by the time the post returns.
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(storage->backgroundCalls, 1);
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationWillEnterForegroundNotification);
  EXPECT_EQ(storage->expirationChecks, 1);  // the coordinator's sweep
  NotificationCenter::defaultCenter()->postNotificationName(kZTRApplicationWillTerminateNotification);
  // Termination is relayed as something other than a background call: the count is still the 1
  // from the first post.
  EXPECT_EQ(storage->backgroundCalls, 1);
}

TEST(ZTRApplicationTest, SceneDeactivationCountsAsEnteringTheBackground) {
  ZTRApplication application;
  int posted = 0;
  // Only the address of token matters, as the observer's identity; its value is not read.
  int token;
  NotificationCenter::defaultCenter()->addObserver(
      &token, [&](const Notification&) { ++posted; }, kZTRApplicationDidEnterBackgroundNotification, nullptr);
  NotificationCenter::defaultCenter()->postNotificationName(UISceneWillDeactivateNotification);
  EXPECT_TRUE(application.isRunningInBackground());
  // At least one, not exactly one, since another ZTRApplication alive in the process would post
  // the same notification.
  EXPECT_GE(posted, 1);
  NotificationCenter::defaultCenter()->postNotificationName(UISceneWillEnterForegroundNotification);
  EXPECT_FALSE(application.isRunningInBackground());
  NotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillTerminateNotification);
  EXPECT_FALSE(application.isRunningInBackground());
  // The observer's lambda refers to the local posted, so it has to be gone before the test
  // returns.
  NotificationCenter::defaultCenter()->removeObserver(&token);
}

TEST(ZTRApplicationTest, AnAppExtensionBeginsNoBackgroundTask) {
  TemporarySandbox sandbox;
  std::string previous = Bundle::mainBundle() ? Bundle::mainBundle()->bundlePath() : std::string();
  std::string appex = sandbox.path() + "/Widget.appex";
  FileManager::defaultManager()->createDirectoryAtPath(appex, true);
  Bundle::setMainBundlePath(appex);
  EXPECT_TRUE(ZTRApplication::isAppExtension());
  ZTRApplication application;
  // 0 stands for no task. Ending task 0 next must be accepted too, since a caller hands back
  // whatever it was given.
  EXPECT_EQ(application.beginBackgroundTaskWithName("ZTRStorage", [] {}), 0);
  application.endBackgroundTask(0);
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this line and later tests
  // don't run with the bundle path of a deleted sandbox.
  Bundle::setMainBundlePath(previous);
  EXPECT_FALSE(ZTRApplication::isAppExtension());
}

TEST(ZTRReachabilityTest, ChangedFlagsWinUnlessTheyAreZero) {
  setNetwork(kCellular);
  EXPECT_EQ(ZTRReachability::currentFlags(), kCellular);
  // setNetwork would wait in vain for a reading of 0, so the flags are set directly and the run
  // loop gets a short while to deliver the change.
  ReachabilitySettings::setDefaultFlags(0);
  RunLoop::main().runFor(0.05);
  EXPECT_NE(ZTRReachability::currentFlags(), 0u);  // a change to 0 falls back to the flags read at start
  setNetwork(kReachable);
  struct Case {
    uint32_t flags;
    bool reachable;
    bool cellular;
  };
  // Reachable needs bit 2 set and bit 4 clear, so 6 fails. Cellular looks at its own bit alone, so
  // 0x40000 counts as cellular though not reachable.
  const Case cases[] = {{0, false, false}, {2, true, false},        {6, false, false},
                        {4, false, false}, {kCellular, true, true}, {0x40000, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZTRIsReachable(c.flags), c.reachable) << c.flags;
    EXPECT_EQ(ZTRIsCellular(c.flags), c.cellular) << c.flags;
  }
}

TEST(ZTRPlatformTest, ArchivingFunctionsReportFailures) {
  TemporarySandbox sandbox;
  Error error;
  EXPECT_FALSE(ZTRWriteArchiveData(Data{1}, "", &error));
  // A missing file gives a null value rather than a crash or an empty event.
  EXPECT_TRUE(ZTRUnarchiveObjectAtPath(ZTREvent::kClassName, sandbox.path() + "/missing", &error).isNull());
  // A parent path that is a file cannot hold the archive.
  FileManager::writeData(Data{1}, sandbox.path() + "/file", true);
  EXPECT_FALSE(ZTRWriteArchiveData(Data{1}, sandbox.path() + "/file/child", &error));
  EXPECT_FALSE(ZTRHardwareModel().empty());
}

}  // namespace
