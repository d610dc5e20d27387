// The measurement SDK across real process lifetimes: each run is a child process that starts the
// application and its SDKs the way the process entry does, on the real clock, and ends the way it
// does (a normal return from main, or a kill). One home serves every run of a test; the measurement
// service on loopback keeps what every run uploads, read back with gzip and protoc.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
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
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/app/launch/MeasurementServiceSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr const char* kHomeVariable = "CORV_PROCESS_TEST_HOME";
constexpr const char* kServiceVariable = "CORV_PROCESS_TEST_SERVICE";
constexpr const char* kStepsVariable = "CORV_PROCESS_TEST_STEPS";
constexpr const char* kReadyVariable = "CORV_PROCESS_TEST_READY_FD";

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
  for (int attempt = 0; attempt < 40; ++attempt) {
    bool remaining = true;
    worker->sync([&] {
      remaining = engine->hasDataToUpload();
      if (remaining && !engine->batchUploader().isNetworkRequestPending()) engine->uploadData();
    });
    if (!remaining) return;
    bool pending = true;
    RunLoop::main().runUntil(
        [&] {
          worker->sync([&] { pending = engine->batchUploader().isNetworkRequestPending(); });
          return !pending;
        },
        15);
  }
  ADD_FAILURE() << "data left to upload";
}

// One run of the application, in a child process of the test: the steps come from the
// environment, separated by ";": "log=TAG" logs the event "probe" with the parameter tag = TAG,
// "burst=N" logs N such events numbered by "burst_index" as fast as the calls return,
// "stored=N" waits until the engine has stored N of them, "reset"
// resets the analytics data, "upload" uploads all that is stored, "ready" tells the test (which
// may kill the process then) and goes on. The run then ends as the process entry ends it.
TEST(MeasurementProcessChild, Run) {
  const char* home = std::getenv(kHomeVariable);
  if (!home) GTEST_SKIP() << "runs only as a child of the process tests";
  Sandbox::setHome(home);
  ASSERT_TRUE(Sandbox::createFolders());
  ZIDMeasurementEndpoints endpoints;
  endpoints.scheme = "http";
  endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
      endpoints.adServicesHost = std::getenv(kServiceVariable);
  ZIDMeasurementEndpoints::setCurrent(endpoints);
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
      for (int i = 0; i < 30000 && engine->pipeline().intake().statistics().processed < wanted; ++i) usleep(1000);
      ASSERT_GE(engine->pipeline().intake().statistics().processed, wanted);
    } else if (step == "ready") {
      char byte = 1;
      ASSERT_EQ(write(std::atoi(std::getenv(kReadyVariable)), &byte, 1), 1);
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
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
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
    std::string output = sandbox_.path() + "/run-" + std::to_string(++runs_) + ".log";
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      setenv(kReadyVariable, std::to_string(ready[1]).c_str(), 1);
      int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      setenv(kHomeVariable, home().c_str(), 1);
      setenv(kServiceVariable, ("127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
      setenv(kStepsVariable, steps.c_str(), 1);
      execl("/proc/self/exe", "corvantis", "--gtest_filter=MeasurementProcessChild.Run", nullptr);
      _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    if (killWhenReady && read(ready[0], &byte, 1) == 1) kill(child, SIGKILL);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (result != 0 && !(killWhenReady && result == -SIGKILL))
      ADD_FAILURE() << "run " << runs_ << " (" << steps << "):\n"
                    << measurement_service::run("tail -40 '" + output + "'");
    return result;
  }

  std::string home() const { return sandbox_.path() + "/home"; }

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
  // third of them.
  constexpr int kBurst = 3000;
  ASSERT_EQ(runApplication("burst=" + std::to_string(kBurst) + ";stored=1000;ready", true), -SIGKILL);
  std::string database = databasePath(home());
  ASSERT_EQ(measurement_service::run("sqlite3 '" + database + "' 'PRAGMA integrity_check'"), "ok\n");
  EXPECT_EQ(measurement_service::run("sqlite3 '" + database +
                                     "' 'SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN "
                                     "(SELECT metadata_fingerprint FROM raw_events_metadata)'"),
            "0\n")
      << "every stored event has its metadata";
  // Every stored event, read by protoc: the rows as one message of length-delimited fields 1.
  std::string hex =
      measurement_service::run("sqlite3 '" + database + "' \"SELECT hex(data) FROM raw_events WHERE name = 'probe'\"");
  std::string wrapped;
  std::istringstream rows(hex);
  std::string row;
  size_t storedRows = 0;
  while (std::getline(rows, row)) {
    std::string bytes;
    for (size_t i = 0; i + 1 < row.size(); i += 2) bytes += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
    wrapped += '\x0a';
    for (size_t length = bytes.size();; length >>= 7) {
      wrapped += static_cast<char>((length & 0x7f) | (length >= 0x80 ? 0x80 : 0));
      if (length < 0x80) break;
    }
    wrapped += bytes;
    ++storedRows;
  }
  std::string rowsPath = sandbox_.path() + "/rows.bin";
  { std::ofstream(rowsPath, std::ios::binary) << wrapped; }
  std::string decoded = measurement_service::run("protoc --decode_raw < '" + rowsPath + "' 2>&1");
  // A parameter reads "1: "burst_index"" and then its integer "3: N".
  auto storedIndices = numbersAfter(decoded, "1: \"burst_index\"\n    3:");
  std::multiset<int64_t> stored(storedIndices.begin(), storedIndices.end());
  ASSERT_EQ(stored.size(), storedRows) << "every stored row is a whole event:\n" << decoded.substr(0, 2000);
  // The run may have logged an event of its own during the burst.
  EXPECT_GE(stored.size(), 990u);
  EXPECT_LE(stored.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(std::set<int64_t>(stored.begin(), stored.end()).size(), stored.size()) << "no event stored twice";

  // The next run uploads what the killed one stored: each event once, and nothing else of it.
  ASSERT_EQ(runApplication("upload"), 0);
  std::multiset<int64_t> uploaded;
  for (const auto& bundle : bundles())
    for (int64_t index : numbersAfter(bundle.text, "name: \"burst_index\"\n      int_value:")) uploaded.insert(index);
  EXPECT_EQ(uploaded, stored);
}

}  // namespace
