// The measurement SDK across real process lifetimes: each run is a child process that starts the
// application and its SDKs the way the process entry does, on the real clock, and ends the way it
// does (a normal return from main, or a kill). One home serves every run of a test; the measurement
// service on loopback keeps what every run uploads, read back with gzip and protoc.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventJournalKeeper.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/app/launch/LaunchedApplication.h"
#include "tests/app/launch/MeasurementServiceSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ForkServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

constexpr const char* kHomeVariable = "CORV_PROCESS_TEST_HOME";
constexpr const char* kServiceVariable = "CORV_PROCESS_TEST_SERVICE";
constexpr const char* kStepsVariable = "CORV_PROCESS_TEST_STEPS";
constexpr const char* kReadyVariable = "CORV_PROCESS_TEST_READY_FD";
// A step of taking back a left journal (ZIDEventJournalKeeper::Step) at which the run kills itself.
constexpr const char* kKillAtStepVariable = "CORV_PROCESS_TEST_KILL_AT_STEP";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string databasePath(const std::string& home) {
  return home + "/Library/Application Support/Zoderi/Measurement/zoderi-app-measurement.sql";
}

// Uploads until nothing is left to upload (the first attempts may wait for the configuration).
void uploadEverything() {
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  auto worker = engine->schedulerInstance()->workerQueue();
  // The start logs again, through the facade's queue, what a killed run's journal held and its
  // store did not: that goes to the store before the first look at what is left.
  worker->sync([] {});
  ZIDAnalytics::drainForTesting();
  // An attempt that starts no request (another process's uploader holds the store, or the network
  // is not yet known to be reachable) is tried again a moment later, up to a minute of them.
  for (int attempt = 0, idle = 0; attempt < 40 && idle < 12000;) {
    bool remaining = true, started = false;
    worker->sync([&] {
      remaining = engine->hasDataToUpload();
      if (remaining && !engine->batchUploader().isNetworkRequestPending()) {
        engine->uploadData();
        started = engine->batchUploader().isNetworkRequestPending();
      }
    });
    if (!remaining) return;
    if (started) {
      ++attempt;
    } else {
      ++idle;
      usleep(5000);
    }
    // An attempt is turned away while the network is not yet known to be reachable (its first
    // report comes a moment after the start) or is busy with a request that an upload chained (a
    // configuration fetch): the next one waits for that to be over.
    bool pending = true;
    RunLoop::main().runUntil(
        [&] {
          worker->sync([&] {
            auto network = engine->network();
            pending = engine->batchUploader().isNetworkRequestPending() || !network || !network->isNetworkConnected() ||
                      network->hasUploadInProgress();
          });
          return !pending;
        },
        kTestWaitSeconds);
  }
  ADD_FAILURE() << "data left to upload";
}

// Events the engine has committed to its store.
uint64_t committedEvents() {
  auto stats = ZIDMeasurement::sharedInstance()->pipeline().intake().statistics();
  return stats.processed - stats.lost;
}

// "floods=K*N": K floods of N events each as fast as the calls return; after each, once all that
// was accepted is stored, a line of "floods.txt" in the home: the flood, the process's peak and
// current resident kilobytes, the most events that waited on the facade's queues and the calls
// the facade refused so far.
void floods(const std::string& spec) {
  size_t star = spec.find('*');
  int count = std::stoi(spec.substr(0, star));
  int64_t size = std::stoll(spec.substr(star + 1));
  std::ofstream out(std::string(std::getenv(kHomeVariable)) + "/floods.txt");
  // The engine is made by the launch's queued work, which a loaded machine may not have run yet.
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  for (int flood = 1; flood <= count; ++flood) {
    for (int64_t i = 0; i < size; ++i)
      DEDIrerezeva::logEventWithName("probe", {{"tag", Value("flood")}, {"burst_index", Value(i)}});
    ZIDAnalytics::drainForTesting();
    // The main thread runs its queue while it waits, as an application's does: what the process
    // hands the main queue (the crash reporter's breadcrumbs of every event) is let go there. Bounded
    // by a test's wait: a loaded machine drains late.
    RunLoop::main().runUntil([&] { return engine->pipeline().intake().statistics().pendingEvents == 0; },
                             kTestWaitSeconds);
    ASSERT_EQ(engine->pipeline().intake().statistics().pendingEvents, 0u);
    // The listeners heard the last events; what they sent to the main queue runs now.
    ZIDAnalytics::drainForTesting();
    RunLoop::main().runOnce();
    auto queued = ZIDAnalytics::queuedEvents();
    out << flood << " " << statusKilobytes("VmHWM") << " " << statusKilobytes("VmRSS") << " " << queued.mostEvents
        << " " << queued.refused << std::endl;
  }
}

