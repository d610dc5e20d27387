// The bounded event intake: refusals when it holds its limit of events or bytes, one warning per
// spell of refusals (which lasts until the queue empties), group commits bounded per transaction
// and grown while a backlog waits, counted store failures reported at the end, and events that
// keep their place among the other blocks of the worker queue.
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sqlite3.h>
#include <unistd.h>

#include "EngineCoreTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "RemoteConfigTestSupport.h"
#include "Sqlite3Tool.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace {

// An intake whose limit is a number of waiting events (bytes and transactions ample), for the
// spells of refusals at that limit.
auto intakeOfEvents(FakeMeasurementContext& context, size_t maxPendingEvents) {
  return ZIDEventIntake::create(context, {.maxPendingEvents = maxPendingEvents,
                                          .maxPendingBytes = 1 << 20,
                                          .maxEventsPerTransaction = 10,
                                          .maxBytesPerTransaction = 1 << 20});
}

// Holds the worker queue until released, so that what is offered meanwhile waits in the intake.
class WorkerGate {
 public:
  explicit WorkerGate(ZIDScheduler& scheduler) {
    auto opened = opened_.get_future().share();
    scheduler.scheduleOnWorkerQueueBlockID("gate", [opened] { opened.wait(); });
  }
  ~WorkerGate() { open(); }
  void open() {
    if (!isOpen_) opened_.set_value();
    isOpen_ = true;
  }

 private:
  std::promise<void> opened_;
  bool isOpen_ = false;
};

// A busy handler that tells the first time its connection meets another's lock, then retries
// until the lock is gone.
struct LockMeeting {
  std::promise<void> met;
  std::atomic<bool> told{false};
  static int handler(void* self, int) {
    auto* meeting = static_cast<LockMeeting*>(self);
    if (!meeting->told.exchange(true)) meeting->met.set_value();
    sqlite3_sleep(1);
    return 1;
  }
};

void waitForWorker(ZIDScheduler& scheduler) {
  scheduler.workerQueue()->sync([] {});
}

size_t linesWithCode(const EngineLogCapture& log, int64_t code) {
  size_t count = 0;
  for (const auto& line : log.lines()) count += line.code == code;
  return count;
}

struct BoundCase {
  const char* name;
  size_t maxEvents, maxBytes;
  std::vector<size_t> sizes;  // offered in this order while the worker is held
  std::vector<bool> accepted;
  size_t warnings;  // per spell of refusals its first and its last count
};

TEST(EventIntakeTest, RefusesOnlyWhatWouldPassItsLimitsAndWarnsOncePerSpell) {
  const BoundCase cases[] = {
      {"count", 3, 1 << 20, {10, 10, 10, 10, 10}, {true, true, true, false, false}, 2},
      // The queue never empties between the two refusals: one spell, whatever it took meanwhile.
      {"bytes", 100, 1000, {600, 600, 300, 100, 1}, {true, false, true, true, false}, 2},
      {"one event above the byte limit passes an empty queue", 100, 1000, {5000, 1}, {true, false}, 1},
  };
  // Offered one by one, or all in one offer (a batch decides each event as its own offer would).
  for (const auto& c : cases)
    for (bool batched : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (batched ? ", batched" : ""));
      FakeMeasurementContext context;
      EngineLogCapture log;
      auto intake = ZIDEventIntake::create(context, {.maxPendingEvents = c.maxEvents,
                                                     .maxPendingBytes = c.maxBytes,
                                                     .maxEventsPerTransaction = 2,
                                                     .maxBytesPerTransaction = 1 << 20});
      std::atomic<int> stored{0};
      std::vector<bool> accepted;
      int groups = 0;
      intake->setGroupObserver([&](bool begins) { groups += begins; });
      auto hold = std::make_shared<int>(0);
      std::weak_ptr<int> held = hold;
      {
        WorkerGate gate(context.scheduler_);
        if (batched) {
          std::vector<ZIDEventIntake::Offer> offers;
          for (size_t size : c.sizes) offers.push_back({"e", size, [&] { ++stored; }});
          size_t taken = intake->offerAll(offers, std::move(hold));
          for (const auto& offer : offers) accepted.push_back(offer.accepted);
          EXPECT_EQ(taken, size_t(std::count(accepted.begin(), accepted.end(), true)));
        } else {
          hold.reset();
          for (size_t size : c.sizes) accepted.push_back(intake->offer("e", size, [&] { ++stored; }));
        }
      }
      waitForWorker(context.scheduler_);
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(groups, 1) << "what waited together is stored in one group";
      EXPECT_TRUE(held.expired()) << "the group lets what its stores refer to go once they are stored";
      size_t refused = std::count(c.accepted.begin(), c.accepted.end(), false);
      auto statistics = intake->statistics();
      EXPECT_EQ(statistics.refused, refused);
      EXPECT_EQ(statistics.pendingEvents, 0u);
      EXPECT_EQ(statistics.pendingBytes, 0u);
      EXPECT_EQ(stored.load(), static_cast<int>(c.sizes.size() - refused));
      EXPECT_EQ(linesWithCode(log, kZIDIntakeFullMessageCode), c.warnings);
      // Once the worker has taken the waiting events, the intake takes new ones.
      EXPECT_TRUE(intake->offer("e", 1, [&] { ++stored; }));
      waitForWorker(context.scheduler_);
      EXPECT_EQ(stored.load(), static_cast<int>(c.sizes.size() - refused) + 1);
    }
}

