// The measurement SDK as the product runs it: the real load list, the application launched headless,
// the measurement service (configuration, experiments and upload) on loopback, purchases through the
// store's payment queue. What the service receives is read with gzip and protoc, raw and with the
// messages' own descriptions; what it serves is encoded with protoc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProductsRequest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/app/launch/LaunchedApplication.h"
#include "tests/app/launch/MeasurementServiceSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

using measurement_service::encode;
using measurement_service::eventsNamed;

// The measurement configuration the service serves: an audience of everyone who levels up, the
// consent defaults, the DMA region and its core platform services, and a cache time of a minute.
constexpr const char* kServedConfiguration = R"(
version: 42
zud_app_id: "1:000000000000:ios:0000000000000000"
settings { name: "measurement.config.cache_time" value: "60000" }
settings { name: "measurement.upload.dma_consent_enabled" value: "1" }
audiences {
  audience_id: 7
  event_filters { filter_id: 1 event_name: "level_up" }
}
consent_config {
  defaults { consent_type: 1 consent_value: 1 }
  defaults { consent_type: 2 consent_value: 1 }
  defaults { consent_type: 3 consent_value: 1 }
  defaults { consent_type: 4 consent_value: 2 }
  core_platform_services { service_name: "zads" }
  core_platform_services { service_name: "zanalytics" }
  field_4: true
}
)";
constexpr const char* kConfigETag = "\"config-42\"";

// The experiment service's answer: one experiment for the measurement SDK.
constexpr const char* kServedExperiments = R"(
snapshots {
  sdk_name: "app_measurement"
  experiments { experiment_id: 4242 flags { name: "corvantis_probe" bool_value: true } }
}
)";

class MeasurementEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    ZDRApp::resetApps();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
    measurement_service::recordUploads(server_);
    // The configuration on the first request, then "not modified" for a request naming it.
    server_.server().Get("/config/app/.*", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.set_header("ETag", kConfigETag);
      response.set_header("Last-Modified", "Sun, 13 Dec 2026 01:00:00 GMT");
      if (request.get_header_value("If-None-Match") == kConfigETag) {
        response.status = 304;
        return;
      }
      response.status = 200;
      response.set_content(configuration_, "application/x-protobuf");
    });
    server_.server().Post("/sdk-exp", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = 200;
      response.set_content(experiments_, "application/octet-stream");
    });
    configuration_ = encode(sandbox_.path(), "MeasurementConfig", kServedConfiguration, false);
    experiments_ = encode(sandbox_.path(), "ExperimentResponse", kServedExperiments, true);
    ASSERT_FALSE(configuration_.empty());
    ASSERT_FALSE(experiments_.empty());
    // The store sells one consumable.
    SKStoreModel::reset();
    SKPaymentQueue::defaultQueue()->reset();
    auto product = std::make_shared<SKProduct>();
    product->productIdentifier = "com.corvantis.pro";
    product->price = Decimal::decimalNumberWithString("4.99");
    product->priceLocale = Locale("de_DE");
    product->localizedTitle = "Corvantis Pro";
    SKStoreModel::addProduct(product);
    launched_application::useEndpointsAt("127.0.0.1:" + std::to_string(server_.port()));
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
    SKStoreModel::reset();
    SKPaymentQueue::defaultQueue()->reset();
  }

  // Launches the application; its configuration starts the measurement engine.
  std::shared_ptr<ZIDMeasurement> launch() { return launched_application::launch(driver_); }
  // What a process exit leaves behind: the home with its files and nothing else, the work that
  // the SDKs queued done as the process's end does it (the heartbeat a launch logged is written on
  // its own queue), so that nothing lands in the home after the next launch or its removal.
  void quit() { launched_application::quit(driver_, kQueuedWorkBound); }
  static void drain(ZIDMeasurement& engine) { launched_application::drain(engine); }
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
      EXPECT_TRUE(RunLoop::main().runUntil(
          [&] {
            engine.schedulerInstance()->workerQueue()->sync(
                [&] { pending = engine.batchUploader().isNetworkRequestPending(); });
            return !pending;
          },
          kTestWaitSeconds));
      if (batches().size() > before) break;
    }
    return batches();
  }
  // Uploads until a batch satisfies the check (work on other queues may still be on its way).
  template <typename Check>
  std::vector<std::string> uploadUntil(ZIDMeasurement& engine, Check check, bool named = false) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto received = named ? (upload(engine), namedBatches()) : upload(engine);
      for (const auto& text : received)
        if (check(text)) return received;
      drain(engine);
    }
    return named ? namedBatches() : batches();
  }
  // Every received batch decoded with the messages' descriptions.
  std::vector<std::string> namedBatches() { return batches(measurement_service::namedDecoder()); }
  std::vector<std::string> configRequests() {
    std::vector<std::string> out;
    for (const auto& request : server_.requests())
      if (request.path.starts_with("/config/app/")) out.push_back(request.header("If-None-Match"));
    return out;
  }
  // Every received batch as protoc --decode_raw prints it, from the gzip-decoded body.
  std::vector<std::string> batches(const std::string& decoder = "protoc --decode_raw") {
    for (const auto& request : server_.requests()) {
      bool gzipped = request.body.size() >= 2 && static_cast<unsigned char>(request.body[0]) == 0x1f &&
                     static_cast<unsigned char>(request.body[1]) == 0x8b;
      if (request.path == "/a") { EXPECT_TRUE(gzipped || request.header("Content-Encoding") == "gzip"); }
    }
    return measurement_service::decodedBatches(server_, sandbox_.path(), decoder);
  }
  static bool anyContains(const std::vector<std::string>& texts, const std::string& needle) {
    for (const auto& text : texts)
      if (text.find(needle) != std::string::npos) return true;
    return false;
  }
  // Whether a batch decoded with the descriptions names this app instance ID. A raw decode is no
  // judge of it: protoc --decode_raw prints a string that happens to parse as a message (about one
  // random ID in 250) as that message, and the ID would look absent.
  static bool namesAppInstanceID(const std::vector<std::string>& named, const std::string& id) {
    return anyContains(named, "app_instance_id: \"" + id + "\"");
  }
  // The batches received since the first `from` ones, decoded with the descriptions.
  std::vector<std::string> namedBatchesFrom(size_t from) {
    auto named = namedBatches();
    return std::vector<std::string>(named.begin() + static_cast<long>(std::min(from, named.size())), named.end());
  }
  std::string logText() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  // Real seconds: far past what the queued work takes, short of the test's own time limit.
  static constexpr double kQueuedWorkBound = 600;

  TemporarySandbox sandbox_;
  VirtualClock clock_;
  UIKitDriver driver_{&clock_};
  LoopbackServer server_;
  std::mutex logMutex_;
  std::string log_;
  SystemLog::Sink previousSink_;
  std::string configuration_;
  std::string experiments_;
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
  // A purchase in the store: the payment queue tells its observers, the SDK reports it by itself.
  SKPaymentQueue::defaultQueue()->addPayment(SKPayment{"com.corvantis.pro", 1});
  driver_.settle();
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

  // The configuration arrives with the first upload; the experiment service was asked ten seconds
  // after start; the purchase is reported from the store's queues.
  auto received =
      uploadUntil(*engine, [](const std::string& text) { return text.find("view_cart") != std::string::npos; });
  received = uploadUntil(*engine, [](const std::string& text) { return text.find("\"_iap\"") != std::string::npos; });
  // The experiment's answer comes back on the network's own threads; once it is in force the
  // bundles made afterwards name it.
  std::vector<std::string> named;
  for (int attempt = 0; attempt < 20 && !anyContains(named, "experiment_ids: 4242"); ++attempt) {
    log("experiment_probe");
    drain(*engine);
    upload(*engine);
    named = namedBatches();
  }
  received = batches();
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
  EXPECT_TRUE(namesAppInstanceID(namedBatches(), *appInstanceID)) << "the app instance ID";
  EXPECT_TRUE(anyContains(received, "\"1.0\"")) << "app_version from Info.plist";
  EXPECT_TRUE(anyContains(received, "102800000")) << "the library version";
  EXPECT_EQ(logText().find("quiet-value-41"), std::string::npos) << "no event parameter in the log with debug off";

  // The served configuration is in force: audience results, its version, the consent fields; the
  // experiment in force is named in the bundles made after it was fetched.
  ASSERT_FALSE(configRequests().empty());
  EXPECT_EQ(configRequests().front(), "<absent>") << "the first fetch is unconditional";
  EXPECT_TRUE(anyContains(named, "config_version: 42"));
  EXPECT_TRUE(anyContains(named,
                          "audience_evaluation_results {\n    audience_id: 7\n    current_data {\n      status: 2\n"
                          "      results: 2\n    }\n    new_audience: true"))
      << "the level_up audience: its filter evaluated and true";
  EXPECT_TRUE(anyContains(named, "experiment_ids: 4242"));
  EXPECT_TRUE(anyContains(named, "dma_region: true"));
  EXPECT_TRUE(anyContains(named, "core_platform_services: \"zadszanalytics\""));
  // Storage consent is judged on what the app set (nothing); the served defaults give ad user data
  // and ad personalization their diagnostics, and the denied personalization its "_npa".
  EXPECT_TRUE(anyContains(named, "consent_signals: \"G1--\""));
  EXPECT_TRUE(anyContains(named, "consent_diagnostics: \"19911\""));
  EXPECT_TRUE(anyContains(named, "name: \"_npa\"\n    int_value: 1"));
  // The purchase: one "_iap" with the store's product, priced in micros and validated by the receipt.
  std::vector<std::string> purchases;
  for (const auto& text : named)
    for (const auto& event : eventsNamed(text, "_iap")) purchases.push_back(event);
  ASSERT_EQ(purchases.size(), 1u) << "one automatic purchase event";
  for (const auto* field :
       {"name: \"product_id\"\n      string_value: \"com.corvantis.pro\"",
        "name: \"product_name\"\n      string_value: \"Corvantis Pro\"",
        "name: \"currency\"\n      string_value: \"EUR\"", "name: \"price\"\n      int_value: 4990000",
        "name: \"value\"\n      int_value: 4990000", "name: \"quantity\"\n      int_value: 1",
        "name: \"validated\"\n      int_value: 1", "name: \"_o\"\n      string_value: \"auto\"", "name: \"_did\""}) {
    EXPECT_NE(purchases.front().find(field), std::string::npos) << field << " in\n" << purchases.front();
  }

  // The configuration's minute runs out: the next fetch names the cached one, the service answers
  // "not modified", and the cached configuration stays in force.
  clock_.advanceRunningMain(90);
  log("level_up", {{"hint", Value("after-not-modified")}});
  drain(*engine);
  size_t beforeNotModified = batches().size();
  named = uploadUntil(
      *engine, [](const std::string& text) { return text.find("after-not-modified") != std::string::npos; }, true);
  ASSERT_GE(configRequests().size(), 2u);
  EXPECT_EQ(configRequests().back(), kConfigETag) << "a conditional fetch";
  ASSERT_GT(named.size(), beforeNotModified);
  std::vector<std::string> afterNotModified(named.begin() + static_cast<long>(beforeNotModified), named.end());
  EXPECT_TRUE(anyContains(afterNotModified, "after-not-modified"));
  EXPECT_TRUE(anyContains(afterNotModified, "config_version: 42"));
  EXPECT_TRUE(anyContains(afterNotModified, "audience_id: 7"));
  EXPECT_TRUE(anyContains(afterNotModified, "dma_region: true"));
  EXPECT_TRUE(anyContains(afterNotModified, "experiment_ids: 4242"));
  engine->schedulerInstance()->workerQueue()->sync([&] {
    EXPECT_EQ(engine->persistedConfig()->lastFailedUploadTimestamp(), 0) << "a 304 is no failure";
    EXPECT_FALSE(engine->remoteConfig()->isExpired());
  });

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
  EXPECT_TRUE(namesAppInstanceID(namedBatchesFrom(before), *appInstanceID));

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
  auto thirdNamed = namedBatchesFrom(before);
  EXPECT_TRUE(namesAppInstanceID(thirdNamed, *afterReset));
  EXPECT_FALSE(anyContains(thirdNamed, "\"" + *appInstanceID + "\"")) << "the old ID in no field";
}

}  // namespace