// "acked=N@R": a thread logs N events numbered by "burst_index", R a second (0: as fast as the
// calls return), while this thread tells the test, through the ready pipe, each time the committed
// count grows or 100 more calls were made: "committed logged refused lost" (events stored since the flood began, calls
// made, calls and events refused by the facade and the intake, events the intake counted lost). The test kills the run
// at a point of its choosing; a run not killed ends when the flood is stored.
void ackedFlood(const std::string& spec) {
  size_t at = spec.find('@');
  int64_t size = std::stoll(spec.substr(0, at));
  double rate = std::stod(spec.substr(at + 1));
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  engine->schedulerInstance()->workerQueue()->sync([] {});
  uint64_t before = committedEvents();
  uint64_t refusedBefore = ZIDAnalytics::queuedEvents().refused + engine->pipeline().intake().statistics().refused;
  uint64_t lostBefore = engine->pipeline().intake().statistics().lost;
  std::atomic<int64_t> logged{0};
  std::thread flood([&] {
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < size; ++i) {
      // The pace of an application's logging, not a synchronisation: a slow caller only logs later.
      if (rate > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(double(i) / rate));
      DEDIrerezeva::logEventWithName("probe", {{"tag", Value("acked")}, {"burst_index", Value(i)}});
      logged = i + 1;
    }
  });
  int pipe = std::atoi(std::getenv(kReadyVariable));
  uint64_t told = 0;
  int64_t toldLogged = 0;
  for (int poll = 0; poll < 600000; ++poll) {
    uint64_t committed = committedEvents() - before;
    bool done = logged == size && engine->pipeline().intake().statistics().pendingEvents == 0;
    // Also while nothing is committed (a store that cannot write), as the calls go on.
    if (committed != told || logged >= toldLogged + 100 || done) {
      told = committed;
      toldLogged = logged;
      uint64_t refused =
          ZIDAnalytics::queuedEvents().refused + engine->pipeline().intake().statistics().refused - refusedBefore;
      uint64_t lost = engine->pipeline().intake().statistics().lost - lostBefore;
      std::string line = std::to_string(committed) + " " + std::to_string(logged) + " " + std::to_string(refused) +
                         " " + std::to_string(lost) + "\n";
      ASSERT_EQ(write(pipe, line.data(), line.size()), ssize_t(line.size()));
    }
    if (done) break;
    usleep(1000);
  }
  flood.join();
}

// "heldburst=TAG*N": once the start-up's work is done, holds the worker queue for good and logs N
// events "probe" with tag = TAG, numbered by "burst_index": they wait in the intake and the journal,
// where the calls have written them when the step ends (a kill then leaves them all in the journal,
// beyond its mark).
void heldBurst(const std::string& argument) {
  size_t star = argument.find('*');
  const std::string tag = argument.substr(0, star);
  int64_t size = std::stoll(argument.substr(star + 1));
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  engine->schedulerInstance()->workerQueue()->sync([] {});
  engine->schedulerInstance()->scheduleOnWorkerQueueBlockID("held", [] { pause(); });
  for (int64_t i = 0; i < size; ++i)
    DEDIrerezeva::logEventWithName("probe", {{"tag", Value(tag)}, {"burst_index", Value(i)}});
  ZIDAnalytics::drainForTesting();
  engine->pipeline().intake().keeper().writeKept();
}

// "paced=TAG*N@R": logs N events "probe" with tag = TAG, numbered by "burst_index", R a second.
void pacedEvents(const std::string& pace) {
  size_t star = pace.find('*'), at = pace.find('@');
  const std::string tag = pace.substr(0, star);
  int64_t size = std::stoll(pace.substr(star + 1, at - star - 1));
  double rate = std::stod(pace.substr(at + 1));
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < size; ++i) {
    // The pace of an application's logging: a caller held back by a loaded machine logs later.
    std::this_thread::sleep_until(start + std::chrono::duration<double>(double(i) / rate));
    DEDIrerezeva::logEventWithName("probe", {{"tag", Value(tag)}, {"burst_index", Value(i)}});
  }
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  engine->schedulerInstance()->workerQueue()->sync([] {});
  auto intake = engine->pipeline().intake().statistics();
  std::printf(
      "paced %s: the facade refused %llu; the intake accepted %llu, refused %llu, lost %llu, waited at most %zu\n",
      tag.c_str(), static_cast<unsigned long long>(ZIDAnalytics::queuedEvents().refused),
      static_cast<unsigned long long>(intake.accepted), static_cast<unsigned long long>(intake.refused),
      static_cast<unsigned long long>(intake.lost), intake.mostPendingEvents);
}

