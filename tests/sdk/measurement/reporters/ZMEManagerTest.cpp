// The experiment manager: registration, flag precedence, activation, status, experiment IDs,
// resets and the client and snapshot guards.
#include <gtest/gtest.h>

#include "tests/sdk/measurement/reporters/ExperimentsTestSupport.h"

namespace {

// Exercises the manager that keeps registered clients, their default flags and the pending,
// activated and launched snapshots, and checks that the task manager's store follows. A typical
// test registers an SDK, delivers a pending snapshot, activates it through the client and reads
// flags, status or experiment IDs back. Store work runs on the task manager's worker queue, so
// tests call settle() and then read the database from that queue. Snapshot entries are written as
// experiment ID, flag name and value, and ID 0 marks a launched experiment.
class ZMEManagerTest : public ::testing::Test {
 protected:
  // Must stay ahead of the fixture below, which is built from it and has to be destroyed before
  // it.
  ReportersTestEnvironment env_;
  ExperimentsFixture fx_{env_};
};

TEST_F(ZMEManagerTest, VersionIsTheVersionTextWithoutItsLastThreeDigits) { EXPECT_EQ(ZMEManager::version(), 10000); }

TEST_F(ZMEManagerTest, AnInstalledManagerIsTheSharedOne) {
  ZMEManager::setSharedInstance(fx_.manager);
  EXPECT_EQ(ZMEManager::sharedInstance(), fx_.manager);
  // The shared instance outlives the test, so it is cleared here; otherwise later tests would find
  // a manager whose fixture is gone.
  ZMEManager::setSharedInstance(nullptr);
}

TEST_F(ZMEManagerTest, FlagsComeFromActivatedThenLaunchedThenDefaults) {
  auto client = fx_.registerClient("app_measurement", {{"a", "default-a"}, {"b", int64_t{1}}, {"c", 2.5}});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->valueForFlag("c"), Value(2.5));
  EXPECT_TRUE(client->valueForFlag("missing").isNull());
  EXPECT_TRUE(env_.logged(800014));

  // Each flag is answered by a different layer: "a" is in both experiments and the activated ID 7
  // wins, "b" exists only in the launched ID 0, and "c" is in neither and falls back to its
  // default 2.5.
  fx_.deliverPending(makeExperimentSnapshot("app_measurement",
                                            {{0, "a", "launched-a"}, {0, "b", int64_t{10}}, {7, "a", "activated-a"}}));
  Error error;
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(client->valueForFlag("a"), Value("activated-a"));
  EXPECT_EQ((*client)[Value("b")], Value(int64_t{10}));
  EXPECT_EQ(client->valueForFlag("c"), Value(2.5));
  // A subscript that is not text gives null and a log line instead of a lookup.
  EXPECT_TRUE((*client)[Value(int64_t{3})].isNull());
  EXPECT_TRUE(env_.logged(830003));
  // The launched ID 0 is not reported, only the activated 7.
  EXPECT_EQ(fx_.manager->experimentIDs(), std::vector<int64_t>{7});
  EXPECT_EQ(client->hasStaleSnapshot(), false);

  // The store saw the same activation.
  fx_.settle();
  // The database is read on the worker queue that also writes it. An ASSERT in this block leaves
  // only the block, not the test.
  fx_.taskManager->dispatchSyncOnWorkerQueue([&] {
    auto launched = fx_.taskManager->database()->fetchAllLaunchedSnapshots(nullptr);
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->size(), 1u);
  });
}

TEST_F(ZMEManagerTest, ActivatingOnlyTheLaunchedExperimentLeavesAnEmptyActivatedSnapshot) {
  auto client = fx_.registerClient("sdk", {{"f", "d"}});
  fx_.deliverPending(makeExperimentSnapshot("sdk", {{0, "f", "launched"}}));
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  auto activated = fx_.manager->activatedSnapshotForSDKName("sdk");
  // The activated snapshot exists although the only experiment went to the launched side. Callers
  // therefore have to tell an empty snapshot from none.
  ASSERT_TRUE(activated);
  EXPECT_TRUE(activated->experiments().empty());
  EXPECT_TRUE(fx_.manager->experimentIDs().empty());
  EXPECT_EQ(client->valueForFlag("f"), Value("launched"));
  // Nothing left to activate.
  EXPECT_FALSE(client->activateLatestSnapshot(nullptr));
  EXPECT_TRUE(env_.logged(800023));
}