TEST(EventIntakeTest, EachSpellOfRefusalsWarnsWithTheRefusedCount) {
  FakeMeasurementContext context;
  EngineLogCapture log;
  auto intake = intakeOfEvents(context, 1);
  for (int spell = 0; spell < 2; ++spell) {
    WorkerGate gate(context.scheduler_);
    EXPECT_TRUE(intake->offer("kept", 1, [] {}));
    for (int i = 0; i < 1001; ++i) EXPECT_FALSE(intake->offer("level_up", 1, [] {}));
    gate.open();
    waitForWorker(context.scheduler_);
  }
  std::vector<std::vector<std::string>> warnings;
  for (const auto& line : log.lines())
    if (line.code == kZIDIntakeFullMessageCode) warnings.push_back(line.contexts);
  // The first refusal of a spell and each thousandth after it, with the count refused so far.
  EXPECT_EQ(warnings, (std::vector<std::vector<std::string>>{
                          {"level_up", "1"}, {"level_up", "1001"}, {"level_up", "1002"}, {"level_up", "2002"}}));
  EXPECT_EQ(intake->statistics().refused, 2002u);
}

// Each transaction's end is told once its events are stored, before the next one and before the
// group's end (the pipeline hands a transaction's events to the listeners then).
TEST(EventIntakeTest, TransactionsGrowWithTheBacklogUpToTheirBound) {
  struct Case {
    const char* name;
    size_t offered;
    std::vector<size_t> storedAtEachEnd;
  };
  // Per transaction 2 events while the writer keeps up, up to 5 while more wait.
  const Case cases[] = {
      {"no backlog", 2, {2}},
      {"a backlog: 5 + 5, then 2 once it is gone", 12, {5, 10, 12}},
      {"a backlog the grown bound covers", 4, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMeasurementContext context;
    auto intake = ZIDEventIntake::create(context, {.maxPendingEvents = 100,
                                                   .maxPendingBytes = 1 << 20,
                                                   .maxEventsPerTransaction = 2,
                                                   .maxBytesPerTransaction = 1 << 20,
                                                   .maxEventsPerGrownTransaction = 5});
    std::vector<size_t> order, storedAtEachEnd;
    size_t storedAtGroupEnd = 0;
    intake->setTransactionObserver([&] { storedAtEachEnd.push_back(order.size()); });
    intake->setGroupObserver([&](bool begins) {
      if (!begins) storedAtGroupEnd = storedAtEachEnd.size();
    });
    {
      WorkerGate gate(context.scheduler_);
      for (size_t i = 0; i < c.offered; ++i) ASSERT_TRUE(intake->offer("e", 1, [&order, i] { order.push_back(i); }));
    }
    waitForWorker(context.scheduler_);
    EXPECT_EQ(intake->statistics().transactions, c.storedAtEachEnd.size());
    EXPECT_EQ(storedAtEachEnd, c.storedAtEachEnd);
    EXPECT_EQ(storedAtGroupEnd, c.storedAtEachEnd.size()) << "every transaction's end is told before the group's";
    ASSERT_EQ(order.size(), c.offered);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(EventIntakeTest, WarningsKeepCountingWhileTheQueueHoversAtItsLimit) {
  FakeMeasurementContext context;
  EngineLogCapture log;
  auto intake = intakeOfEvents(context, 2);
  // Shared with the observer, which may be told after the test gave up.
  auto firstGroupStored = std::make_shared<std::promise<void>>();
  auto stored = firstGroupStored->get_future();
  auto groupsEnded = std::make_shared<int>(0);
  intake->setGroupObserver([firstGroupStored, groupsEnded](bool begins) {
    if (!begins && ++*groupsEnded == 1) firstGroupStored->set_value();
  });
  auto offer = [&] { return intake->offer("level_up", 1, [] {}); };
  {
    WorkerGate first(context.scheduler_);
    EXPECT_TRUE(offer());
    // A block queued behind the first group keeps the next events waiting in a group of their own.
    WorkerGate second(context.scheduler_);
    EXPECT_TRUE(offer());
    EXPECT_FALSE(offer());
    // The first group is stored: the queue takes one event again, then refuses again, still in the
    // same spell of refusals.
    first.open();
    ASSERT_TRUE(waitFor(stored, "the first group to be stored"));
    EXPECT_TRUE(offer());
    EXPECT_FALSE(offer());
  }
  waitForWorker(context.scheduler_);
  // The queue emptied: the next refusal starts a new spell.
  {
    WorkerGate gate(context.scheduler_);
    EXPECT_TRUE(offer());
    EXPECT_TRUE(offer());
    EXPECT_FALSE(offer());
  }
  waitForWorker(context.scheduler_);
  std::vector<std::vector<std::string>> warnings;
  for (const auto& line : log.lines())
    if (line.code == kZIDIntakeFullMessageCode) warnings.push_back(line.contexts);
  // The first spell's last count goes out when it ends.
  EXPECT_EQ(warnings, (std::vector<std::vector<std::string>>{{"level_up", "1"}, {"level_up", "2"}, {"level_up", "3"}}));
}

// A flood of refusals: the log's last count is the flood's, told when the spell ends or, for a
// spell still under way, at the end of the run.
TEST(EventIntakeTest, TheLastCountOfASpellIsLoggedWhenItEndsAndAtTheEndOfTheRun) {
  for (bool endsBeforeTheRun : {true, false}) {
    SCOPED_TRACE(endsBeforeTheRun ? "the spell ends" : "the run ends first");
    FakeMeasurementContext context;
    EngineLogCapture log;
    auto intake = intakeOfEvents(context, 1);
    std::vector<ZIDEventIntake::Offer> batch(1000);
    for (auto& offer : batch) offer.name = "flood";
    {
      WorkerGate gate(context.scheduler_);
      EXPECT_TRUE(intake->offer("kept", 1, [] {}));
      for (int i = 0; i < 2000; ++i) EXPECT_FALSE(intake->offer("flood", 1, [] {}));
      EXPECT_EQ(intake->offerAll(batch, nullptr), 0u);
      if (!endsBeforeTheRun) ZIDMonitorLogHeldBackNow();
    }
    waitForWorker(context.scheduler_);
    std::vector<std::string> counts;
    for (const auto& line : log.lines())
      if (line.code == kZIDIntakeFullMessageCode) counts.push_back(line.contexts.at(1));
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "1001", "2001", "3000"}));
  }
}

