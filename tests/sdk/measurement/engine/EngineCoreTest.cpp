// The engine's creation, enablement, start-up sequence and worker-queue entries.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "EngineCoreTestSupport.h"
#include "platform/foundation/Error.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/support/TestWaitFor.h"

namespace {

Value text(const std::string& v) { return ZIDValue::wrap(ZIDValue::initWithString(Value(v))); }

}  // namespace

// A deactivated engine stays off whatever else is set. Otherwise state 1 means on and state 2
// means off, and the other states tried, 0 and 7, leave the decision to the flag. So {7, true,
// false} is enabled by its flag, while {1, true, true} is off in spite of both state and flag.
TEST_F(EngineCoreTest, EnablementFollowsPersistedStateThenFlagAndDeactivationBeatsBoth) {
  struct Case {
    int64_t persistedState;
    bool flag;
    bool deactivated;
    bool expected;
  } cases[] = {
      {2, true, false, false},  {1, false, false, true}, {0, true, false, true},
      {0, false, false, false}, {1, true, true, false},  {7, true, false, true},
  };
  for (const auto& c : cases) {
    // The state is written before the engine is made because the decision is taken during its
    // creation.
    persisted_->setMeasurementEnabledState(c.persistedState);
    auto engine = makeEngine(c.flag, c.deactivated);
    ASSERT_TRUE(engine);
    SCOPED_TRACE(testing::Message() << "state " << c.persistedState << " flag " << c.flag << " deactivated "
                                    << c.deactivated);
    EXPECT_EQ(engine->wasEnabledDuringInitialization(), c.expected);
    EXPECT_EQ(engine->isEnabled(), c.expected);
    // Components are set up only when the engine starts enabled, so this answer matches the other
    // two.
    EXPECT_EQ(engine->didInitializeComponents(), c.expected);
  }
}

// Takes one engine through start, disable and enable. Code 23012 is logged on each start, while
// the database and the audience step must not be repeated.
TEST_F(EngineCoreTest, StartUpBuildsDatabaseAndConfigurationOnceAcrossDisableAndEnable) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->didInitializeComponents());
  ASSERT_TRUE(engine->database());
  ASSERT_TRUE(engine->remoteConfigInstance());
  EXPECT_FALSE(engine->remoteConfig()->isDefaultInstance());
  // Comparing addresses shows that the database reads its limits from the remote config object
  // itself and not from a copy. The cast gives the address of the base part, which is what
  // settings() returns.
  EXPECT_EQ(&engine->database()->settings(), static_cast<const ZIDDatabaseSettings*>(engine->remoteConfig().get()));
  EXPECT_TRUE(logs_.hasCode(23016));
  EXPECT_TRUE(logs_.hasCode(23012));
  EXPECT_EQ(components_->audienceCreations, 1);
  EXPECT_TRUE(components_->sessionReporting);
  auto database = engine->database();

  engine->setEnabled(false);
  // The effects of the switch are checked after the worker queue has caught up.
  drain(*engine);
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_FALSE(components_->sessionReporting);
  EXPECT_TRUE(logs_.hasCode(23013));
  EXPECT_EQ(engine->database(), database) << "disabling keeps the database";

  engine->setEnabled(true);
  drain(*engine);
  EXPECT_TRUE(engine->isEnabled());
  EXPECT_EQ(components_->audienceCreations, 1) << "components are made once per process";
  EXPECT_EQ(engine->database(), database);
  auto lines = logs_.lines();
  // One line comes from creation and one from the second enable, which makes two starts against a
  // single audience creation.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const ZIDLogLine& line) { return line.code == 23012; }), 2)
      << "every enable runs the start again";
}

// Both the start flag and a later setEnabled(true) ask for an enabled engine, and deactivation
// overrides both. The refusal is logged and nothing gets initialized.
TEST_F(EngineCoreTest, DeactivatedEngineRefusesToEnable) {
  auto engine = makeEngine(true, true);
  engine->setEnabled(true);
  drain(*engine);
  EXPECT_TRUE(logs_.hasCode(23206));
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_FALSE(engine->didInitializeComponents());
}