TEST_F(ZMEManagerTest, StatusCountsThreeDaysInEitherDirection) {
  auto client = fx_.registerClient("sdk", {});
  // An SDK nobody registered is invalid; a registered one without an activated snapshot has no
  // snapshot. The two answers must not be mixed up.
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName("other"), kZMESnapshotStatusInvalid);
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName(""), kZMESnapshotStatusInvalid);
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName("sdk"), kZMESnapshotStatusNoSnapshot);
  fx_.deliverPending(makeExperimentSnapshot("sdk", {{4, "f", "x"}}));
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName("sdk"), kZMESnapshotStatusFresh);
  // This is the manager's own object, not a copy: changing its timestamp below changes the status
  // the manager reports.
  auto activated = fx_.manager->activatedSnapshotForSDKName("sdk");
  // One second more than three days (259200 s) in the past is stale, and so is the same distance
  // into the future, so a clock that was set back does not keep a snapshot fresh.
  activated->setTimestamp(env_.clock.now() - 259201);
  EXPECT_TRUE(client->hasStaleSnapshot());
  activated->setTimestamp(env_.clock.now() + 259201);
  EXPECT_TRUE(client->hasStaleSnapshot());
  // A time of 0 counts as no snapshot at all, not as a very old one.
  activated->setTimestamp(0);
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName("sdk"), kZMESnapshotStatusNoSnapshot);
}

TEST_F(ZMEManagerTest, DiversionKeyedSDKsStayOutOfExperimentIDs) {
  auto plain = fx_.registerClient("plain", {});
  // The third argument gives this SDK its own diversion key, which is what keeps its ID 5 out of
  // the list below. The plain SDK's IDs come back sorted, 3 before 9, though delivered the other
  // way round.
  auto keyed = fx_.registerClient("keyed", {}, std::string("key"));
  fx_.deliverPending(makeExperimentSnapshot("plain", {{9, "f", "x"}, {3, "g", "y"}}));
  fx_.deliverPending(makeExperimentSnapshot("keyed", {{5, "f", "x"}}));
  ASSERT_TRUE(plain->activateLatestSnapshot(nullptr));
  ASSERT_TRUE(keyed->activateLatestSnapshot(nullptr));
  EXPECT_EQ(fx_.manager->experimentIDs(), (std::vector<int64_t>{3, 9}));
}

TEST_F(ZMEManagerTest, SecondRegistrationReplacesTheFirst) {
  auto first = fx_.registerClient("sdk", {{"f", "one"}});
  auto second = fx_.registerClient("sdk", {{"f", "two"}});
  EXPECT_TRUE(env_.logged(800003));
  EXPECT_EQ(fx_.manager->clientForSDKName("sdk"), second);
  // The replaced client still works. It asks the manager by SDK name, so it sees the defaults of
  // the second registration.
  EXPECT_EQ(first->valueForFlag("f"), Value("two"));
}

TEST_F(ZMEManagerTest, RefusedRegistrationsAndLookups) {
  EXPECT_FALSE(fx_.manager->registerSDKPropertyDefaultFlags(nullptr, {}));
  EXPECT_TRUE(env_.logged(800000));
  EXPECT_FALSE(fx_.manager->registerSDKPropertyDefaultFlags(ZMESDKProperty::initWithName(Value("")), {}));
  EXPECT_TRUE(env_.logged(800001));
  // An array is not accepted as a default flag value, and that one value refuses the whole
  // registration.
  EXPECT_FALSE(fx_.manager->registerSDKPropertyDefaultFlags(ZMESDKProperty::initWithName(Value("s")),
                                                            {{"f", Value::array({})}}));
  EXPECT_TRUE(env_.logged(800002));
  // A name that is not text is refused earlier than an unusable text: no property object is made.
  EXPECT_FALSE(ZMESDKProperty::initWithName(Value(int64_t{4})));
  EXPECT_TRUE(env_.logged(860000));

  EXPECT_TRUE(fx_.manager->flagValueForFlagNameSDKName(Value("f"), Value("nobody")).isNull());
  EXPECT_TRUE(env_.logged(800012));
  EXPECT_TRUE(fx_.manager->flagValueForFlagNameSDKName(Value("f"), Value(int64_t{1})).isNull());
  EXPECT_TRUE(env_.logged(800008));
  Error error;
  EXPECT_FALSE(fx_.manager->activateSnapshotOfSDK(std::nullopt, &error));
  EXPECT_EQ(error.code(), 1);
  // The error still holds code 1 from the call before, so this refusal is checked by its log code
  // instead.
  EXPECT_FALSE(fx_.manager->activateSnapshotOfSDK(std::string(), &error));
  EXPECT_TRUE(env_.logged(800022));
}