// A writer that has fallen behind: once enough wait, the intake refuses while the oldest of them has
// waited longer than its bound, and takes events again as soon as the writer has stored it.
TEST(EventIntakeTest, RefusesWhileItsOldestEventHasWaitedTooLong) {
  VirtualClock clock;
  FakeMeasurementContext context;
  EngineLogCapture log;
  auto intake = ZIDEventIntake::create(context, {.maxPendingEvents = 100,
                                                 .maxPendingBytes = 1 << 20,
                                                 .maxEventsPerTransaction = 10,
                                                 .maxBytesPerTransaction = 1 << 20,
                                                 .minEventsForWaitBound = 2,
                                                 .maxWaitSeconds = 0.1});
  auto offer = [&] { return intake->offer("level_up", 1, [] {}); };
  {
    WorkerGate gate(context.scheduler_);
    EXPECT_TRUE(offer());
    clock.advance(0.2);
    EXPECT_TRUE(offer()) << "one old event alone is no backlog";
    EXPECT_FALSE(offer());
    clock.advance(0.05);
    EXPECT_FALSE(offer()) << "the oldest still waits";
  }
  waitForWorker(context.scheduler_);
  EXPECT_TRUE(offer());
  EXPECT_TRUE(offer());
  clock.advance(0.05);
  EXPECT_TRUE(offer()) << "the oldest that waits is young";
  waitForWorker(context.scheduler_);
  EXPECT_EQ(intake->statistics().refused, 2u);
  EXPECT_EQ(intake->statistics().processed, 5u);
  EXPECT_EQ(linesWithCode(log, kZIDIntakeFullMessageCode), 2u);
}

TEST(EngineLogTest, CountedFailuresAddUpAndWhatIsHeldBackIsReportedAtTheEnd) {
  EngineLogCapture log;
  const int64_t lostCode = 23269;  // a transaction's events lost
  const std::string text = "Data loss. Events not stored, their transaction failed. Count";
  for (uint64_t count : {200, 200, 150, 7}) ZIDMonitorLogCount(1, lostCode, text, count);
  ZIDMonitorLog(1, 23070, "trimmed", {"1"});
  ZIDMonitorLog(1, 23070, "trimmed", {"1"});
  ZIDMonitorLogHeldBackNow();
  ZIDMonitorLogHeldBackNow();  // nothing more is held back
  std::vector<std::vector<std::string>> lost, trimmed;
  for (const auto& line : log.lines()) {
    if (line.code == lostCode) lost.push_back(line.contexts);
    if (line.code == 23070) trimmed.push_back(line.contexts);
  }
  EXPECT_EQ(lost, (std::vector<std::vector<std::string>>{{"200"}, {"357", "3 more since the last report"}}));
  EXPECT_EQ(trimmed, (std::vector<std::vector<std::string>>{{"1"}, {"1", "1 more since the last report"}}));
}

class EngineIntakeTest : public EngineCoreTest {
 protected:
  void log(ZIDMeasurement& engine, const std::string& name, const Value::Dictionary& parameters = {}) {
    engine.logEventWithOrigin("app", true, name, parameters, clock_.now(), true, false, true, nullptr, std::nullopt);
  }
  std::string databasePath() { return ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseFileName); }
  // The "index" parameters of the stored events called `name`, oldest first.
  static std::vector<int64_t> storedIndices(ZIDMeasurement& engine, const std::string& name) {
    std::vector<int64_t> indices;
    auto database = engine.database();
    auto fingerprint = database->nextMetadataFingerprintToProcess(nullptr);
    if (!fingerprint) return indices;
    for (const auto& raw : database->rawEventsWithMetadataFingerprint(*fingerprint, nullptr)
                               .value_or(std::vector<std::shared_ptr<ZIDRawEventData>>{})) {
      if (raw->rawEvent()->name() == name) indices.push_back(raw->rawEvent()->parameterValue("index")->int64Value());
    }
    return indices;
  }
  // Runs sql on the engine's own connection (where its temporary triggers live), on its worker queue.
  static void runOnConnection(ZIDMeasurement& engine, const std::string& sql) {
    auto store = engine.database()->store();
    engine.schedulerInstance()->workerQueue()->sync([&] {
      ASSERT_EQ(sqlite3_exec(store->connection().handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    });
  }
  void limitStoredEvents(ZIDMeasurement& engine, int64_t limit) {
    bool loaded = false;
    engine.schedulerInstance()->workerQueue()->sync([&] {
      loaded = engine.remoteConfig()->updateMeasurementConfig(
          makeTestMeasurementConfig({{"measurement.store.max_stored_events_per_app", std::to_string(limit)}}));
    });
    ASSERT_TRUE(loaded);
  }
};

TEST_F(EngineIntakeTest, WaitingEventsAreStoredInOrderInGrownTransactions) {
  auto engine = makeEngine();
  auto before = engine->pipeline().intake().statistics();
  {
    WorkerGate gate(*engine->schedulerInstance());
    for (int64_t i = 0; i < 450; ++i) log(*engine, "bulk", {{"index", Value(i)}});
  }
  drain(*engine);
  auto after = engine->pipeline().intake().statistics();
  EXPECT_EQ(after.processed - before.processed, 450u);
  EXPECT_EQ(after.lost, 0u);
  // One grown transaction, or a few when the machine is too busy to do the work within one's time.
  EXPECT_GE(after.transactions - before.transactions, 1u);
  std::vector<int64_t> indices = storedIndices(*engine, "bulk");
  ASSERT_EQ(indices.size(), 450u);
  for (int64_t i = 0; i < 450; ++i) ASSERT_EQ(indices[i], i);
}

TEST_F(EngineIntakeTest, EventsKeepTheirPlaceAmongTheEngineOtherEntries) {
  auto engine = makeEngine();
  {
    WorkerGate gate(*engine->schedulerInstance());
    log(*engine, "before_property");
    engine->setUserAttribute(
        ZIDUserAttribute::initWithOrigin("app", "level_name", ZIDValue::initWithString(Value("gold")), clock_.now()));
    log(*engine, "after_property");
  }
  drain(*engine);
  // The property is in the metadata of the second event only: their records differ.
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(DISTINCT metadata_fingerprint) FROM raw_events WHERE name IN "
                                       "('before_property', 'after_property')"),
            "2");
}

