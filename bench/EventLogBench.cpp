// The public logging call as the application makes it: a fresh process set up and launched as app/main.cpp does it
// (the load list, the SDKs, a library and the application's first screen) logs events through the public interface into
// a store prepared with 1k, 10k or 100k events; once the SDK's start-up work has ended, the time runs from the first
// call until the process's queues have drained and stopped, with every event in the store. The reference is the floor
// SQLite sets for the same rows: a prepared insert per row, all in one transaction, in a fresh process too, of rows of
// the same size into a copy of the same prepared store (nothing of ours runs in its loop); a second line does the same
// inserts in autocommit, one transaction per row. Both sides' processes set up their heap as the application does
// (corvantisConfigureHeap: its thresholds, the main heap's huge pages and its first pages made ready), so that neither
// pays page faults the other was spared. All sides' homes are on a memory file system when there is one, so that the
// figures are the CPU's, not the disk's. Beside the CPU each side gives the instructions of its logging (callgrind,
// once per store: a run of `count` events less a run of none, so that the launch around it cancels out).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/URLSession.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

namespace {

int eventsPerRun() { return int(benchSize(1000, 20)); }

Value::Dictionary eventParameters(int index) {
  Value::Dictionary parameters;
  for (int p = 0; p < 10; ++p) {
    std::string name = "parameter_" + std::to_string(p);
    if (p % 2 == 0) parameters.set(name, int64_t(index) * 10 + p);
    else parameters.set(name, "value " + std::to_string(index + p));
  }
  return parameters;
}

// The application as app/main.cpp starts it: the process's allocator and SQLite settings first, the
// transfers held, the load list, the SDKs started with their built-in endpoints (placeholders, to
// which nothing is sent), a library opened (an empty folder of the home, photo access answered) and
// the application launched over it, its first screen settled; then the transfers go, as they go
// once the launch line is out.
bool launchApplication() {
  corvantisConfigureProcess();
  URLSession::holdTransfers();
  corvantisLoadClasses();
  ZDRApp::configure();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  std::string library = Sandbox::home() + "/bench-library";
  std::filesystem::create_directories(library);
  Error error;
  if (!PHPhotoLibrary::openSharedLibraryAtPath(library, &error)) {
    std::fprintf(stderr, "EventLogBench: cannot open the library: %s\n", error.localizedDescription().c_str());
    return false;
  }
  static char program[] = "corvantis";
  char* argv[] = {program, nullptr};
  UIApplicationMain(
      1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
  UIKitDriver driver;
  driver.settle(1.0);
  URLSession::releaseHeldTransfers();
  return driver.waitUntilIdle(nullptr);
}

// Until the facade and the engine's worker queue have handled what was logged so far.
bool settle() {
  ZIDAnalytics::drainForTesting();
  if (!ZIDMeasurement::hasSharedInstance()) return false;
  auto engine = ZIDMeasurement::sharedInstance();
  auto done = std::make_shared<std::atomic<bool>>(false);
  engine->schedulerInstance()->scheduleOnWorkerQueueBlockID("bench", [done] { *done = true; });
  return RunLoop::main().runUntil([done] { return done->load(); }, 30.0);
}

struct LoggedEvent {
  std::string name;
  Value::Dictionary parameters;
};

LoggedEvent loggedEvent(int index) { return {"bench_event_" + std::to_string(index % 20), eventParameters(index)}; }

void logEvent(const LoggedEvent& event) { DEDIrerezeva::logEventWithName(event.name, event.parameters); }

// Worker: the application's logging, `count` events after one that starts the engine's store.
int logOurs(const std::vector<std::string>& arguments) {
  int count = arguments.empty() ? 0 : std::atoi(arguments[0].c_str());
  if (!launchApplication()) return 1;
  logEvent(loggedEvent(0));
  // Once nothing is queued or running anywhere in the process: the SDK's own start-up work still in
  // flight (its sessions, the crash reporter's reports, a settings fetch) is the start-up
  // benchmark's, not the logging's. A later deadline of that work that falls inside the timed run
  // is counted there, as it would be in the application.
  if (!settle() || !DispatchRunUntilIdle(30.0)) {
    std::fprintf(stderr, "EventLogBench: the engine did not start\n");
    return 1;
  }
  // The caller's names and parameters are made before the clocks start, as the reference's rows are:
  // what is timed is the logging of them.
  std::vector<LoggedEvent> events;
  events.reserve(size_t(count));
  for (int i = 1; i <= count; ++i) events.push_back(loggedEvent(i));
  double wall = benchWallSeconds(), cpu = benchCpuSeconds();
  for (const LoggedEvent& event : events) logEvent(event);
  settle();
  // What the process does at its end: its queues finish their work (and their deferred writes).
  DispatchDrainAllAndStop([] { ZDRApp::resetApps(); });
  benchReport(benchWallSeconds() - wall, benchCpuSeconds() - cpu);
  return 0;
}

// Worker: `count` inserts of rows like the stored ones into the store at `path`, in one transaction
// or, with "autocommit", one transaction each.
int insertReference(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return 2;
  std::string path = arguments[0];
  int count = std::atoi(arguments[1].c_str());
  const bool oneTransaction = arguments[2] != "autocommit";
  corvantisConfigureHeap();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  // A stored row's size: its values are copied, so the new rows are the same size.
  sqlite3_stmt* sample = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, data FROM raw_events ORDER BY rowid DESC LIMIT 1", -1, &sample, nullptr);
  if (sqlite3_step(sample) != SQLITE_ROW) return 1;
  std::string name(reinterpret_cast<const char*>(sqlite3_column_text(sample, 0)));
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(sample, 1));
  std::vector<uint8_t> data(bytes, bytes + sqlite3_column_bytes(sample, 1));
  sqlite3_finalize(sample);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                         "VALUES (?, ?, ?, ?, ?)",
                         -1, &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "EventLogBench: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  double wall = benchWallSeconds(), cpu = benchCpuSeconds();
  if (oneTransaction && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  for (int i = 0; i < count; ++i) {
    sqlite3_bind_text(insert, 1, name.c_str(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, 1.7e9 + i);
    sqlite3_bind_int64(insert, 3, 42);
    sqlite3_bind_blob(insert, 4, data.data(), int(data.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, 0);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  if (oneTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  benchReport(benchWallSeconds() - wall, benchCpuSeconds() - cpu);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return 0;
}

const bool kWorkers = benchRegisterWorker("log-ours", logOurs) && benchRegisterWorker("log-reference", insertReference);

// The one number a query of the store answers, or -1.
int64_t queryNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t number = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      number = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return number;
}

int64_t countRows(const std::string& path) { return queryNumber(path, "SELECT COUNT(*) FROM raw_events"); }

// The logged events stored after the row `rowid`: rows come in at the top of the rowid range (the
// store's limit deletes from the bottom), so these are the rows a run added, whatever the store held.
int64_t countEventsAfter(const std::string& path, int64_t rowid) {
  return queryNumber(path, "SELECT COUNT(*) FROM raw_events WHERE rowid > " + std::to_string(rowid) +
                               " AND name GLOB 'bench_event_*'");
}

// A home whose store holds `rows` events like the logged ones: the application logs one (its store
// is made as the product makes it), then that row is copied until there are `rows`.
struct Prepared {
  std::string home;
  bool ok = false;
  int64_t newestRowid = 0;  // of the prepared rows: a run's own rows come after it
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  // The prepared stores (the largest holds 100,000 events) go with the process, as the other inputs do.
  ~Prepared() {
    if (!home.empty()) benchRemoveTree(home);
  }
};

BenchProcessOptions homeOptions(const std::string& home) {
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + home, "CORV_SOURCE_DIR=" + benchSourceFolder()};
  return options;
}

const Prepared& prepared(int64_t rows) {
  static std::map<int64_t, Prepared> made;
  auto found = made.find(rows);
  if (found != made.end()) return found->second;
  Prepared& p = made[rows];
  p.home = benchMakeFolder("corv-eventlog-" + std::to_string(rows));
  if (!benchRunWorker("log-ours", {"0"}, homeOptions(p.home)).ok) return p;
  std::string store = p.home + kBenchMeasurementStore;
  sqlite3* db = nullptr;
  if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) return p;
  // The application's first launch may have stored events of its own beside the logged one.
  int64_t missing = rows - countRows(store);
  std::string sql =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(missing) +
      ") INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) SELECT r.name, "
      "r.timestamp - 3600 + n.i / 1000.0, r.metadata_fingerprint, r.data, r.is_realtime FROM n, "
      "(SELECT * FROM raw_events WHERE name LIKE 'bench_event%' ORDER BY rowid DESC LIMIT 1) AS r; COMMIT;";
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "EventLogBench: %s\n", message ? message : "?");
    sqlite3_free(message);
  }
  sqlite3_close(db);
  p.newestRowid = queryNumber(store, "SELECT MAX(rowid) FROM raw_events");
  p.ok = countRows(store) == rows && p.newestRowid > 0;
  return p;
}

enum class Side { Ours, OneTransaction, Autocommit };

// One run of the side's worker on a copy of the prepared home, logging or inserting `count` events.
struct SideRun {
  std::string home;
  std::string worker;
  std::vector<std::string> arguments;
  SideRun(const Prepared& p, Side side, int count) : home(benchMakeFolder("corv-eventlog-run")) {
    benchRemoveTree(home);
    benchCopyTree(p.home, home);
    worker = side == Side::Ours ? "log-ours" : "log-reference";
    arguments = side == Side::Ours
                    ? std::vector<std::string>{std::to_string(count)}
                    : std::vector<std::string>{home + kBenchMeasurementStore, std::to_string(count),
                                               side == Side::Autocommit ? "autocommit" : "one-transaction"};
  }
  ~SideRun() { benchRemoveTree(home); }
  SideRun(const SideRun&) = delete;
  SideRun& operator=(const SideRun&) = delete;
};

// The instructions the side's logging of `count` events costs in a store of `rows` (callgrind, once
// per side and store): a run of `count` events less a run of none. 0 when either run fails.
double loggingInstructions(const Prepared& p, Side side, int64_t rows, int count) {
  static std::map<std::pair<int, int64_t>, double> counted;
  auto key = std::make_pair(int(side), rows);
  if (auto found = counted.find(key); found != counted.end()) return found->second;
  SideRun logging(p, side, count), none(p, side, 0);
  double all = benchWorkerInstructions(logging.worker, logging.arguments, homeOptions(logging.home));
  double base = benchWorkerInstructions(none.worker, none.arguments, homeOptions(none.home));
  return counted[key] = all > 0 && base > 0 && all > base ? all - base : 0;
}

void logBench(benchmark::State& state, Side side) {
  const bool ours = side == Side::Ours;
  benchUseMemoryTemporaryFolder();
  const int64_t rows = state.range(0);
  const Prepared& p = prepared(rows);
  if (!p.ok) return state.SkipWithError("cannot prepare the store (see the log)");
  const int count = eventsPerRun();
  state.counters["instructions"] = loggingInstructions(p, side, rows, count);
  double cpu = 0;
  for (auto _ : state) {
    SideRun one(p, side, count);
    std::string store = one.home + kBenchMeasurementStore;
    auto run = benchRunWorker(one.worker, one.arguments, homeOptions(one.home));
    // Every event the run logged is stored, after the prepared rows (the store's limit of 100,000
    // events deletes from the oldest, so the whole store's count tells nothing at the limit); ours
    // logs one more, before the timed ones, that starts the engine's store.
    const int64_t expected = count + (ours ? 1 : 0);
    const int64_t stored = run.ok ? countEventsAfter(store, p.newestRowid) : 0;
    if (run.ok && stored != expected) {
      std::fprintf(stderr, "EventLogBench: %lld events stored by the run, %lld expected\n", (long long)stored,
                   (long long)expected);
      run.ok = false;
    }
    if (!benchRecord(state, run, &cpu)) break;
  }
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void registerAll() {
  const std::pair<const char*, Side> sides[] = {{"EventLog/ours", Side::Ours},
                                                {"EventLog/reference", Side::OneTransaction},
                                                {"EventLog/reference_autocommit", Side::Autocommit}};
  for (const auto& [name, side] : sides) {
    auto* bench = benchmark::RegisterBenchmark(name, logBench, side);
    if (benchQuick()) {
      bench->Arg(100);
    } else {
      // A run lasts some 30 ms, so a moment's load on the machine moves it more than it moves the
      // longer benchmarks: three times the repetitions keep the medians (and their spread over the
      // three stores) as steady as theirs. Both sides alike.
      const char* repetitions = std::getenv("CORV_BENCH_REPETITIONS");
      int asked = repetitions ? std::atoi(repetitions) : 0;
      bench->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(3 * (asked > 0 ? asked : 5));
    }
    bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