// One run of the application, in a child process of the test: the steps come from the
// environment, separated by ";": "log=TAG" logs the event "probe" with the parameter tag = TAG,
// "burst=N" logs N such events numbered by "burst_index" as fast as the calls return,
// "stored=N" waits until the engine has stored N of them, "reset"
// resets the analytics data, "upload" uploads all that is stored, "paced=" as above, "ready" tells the test (which
// may kill the process then) and goes on; "floods=", "acked=" and "heldburst=" as above. The run
// then ends as the process entry ends it.
void runApplicationSteps() {
  if (const char* step = std::getenv(kKillAtStepVariable)) {
    const std::map<std::string, ZIDEventJournalKeeper::Step> steps = {
        {"TransactionStored", ZIDEventJournalKeeper::Step::TransactionStored},
        {"AllStored", ZIDEventJournalKeeper::Step::AllStored},
        {"FileRemoved", ZIDEventJournalKeeper::Step::FileRemoved},
        {"MarkDeleted", ZIDEventJournalKeeper::Step::MarkDeleted}};
    ZIDEventJournalKeeper::setStepObserverForTesting([killAt = steps.at(step)](ZIDEventJournalKeeper::Step done) {
      if (done == killAt) raise(SIGKILL);
    });
  }
  Sandbox::setHome(std::getenv(kHomeVariable));
  ASSERT_TRUE(Sandbox::createFolders());
  launched_application::useEndpointsAt(std::getenv(kServiceVariable));
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
  corvantisLoadClasses();
  char name[] = "corvantis";
  char* argv[] = {name, nullptr};
  UIApplicationMain(
      1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
  UIKitDriver driver;
  driver.settle(1.0);

  uint64_t processedBefore = 0;
  for (const auto& step : split(std::getenv(kStepsVariable), ';')) {
    if (step.starts_with("log=")) {
      DEDIrerezeva::logEventWithName("probe", {{"tag", Value(step.substr(4))}});
    } else if (step.starts_with("burst=")) {
      // What the launch logged is stored first.
      ZIDAnalytics::drainForTesting();
      auto engine = ZIDMeasurement::sharedInstance();
      ASSERT_TRUE(engine);
      engine->schedulerInstance()->workerQueue()->sync([] {});
      processedBefore = engine->pipeline().intake().statistics().processed;
      for (int64_t i = 0, n = std::stoll(step.substr(6)); i < n; ++i)
        DEDIrerezeva::logEventWithName("probe", {{"tag", Value("burst")}, {"burst_index", Value(i)}});
    } else if (step.starts_with("stored=")) {
      // The engine has committed that many more events since the step before the burst.
      uint64_t wanted = std::stoull(step.substr(7)) + processedBefore;
      auto engine = ZIDMeasurement::sharedInstance();
      pollUntil([&] { return engine->pipeline().intake().statistics().processed >= wanted; });
      ASSERT_GE(engine->pipeline().intake().statistics().processed, wanted);
    } else if (step == "ready") {
      char byte = 1;
      ASSERT_EQ(write(std::atoi(std::getenv(kReadyVariable)), &byte, 1), 1);
    } else if (step.starts_with("floods=")) {
      floods(step.substr(7));
    } else if (step.starts_with("paced=")) {
      pacedEvents(step.substr(6));
    } else if (step.starts_with("acked=")) {
      ackedFlood(step.substr(6));
    } else if (step.starts_with("heldburst=")) {
      heldBurst(step.substr(10));
    } else if (step == "reset") {
      DEDIrerezeva::resetAnalyticsData();
    } else if (step == "upload") {
      uploadEverything();
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }

  // The end of main: the application terminates, then the process's queues drain.
  auto* application = UIApplication::sharedApplication();
  application->terminate();
  application->setDelegate(nullptr);
  driver.settle(0.1);
  ZDRApp::resetApps();
  DispatchDrainAllAndStop();
}

int runApplicationStepsToTheEnd() {
  runApplicationSteps();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// The runs' entry, and the fork server's that forks them; skipped in an ordinary run.
TEST(MeasurementProcessChild, Run) {
  if (isForkServer()) serveForkedChildren(runApplicationStepsToTheEnd);
  if (!std::getenv(kHomeVariable)) GTEST_SKIP() << "runs only as a child of the process tests";
  std::exit(runApplicationStepsToTheEnd());
}

// The numbers that follow each occurrence of the key in text (protoc's text form), in order.
std::vector<int64_t> numbersAfter(const std::string& text, const std::string& key) {
  std::vector<int64_t> numbers;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
    size_t digits = text.find_first_of("0123456789", at + key.size());
    if (digits == std::string::npos) break;
    numbers.push_back(std::stoll(text.substr(digits)));
  }
  return numbers;
}

// One uploaded bundle: its app instance ID and its text as protoc prints it with the names.
struct Bundle {
  std::string appInstanceID;
  std::string text;
  bool contains(const std::string& needle) const { return text.find(needle) != std::string::npos; }
};

class MeasurementProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    measurement_service::recordUploads(server_);
    server_.server().Get("/config/app/.*", [&](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_content(configuration_, "application/x-protobuf");
    });
    server_.server().Post("/sdk-exp", [](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_content("", "application/octet-stream");
    });
    serve("version: 7\n");
  }

  // The measurement configuration the service serves from now on, as protoc's text (for the
  // application's app ID).
  void serve(const std::string& text) {
    configuration_ = measurement_service::encode(sandbox_.path(), "MeasurementConfig",
                                                 "zud_app_id: \"1:000000000000:ios:0000000000000000\"\n" + text, false);
    ASSERT_FALSE(configuration_.empty());
  }

  // Runs the application once in a child process with the steps; answers its exit status (or the
  // signal that ended it, negated). Its output goes to a file that a failure prints. With
  // killWhenReady the run is killed as soon as its step "ready" is reached.
  int runApplication(const std::string& steps, bool killWhenReady = false) {
    return runWatched(steps, [&](int ready) {
      char byte = 0;
      return killWhenReady && readWithin(ready, &byte, 1, "the run to reach its step \"ready\"");
    });
  }

  // As above; watch reads the ready pipe while the run lasts, and the run is killed when it
  // answers true.
  int runWatched(const std::string& steps, const std::function<bool(int)>& watch) {
    Run run = startRun(steps);
    if (run.child < 0) return -1;
    bool killed = false;
    if (watch(run.ready)) {
      killed = true;
      kill(run.child, SIGKILL);
    }
    return finishRun(run, killed);
  }

  // One report of the step "acked=" (see ackedFlood).
  struct AckedReport {
    uint64_t committed = 0, logged = 0, refused = 0, lost = 0;
  };
  // Reads the step's reports from the ready pipe, each handed to onReport, until the run ends
  // (false) or onReport answers true (the run is to be killed then).
  static bool readAckedReports(int ready, const std::function<bool(const AckedReport&)>& onReport) {
    std::string line;
    char c = 0;
    while (readWithin(ready, &c, 1, "the run's count of committed events")) {
      if (c != '\n') {
        line += c;
        continue;
      }
      AckedReport report;
      std::istringstream(line) >> report.committed >> report.logged >> report.refused >> report.lost;
      line.clear();
      if (onReport(report)) return true;
    }
    return false;
  }

  // A run under way: its process, the test's end of its ready pipe, its output file.
  struct Run {
    pid_t child = -1;
    int ready = -1;
    int number = 0;
    std::string steps, output;
  };
  Run startRun(const std::string& steps) {
    Run started{-1, -1, ++runs_, steps, sandbox_.path() + "/run-" + std::to_string(runs_) + ".log"};
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return started;
    int log = open(started.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    TestProgramChild run{"MeasurementProcessChild.Run",
                         {{kReadyVariable, std::to_string(ready[1])},
                          {kHomeVariable, home()},
                          {kServiceVariable, "127.0.0.1:" + std::to_string(server_.port())},
                          {kStepsVariable, steps}},
                         {{ready[1], ready[1]}, {log, STDOUT_FILENO}, {log, STDERR_FILENO}}};
    for (const auto& variable : environment_) run.environment.push_back(variable);
    if (!asanOptions_.empty()) {
      const char* options = std::getenv("ASAN_OPTIONS");
      run.environment.emplace_back("ASAN_OPTIONS",
                                   (options ? std::string(options) + ":" : std::string()) + asanOptions_);
    }
    started.child = startTestProgramChild(run);
    close(log);
    close(ready[1]);
    if (started.child < 0) {
      close(ready[0]);
      ADD_FAILURE() << "run " << started.number << " could not start";
      return started;
    }
    started.ready = ready[0];
    return started;
  }
  // Waits for the run's end; answers its exit status (or the signal that ended it, negated).
  int finishRun(Run& run, bool killed = false) {
    if (run.ready >= 0) close(run.ready);
    run.ready = -1;
    ChildEnding ending =
        waitForChildWithin(run.child, "run " + std::to_string(run.number) + " (" + run.steps + ") to end");
    int result = ending.exited ? ending.status : ending.signaled ? -ending.signal : -1;
    if (result != 0 && !(killed && result == -SIGKILL))
      ADD_FAILURE() << "run " << run.number << " (" << run.steps << "):\n"
                    << measurement_service::run("tail -40 '" + run.output + "'");
    return result;
  }

  // The "burst_index" of every stored probe in the order of the rows, read by protoc (the rows as
  // one message of length-delimited fields 1); rows counts the probe rows.
  std::vector<int64_t> storedBurstIndices(size_t* rows) {
    std::string database = databasePath(home());
    std::string hex = measurement_service::run(
        "sqlite3 '" + database + "' \"SELECT hex(data) FROM raw_events WHERE name = 'probe' ORDER BY rowid\"");
    std::string wrapped;
    std::istringstream lines(hex);
    std::string row;
    *rows = 0;
    while (std::getline(lines, row)) {
      std::string bytes;
      for (size_t i = 0; i + 1 < row.size(); i += 2)
        bytes += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
      wrapped += '\x0a';
      for (size_t length = bytes.size();; length >>= 7) {
        wrapped += static_cast<char>((length & 0x7f) | (length >= 0x80 ? 0x80 : 0));
        if (length < 0x80) break;
      }
      wrapped += bytes;
      ++*rows;
    }
    std::string rowsPath = sandbox_.path() + "/rows.bin";
    { std::ofstream(rowsPath, std::ios::binary) << wrapped; }
    std::string decoded = measurement_service::run("protoc --decode_raw < '" + rowsPath + "' 2>&1");
    // A parameter reads "1: "burst_index"" and then its integer "3: N".
    return numbersAfter(decoded, "1: \"burst_index\"\n    3:");
  }

  std::string home() const { return sandbox_.path() + "/" + homeName_; }

  // Every bundle received so far, in the order of arrival.
  std::vector<Bundle> bundles() {
    std::vector<Bundle> out;
    for (const auto& batch :
         measurement_service::decodedBatches(server_, sandbox_.path(), measurement_service::namedDecoder())) {
      std::istringstream lines(batch);
      std::string line;
      Bundle* current = nullptr;
      while (std::getline(lines, line)) {
        if (line == "bundles {") {
          out.emplace_back();
          current = &out.back();
        } else if (line == "}") {
          current = nullptr;
        } else if (current) {
          current->text += line + "\n";
          const std::string key = "  app_instance_id: \"";
          if (line.starts_with(key)) current->appInstanceID = line.substr(key.size(), line.size() - key.size() - 1);
        }
      }
    }
    return out;
  }

  // The app instance IDs of the bundles that carry the probe with this tag.
  std::set<std::string> idsOfProbe(const std::vector<Bundle>& received, const std::string& tag) {
    std::set<std::string> ids;
    for (const auto& bundle : received)
      if (bundle.contains("string_value: \"" + tag + "\"")) ids.insert(bundle.appInstanceID);
    return ids;
  }

  TemporarySandbox sandbox_;
  LoopbackServer server_;
  std::string configuration_;
  int runs_ = 0;
  std::string homeName_ = "home";
  std::string asanOptions_;
  // More of the runs' environment.
  std::vector<std::pair<std::string, std::string>> environment_;
};

TEST_F(MeasurementProcessTest, ShortRunsOnOneHomeUploadUnderOneAppInstanceID) {
  // The first run logs and ends at once; the second uploads what both stored.
  ASSERT_EQ(runApplication("log=first-run"), 0);
  ASSERT_EQ(runApplication("log=second-run;upload"), 0);
  auto received = bundles();
  auto first = idsOfProbe(received, "first-run");
  auto second = idsOfProbe(received, "second-run");
  ASSERT_EQ(first.size(), 1u) << "the first run's event is uploaded under one ID";
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first.begin()->size(), 32u);
  EXPECT_EQ(*first.begin(), *second.begin()) << "both processes upload under the same app instance ID";
  // Forked by the server, not started anew: a server that declines is a fault of its own.
  EXPECT_TRUE(childrenComeFromTheForkServer());
}