// The facade hands what waited on its queue over as one object: each batch's events are stored
// in their order with their parameters, beside events logged one at a time.
TEST_F(EngineIntakeTest, HandedOverBatchesAreStoredInOrderBesideSingleEvents) {
  auto engine = makeEngine();
  auto handOver = [&](int64_t from, int64_t to) {
    auto logged = std::make_shared<ZIDLoggedEvents>();
    for (int64_t i = from; i < to; ++i)
      logged->events.push_back(ZIDLoggedEvent{"app", "bulk", {{"index", Value(i)}}, nullptr, clock_.now(), 16, true});
    engine->logEvents(std::move(logged));
  };
  {
    WorkerGate gate(*engine->schedulerInstance());
    handOver(0, 1);
    log(*engine, "bulk", {{"index", Value(int64_t{1})}});
    handOver(2, 300);
    handOver(300, 300);
    handOver(300, 450);
  }
  drain(*engine);
  std::vector<int64_t> indices = storedIndices(*engine, "bulk");
  ASSERT_EQ(indices.size(), 450u);
  for (int64_t i = 0; i < 450; ++i) ASSERT_EQ(indices[i], i);
  EXPECT_EQ(engine->pipeline().intake().statistics().pendingBytes, 0u);
}

// The facade's interceptor and screen parameters travel with the batch to each of its events.
TEST_F(EngineIntakeTest, AHandedOverBatchCarriesTheInterceptorAndScreenParameters) {
  auto engine = makeEngine();
  std::vector<std::pair<std::string, Value::Dictionary>> intercepted;
  auto logged = std::make_shared<ZIDLoggedEvents>();
  logged->interceptor = [&](const std::string&, const std::string& name, const Value::Dictionary& parameters, double) {
    intercepted.emplace_back(name, parameters);
  };
  logged->events.push_back(
      ZIDLoggedEvent{"app",
                     "shown",
                     {{"k", Value("v")}},
                     std::make_shared<const Value::Dictionary>(Value::Dictionary{{"_sn", Value("Home")}}),
                     clock_.now(),
                     16,
                     true});
  logged->events.push_back(ZIDLoggedEvent{"app", "plain", {}, nullptr, clock_.now(), 16, true});
  engine->logEvents(std::move(logged));
  drain(*engine);
  ASSERT_EQ(intercepted.size(), 2u);
  EXPECT_EQ(intercepted[0].first, "shown");
  EXPECT_EQ(intercepted[0].second, (Value::Dictionary{{"k", Value("v")}, {"_sn", Value("Home")}}));
  EXPECT_EQ(intercepted[1].first, "plain");
  EXPECT_TRUE(intercepted[1].second.empty());
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name IN ('shown', 'plain')"), "0");
}

// Waiting events are stored in groups that read the default parameters once: a change queued
// between them reaches the events logged after it, and only those.
TEST_F(EngineIntakeTest, DefaultParametersSetAmongWaitingEventsReachOnlyTheLaterOnes) {
  auto engine = makeEngine();
  auto logWithDefaults = [&](int64_t index) {
    engine->logEventWithOrigin("app", true, "defaults", {{"index", Value(index)}}, clock_.now(), true, false, false,
                               nullptr, std::nullopt);
  };
  {
    WorkerGate gate(*engine->schedulerInstance());
    logWithDefaults(0);
    logWithDefaults(1);
    engine->setDefaultEventParameters(Value::Dictionary{{"tier", Value("gold")}});
    logWithDefaults(2);
    engine->setDefaultEventParameters(std::nullopt);
    logWithDefaults(3);
  }
  drain(*engine);
  auto database = engine->database();
  auto fingerprint = database->nextMetadataFingerprintToProcess(nullptr);
  ASSERT_TRUE(fingerprint);
  std::vector<std::pair<int64_t, bool>> stored;
  for (const auto& raw : database->rawEventsWithMetadataFingerprint(*fingerprint, nullptr)
                             .value_or(std::vector<std::shared_ptr<ZIDRawEventData>>{})) {
    const auto& event = *raw->rawEvent();
    if (event.name() != "defaults") continue;
    stored.emplace_back(event.parameterValue("index")->int64Value(), event.parameters().contains("tier"));
  }
  EXPECT_EQ(stored, (std::vector<std::pair<int64_t, bool>>{{0, false}, {1, false}, {2, true}, {3, false}}));
}

