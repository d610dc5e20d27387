// Upload scheduling: the next uploading time and the alarm it arms, kept, replaced or cancelled.
#include "sdk/measurement/engine/upload/ZIDUploadScheduler.h"

#include <gtest/gtest.h>

#include <atomic>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"

namespace {

// Drives a real upload scheduler against a real alarm, database and persisted configuration, with
// a host whose answers are plain fields and whose calls are counted. A test stores raw events and
// upload timestamps, calls nextUploadingTime or updateSchedule, and reads the outcome from the
// host's alarm, its counters and the captured log codes. The alarm lives on the worker queue of
// the context's scheduler, so teardown cancels it there before the database fixture goes away.
struct FakeUploadHost : ZIDUploadSchedulingHost {
  explicit FakeUploadHost(ZIDScheduler& scheduler) : alarm_(scheduler.workerQueue(), "Measurement timer") {}
  ZIDAlarm& alarm() override { return alarm_; }
  bool hasDataToUpload() override { return hasData; }
  bool isNetworkConnected() override { return connected; }
  void setObservesReachability(bool value) override { observesReachability = value; }
  void terminateBackgroundTask() override { ++terminations; }
  bool holdsBackgroundTask() override { return backgroundTask; }
  void uploadData() override { ++uploads; }

  ZIDAlarm alarm_;
  bool hasData = true, connected = true, observesReachability = false, backgroundTask = false;
  int terminations = 0;
  // Atomic because the alarm's work runs on the worker queue while the test thread reads the
  // count.
  std::atomic<int> uploads{0};
};

class UploadSchedulerTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    context_.database_ = database_;
    context_.persistedConfig_ = config_;
  }
  void TearDown() override {
    context_.scheduler_.dispatchSyncOnWorkerQueueBlockID("cancel", [this] { host_.alarm_.cancel(); });
    // The alarm logs through the shared monitor, which writes to the sandbox on its own queue.
    ZIDMonitor::sharedMonitor()->flush();
    DatabaseTest::TearDown();
  }
  void addRawEvent(double timestamp) {
    ASSERT_TRUE(database_->insertRawEvent(event("_e", timestamp), 1, false, nullptr));
  }
  double scheduledAt() {
    // An unarmed alarm has no timestamp and reads as 0, which the tests use to mean "nothing
    // scheduled".
    auto at = host_.alarm_.scheduledTimestamp();
    return at ? at->timeIntervalSince1970() : 0;
  }

  FakeMeasurementContext context_;
  // Members initialise in declaration order: the host needs the context's scheduler, and the
  // upload scheduler below needs both.
  FakeUploadHost host_{context_.scheduler_};
  std::shared_ptr<ZIDUploadScheduler> scheduler_ = std::make_shared<ZIDUploadScheduler>(context_, host_);
  EngineLogCapture log_;
};

TEST_F(UploadSchedulerTest, NextUploadingTime) {
  EXPECT_EQ(scheduler_->nextUploadingTime(), 0);  // no data
  addRawEvent(now() - 5);
  config_->setLastSuccessfulUploadTimestamp(now() - 10);
  // The later bound wins: 3600 s after the last success is now + 3590, past the newest event plus
  // 15 s, now + 10.
  EXPECT_DOUBLE_EQ(scheduler_->nextUploadingTime(), now() - 10 + 3600);
  config_->setLastSuccessfulUploadTimestamp(now() - 7200);
  // With the last success 7200 s back, its hour has already passed, so the newest event plus 15 s
  // decides.
  EXPECT_DOUBLE_EQ(scheduler_->nextUploadingTime(), now() - 5 + 15);

  context_.debugMode_ = true;  // real-time interval, capped at newest data + debug interval
  config_->setLastSuccessfulUploadTimestamp(now() - 5);
  EXPECT_DOUBLE_EQ(scheduler_->nextUploadingTime(), now() - 5 + 1);
  context_.debugMode_ = false;

  // A failure after the newest data walks the doubling retry ladder, then gives up.
  context_.settings_.retryCount = 3;
  context_.settings_.retryInterval = 100;
  double first = now() - 5 + 15;
  struct Case {
    double failedAfterFirst;
    double expected;
  } cases[] = {{-1, first + 100},  {99, first + 100}, {100, first + 300}, {299, first + 300}, {300, first + 700},
               {699, first + 700}, {700, 0}};
  config_->setLastSuccessfulUploadTimestamp(now() - 7200);
  // Waits of 100, 200 and 400 s add up to 100, 300 and 700 s after the first time. A failure
  // exactly on a step moves to the next one, so 99 gives 100 but 100 gives 300; at 700 the three
  // retries are spent and the answer is 0.
  for (const auto& c : cases) {
    config_->setLastFailedUploadTimestamp(first + c.failedAfterFirst);
    EXPECT_DOUBLE_EQ(scheduler_->nextUploadingTime(), c.expected) << c.failedAfterFirst;
  }
}