TEST_F(MeasurementProcessTest, ResetThenQuickExitLeavesOnlyTheNewAppInstanceID) {
  ASSERT_EQ(runApplication("log=before-reset;upload"), 0);
  auto before = bundles();
  auto old = idsOfProbe(before, "before-reset");
  ASSERT_EQ(old.size(), 1u);
  // The reset is the run's last call: the process ends right after it.
  ASSERT_EQ(runApplication("log=reset-run;reset"), 0);
  ASSERT_EQ(runApplication("log=after-reset;upload"), 0);
  auto received = bundles();
  std::vector<Bundle> later(received.begin() + static_cast<long>(before.size()), received.end());
  ASSERT_FALSE(later.empty());
  auto fresh = idsOfProbe(later, "after-reset");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(*fresh.begin(), *old.begin());
  for (const auto& bundle : later) {
    EXPECT_EQ(bundle.appInstanceID, *fresh.begin()) << "only the new ID after the reset:\n" << bundle.text;
    EXPECT_FALSE(bundle.contains(*old.begin())) << "the old ID in no field:\n" << bundle.text;
  }
  EXPECT_TRUE(idsOfProbe(later, "reset-run").empty()) << "the reset wiped the event logged before it";
}

// Where the service's data controls redact the app instance ID, each process uploads an
// ephemeral ID of its own in its place; with the stitching token switched on, bundles carry one.
TEST_F(MeasurementProcessTest, RedactedAppInstanceIDGivesWayToAnEphemeralIDPerProcessBesideTheStitchingToken) {
  serve("version: 8\n"
        "settings { name: \"measurement.session_stitching_token_enabled\" value: \"1\" }\n"
        "data_controls { name: \"app_instance_id\" }\n");
  // The first run brings the configuration; the events of the next two are written under it.
  ASSERT_EQ(runApplication("log=configured;upload"), 0);
  ASSERT_EQ(runApplication("log=second;upload"), 0);
  ASSERT_EQ(runApplication("log=third;upload"), 0);
  auto fieldOf = [](const Bundle& bundle, const std::string& field) {
    std::string key = "  " + field + ": \"";
    size_t at = bundle.text.find("\n" + key);
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    return bundle.text.substr(at, bundle.text.find('"', at) - at);
  };
  std::map<std::string, std::string> ephemeral;
  for (const char* run : {"second", "third"}) {
    SCOPED_TRACE(run);
    for (const auto& bundle : bundles()) {
      if (!bundle.contains("string_value: \"" + std::string(run) + "\"")) continue;
      EXPECT_TRUE(bundle.appInstanceID.empty()) << bundle.text;
      EXPECT_TRUE(bundle.contains("redacted_fields: \"app_instance_id\""));
      EXPECT_EQ(fieldOf(bundle, "ephemeral_app_instance_id").size(), 32u) << bundle.text;
      EXPECT_FALSE(fieldOf(bundle, "session_stitching_token").empty()) << bundle.text;
      ephemeral[run] = fieldOf(bundle, "ephemeral_app_instance_id");
    }
  }
  ASSERT_EQ(ephemeral.size(), 2u) << "both runs uploaded";
  EXPECT_NE(ephemeral["second"], ephemeral["third"]) << "an ephemeral ID lives for one process";
}