TEST_F(EngineIntakeTest, AnOutsideConnectionHoldingTheFileForAMomentLosesNoEvent) {
  struct Case {
    const char* event;
    const char* statements;
  };
  const Case cases[] = {
      {"while_read", "BEGIN; SELECT count(*) FROM raw_events;"},
      {"while_written", "BEGIN IMMEDIATE; INSERT INTO purchase_transactions VALUES ('outside');"},
  };
  auto engine = makeEngine();
  log(*engine, "first");
  drain(*engine);
  auto store = engine->database()->store();
  auto onWorker = [&](const std::function<void(sqlite3*)>& work) {
    engine->schedulerInstance()->workerQueue()->sync([&] { work(store->connection().handle()); });
  };
  const std::string marker = sandbox_.path() + "/sqlite3-holds-lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto before = engine->pipeline().intake().statistics();
    // The engine's connection tells when it meets the tool's lock, and waits it out as its own
    // busy timeout would.
    LockMeeting meeting;
    onWorker([&](sqlite3* handle) { sqlite3_busy_handler(handle, &LockMeeting::handler, &meeting); });
    Sqlite3LockHolder holder(databasePath(), c.statements, marker);
    ASSERT_TRUE(holder.waitUntilHeld());
    for (int64_t i = 0; i < 20; ++i) log(*engine, c.event, {{"index", Value(i)}});
    // A real second process: the lock is let go once the worker has met it, however long that takes.
    EXPECT_EQ(meeting.met.get_future().wait_for(kTestWait), std::future_status::ready);
    holder.release();
    drain(*engine);
    onWorker([](sqlite3* handle) { sqlite3_busy_timeout(handle, kZIDSqliteBusyTimeoutMilliseconds); });
    EXPECT_EQ(sqlite3Run(databasePath(), std::string("SELECT count(*) FROM raw_events WHERE name = '") + c.event + "'"),
              "20");
    EXPECT_EQ(engine->pipeline().intake().statistics().lost, before.lost);
  }
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM purchase_transactions"), "1");
}

// Another process holds the store's write lock past the busy timeout (a second run of the
// application on the same store): the intake keeps what it could not store and stores it once the
// lock frees, refusing nothing meanwhile. When the process begins to end first, the journaled
// events stay in the journal beyond the store's mark, for the next start. Every event is either
// stored or beyond the mark, never both: no mark covers an event that was not stored, nor leaves
// out one that was. Events that are not journaled (the engine's own, logged one at a time) are
// counted lost then.
TEST_F(EngineIntakeTest, AWriterHeldBehindAnotherConnectionsLockKeepsItsEventsUntilItFrees) {
  struct Case {
    const char* event;
    bool handedOver;     // a batch from the facade (journaled), or events logged one at a time
    bool endsWhileHeld;  // the process begins to end before the lock frees
    int64_t stored, beyondTheMark;
    uint64_t lost, leftInJournal;
  };
  const Case cases[] = {
      {"one_at_a_time", false, false, 20, 0, 0, 0},
      {"handed_over", true, false, 20, 0, 0, 0},
      {"handed_over_at_the_end", true, true, 0, 20, 0, 20},
      {"one_at_a_time_at_the_end", false, true, 0, 0, 20, 0},
  };
  const std::string marker = sandbox_.path() + "/sqlite3-holds-lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto engine = makeEngine();
    ZIDEventIntake& intake = engine->pipeline().intake();
    std::atomic<bool> ending{false};
    intake.setProcessEnding([&ending] { return ending.load(); });
    engine->schedulerInstance()->workerQueue()->sync([&] { engine->database()->store()->setBusyTimeout(20); });
    const auto before = intake.statistics();
    const double waitedBefore = ZIDSqliteStore::secondsWaitedForOtherConnections();
    {
      Sqlite3LockHolder holder(databasePath(), "BEGIN EXCLUSIVE;", marker);
      ASSERT_TRUE(holder.waitUntilHeld());
      if (c.handedOver) {
        // Numbered in the journal as the facade's logging call numbers them.
        auto writer = intake.keeper().writer();
        ASSERT_TRUE(writer);
        auto logged = std::make_shared<ZIDLoggedEvents>();
        for (int64_t i = 0; i < 20; ++i) {
          ZIDLoggedEvent& event = logged->events.emplace_back();
          event = ZIDLoggedEvent{"app", c.event, {{"index", Value(i)}}, nullptr, clock_.now(), 16, true};
          event.journalSequence =
              writer->add(ZIDEventJournalWriter::encode(event.origin, event.name, event.parameters, nullptr, true),
                          event.timestamp, true, Clock::now());
        }
        engine->logEvents(std::move(logged));
      } else {
        for (int64_t i = 0; i < 20; ++i) log(*engine, c.event, {{"index", Value(i)}});
      }
      // The lock outlasts the writer's busy timeout several times over, however long the machine
      // takes to get there.
      ASSERT_TRUE(RunLoop::main().runUntil(
          [&] { return ZIDSqliteStore::secondsWaitedForOtherConnections() > waitedBefore + 0.1; }, kTestWaitSeconds));
      if (c.endsWhileHeld) {
        ending = true;
        // Stored, lost or left in the journal: done with by this run.
        ASSERT_TRUE(RunLoop::main().runUntil(
            [&] {
              auto now = intake.statistics();
              return now.processed + now.leftInJournal >= before.processed + before.leftInJournal + 20;
            },
            kTestWaitSeconds));
      }
    }
    drain(*engine);
    const auto after = intake.statistics();
    EXPECT_EQ(after.refused, before.refused);
    EXPECT_GE(after.lockRetries - before.lockRetries, 2u);
    EXPECT_EQ(after.lost - before.lost, c.lost);
    EXPECT_EQ(after.leftInJournal - before.leftInJournal, c.leftInJournal);
    EXPECT_EQ(sqlite3Run(databasePath(), std::string("SELECT count(*) FROM raw_events WHERE name = '") + c.event + "'"),
              std::to_string(c.stored));
    // The run ends; what its journal holds beyond the store's mark is what the next start takes.
    engines_.clear();
    engine.reset();
    int64_t beyondTheMark = 0;
    for (const auto& orphan : ZIDEventJournal::takeOrphans(PathUtil::deletingLastPathComponent(databasePath()))) {
      const uint64_t mark = std::strtoull(sqlite3Run(databasePath(), std::string("SELECT stored_sequence FROM ") +
                                                                         kZIDEventJournalsTable + " WHERE name = '" +
                                                                         orphan->name() + "'")
                                              .c_str(),
                                          nullptr, 10);
      for (const auto& entry : orphan->entries()) beyondTheMark += entry.sequence > mark && entry.event.name == c.event;
      orphan->remove();
    }
    EXPECT_EQ(beyondTheMark, c.beyondTheMark);
  }
}