// Puts a plain file in the folder's place, lets the start fail, restores the folder and enables
// the same engine again. A failed start must leave no half-built state, or the second attempt
// could not succeed.
TEST_F(EngineCoreTest, DatabaseThatCannotOpenTwiceLeavesMeasurementDisabledAndRetriesOnNextEnable) {
  // A file where the SDK folder should be: no database can be made inside it.
  std::string folder = ZIDMeasurementDirectoryPath();
  ASSERT_TRUE(ZIDPrepareMeasurementDirectory(nullptr));
  // The folder is renamed and not deleted, so the original can be put back for the retry.
  ASSERT_EQ(rename(folder.c_str(), (folder + ".aside").c_str()), 0);
  { std::ofstream(folder) << "not a folder"; }
  auto engine = makeEngine();
  drain(*engine);  // the failed start schedules the disable
  EXPECT_TRUE(logs_.hasCode(23011));
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_FALSE(engine->didInitializeComponents());
  EXPECT_FALSE(engine->database());

  // The plain file has to go first, because a directory cannot be renamed onto a regular file.
  ASSERT_EQ(unlink(folder.c_str()), 0);
  ASSERT_EQ(rename((folder + ".aside").c_str(), folder.c_str()), 0);
  engine->setEnabled(true);
  drain(*engine);
  EXPECT_TRUE(engine->isEnabled());
  EXPECT_TRUE(engine->didInitializeComponents());
  EXPECT_TRUE(engine->database());
}

TEST_F(EngineCoreTest, FailedAudienceStepFailsStartUp) {
  // Set before the engine is made, since the audience step runs during start-up. Its failure ends
  // in the same code, 23011, as a database that cannot be opened.
  components_->audienceSucceeds = false;
  auto engine = makeEngine();
  drain(*engine);
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_FALSE(engine->didInitializeComponents());
  EXPECT_TRUE(logs_.hasCode(23011));
}

// The first half checks storage. The second half logs an event whose interceptor throws, because
// the line reported for the exception names the block in which the entry ran.
TEST_F(EngineCoreTest, LoggedEventIsStoredAndRunsOnTheWorkerQueueUnderItsBlockID) {
  auto engine = makeEngine();
  engine->logEventWithOrigin("app", true, "level_up", {{"level", Value(int64_t{3})}}, clock_.now(), true, false, true,
                             nullptr, std::nullopt);
  drain(*engine);
  auto names = storedEventNames(*engine);
  EXPECT_NE(std::find(names.begin(), names.end(), "level_up"), names.end());

  // An interceptor that throws shows the block the entry ran in.
  std::vector<std::string> exceptionLines;
  std::mutex mutex;
  ZIDMonitor::sharedMonitor()->setObserver(
      [&](ZIDMonitorLevel, int64_t code, const std::string& message, const ZIDMonitor::Contexts&) {
        std::lock_guard lock(mutex);
        // Only lines with the exception code are kept, so the later count of one is not upset by
        // other output.
        if (code == 30000) exceptionLines.push_back(message);
      });
  std::atomic<bool> onWorker{false};
  auto scheduler = engine->schedulerInstance();
  engine->logEventWithOrigin(
      "app", true, "intercepted", {}, clock_.now(), true, false, false,
      [&](const std::string&, const std::string&, const Value::Dictionary&, double) {
        // Noted before the throw, as nothing after it would run. The flag is atomic because the
        // worker thread writes it and the test thread reads it.
        onWorker = scheduler->workerQueue()->isCurrent();
        throw std::runtime_error("refused");
      },
      std::nullopt);
  // That this drain completes also shows that the exception did not stop the worker queue.
  drain(*engine);
  ZIDMonitor::sharedMonitor()->setObserver(nullptr);
  EXPECT_TRUE(onWorker);
  std::lock_guard lock(mutex);
  ASSERT_EQ(exceptionLines.size(), 1u);
  EXPECT_NE(exceptionLines[0].find("Block ID=ZIDMeasurement:2403"), std::string::npos) << exceptionLines[0];
}