TEST_F(MeasurementProcessTest, KilledIntakeLeavesWholeEventsThatAreUploadedOnce) {
  // The run is killed while the engine is storing what the calls handed it: when it has stored a
  // third of them. The intake takes the first 500 of a burst however long the calls take (later
  // ones only while the oldest waiting is young), so the kill waits for no more than those.
  constexpr int kBurst = 1500;
  ASSERT_EQ(runApplication("burst=" + std::to_string(kBurst) + ";stored=500;ready", true), -SIGKILL);
  std::string database = databasePath(home());
  ASSERT_EQ(measurement_service::run("sqlite3 '" + database + "' 'PRAGMA integrity_check'"), "ok\n");
  EXPECT_EQ(measurement_service::run("sqlite3 '" + database +
                                     "' 'SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN "
                                     "(SELECT metadata_fingerprint FROM raw_events_metadata)'"),
            "0\n")
      << "every stored event has its metadata";
  size_t storedRows = 0;
  auto storedIndices = storedBurstIndices(&storedRows);
  std::multiset<int64_t> stored(storedIndices.begin(), storedIndices.end());
  ASSERT_EQ(stored.size(), storedRows) << "every stored row is a whole event";
  // The run may have logged an event of its own during the burst.
  EXPECT_GE(stored.size(), 490u);
  EXPECT_LE(stored.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(std::set<int64_t>(stored.begin(), stored.end()).size(), stored.size()) << "no event stored twice";

  // The next run uploads what the killed one stored and what its journal held beyond that: each
  // event once.
  ASSERT_EQ(runApplication("upload"), 0);
  std::multiset<int64_t> uploaded;
  for (const auto& bundle : bundles())
    for (int64_t index : numbersAfter(bundle.text, "name: \"burst_index\"\n      int_value:")) uploaded.insert(index);
  EXPECT_EQ(std::set<int64_t>(uploaded.begin(), uploaded.end()).size(), uploaded.size()) << "an event uploaded twice";
  for (int64_t index : stored) EXPECT_EQ(uploaded.count(index), 1u) << "stored event " << index << " not uploaded";
  std::printf("%zu of the %d logged events uploaded, %zu of them stored before the kill\n", uploaded.size(), kBurst,
              stored.size());
}

// Each event's index of every uploaded probe with the tag, in a multiset.
std::multiset<int64_t> uploadedIndices(const std::vector<Bundle>& bundles, const std::string& tag) {
  std::multiset<int64_t> indices;
  for (const auto& bundle : bundles) {
    // Each event of the bundle is a block "  events {" of protoc's text.
    const std::string start = "  events {\n";
    for (size_t at = bundle.text.find(start); at != std::string::npos;) {
      size_t next = bundle.text.find(start, at + start.size());
      std::string event = bundle.text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      at = next;
      if (event.find("string_value: \"" + tag + "\"") == std::string::npos) continue;
      for (int64_t index : numbersAfter(event, "name: \"burst_index\"\n      int_value:")) indices.insert(index);
    }
  }
  return indices;
}

// Ordinary rates on the test's disk: a burst of 2,000 events in half a second and a steady 5,000
// a second for two seconds are taken whole and uploaded once each (judged by protoc): the intake
// refuses nothing for the time its writer takes, which its journal covers against a kill.
TEST_F(MeasurementProcessTest, BurstsAndSteadyLoggingAtOrdinaryRatesAreUploadedWhole) {
  struct Case {
    const char* tag;
    int64_t events;
    int rate;
  };
  const Case cases[] = {{"burst", 2000, 4000}, {"steady", 10000, 5000}};
  std::string steps;
  for (const auto& c : cases)
    steps += "paced=" + std::string(c.tag) + "*" + std::to_string(c.events) + "@" + std::to_string(c.rate) + ";";
  ASSERT_EQ(runApplication(steps + "upload"), 0);
  auto received = bundles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto indices = uploadedIndices(received, c.tag);
    std::set<int64_t> distinct(indices.begin(), indices.end());
    EXPECT_EQ(indices.size(), distinct.size()) << "events uploaded twice";
    EXPECT_EQ(distinct.size(), size_t(c.events))
        << "events refused or lost; the run's warnings:\n"
        << measurement_service::run("grep -h 'I-ACS02326\\|^paced' '" + sandbox_.path() + "/run-" +
                                    std::to_string(runs_) + ".log'");
  }
}