TEST_F(EngineIntakeTest, FullStoreLosesWholeEventsLogsEachFailureOncePerMinuteAndRecovers) {
  auto engine = makeEngine();
  // The file may not grow, and has no free page left: what SQLite answers on a full disk. An event
  // of 200 items needs pages of its own.
  runOnConnection(*engine, "VACUUM");
  runOnConnection(*engine, "PRAGMA max_page_count = 1");
  Value::Array items;
  for (int i = 0; i < 200; ++i)
    items.push_back(Value(Value::Dictionary{{"item_id", Value(std::string(90, 'i') + std::to_string(i))},
                                            {"item_name", Value(std::string(95, 'n'))}}));
  Value large(items);
  logs_.clear();
  for (int64_t i = 0; i < 50; ++i) log(*engine, "view_cart", {{"index", Value(i)}, {"items", large}});
  drain(*engine);
  std::map<int64_t, size_t> lines;
  for (const auto& line : logs_.lines())
    if (line.level <= 2) ++lines[line.code];
  ASSERT_FALSE(lines.empty()) << "the failures are logged";
  for (const auto& [code, count] : lines) EXPECT_EQ(count, 1u) << "code " << code;

  // A minute later the next failure is logged again, with what was held back.
  clock_.advance(61);
  int64_t repeatedCode = lines.begin()->first;
  logs_.clear();
  log(*engine, "view_cart", {{"items", large}});
  drain(*engine);
  bool counted = false;
  for (const auto& line : logs_.lines())
    if (line.code == repeatedCode && !line.contexts.empty() &&
        line.contexts.back().find("more since the last report") != std::string::npos)
      counted = true;
  EXPECT_TRUE(counted);

  // Room again: the engine stores the next events, and the file holds none of the failed ones.
  runOnConnection(*engine, "PRAGMA max_page_count = 1073741823");
  log(*engine, "purchase", {{"items", large}});
  drain(*engine);
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'purchase'"), "1");
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'view_cart'"), "0");
  EXPECT_EQ(sqlite3Run(databasePath(), "PRAGMA integrity_check"), "ok");
}

// At its limit the store keeps the newest events, one out for each one in: a group of events
// trims once, when its events are done, and the warning goes out once a minute with the number of
// events deleted since the last one.
TEST_F(EngineIntakeTest, StoreAtItsLimitKeepsTheNewestAndWarnsOncePerMinute) {
  auto engine = makeEngine();
  limitStoredEvents(*engine, 5);
  logs_.clear();
  {
    WorkerGate gate(*engine->schedulerInstance());
    for (int64_t i = 0; i < 20; ++i) log(*engine, "level_up", {{"index", Value(i)}});
  }
  drain(*engine);
  EXPECT_EQ(storedIndices(*engine, "level_up"), (std::vector<int64_t>{15, 16, 17, 18, 19}));
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events"), "5");
  // Rowids are not reused here: every row written beyond the five kept went out again.
  const int64_t trimmed = std::stoll(sqlite3Run(databasePath(), "SELECT max(rowid) FROM raw_events")) - 5;
  ASSERT_GE(trimmed, 15);
  auto deletedCounts = [&] {
    std::vector<std::vector<std::string>> contexts;
    for (const auto& line : logs_.lines())
      if (line.code == 23070) contexts.push_back(line.contexts);
    return contexts;
  };
  auto first = deletedCounts();
  ASSERT_EQ(first.size(), 1u);
  const int64_t reported = std::stoll(first[0][0]);

  clock_.advance(61);
  logs_.clear();
  log(*engine, "level_up", {{"index", Value(int64_t{20})}});
  drain(*engine);
  EXPECT_EQ(storedIndices(*engine, "level_up"), (std::vector<int64_t>{16, 17, 18, 19, 20}));
  auto next = deletedCounts();
  ASSERT_EQ(next.size(), 1u);
  // The row deleted now and those of the lines held back since the first.
  EXPECT_EQ(std::stoll(next[0][0]), trimmed + 1 - reported);
}

// A limit of none or one still keeps the newest event written, as a trim before each insert would.
TEST_F(EngineIntakeTest, StoreLimitedToNoEventsKeepsTheNewestOne) {
  for (int64_t limit : {0, 1}) {
    SCOPED_TRACE(limit);
    const std::string name = "limited-" + std::to_string(limit) + ".sql";
    auto engine = makeEngine(true, false, name);
    limitStoredEvents(*engine, limit);
    {
      WorkerGate gate(*engine->schedulerInstance());
      for (int64_t i = 0; i < 3; ++i) log(*engine, "level_up", {{"index", Value(limit * 10 + i)}});
    }
    drain(*engine);
    EXPECT_EQ(storedIndices(*engine, "level_up"), (std::vector<int64_t>{limit * 10 + 2}));
    EXPECT_EQ(sqlite3Run(ZIDApplicationSupportFilePath(name), "SELECT count(*) FROM raw_events"), "1");
  }
}

}  // namespace

namespace {

// Events handed over as the facade's logging calls hand them: numbered in the journal and written
// to it (the calls write what they keep within a few milliseconds).
void handOverJournaled(ZIDMeasurement& engine, const std::string& name, int64_t from, int64_t to,
                       const Value::Dictionary& more = {}) {
  auto writer = engine.pipeline().intake().keeper().writer();
  ASSERT_TRUE(writer);
  auto logged = std::make_shared<ZIDLoggedEvents>();
  for (int64_t i = from; i < to; ++i) {
    Value::Dictionary parameters = more;
    parameters.set("index", Value(i));
    ZIDLoggedEvent& event = logged->events.emplace_back();
    event = ZIDLoggedEvent{"app", name, parameters, nullptr, Clock::now(), 16, true};
    event.journalSequence =
        writer->add(ZIDEventJournalWriter::encode(event.origin, event.name, event.parameters, nullptr, true),
                    event.timestamp, true, Clock::now());
  }
  writer->write();
  engine.logEvents(std::move(logged));
}

// Gives the engine's connection no_room(), which fails as SQLite does on a full disk (SQLITE_FULL):
// a trigger that calls it fails the writes it watches, and only those.
void addNoRoom(ZIDMeasurement& engine) {
  auto store = engine.database()->store();
  engine.schedulerInstance()->workerQueue()->sync([&] {
    ASSERT_EQ(
        sqlite3_create_function(
            store->connection().handle(), "no_room", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_error_code(context, SQLITE_FULL); },
            nullptr, nullptr),
        SQLITE_OK);
  });
}

}  // namespace