TEST_F(ZMEManagerTest, ResetToDefaultsDropsOnlyTheActivatedSnapshot) {
  auto client = fx_.registerClient("sdk", {{"f", "default"}});
  fx_.deliverPending(makeExperimentSnapshot("sdk", {{0, "f", "launched"}, {2, "f", "activated"}}));
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  // Delivered after the activation, so that a pending snapshot is there to survive the client's
  // reset.
  fx_.deliverPending(makeExperimentSnapshot("sdk", {{3, "f", "next"}}));
  client->resetToDefaults();
  // The answer is the launched value, not the default: this reset takes away only the activated
  // layer. A second one finds nothing to drop and logs 800026.
  EXPECT_EQ(client->valueForFlag("f"), Value("launched"));
  EXPECT_TRUE(fx_.manager->pendingSnapshotForSDKName("sdk"));
  client->resetToDefaults();
  EXPECT_TRUE(env_.logged(800026));

  // The manager's reset clears the pending, activated and launched layers but keeps the
  // registration, so the client still answers with its default.
  fx_.manager->reset();
  fx_.settle();
  EXPECT_FALSE(fx_.manager->pendingSnapshotForSDKName("sdk"));
  EXPECT_EQ(client->valueForFlag("f"), Value("default"));
}

// An observer that implements what the test asks.
class Observer : public ZMEExperimentObserverDelegate {
 public:
  bool implementsNewSnapshot = true;
  // Left null, the observer reports that it names no queue; set, it also makes the snapshot
  // callback check that it runs there.
  std::shared_ptr<DispatchQueue> deliveryQueue;
  // Atomic because the callback counts on the delivery queue while the test reads from its own
  // thread. The error list below has no lock and is read only after a sync on that queue.
  std::atomic<int> newSnapshots{0};
  std::vector<int64_t> errorCodes;

  bool respondsToClientDidReceiveNewSnapshot() const override { return implementsNewSnapshot; }
  void clientDidReceiveNewSnapshot(const std::shared_ptr<ZMEClient>&) override {
    if (deliveryQueue) { EXPECT_TRUE(deliveryQueue->isCurrent()); }
    newSnapshots++;
  }
  bool respondsToClientDidReceiveFetchError() const override { return true; }
  void clientDidReceiveFetchError(const std::shared_ptr<ZMEClient>&, const Error& error) override {
    errorCodes.push_back(error.code());
  }
  bool respondsToQueue() const override { return deliveryQueue != nullptr; }
  std::shared_ptr<DispatchQueue> queue() const override { return deliveryQueue; }
};

TEST_F(ZMEManagerTest, ObservedSnapshotsAreStoredAsManualAndTheObserverIsTold) {
  auto client = fx_.registerClient("sdk", {});
  auto observer = std::make_shared<Observer>();
  observer->deliveryQueue = DispatchQueue::create("observer");
  client->setDelegate(observer);
  // Stands in for the end of a fetch, with a snapshot and an error for the same SDK, so that one
  // call leads to both callbacks.
  fx_.manager->taskManagerDidFinishFetchingExperimentSnapshots(
      *fx_.taskManager, {makeExperimentSnapshot("sdk", {{1, "f", "x"}})}, {{"sdk", Error("d", -3)}});
  fx_.settle();
  // The empty block waits behind the callbacks already queued there, so both have run before the
  // counts are read.
  observer->deliveryQueue->sync([] {});
  EXPECT_EQ(observer->newSnapshots.load(), 1);
  EXPECT_EQ(observer->errorCodes, std::vector<int64_t>{-3});
  auto pending = fx_.manager->pendingSnapshotForSDKName("sdk");
  ASSERT_TRUE(pending);
  // An observer that takes new snapshots is expected to activate them itself. The mark, also kept
  // in the stored row, is what makes the automatic activation at the next start skip this
  // snapshot.
  EXPECT_TRUE(pending->manuallyActivated());
  fx_.taskManager->dispatchSyncOnWorkerQueue([&] {
    auto stored = fx_.taskManager->database()->fetchAllPendingSnapshots(nullptr);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_TRUE(stored->front()->manuallyActivated());
  });

  // Nothing to tell.
  fx_.manager->taskManagerDidFinishFetchingExperimentSnapshots(*fx_.taskManager, {}, {});
  EXPECT_TRUE(env_.logged(800020));
}

