// The measurement SDK across real process lifetimes: each run is a child process that starts the
// application and its SDKs the way the process entry does, on the real clock, and ends the way it
// does (a normal return from main, or a kill). One home serves every run of a test; the measurement
// service on loopback keeps what every run uploads, read back with gzip and protoc.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fcntl.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/TemporarySandbox.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/app/launch/MeasurementServiceSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

constexpr const char* kHomeVariable = "CORV_PROCESS_TEST_HOME";
constexpr const char* kServiceVariable = "CORV_PROCESS_TEST_SERVICE";
constexpr const char* kStepsVariable = "CORV_PROCESS_TEST_STEPS";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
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
// "reset" resets the analytics data, "upload" uploads all that is stored. The run then ends as the
// process entry ends it.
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

  for (const auto& step : split(std::getenv(kStepsVariable), ';')) {
    if (step.starts_with("log=")) {
      DEDIrerezeva::logEventWithName("probe", {{"tag", Value(step.substr(4))}});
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

// One uploaded bundle: its app instance ID and its text as protoc prints it with the names.
struct Bundle {
  std::string appInstanceID;
  std::string text;
  bool contains(const std::string& needle) const { return text.find(needle) != std::string::npos; }
};

class MeasurementProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post(
        "/a", [&](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
          httplib::Request whole = request;
          reader([&](const char* data, size_t length) {
            whole.body.append(data, length);
            return true;
          });
          server_.record(whole);
          response.status = 204;
        });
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

  // The measurement configuration the service serves from now on, as protoc's text.
  void serve(const std::string& text) {
    configuration_ = measurement_service::encode(sandbox_.path(), "MeasurementConfig", text, false);
    ASSERT_FALSE(configuration_.empty());
  }

  // Runs the application once in a child process with the steps; answers its exit status (or the
  // signal that ended it, negated). Its output goes to a file that a failure prints.
  int runApplication(const std::string& steps) {
    std::string output = sandbox_.path() + "/run-" + std::to_string(++runs_) + ".log";
    pid_t child = fork();
    if (child == 0) {
      int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      setenv(kHomeVariable, home().c_str(), 1);
      setenv(kServiceVariable, ("127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
      setenv(kStepsVariable, steps.c_str(), 1);
      execl("/proc/self/exe", "corvantis", "--gtest_filter=MeasurementProcessChild.Run", nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (result != 0)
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

}  // namespace