// Blocks the worker queue, queues an event behind the block, destroys the engine and then opens
// the queue. The queued entry must neither keep the engine alive nor call the interceptor.
TEST_F(EngineCoreTest, BlocksOfAGoneEngineDoNothing) {
  auto engine = makeEngine();
  // The scheduler is held separately so that the queue can still be used once the engine is gone.
  auto scheduler = engine->schedulerInstance();
  std::promise<void> release;
  // A shared future can be copied into the block, while a plain future can only be moved.
  auto released = release.get_future().share();
  // Held until the test lets it go, within the bound even when the test fails first.
  scheduler->scheduleOnWorkerQueueBlockID("hold", [released] { released.wait_for(kTestWait); });
  std::atomic<bool> intercepted{false};
  engine->logEventWithOrigin(
      "app", true, "late", {}, clock_.now(), true, false, false,
      [&](const std::string&, const std::string&, const Value::Dictionary&, double) { intercepted = true; },
      std::nullopt);
  // The fixture's list holds a second reference, so both it and the local pointer must go before
  // the queue is released.
  engines_.clear();
  engine.reset();
  release.set_value();
  // The fixture's drain needs an engine, so the same wait is built here on the scheduler alone.
  auto done = std::make_shared<std::atomic<bool>>(false);
  scheduler->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([done] { return done->load(); }, kTestWaitSeconds));
  EXPECT_FALSE(intercepted);
}

// The empty app ID uses up the single creation. The later call with a valid ID therefore creates
// nothing, and readers of the shared config keep getting the default instance, not null.
TEST_F(EngineCoreTest, SharedInstanceIsCreatedOnceAndNeverAfterAnEmptyAppID) {
  EXPECT_TRUE(ZIDMeasurement::remoteConfigOfSharedInstance()->isDefaultInstance());
  ZIDMeasurement::initializeSharedInstanceWithAppID("", true, false, {});
  EXPECT_TRUE(logs_.hasCode(23170));
  ZIDMeasurement::initializeSharedInstanceWithAppID("1:123:ios:abc", true, false, {});
  EXPECT_FALSE(ZIDMeasurement::hasSharedInstance());
  EXPECT_FALSE(ZIDMeasurement::sharedInstance());
  EXPECT_TRUE(ZIDMeasurement::remoteConfigOfSharedInstance()->isDefaultInstance());
}

// Levels 3 to 7 each have an entry of their own, with 3 mapping to 1 and 5 to 3. Values outside
// that range, tried here with 0 and 9, fall back to 3.
TEST_F(EngineCoreTest, NetworkLogLevelsMapOntoMonitorLevels) {
  const std::pair<int, int> table[] = {{3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 7}, {0, 3}, {9, 3}};
  for (auto [network, monitor] : table) EXPECT_EQ(ZIDMeasurement::monitorLevelForNetworkLevel(network), monitor);
}

// The result is strictly later than the input, so a time exactly on the hour moves a full hour:
// 3600000 gives 7200000. For 1700000000123 the last full hour began at 1699999200000, and adding
// 3600000 gives 1700002800000.
TEST_F(EngineCoreTest, MillisecondsRoundUpToTheNextWholeHour) {
  EXPECT_EQ(ZIDMeasurement::timestampMillisRoundedUpToNextHour(0), 3600000);
  EXPECT_EQ(ZIDMeasurement::timestampMillisRoundedUpToNextHour(3599999), 3600000);
  EXPECT_EQ(ZIDMeasurement::timestampMillisRoundedUpToNextHour(3600000), 7200000);
  EXPECT_EQ(ZIDMeasurement::timestampMillisRoundedUpToNextHour(1700000000123), 1700002800000);
}

// A persisted time wins. With a null value the facade's load time is used and also written back,
// so later engines find it. The engines are made disabled, which shows that this does not depend
// on start-up.
TEST_F(EngineCoreTest, InitTimestampPrefersThePersistedLoadTimeAndOtherwiseStoresTheFacadeOne) {
  persisted_->setLoadTimestampValue(Value(1234.5));
  auto first = makeEngine(false);
  EXPECT_DOUBLE_EQ(first->initTimestamp(), 1234.5);

  persisted_->setLoadTimestampValue(Value());
  auto second = makeEngine(false);
  EXPECT_DOUBLE_EQ(second->initTimestamp(), ZIDAnalytics::loadTimestamp());
  EXPECT_DOUBLE_EQ(persisted_->loadTimestampValue().doubleValue(), ZIDAnalytics::loadTimestamp());
}

