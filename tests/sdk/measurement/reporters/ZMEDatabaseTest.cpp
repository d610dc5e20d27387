// The experiment snapshot store: activation row changes, stale and automatic activation at start,
// unreadable rows, reset and deletion.
#include "sdk/measurement/reporters/experiments/ZMEDatabase.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBMessageHelpers.h"
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"

namespace {

// Runs the experiment store on a database file in the test sandbox and reads back what its
// operations leave in the pending, activated and launched tables. Activation sends experiment ID 0
// to the launched table and the other IDs to the activated one. Row timestamps, in seconds of the
// test clock, decide which pending rows an activation removes and which activated rows are stale.
// Fetches return an optional list, so tests check for a value first and for its content second: no
// value means the read failed, an empty list means no rows.
std::shared_ptr<ZMESnapshot> makeSnapshot(const std::string& sdk, std::vector<int32_t> ids, double timestamp) {
  std::vector<std::shared_ptr<ZMEExperiment>> experiments;
  for (int32_t id : ids) {
    // Each experiment gets one flag derived from its ID: ID 5 becomes "flag5" with the value 5.
    experiments.push_back(ZMEExperiment::initWithExperimentIDFlags(
        Value(id), ZMEFlagList{ZMPBFlagWithNameAndValue(Value("flag" + std::to_string(id)), Value(int64_t{id}))}));
  }
  auto snapshot = ZMESnapshot::initWithSDKNameExperiments(sdk, experiments);
  snapshot->setTimestamp(timestamp);
  return snapshot;
}

// Keeps the snapshot's own order, so comparing the result also checks the order of the
// experiments.
std::vector<int32_t> ids(const std::shared_ptr<ZMESnapshot>& snapshot) {
  std::vector<int32_t> out;
  for (const auto& e : snapshot->experiments()) out.push_back(e->experimentID());
  return out;
}

class ZMEDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = env_.sandbox.path() + "/" + kZMEDatabaseFileName;
    database_ = ZMEDatabase::initWithPath(path_);
    // A fatal failure in SetUp keeps the test body from running, so the tests use database_
    // without a null check.
    ASSERT_TRUE(database_);
  }
  double now() const { return env_.clock.now(); }

  // Declared first and so destroyed last: the database object goes while the environment that owns
  // its sandbox still exists.
  ReportersTestEnvironment env_;
  std::string path_;
  std::unique_ptr<ZMEDatabase> database_;
};

TEST_F(ZMEDatabaseTest, ActivationSplitsLaunchedAndActivatedAndRemovesPending) {
  double t = now();
  // Fetched at t - 10 and activated at t. ID 0 lands in the launched table, 5 and 9 in the
  // activated one, and both rows carry t rather than the fetch time.
  auto pending = makeSnapshot("sdk", {0, 5, 9}, t - 10);
  ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({pending}, nullptr));
  ASSERT_TRUE(database_->activateSnapshotTimestamp(pending, t, nullptr));

  auto launched = database_->fetchAllLaunchedSnapshots(nullptr);
  auto activated = database_->fetchAllActivatedSnapshots(nullptr);
  auto remaining = database_->fetchAllPendingSnapshots(nullptr);
  ASSERT_TRUE(launched && activated && remaining);
  ASSERT_EQ(launched->size(), 1u);
  EXPECT_EQ(ids(launched->front()), std::vector<int32_t>{0});
  EXPECT_DOUBLE_EQ(launched->front()->timestamp(), t);
  ASSERT_EQ(activated->size(), 1u);
  EXPECT_EQ(ids(activated->front()), (std::vector<int32_t>{5, 9}));
  EXPECT_DOUBLE_EQ(activated->front()->timestamp(), t);
  EXPECT_TRUE(remaining->empty());
}

TEST_F(ZMEDatabaseTest, PendingRowFetchedAfterActivationTimeStays) {
  double t = now();
  auto older = makeSnapshot("sdk", {5}, t - 10);
  auto newer = makeSnapshot("sdk", {7}, t + 10);
  // Only the newer snapshot is in the table, while the older one is activated. The row's time t +
  // 10 lies after the activation time t, so it is not taken for the one just activated and
  // survives.
  ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({newer}, nullptr));
  ASSERT_TRUE(database_->activateSnapshotTimestamp(older, t, nullptr));
  auto remaining = database_->fetchAllPendingSnapshots(nullptr);
  ASSERT_TRUE(remaining);
  ASSERT_EQ(remaining->size(), 1u);
  EXPECT_EQ(ids(remaining->front()), std::vector<int32_t>{7});
}