// Journaled events past the intake's bound on memory are not refused: they wait in the journal
// and are taken back from it once the events before them are stored, each stored once, in order.
TEST_F(EngineIntakeTest, JournaledEventsPastTheMemoryBoundWaitInTheJournalInsteadOfBeingRefused) {
  auto engine = makeEngine();
  ZIDEventIntake& intake = engine->pipeline().intake();
  const auto before = intake.statistics();
  const int64_t kEvents = int64_t(ZIDEventIntake::Limits().maxPendingEvents) + 700;
  {
    WorkerGate gate(*engine->schedulerInstance());
    handOverJournaled(*engine, "behind", 0, kEvents / 2);
    handOverJournaled(*engine, "behind", kEvents / 2, kEvents);
    EXPECT_LE(intake.statistics().pendingEvents, ZIDEventIntake::Limits().maxPendingEvents);
  }
  drain(*engine);
  const auto after = intake.statistics();
  EXPECT_EQ(after.refused, before.refused);
  EXPECT_EQ(after.lost, before.lost);
  // The engine's own events of the start took room in memory too.
  EXPECT_GE(after.leftInJournal - before.leftInJournal, 700u);
  EXPECT_EQ(after.takenBack - before.takenBack, after.leftInJournal - before.leftInJournal);
  // None refused or lost, so none twice.
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'behind'"),
            std::to_string(kEvents));
}

// A store that cannot write (no room in the file) leaves journaled events beyond the journal's mark
// rather than marking them: they are counted once as left, none as lost, and once there is room
// again the next drain takes them back, each stored once. Events that are not journaled are lost,
// and counted so.
TEST_F(EngineIntakeTest, JournaledEventsAStoreFailedToWriteAreTakenBackOnceThereIsRoom) {
  auto engine = makeEngine();
  ZIDEventIntake& intake = engine->pipeline().intake();
  Value::Array items;
  for (int i = 0; i < 200; ++i)
    items.push_back(Value(Value::Dictionary{{"item_id", Value(std::string(90, 'i') + std::to_string(i))}}));
  const Value::Dictionary large{{"items", Value(items)}};
  runOnConnection(*engine, "VACUUM");
  runOnConnection(*engine, "PRAGMA max_page_count = 1");
  const auto before = intake.statistics();
  handOverJournaled(*engine, "view_cart", 0, 30, large);
  log(*engine, "add_to_cart", large);
  drain(*engine);
  const auto full = intake.statistics();
  EXPECT_EQ(full.leftInJournal - before.leftInJournal, 30u);
  EXPECT_EQ(full.lost - before.lost, 1u) << "the event that is in no journal";
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'view_cart'"), "0");
  const uint64_t mark = std::strtoull(
      sqlite3Run(databasePath(), std::string("SELECT ifnull(max(stored_sequence), 0) FROM ") + kZIDEventJournalsTable)
          .c_str(),
      nullptr, 10);
  EXPECT_LT(mark, intake.keeper().writer() ? 31u : 0u);

  runOnConnection(*engine, "PRAGMA max_page_count = 1073741823");
  handOverJournaled(*engine, "view_cart", 30, 31, large);
  drain(*engine);
  const auto after = intake.statistics();
  EXPECT_EQ(after.lost, full.lost);
  EXPECT_EQ(after.takenBack - before.takenBack, 31u);
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'view_cart'"), "31");
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'add_to_cart'"), "0");
  EXPECT_EQ(sqlite3Run(databasePath(), "PRAGMA integrity_check"), "ok");
}

// A start takes back a killed run's journal whose middle record is damaged and whose last record a
// kill cut short: the events of every whole record are stored, and the two records dropped are
// counted in one warning.
TEST_F(EngineIntakeTest, AStartStoresEveryWholeRecordOfADamagedLeftJournalAndWarnsOfTheRest) {
  const std::string folder = PathUtil::deletingLastPathComponent(databasePath());
  std::filesystem::create_directories(folder);
  std::string path;
  uint64_t middle = 0;
  {
    Error error;
    auto journal = ZIDEventJournal::open(folder, &error);
    ASSERT_TRUE(journal) << error.description();
    auto record = [&](uint64_t first, int64_t count) {
      std::vector<Value> events;
      for (int64_t i = 0; i < count; ++i) {
        ZIDLoggedEvent event;
        event.origin = "app";
        event.name = "left_" + std::to_string(first + uint64_t(i));
        event.timestamp = clock_.now();
        events.push_back(ZIDEventJournal::encode(event));
      }
      ASSERT_TRUE(journal->append(first, std::move(events), true));
    };
    record(1, 2);
    middle = journal->size();
    record(3, 2);
    record(5, 2);
    record(7, 2);
    path = folder + "/" + journal->name();
  }
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(middle));
    file.put('\x7f');  // the middle record's length no longer matches its closing one
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
  logs_.clear();
  auto engine = makeEngine();
  drain(*engine);
  auto names = storedEventNames(*engine);
  for (const char* name : {"left_1", "left_2", "left_5", "left_6"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  for (const char* name : {"left_3", "left_4", "left_7", "left_8"})
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  std::vector<std::pair<int, std::vector<std::string>>> warnings;
  for (const auto& line : logs_.lines())
    if (line.code == 23296) warnings.emplace_back(line.level, line.contexts);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].first, 4) << "a warning that is printed";
  EXPECT_EQ(warnings[0].second.back(), "2");
  EXPECT_FALSE(std::filesystem::exists(path)) << "the journal goes once its whole records are stored";
}