TEST_F(EngineCoreTest, UserPropertiesAreReadFromTheDatabaseOnAGlobalQueue) {
  auto engine = makeEngine();
  auto attribute =
      ZIDUserAttribute::initWithOrigin("app", "color", ZIDValue::initWithString(Value("red")), clock_.now());
  // The attribute is written straight to the database, so the test covers the reading side alone.
  ASSERT_TRUE(engine->database()->updateUserAttribute(attribute, nullptr));
  // The promises are shared with the completions, which may answer after the test gave up.
  auto answer = std::make_shared<std::promise<Value::Dictionary>>();
  auto answered = answer->get_future();
  engine->userPropertiesIncludingInternal(
      false, [answer](const Value::Dictionary& properties) { answer->set_value(properties); });
  ASSERT_TRUE(waitFor(answered, "the user properties"));
  auto properties = answered.get();
  ASSERT_TRUE(properties.find("color"));
  EXPECT_EQ(properties["color"].asString(), "red");

  auto max = std::make_shared<std::promise<int64_t>>();
  auto maxAnswered = max->get_future();
  engine->maxUserPropertiesForOrigin("app", [max](int64_t value) { max->set_value(value); });
  ASSERT_TRUE(waitFor(maxAnswered, "the most user properties for the origin"));
  EXPECT_EQ(maxAnswered.get(), 25);
  (void)text;
}

TEST_F(EngineCoreTest, ResetThroughTheEngineClearsStoredEvents) {
  auto engine = makeEngine();
  engine->logEventWithOrigin("app", true, "level_up", {}, clock_.now(), true, false, true, nullptr, std::nullopt);
  drain(*engine);
  auto before = storedEventNames(*engine);
  // Without proof that the event was stored, its absence after the reset would mean nothing.
  ASSERT_NE(std::find(before.begin(), before.end(), "level_up"), before.end());

  // The reset waits for the worker queue, which may wait for the main queue: ask from another thread.
  std::atomic<int> answer{-1};
  std::thread caller([&] { answer = engine->resetAnalyticsDataWithAppInstanceID("fresh-instance") ? 1 : 0; });
  // The answer starts at -1 and becomes 0 or 1 when the reset returns, so any value from 0 up ends
  // the wait while failure stays distinct from success.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return answer.load() >= 0; }, kTestWaitSeconds));
  // The thread refers to local variables, so it has to end before they do.
  caller.join();
  EXPECT_EQ(answer, 1);
  drain(*engine);
  auto after = storedEventNames(*engine);
  EXPECT_EQ(std::find(after.begin(), after.end(), "level_up"), after.end());
}

// Purchases are told apart by the fingerprint from the recording components, which is the
// transaction identifier. Both transactions carry the same product, so only the identifier can
// make the difference.
TEST_F(EngineCoreTest, PurchaseTransactionSeenBeforeIsFilteredOut) {
  auto engine = makeEngine();
  auto purchase = [](const std::string& id) {
    auto transaction = std::make_shared<SKPaymentTransaction>();
    transaction->transactionIdentifier = id;
    transaction->payment.productIdentifier = "coins";
    return transaction;
  };
  // Turns the filter's asynchronous answer into a return value, the number of transactions left.
  auto filter = [&](const ZIDPaymentTransactions& transactions) {
    auto kept = std::make_shared<std::promise<size_t>>();
    auto answered = kept->get_future();
    engine->filterPurchaseTransactions(transactions,
                                       [kept](const ZIDPaymentTransactions& left) { kept->set_value(left.size()); });
    // A fatal assertion needs a function returning void, so the failure is added by hand. The 0
    // returned then fails the caller's comparison with 1 as well.
    if (!waitFor(answered, "the filtered purchases")) {
      ADD_FAILURE() << "no answer from the purchase filter";
      return size_t{0};
    }
    return answered.get();
  };
  EXPECT_EQ(filter({purchase("t-1")}), 1u);
  // The first call let t-1 through and thereby recorded it, so of the two only t-2 remains.
  EXPECT_EQ(filter({purchase("t-1"), purchase("t-2")}), 1u) << "t-1 was reported before";
}