// Two runs of the application on one home at the same time, each logging 300 events a second for
// 4 s and then uploading all that is stored: the store has one uploader at a time, so that every
// event of both goes out exactly once (judged by protoc), and a writer that waits for the other's
// lock on the store refuses none. What a run's uploader could not look at while the other held the
// store (its check of what is stored fails, and it stops) waits in the store for the next start,
// which the test makes once both runs ended: nothing is lost and nothing goes out twice.
TEST_F(MeasurementProcessTest, TwoProcessesOnOneStoreUploadEachEventExactlyOnce) {
  constexpr int64_t kEvents = 1200;
  const std::vector<std::string> tags = {"first", "second"};
  std::vector<Run> runs;
  for (const auto& tag : tags) runs.push_back(startRun("paced=" + tag + "*" + std::to_string(kEvents) + "@300;upload"));
  for (auto& run : runs) ASSERT_EQ(finishRun(run), 0);
  ASSERT_EQ(runApplication("upload"), 0);
  std::map<std::string, std::multiset<int64_t>> uploaded;
  auto received = bundles();
  for (const auto& tag : tags) uploaded[tag] = uploadedIndices(received, tag);
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag);
    const auto& indices = uploaded[tag];
    std::set<int64_t> distinct(indices.begin(), indices.end());
    EXPECT_EQ(indices.size(), distinct.size()) << indices.size() - distinct.size() << " events uploaded twice";
    EXPECT_EQ(distinct.size(), size_t(kEvents)) << "events refused, or stored and never uploaded";
  }
}