TEST_F(UploadSchedulerTest, AlarmIsArmedKeptReplacedAndFires) {
  addRawEvent(now());
  config_->setLastSuccessfulUploadTimestamp(now() - 7200);
  scheduler_->updateSchedule();
  EXPECT_DOUBLE_EQ(scheduledAt(), now() + 15);

  // An earlier alarm is kept; a later one is replaced.
  host_.alarm_.runAfterDelay(5, [] {});
  scheduler_->updateSchedule();
  EXPECT_DOUBLE_EQ(scheduledAt(), now() + 5);
  EXPECT_TRUE(log_.hasCode(23027));
  // Both hand-set alarms carry empty blocks, so the upload counted at the end can only come from
  // the alarm that updateSchedule armed again.
  host_.alarm_.runAfterDelay(50, [] {});
  scheduler_->updateSchedule();
  EXPECT_DOUBLE_EQ(scheduledAt(), now() + 15);

  clock_.advance(15);
  // An empty synchronous block waits behind the work the fired alarm put on the worker queue, so
  // the count is settled when it is read.
  context_.scheduler_.dispatchSyncOnWorkerQueueBlockID("drain", [] {});
  EXPECT_EQ(host_.uploads, 1);
}

TEST_F(UploadSchedulerTest, BackoffHoldsTheUpload) {
  addRawEvent(now());
  config_->setLastSuccessfulUploadTimestamp(now() - 7200);
  config_->setLastBackoffTimestamp(now() - 100);
  scheduler_->updateSchedule();
  // The backoff ends at now + 43100, far later than the now + 15 the data alone would give.
  EXPECT_DOUBLE_EQ(scheduledAt(), now() - 100 + 43200);
}

TEST_F(UploadSchedulerTest, NothingToDoCancelsAndReleases) {
  addRawEvent(now());
  config_->setLastSuccessfulUploadTimestamp(now() - 7200);
  scheduler_->updateSchedule();
  // Without an armed alarm here, the zero expected after the disconnect would prove nothing.
  ASSERT_NE(scheduledAt(), 0);

  host_.connected = false;
  scheduler_->updateSchedule();
  EXPECT_EQ(scheduledAt(), 0);
  EXPECT_TRUE(host_.observesReachability);
  EXPECT_EQ(host_.terminations, 1);

  host_.connected = true;
  host_.hasData = false;
  scheduler_->updateSchedule();
  EXPECT_FALSE(host_.observesReachability);
  EXPECT_EQ(context_.settings_.snapshotActivations, 1);
  EXPECT_EQ(host_.terminations, 2);

  host_.hasData = true;
  // Suspension is measured in system uptime, not in the wall-clock time of the other timestamps.
  // After 100 s it still blocks the alarm; after 3600 s it has run out, is reset to 0 and the
  // alarm is armed.
  scheduler_->setSuspendedUploadTimestamp(ZIDSystemUptime() - 100);
  scheduler_->updateSchedule();
  EXPECT_EQ(scheduledAt(), 0);
  EXPECT_TRUE(log_.hasCode(23023));
  scheduler_->setSuspendedUploadTimestamp(ZIDSystemUptime() - 3600);
  scheduler_->updateSchedule();
  EXPECT_EQ(scheduler_->suspendedUploadTimestamp(), 0);
  EXPECT_NE(scheduledAt(), 0);
}

}  // namespace
