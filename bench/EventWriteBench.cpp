// Events through the engine's write pipeline into its database, at 1k, 10k and 100k stored raw
// events, against a bare SQLite autocommit insert of the same rows into a table of the same shape.
// Both write to a file in a throw-away home on a memory file system (so the figures are the CPU cost,
// not the disk's), one commit per event.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

#include "bench/support/BenchSupport.h"
#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDDailyCounts.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/engine/upload/ZIDUploadScheduler.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/sdk/measurement/engine/road/InertRoadContext.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr int kEventsPerIteration = 100;
constexpr const char* kAppID = "1:123:ios:abc";

struct BenchIdentity : ZIDBundleIdentity {
  bool iOS14OrAbove() override { return true; }
  int64_t appleConsentStatus() override { return 3; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override { return std::nullopt; }
  std::optional<std::string> identifierForVendor() override { return std::string("VENDOR-1"); }
  std::optional<std::string> appInstanceID() override { return std::string("instance-1"); }
  std::string ephemeralAppInstanceID() override { return "ephemeral-1"; }
};

// What the upload scheduling asks of the engine; the alarm is never armed here.
class BenchSchedulingHost : public ZIDUploadSchedulingHost {
 public:
  explicit BenchSchedulingHost(std::shared_ptr<DispatchQueue> queue) : alarm_(std::move(queue), "Measurement timer") {}
  ZIDAlarm& alarm() override { return alarm_; }
  bool hasDataToUpload() override { return true; }
  bool isNetworkConnected() override { return false; }
  void setObservesReachability(bool) override {}
  void terminateBackgroundTask() override {}
  bool holdsBackgroundTask() override { return false; }
  void uploadData() override {}

 private:
  ZIDAlarm alarm_;
};

// The engine as the road sees it: the real database, persisted state and configuration. After each
// event the engine updates its upload schedule; the database part of that (when the next upload is
// due) runs here too, the alarm is not armed.
class BenchRoadContext : public InertRoadContext {
 public:
  void updateSchedule() override { uploads_.nextUploadingTime(); }
  std::shared_ptr<ZIDDatabase> database() override { return database_; }
  ZIDMeasurementSettings& remoteSettings() override { return settings_; }
  std::shared_ptr<ZIDPersistedConfig> persistedConfig() override { return persisted_; }
  ZIDScheduler& scheduler() override { return scheduler_; }
  std::shared_ptr<ZIDRemoteConfig> remoteConfig() override { return remoteConfig_; }
  ZIDRecordFacts recordFacts() override { return facts_; }
  ZIDBundleIdentity& bundleIdentity() override { return identity_; }

  std::shared_ptr<ZIDDatabase> database_;
  std::shared_ptr<ZIDPersistedConfig> persisted_;
  std::shared_ptr<ZIDRemoteConfig> remoteConfig_;
  ZIDMeasurementSettings settings_;
  ZIDScheduler scheduler_{"com.zoderi.dozu.worker.bench"};
  ZIDRecordFacts facts_ = [] {
    ZIDRecordFacts facts;
    facts.appID = kAppID;
    facts.appVersion = "1.0";
    facts.appIDFromZUD = kAppID;
    return facts;
  }();
  BenchIdentity identity_;
  BenchSchedulingHost host_{scheduler_.workerQueue()};
  ZIDUploadScheduler uploads_{*this, host_};
};

Value::Dictionary eventParameters(int index) {
  Value::Dictionary parameters;
  for (int p = 0; p < 10; ++p) {
    std::string name = "parameter_" + std::to_string(p);
    if (p % 2 == 0) parameters.set(name, ZIDValue::wrap(ZIDValue::initWithInt64(index * 10 + p)));
    else parameters.set(name, ZIDValue::wrap(ZIDValue::initWithString(Value("value " + std::to_string(index + p)))));
  }
  return parameters;
}

std::shared_ptr<ZIDEvent> makeEvent(int index) {
  return ZIDEvent::initWithOrigin("app", false, "bench_event_" + std::to_string(index % 20),
                                  Date::now().timeIntervalSince1970(), 0, eventParameters(index));
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "EventWriteBench: %s: %s\n", sql.c_str(), message ? message : "?");
    std::exit(1);
  }
}

int64_t scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return value;
}

// The rowid of the newest of the oldest events beyond `rows` stored ones, or 0 when there are no more
// than `rows`: deleting up to it brings the table back to `rows`, as an upload takes the oldest.
int64_t excessUpTo(sqlite3* db, int64_t rows) {
  int64_t excess = scalar(db, "SELECT COUNT(*) FROM raw_events") - rows;
  if (excess <= 0) return 0;
  return scalar(db, "SELECT rowid FROM raw_events ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(excess - 1));
}

// Back to exactly `rows` stored events: the oldest beyond them go.
void trimTo(sqlite3* db, int64_t rows) {
  if (int64_t last = excessUpTo(db, rows)) exec(db, "DELETE FROM raw_events WHERE rowid <= " + std::to_string(last));
}

void fill(sqlite3* db, int64_t rows, const Data& data) {
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, 0)",
      -1, &insert, nullptr);
  double now = Date::now().timeIntervalSince1970();
  for (int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_text(insert, 1, "bench_event", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, now - 3600 + double(i) / 1000);
    sqlite3_bind_int64(insert, 3, 42);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
}

