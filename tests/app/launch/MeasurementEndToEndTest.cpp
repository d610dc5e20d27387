// The measurement SDK as the product runs it: the real load list, the application launched headless,
// the measurement service on loopback. What the service receives is read with gzip and
// protoc --decode_raw.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/SystemLog.h"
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
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/platform/network/LoopbackServer.h"

namespace {

// Runs a shell command and answers what it printed.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class MeasurementEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    ZDRApp::resetApps();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
    // The client sends its gzip batch as a form body; the server caps form bodies it reads itself
    // at 8 KiB, so the batch is read through a content reader.
    server_.server().Post("/a", [&](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
      httplib::Request whole = request;
      reader([&](const char* data, size_t length) {
        whole.body.append(data, length);
        return true;
      });
      server_.record(whole);
      response.status = 204;
    });
    server_.server().Get("/config/app/.*", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = 304;
    });
    ZIDMeasurementEndpoints endpoints;
    endpoints.scheme = "http";
    endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
        endpoints.adServicesHost = "127.0.0.1:" + std::to_string(server_.port());
    ZIDMeasurementEndpoints::setCurrent(endpoints);
    previousSink_ = SystemLog::setSink([this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    });
    corvantisLoadClasses();
  }
  void TearDown() override {
    quit();
    SystemLog::setSink(previousSink_);
    ZIDMeasurementEndpoints::resetToDefaults();
    PHPhotoLibrary::resetAuthorizationSettings();
    UIKitDriver::resetPlatform();
  }

  // Launches the application; its configuration starts the measurement engine.
  std::shared_ptr<ZIDMeasurement> launch() {
    char name[] = "corvantis";
    char* argv[] = {name, nullptr};
    UIApplicationMain(1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
    driver_.settle();
    ZIDAnalytics::drainForTesting();
    auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr;
    if (engine) drain(*engine);
    return engine;
  }
  // What a process exit leaves behind: the home with its files and nothing else.
  void quit() {
    if (auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr) drain(*engine);
    UIApplication::sharedApplication()->setDelegate(nullptr);
    driver_.settle(0.1);
    ZDRApp::resetApps();
    ZIDMeasurement::resetSharedInstanceForTesting();
    ZIDAnalytics::resetForTesting();
    ZIDIdentity::setSharedInstance(nullptr);
  }
  static void drain(ZIDMeasurement& engine) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine.schedulerInstance()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
    EXPECT_TRUE(RunLoop::main().runUntil([done] { return done->load(); }, 30.0));
  }
  void log(const std::string& name, const Value::Dictionary& parameters = {}) {
    DEDIrerezeva::logEventWithName(name, parameters);
    ZIDAnalytics::drainForTesting();
  }
  // Uploads what is stored and answers every batch received so far, decoded.
  std::vector<std::string> upload(ZIDMeasurement& engine) {
    size_t before = batches().size();
    // A configuration check or another request may hold the network: try until a batch arrives.
    for (int attempt = 0; attempt < 10; ++attempt) {
      engine.schedulerInstance()->workerQueue()->sync([&] { engine.uploadData(); });
      bool pending = true;
      EXPECT_TRUE(RunLoop::main().runUntil([&] {
        engine.schedulerInstance()->workerQueue()->sync([&] { pending = engine.batchUploader().isNetworkRequestPending(); });
        return !pending;
      }, 15));
      if (batches().size() > before) break;
    }
    return batches();
  }
  // Every received batch as protoc --decode_raw prints it, from the gzip-decoded body.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    int index = 0;
    for (const auto& request : server_.requests()) {
      if (request.path != "/a") continue;
      std::string path = sandbox_.path() + "/batch-" + std::to_string(index++);
      { std::ofstream(path, std::ios::binary) << request.body; }
      bool gzipped = request.body.size() >= 2 && static_cast<unsigned char>(request.body[0]) == 0x1f &&
                     static_cast<unsigned char>(request.body[1]) == 0x8b;
      // The server inflates a body sent with Content-Encoding: gzip itself.
      EXPECT_TRUE(gzipped || request.header("Content-Encoding") == "gzip");
      std::string decode = gzipped ? "gzip -dc '" + path + "' | protoc --decode_raw"
                                   : "protoc --decode_raw < '" + path + "'";
      out.push_back(run(decode + " 2>&1"));
    }
    return out;
  }
  static bool anyContains(const std::vector<std::string>& texts, const std::string& needle) {
    for (const auto& text : texts)
      if (text.find(needle) != std::string::npos) return true;
    return false;
  }
  std::string logText() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  TemporarySandbox sandbox_;
  VirtualClock clock_;
  UIKitDriver driver_{&clock_};
  LoopbackServer server_;
  std::mutex logMutex_;
  std::string log_;
  SystemLog::Sink previousSink_;
};