TEST_F(ZMEDatabaseTest, StaleActivatedRowsGoAndFreshOnesStay) {
  // The snapshot's own time of 0 does not matter here: the row gets the timestamp passed to the
  // upsert, or "young" would be stale too.
  auto proto = [](const std::string& sdk) { return makeSnapshot(sdk, {3}, 0)->proto(); };
  // 259201 s is three days (3 * 86400 = 259200) plus one second, just past the limit. The other
  // row is two days old.
  ASSERT_TRUE(database_->upsertSnapshotIntoTableName(*proto("old"), kZMEActivatedSnapshotTable, now() - 259201,
                                                     std::nullopt, nullptr));
  ASSERT_TRUE(database_->upsertSnapshotIntoTableName(*proto("young"), kZMEActivatedSnapshotTable, now() - 2 * 86400,
                                                     std::nullopt, nullptr));
  ASSERT_TRUE(database_->deleteStaleActivatedSnapshots(nullptr));
  auto activated = database_->fetchAllActivatedSnapshots(nullptr);
  ASSERT_TRUE(activated);
  ASSERT_EQ(activated->size(), 1u);
  EXPECT_EQ(activated->front()->SDKName(), "young");
}

TEST_F(ZMEDatabaseTest, AutomaticActivationSkipsManuallyActivatedRows) {
  auto manual = makeSnapshot("manual", {4}, now() - 100);
  // The mark has to be set before the upsert, because the automatic activation goes by what is
  // stored in the row.
  manual->setManuallyActivated(true);
  auto automatic = makeSnapshot("auto", {0, 6}, now() - 50);
  ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({manual, automatic}, nullptr));
  ASSERT_TRUE(database_->activatePendingSnapshotsAutomatically(nullptr));

  auto pending = database_->fetchAllPendingSnapshots(nullptr);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front()->SDKName(), "manual");
  EXPECT_TRUE(pending->front()->manuallyActivated());
  auto activated = database_->fetchAllActivatedSnapshots(nullptr);
  ASSERT_TRUE(activated);
  ASSERT_EQ(activated->size(), 1u);
  EXPECT_EQ(activated->front()->SDKName(), "auto");
  EXPECT_DOUBLE_EQ(activated->front()->timestamp(), now() - 50);  // its fetch time
  auto launched = database_->fetchAllLaunchedSnapshots(nullptr);
  ASSERT_TRUE(launched);
  // The "auto" snapshot held IDs 0 and 6, so it leaves one row in each of the two tables.
  ASSERT_EQ(launched->size(), 1u);
}

TEST_F(ZMEDatabaseTest, UnreadableRowMakesTheWholeTableAnswerNothing) {
  ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({makeSnapshot("good", {1}, now())}, nullptr));
  Value::Dictionary bad;
  bad.set(kZMESDKNameColumn, "bad");
  bad.set(kZMESnapshotProtoColumn, Data{0xff, 0xff, 0xff});
  bad.set(kZMETimestampColumn, now());
  // Written through the underlying store, since the snapshot upsert takes snapshot objects and
  // could not produce a row that fails to decode.
  ASSERT_TRUE(database_->sqliteStore()->upsertRecord(bad, kZMEPendingSnapshotTable, nullptr));
  Error error;
  // One bad row costs the good one as well: the caller gets no list at all, and the untouched
  // error does not say why.
  EXPECT_FALSE(database_->fetchAllPendingSnapshots(&error));
  EXPECT_EQ(error.code(), 0);  // no error object
}

TEST_F(ZMEDatabaseTest, ArgumentGuardsAndResetAndDelete) {
  Error error;
  EXPECT_FALSE(database_->activateSnapshotTimestamp(nullptr, now(), &error));
  EXPECT_EQ(error.code(), 1);
  // Cleared so that the code 1 of the first refusal cannot satisfy the check of the second.
  error = Error();
  EXPECT_FALSE(database_->deleteActivatedExperimentsOfSDKName("", &error));
  EXPECT_EQ(error.code(), 1);

  ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({makeSnapshot("sdk", {1}, now())}, nullptr));
  // A reset empties the tables but keeps the database usable: the fetch still returns a list.
  // After closeAndDelete() it returns none.
  database_->reset();
  auto pending = database_->fetchAllPendingSnapshots(nullptr);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());

  database_->closeAndDelete();
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(path_));
  EXPECT_FALSE(database_->fetchAllPendingSnapshots(nullptr));
  EXPECT_FALSE(ZMEDatabase::initWithPath(""));
  EXPECT_TRUE(env_.logged(810000));
}

}  // namespace