// Floods of calls far faster than the engine stores them, one after another in one process: the
// facade's queues hold at most their limit, and the process's memory stays where the first floods
// left it instead of growing with each (a flood of 30,000 events whose events stayed alive would
// add some 25 MB).
TEST_F(MeasurementProcessTest, RepeatedFloodsKeepTheQueuesBoundedAndPeakMemoryFlat) {
  constexpr int kFloods = 6;
  // The floods over which the allocator's caches and the sanitizer's quarantine fill and the day's
  // public-event limit (50,000) is passed; memory is flat after them.
  constexpr int kSettlingFloods = 3;
  // Over the three floods after them, well under the 75 MB that events kept alive would add, and
  // well over what a loaded machine's allocator moves by (some 15 MB under scripts/busy).
  constexpr long kMostGrowthKilobytes = 30 * 1024;
  // A sanitizer's quarantine of freed memory would otherwise fill over the first floods.
  asanOptions_ = "quarantine_size_mb=16";
  ASSERT_EQ(runApplication("floods=" + std::to_string(kFloods) + "*30000"), 0);
  std::ifstream in(home() + "/floods.txt");
  std::vector<long> peaks, residents;
  int flood = 0;
  long peak = 0, resident = 0;
  size_t mostQueued = 0;
  uint64_t refused = 0;
  while (in >> flood >> peak >> resident >> mostQueued >> refused) {
    std::printf("flood %d: peak resident %ld kB, resident %ld kB, at most %zu calls queued, %llu refused so far\n",
                flood, peak, resident, mostQueued, static_cast<unsigned long long>(refused));
    EXPECT_LE(mostQueued, ZIDAnalytics::kMostQueuedEvents);
    peaks.push_back(peak);
    residents.push_back(resident);
  }
  ASSERT_EQ(peaks.size(), size_t(kFloods));
  EXPECT_LE(residents.back() - residents[kSettlingFloods - 1], kMostGrowthKilobytes)
      << "resident memory grows with every flood";
  EXPECT_LE(peaks.back() - peaks[kSettlingFloods - 1], kMostGrowthKilobytes) << "peak memory grows with every flood";
}

// Runs killed at random points of a flood logged at 5,000 events a second, each in a home of its
// own, on the test's real disk folder: what the store holds is whole events, each once, in the
// order they were logged, and every event the run had reported committed before its kill; the next
// start uploads each stored event once, and with it what the run's journal held beyond the store.
// What a kill takes is at most 100 ms of logging (500 events), however far a loaded machine lets
// the facade's queue fall behind: the logging call journals what it accepts.
TEST_F(MeasurementProcessTest, KillsDuringAFloodKeepEveryCommittedEventInOrder) {
  constexpr int64_t kFlood = 15000;
  constexpr int64_t kMostLostPerKill = 500;
  std::mt19937 random(20261214);
  std::vector<int64_t> lostPerKill;
  for (int kill = 0; kill < 10; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    homeName_ = "kill-" + std::to_string(kill);
    // A machine too busy to store 5,000 a second refuses much of the flood: the intake takes the
    // first 500 whatever the load, so the kill comes before that many are committed.
    uint64_t target = std::uniform_int_distribution<uint64_t>(300, 490)(random);
    AckedReport last;
    int result = runWatched("acked=" + std::to_string(kFlood) + "@5000", [&](int ready) {
      return readAckedReports(ready, [&](const AckedReport& report) {
        last = report;
        return report.committed >= target;
      });
    });
    const uint64_t committed = last.committed, logged = last.logged, refused = last.refused;
    ASSERT_EQ(result, -SIGKILL) << "the run ended before " << target << " events were committed";
    ASSERT_EQ(measurement_service::run("sqlite3 '" + databasePath(home()) + "' 'PRAGMA integrity_check'"), "ok\n");
    size_t rows = 0;
    auto stored = storedBurstIndices(&rows);
    ASSERT_EQ(stored.size(), rows) << "every stored row is a whole event";
    // The run may log an event of its own during the flood, which the committed count includes.
    EXPECT_GE(stored.size() + 10, committed) << "an event reported committed is missing";
    for (size_t i = 1; i < stored.size(); ++i)
      ASSERT_LT(stored[i - 1], stored[i]) << "stored out of the order of logging, or twice";
    if (!stored.empty()) { EXPECT_LT(stored.back(), kFlood); }
    // The next run takes back what the journal held beyond the store and uploads all of it: each
    // stored event once, and each event at most once.
    const size_t before = bundles().size();
    ASSERT_EQ(runApplication("upload"), 0);
    auto received = bundles();
    auto uploaded = uploadedIndices(std::vector<Bundle>(received.begin() + long(before), received.end()), "acked");
    std::set<int64_t> distinct(uploaded.begin(), uploaded.end());
    EXPECT_EQ(distinct.size(), uploaded.size()) << "an event uploaded twice";
    for (int64_t index : stored) EXPECT_EQ(uploaded.count(index), 1u) << "stored event " << index << " not uploaded";
    // Logged and accepted by the time of the last report, less what was uploaded after the kill.
    lostPerKill.push_back(std::max<int64_t>(0, int64_t(logged) - int64_t(refused) - int64_t(distinct.size())));
    EXPECT_LE(lostPerKill.back(), kMostLostPerKill) << "events logged and accepted, never uploaded";
    std::printf("kill %d after %llu committed: %zu stored, %zu uploaded after the next start, %llu logged and %llu "
                "refused at the last report\n",
                kill, static_cast<unsigned long long>(committed), stored.size(), distinct.size(),
                static_cast<unsigned long long>(logged), static_cast<unsigned long long>(refused));
  }
  std::sort(lostPerKill.begin(), lostPerKill.end());
  std::printf("events logged and accepted but never uploaded after a kill: median %lld, most %lld (5,000 a second: "
              "100 ms is 500)\n",
              static_cast<long long>(lostPerKill[lostPerKill.size() / 2]), static_cast<long long>(lostPerKill.back()));
}