TEST_F(MeasurementEndToEndTest, LaunchEventsSessionsAndIdentityReachTheService) {
  auto engine = launch();
  ASSERT_TRUE(engine) << "the application's configuration started the engine";
  ASSERT_TRUE(engine->isEnabled());
  auto appInstanceID = DEDIrerezeva::appInstanceID();
  ASSERT_TRUE(appInstanceID && appInstanceID->size() == 32);

  log("screen_view", {{"screen_name", Value("Library")}, {"screen_class", Value("LibraryView")}});
  log("purchase", {{"value", Value(9.99)}, {"currency", Value("EUR")}, {"transaction_id", Value("T-1")}});
  log("level_up", {{"hint", Value("quiet-value-41")}});
  DEDIrerezeva::handleOpenURL("corvantis://open?utm_source=newsletter&utm_medium=email&utm_campaign=spring");
  ZIDAnalytics::drainForTesting();
  // A 100 KB event: more than a batch may carry, sent alone rather than lost.
  Value::Array items;
  for (int i = 0; i < 200; ++i) {
    items.push_back(Value(Value::Dictionary{{"item_id", Value("sku-" + std::to_string(i) + std::string(90, 'i'))},
                                            {"item_name", Value(std::string(95, 'n'))},
                                            {"item_brand", Value(std::string(95, 'b'))},
                                            {"item_category", Value(std::string(95, 'c'))},
                                            {"item_variant", Value(std::string(95, 'v'))}}));
  }
  log("view_cart", {{"items", Value(items)}, {"currency", Value("EUR")}, {"value", Value(1.0)}});
  drain(*engine);

  // The session runs out; the app goes to the background and comes back.
  DEDIrerezeva::setSessionTimeoutInterval(60);
  ZIDAnalytics::drainForTesting();
  drain(*engine);
  clock_.advanceRunningMain(120);
  auto application = UIApplication::sharedApplication();
  application->resignActive();
  application->enterBackground();
  clock_.advanceRunningMain(5);
  application->enterForeground();
  application->becomeActive();
  driver_.settle();
  log("level_up", {{"hint", Value("quiet-value-41")}});
  drain(*engine);

  auto received = upload(*engine);
  for (int i = 0; i < 5 && !anyContains(received, "view_cart"); ++i) received = upload(*engine);
  ASSERT_FALSE(received.empty());
  for (const auto& text : received) EXPECT_EQ(text.find("Failed to parse"), std::string::npos) << text.substr(0, 200);
  EXPECT_TRUE(anyContains(received, "\"_f\"")) << "first open";
  EXPECT_TRUE(anyContains(received, "\"_s\"")) << "session start";
  EXPECT_TRUE(anyContains(received, "\"_sid\"")) << "session ID";
  EXPECT_TRUE(anyContains(received, "\"_sno\"")) << "session number";
  EXPECT_TRUE(anyContains(received, "\"_vs\"")) << "screen views";
  EXPECT_TRUE(anyContains(received, "\"Library\"")) << "the app's screen name";
  EXPECT_TRUE(anyContains(received, "\"_cmp\"")) << "campaign";
  EXPECT_TRUE(anyContains(received, "\"newsletter\"")) << "campaign source";
  EXPECT_TRUE(anyContains(received, "\"purchase\""));
  EXPECT_TRUE(anyContains(received, "\"view_cart\"")) << "the 100 KB event is uploaded, not deleted";
  EXPECT_TRUE(anyContains(received, "\"" + *appInstanceID + "\"")) << "the app instance ID";
  EXPECT_TRUE(anyContains(received, "\"1.0\"")) << "app_version from Info.plist";
  EXPECT_TRUE(anyContains(received, "102800000")) << "the library version";
  EXPECT_EQ(logText().find("quiet-value-41"), std::string::npos) << "no event parameter in the log with debug off";

  // A second launch on the same home keeps the app instance ID.
  quit();
  engine = launch();
  ASSERT_TRUE(engine);
  EXPECT_EQ(DEDIrerezeva::appInstanceID(), appInstanceID);
  log("second_launch");
  drain(*engine);
  size_t before = batches().size();
  received = upload(*engine);
  ASSERT_GT(received.size(), before);
  std::vector<std::string> second(received.begin() + static_cast<long>(before), received.end());
  EXPECT_TRUE(anyContains(second, "\"second_launch\""));
  EXPECT_TRUE(anyContains(second, "\"" + *appInstanceID + "\""));

  // After a reset the service sees a new one.
  DEDIrerezeva::resetAnalyticsData();
  ZIDAnalytics::drainForTesting();
  drain(*engine);
  auto afterReset = DEDIrerezeva::appInstanceID();
  ASSERT_TRUE(afterReset);
  EXPECT_NE(afterReset, appInstanceID);
  log("after_reset");
  drain(*engine);
  before = batches().size();
  received = upload(*engine);
  ASSERT_GT(received.size(), before);
  std::vector<std::string> third(received.begin() + static_cast<long>(before), received.end());
  EXPECT_TRUE(anyContains(third, "\"after_reset\""));
  EXPECT_TRUE(anyContains(third, "\"" + *afterReset + "\""));
  EXPECT_FALSE(anyContains(third, "\"" + *appInstanceID + "\""));
}

}  // namespace