TEST_F(ZMEManagerTest, SnapshotsLoadedAtStartTurnStaleThreeDaysAfterTheLoad) {
  // A store holding a pending snapshot that nobody activates itself, from an earlier run.
  fx_.taskManager->dispatchSyncOnWorkerQueue([&] {
    auto old = makeExperimentSnapshot("sdk", {{8, "f", "stored"}});
    // Fetched a day before the start. The manual mark is not set, so the start may activate the
    // row on its own.
    old->setTimestamp(env_.clock.now() - 86400);
    ASSERT_TRUE(fx_.taskManager->database()->upsertPendingExperimentSnapshots({old}, nullptr));
  });
  // The old task manager's alarm is cancelled before a new one takes over, so it cannot fire into
  // the second run.
  fx_.cancelAlarm();
  fx_.makeTaskManager();
  fx_.startAndSettle();
  auto client = fx_.registerClient("sdk", {{"f", "default"}});
  // Nobody called activateLatestSnapshot(): loading the store at the start activated the row.
  EXPECT_EQ(client->valueForFlag("f"), Value("stored"));
  EXPECT_EQ(fx_.manager->activatedSnapshotStatusOfSDKName("sdk"), kZMESnapshotStatusFresh);
  fx_.cancelAlarm();
  // Age counts from the load, not from the fetch a day earlier. 259199 s is still fresh and 2 s
  // more make 259201, past the limit of 259200; counted from the fetch it would have been stale
  // after two days.
  env_.clock.advance(259199);
  EXPECT_FALSE(client->hasStaleSnapshot());
  env_.clock.advance(2);
  EXPECT_TRUE(client->hasStaleSnapshot());
}

TEST_F(ZMEManagerTest, ExperimentAndSnapshotGuards) {
  EXPECT_FALSE(ZMEExperiment::initWithExperimentIDFlags(Value(), ZMEFlagList{}));
  EXPECT_FALSE(ZMEExperiment::initWithExperimentIDFlags(Value("1"), ZMEFlagList{}));
  EXPECT_FALSE(ZMEExperiment::initWithExperimentIDFlags(Value(1), std::nullopt));
  // A list with a null flag in it is refused as a whole, just like no list at all.
  EXPECT_FALSE(ZMEExperiment::initWithExperimentIDFlags(Value(1), ZMEFlagList{nullptr}));
  EXPECT_FALSE(ZMESnapshot::initWithSDKNameExperiments("", std::vector<std::shared_ptr<ZMEExperiment>>{}));
  EXPECT_FALSE(ZMESnapshot::initWithSDKNameExperiments("s", std::nullopt));
  for (int64_t code : {870000, 870001, 870002, 870003, 840000, 840001}) EXPECT_TRUE(env_.logged(code)) << code;

  // Round trip through the wire form; a repeated flag name keeps the last flag.
  auto experiment = ZMEExperiment::initWithExperimentIDFlags(
      Value(6), ZMEFlagList{ZMPBFlagWithNameAndValue(Value("f"), Value("one")),
                            ZMPBFlagWithNameAndValue(Value("f"), Value("two"))});
  auto snapshot = ZMESnapshot::initWithSDKNameExperiments("s", std::vector{experiment});
  auto back = ZMESnapshot::initWithProtobuf(snapshot->proto().get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SDKName(), "s");
  // Both flags are named "f", and the later "two" wins even after the trip through the protobuf.
  EXPECT_EQ(ZMPBFlagValue(back->flagByName("f").get()), Value("two"));
}

}  // namespace