// A start killed at each step of taking back the journal a killed run left: once the first
// transaction of its events is committed, once all are stored and before the file goes, once the
// file is gone and before its mark goes, once the mark is gone. Then a start that goes on, and an
// upload: every event the killed run accepted, those it stored itself and those its journal held
// beyond its mark, is uploaded exactly once (judged by protoc).
TEST_F(MeasurementProcessTest, AStartKilledAtEachStepOfTakingBackALeftJournalUploadsEachEventOnce) {
  constexpr int64_t kStoredFirst = 300, kLeftInTheJournal = 2500;
  const std::vector<std::string> steps = {"TransactionStored", "AllStored", "FileRemoved", "MarkDeleted"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    // Stored by the run itself, then left in its journal when it is killed.
    ASSERT_EQ(runApplication("paced=" + step + "-stored*" + std::to_string(kStoredFirst) + "@5000;heldburst=" + step +
                                 "*" + std::to_string(kLeftInTheJournal) + ";ready",
                             true),
              -SIGKILL);
    environment_ = {{kKillAtStepVariable, step}};
    Run killed = startRun("");
    EXPECT_EQ(finishRun(killed, true), -SIGKILL) << "the start never reached the step";
    environment_.clear();
  }
  ASSERT_EQ(runApplication("upload"), 0);
  auto received = bundles();
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    for (const auto& [tag, count] : {std::pair(step + "-stored", kStoredFirst), std::pair(step, kLeftInTheJournal)}) {
      auto indices = uploadedIndices(received, tag);
      std::set<int64_t> distinct(indices.begin(), indices.end());
      EXPECT_EQ(indices.size(), distinct.size()) << indices.size() - distinct.size() << " of " << tag << " twice";
      EXPECT_EQ(distinct.size(), size_t(count)) << tag << " lost";
    }
  }
}

// The store's folder on a small file system that another writer fills for part of a run (every
// free byte taken), then frees: the run loses only what it reports lost (refused by the calls or
// the intake, or counted lost), and every other event it accepted is uploaded once after the next
// start. Needs the right to mount a file system (root): skipped without it.
TEST_F(MeasurementProcessTest, AFullDiskForPartOfARunLosesOnlyWhatItReports) {
  constexpr int64_t kEvents = 6000;
  const std::string folder = home() + "/Library/Application Support/Zoderi/Measurement";
  std::filesystem::create_directories(folder);
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  const std::string filler = folder + "/filler";
  auto fill = [&] {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 16, 'f');
    for (size_t size = block.size(); fd >= 0 && size >= 1;) {
      if (write(fd, block.data(), size) < 0) size /= 2;  // the last bytes too
    }
    if (fd >= 0) close(fd);
  };
  AckedReport last;
  bool filled = false, freed = false;
  ASSERT_EQ(runWatched("acked=" + std::to_string(kEvents) + "@3000",
                       [&](int ready) {
                         return readAckedReports(ready, [&](const AckedReport& report) {
                           last = report;
                           if (!filled && report.logged >= kEvents / 4) {
                             fill();
                             filled = true;
                           } else if (filled && !freed && report.logged >= kEvents / 2) {
                             unlink(filler.c_str());
                             freed = true;
                           }
                           return false;
                         });
                       }),
            0);
  const uint64_t refused = last.refused, lost = last.lost;
  ASSERT_TRUE(freed) << "the run ended before the disk was filled and freed";
  unlink(filler.c_str());
  ASSERT_EQ(runApplication("upload"), 0);
  auto indices = uploadedIndices(bundles(), "acked");
  std::set<int64_t> distinct(indices.begin(), indices.end());
  EXPECT_EQ(indices.size(), distinct.size()) << "events uploaded twice";
  EXPECT_EQ(int64_t(distinct.size() + refused + lost), kEvents)
      << distinct.size() << " uploaded, " << refused << " refused and " << lost << " lost reported";
  std::printf("a full disk for part of a run: %zu of %lld uploaded, %llu refused and %llu lost reported\n",
              distinct.size(), static_cast<long long>(kEvents), static_cast<unsigned long long>(refused),
              static_cast<unsigned long long>(lost));
}

}  // namespace