// A logged event whose own write is done while a write it brings along fails for want of room (the
// event a conditional user property triggers): the event is stored once, not also left in the
// journal to be stored again when it is taken back.
TEST_F(EngineIntakeTest, AnEventStoredBesideAWriteThatFailedIsStoredOnce) {
  auto engine = makeEngine();
  // What SQLite answers on a full disk, for the triggered event's row alone.
  addNoRoom(*engine);
  engine->schedulerInstance()->workerQueue()->sync([&] {
    // The pipeline asks for triggered events only while the store holds a conditional property.
    auto property = std::make_shared<ZIDConditionalUserProperty>();
    property->name = "tier";
    property->origin = "app";
    property->value = ZIDValue::initWithString(Value("gold"));
    property->creationTimestamp = clock_.now();
    property->triggerEventName = "level_up";
    property->triggerTimeout = 600;
    property->timeToLive = 6000;
    ASSERT_TRUE(engine->database()->updateConditionalUserProperty(property, nullptr));
  });
  components_->triggeredEvents = [this](const ZIDEvent& event) {
    std::vector<std::shared_ptr<ZIDEvent>> triggered;
    if (event.name() == "level_up")
      triggered.push_back(ZIDEvent::initWithOrigin("app", false, "tier_set", clock_.now(), 0, {}));
    return triggered;
  };
  runOnConnection(*engine,
                  "CREATE TEMP TRIGGER full_for_tier_set BEFORE INSERT ON raw_events WHEN NEW.name = 'tier_set' "
                  "BEGIN SELECT no_room(); END");
  const auto before = engine->pipeline().intake().statistics();
  handOverJournaled(*engine, "level_up", 0, 1);
  drain(*engine);
  EXPECT_EQ(engine->pipeline().intake().statistics().leftInJournal, before.leftInJournal)
      << "its own row is stored: nothing of it waits in the journal";
  runOnConnection(*engine, "DROP TRIGGER full_for_tier_set");
  handOverJournaled(*engine, "later", 1, 2);
  drain(*engine);
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'level_up'"), "1");
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'later'"), "1");
}

// A transaction whose journal mark cannot be written (no room for it) stores none of its journaled
// events: they stay beyond the mark, counted once as left, and are taken back once there is room,
// each stored once. Committed without their mark, they would be stored and still beyond it, and a
// later start would store them again from the journal.
TEST_F(EngineIntakeTest, EventsWhoseMarkCannotBeWrittenStayBeyondIt) {
  auto engine = makeEngine();
  addNoRoom(*engine);
  const std::string marks = kZIDEventJournalsTable;
  runOnConnection(*engine, "CREATE TEMP TRIGGER no_room_for_new_marks BEFORE INSERT ON " + marks +
                               " BEGIN SELECT no_room(); END");
  runOnConnection(*engine,
                  "CREATE TEMP TRIGGER no_room_for_marks BEFORE UPDATE ON " + marks + " BEGIN SELECT no_room(); END");
  ZIDEventIntake& intake = engine->pipeline().intake();
  const auto before = intake.statistics();
  handOverJournaled(*engine, "unmarked", 0, 5);
  drain(*engine);
  const auto full = intake.statistics();
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'unmarked'"), "0");
  EXPECT_EQ(full.leftInJournal - before.leftInJournal, 5u);
  EXPECT_EQ(full.lost, before.lost);

  runOnConnection(*engine, "DROP TRIGGER no_room_for_new_marks");
  runOnConnection(*engine, "DROP TRIGGER no_room_for_marks");
  handOverJournaled(*engine, "unmarked", 5, 6);
  drain(*engine);
  EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = 'unmarked'"), "6");
  EXPECT_EQ(intake.statistics().lost, before.lost);
}

// While the store is behind, the bound on how long the oldest event may wait spares only what the
// journal holds: an event whose journal write failed (a full disk) is in memory alone, where a kill
// would take it unreported, and is refused (and reported) past that bound as it would be without a
// journal.
TEST_F(EngineIntakeTest, TheWaitBoundSparesOnlyEventsTheJournalHolds) {
  auto engine = makeEngine();
  ZIDEventIntake& intake = engine->pipeline().intake();
  const size_t kBacklog = ZIDEventIntake::Limits().minEventsForWaitBound;
  // The journal's descriptor, which /dev/full replaces for the second case: every write fails with
  // ENOSPC.
  auto journalDescriptor = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.filename() == intake.keeper().liveName()) return std::stoi(entry.path().filename());
    }
    return -1;
  };
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the journal cannot be written" : "the journal holds them");
    if (full) {
      const int descriptor = journalDescriptor();
      ASSERT_GE(descriptor, 0);
      const int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(devFull, 0);
      ASSERT_EQ(dup2(devFull, descriptor), descriptor);
      close(devFull);
    }
    const std::string name = full ? "unjournaled" : "journaled";
    const auto before = intake.statistics();
    {
      WorkerGate gate(*engine->schedulerInstance());
      handOverJournaled(*engine, name, 0, int64_t(kBacklog));
      clock_.advance(1);
      handOverJournaled(*engine, name, int64_t(kBacklog), int64_t(kBacklog) + 100);
    }
    drain(*engine);
    const auto after = intake.statistics();
    EXPECT_EQ(after.refused - before.refused, full ? 100u : 0u);
    EXPECT_EQ(sqlite3Run(databasePath(), "SELECT count(*) FROM raw_events WHERE name = '" + name + "'"),
              std::to_string(full ? kBacklog : kBacklog + 100));
  }
}