Data encodedEvent(int index) {
  auto event = makeEvent(index);
  auto proto = event ? event->protoEvent() : nullptr;
  if (proto) ZMPBClearField(proto.get(), ZMPBEvent::name);
  return proto ? proto->protoBuffer().value_or(Data()) : Data();
}

void writeOurs(benchmark::State& state) {
  benchUseMemoryTemporaryFolder();
  TemporarySandbox sandbox;
  BenchRoadContext context;
  context.persisted_ = ZIDPersistedConfig::create("com.zoderi.zud.measurement.bench");
  Error error;
  context.database_ = ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, context.persisted_, &error);
  if (!context.database_) {
    state.SkipWithError(("cannot open the database: " + error.description()).c_str());
    return;
  }
  auto config = ZMPBMeasurementConfig::initWithMessageInfo();
  ZMPBSetString(config.get(), ZMPBMeasurementConfig::zud_app_id, kAppID);
  ZMPBSetInt64(config.get(), ZMPBMeasurementConfig::version, 7);
  context.database_->updateRemoteConfigSuccessfulTimestamp(Date::now().timeIntervalSince1970(), nullptr);
  context.remoteConfig_ = ZIDRemoteConfig::initWithAppIDDatabaseMeasurementConfig(kAppID, context.database_, config);
  auto pipeline = ZIDEventWritePipeline::create(context);

  // A second connection prepares the stored rows. Between iterations the events beyond them are
  // deleted as the engine deletes uploaded ones, oldest first and through its own connection: a write
  // from another connection would make the engine read its table again, which the product never does.
  sqlite3* db = nullptr;
  sqlite3_open(ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseName).c_str(), &db);
  const int64_t rows = state.range(0);
  fill(db, rows, encodedEvent(0));
  auto restore = [&] {
    if (int64_t last = excessUpTo(db, rows)) {
      if (!context.database_->deleteRawEventsWithMaxRowID(last, &error)) state.SkipWithError("cannot delete events");
    }
    context.database_->updateDailyCounts(ZIDDailyCounts(pipeline->currentDay(), 0, 0, 0, 0, 0, 0), nullptr);
  };
  // One event before the clock runs: the engine learns its table's row count and newest time once
  // after opening (here from rows another connection wrote), and the iterations measure what follows.
  int index = 0;
  pipeline->handleEventOnWorkerQueue(makeEvent(index++));
  restore();
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerIteration; ++i) pipeline->handleEventOnWorkerQueue(makeEvent(index++));
    state.PauseTiming();
    restore();
    state.ResumeTiming();
  }
  if (scalar(db, "SELECT COUNT(*) FROM raw_events") != rows) state.SkipWithError("the events were not stored");
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kEventsPerIteration);
  // The monitor writes its state on its own queue: let it finish inside this sandbox.
  ZIDMonitor::sharedMonitor()->flush();
}

void writeReference(benchmark::State& state) {
  benchUseMemoryTemporaryFolder();
  TemporarySandbox sandbox;
  sqlite3* db = nullptr;
  sqlite3_open((sandbox.path() + "/reference.sqlite").c_str(), &db);
  exec(db,
       "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT NULL, "
       "data BLOB NOT NULL, is_realtime INTEGER)");
  const int64_t rows = state.range(0);
  fill(db, rows, encodedEvent(0));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)",
      -1, &insert, nullptr);
  int index = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerIteration; ++i) {
      // The same work of making the row: the event and its encoding.
      Data data = encodedEvent(index);
      sqlite3_bind_text(insert, 1, "bench_event", -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 2, Date::now().timeIntervalSince1970());
      sqlite3_bind_int64(insert, 3, 42);
      sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, 0);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
      ++index;
    }
    state.PauseTiming();
    trimTo(db, rows);
    state.ResumeTiming();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kEventsPerIteration);
}

void storedRows(benchmark::internal::Benchmark* bench) {
  if (benchQuick()) {
    bench->Arg(100);
  } else {
    bench->Arg(1000)->Arg(10000)->Arg(100000);
  }
}

}  // namespace

BENCHMARK(writeOurs)->Name("EventWrite/ours")->Apply(storedRows)->Unit(benchmark::kMillisecond);
BENCHMARK(writeReference)->Name("EventWrite/reference")->Apply(storedRows)->Unit(benchmark::kMillisecond);
