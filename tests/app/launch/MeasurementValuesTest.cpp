// Values at the measurement SDK's door, judged on what the loopback service receives (gzip and
// protoc with the messages' descriptions): text that is not UTF-8 in every public call that takes
// text, unsigned numbers past the signed range, and a store written by an earlier version that holds
// such text. A refused value is named in an error event and every other event goes out, in the run
// that refused it and in the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProductsRequest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/app/launch/LaunchedApplication.h"
#include "tests/app/launch/MeasurementServiceSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace uploaded_values {

// U+FFFD as protoc prints a string's bytes: what stands for each byte that is not UTF-8.
constexpr const char* kReplacement = "\\357\\277\\275";

// The blocks "events { ... }" of the decoded batches whose own name is the given one.
std::vector<std::string> eventBlocks(const std::vector<std::string>& batches, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& decoded : batches)
    for (auto& block : measurement_service::eventsNamed(decoded, name)) found.push_back(std::move(block));
  return found;
}

// Whether an event's block holds the parameter with that value line ("string_value: \"x\"").
bool hasParameter(const std::string& block, const std::string& name, const std::string& value) {
  return block.find("name: \"" + name + "\"\n      " + value + "\n") != std::string::npos;
}
bool namesParameter(const std::string& block, const std::string& name) {
  return block.find("      name: \"" + name + "\"\n") != std::string::npos;
}

// Whether any "_err" event names the code and the offending name.
bool hasErrorEvent(const std::vector<std::string>& batches, int code, const std::string& named) {
  for (const auto& block : eventBlocks(batches, "_err")) {
    if (hasParameter(block, "_err", "int_value: " + std::to_string(code)) &&
        hasParameter(block, "_ev", "string_value: \"" + named + "\"")) {
      return true;
    }
  }
  return false;
}

class MeasurementValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    ZDRApp::resetApps();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
    SKStoreModel::reset();
    SKPaymentQueue::defaultQueue()->reset();
    measurement_service::recordUploads(server_);
    // No configuration is served: the engine runs on its defaults.
    server_.server().Get("/config/app/.*", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = 304;
    });
    launched_application::useEndpointsAt("127.0.0.1:" + std::to_string(server_.port()));
    corvantisLoadClasses();
  }
  void TearDown() override {
    // The default parameters are kept in the process's shared defaults: none is left for the next test.
    if (ZIDMeasurement::hasSharedInstance()) DEDIrerezeva::setDefaultEventParameters(std::nullopt);
    quit();
    ZIDMeasurementEndpoints::resetToDefaults();
    PHPhotoLibrary::resetAuthorizationSettings();
    UIKitDriver::resetPlatform();
    SKStoreModel::reset();
    SKPaymentQueue::defaultQueue()->reset();
  }

  // Launches the application; its configuration starts the measurement engine.
  std::shared_ptr<ZIDMeasurement> launch() { return launched_application::launch(driver_); }
  // The end of the process: its queued work done, the home kept for the next launch.
  void quit() {
    ZIDAnalytics::drainForTesting();
    launched_application::quit(driver_, 600);
  }
  static void drain(ZIDMeasurement& engine) { launched_application::drain(engine); }
  void settle(ZIDMeasurement& engine) {
    ZIDAnalytics::drainForTesting();
    drain(engine);
  }
  // Uploads what is stored until an event of that name has arrived (the upload's own work and a
  // configuration check may come first); answers every batch received so far, decoded.
  std::vector<std::string> uploadUntil(ZIDMeasurement& engine, const std::string& eventName) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      settle(engine);
      engine.schedulerInstance()->workerQueue()->sync([&] { engine.uploadData(); });
      bool pending = true;
      EXPECT_TRUE(RunLoop::main().runUntil(
          [&] {
            engine.schedulerInstance()->workerQueue()->sync(
                [&] { pending = engine.batchUploader().isNetworkRequestPending(); });
            return !pending;
          },
          kTestWaitSeconds));
      if (!eventBlocks(batches(), eventName).empty()) break;
    }
    return batches();
  }
  std::vector<std::string> batches() {
    return measurement_service::decodedBatches(server_, sandbox_.path(), measurement_service::namedDecoder());
  }
  // A query run on the measurement store by sqlite3 (the engine is stopped).
  std::string sql(const std::string& statement) {
    std::string path = sandbox_.path() + "/statement.sql";
    { std::ofstream(path) << statement; }
    return measurement_service::run("sqlite3 '" + ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseFileName) +
                                    "' < '" + path + "' 2>&1");
  }

  TemporarySandbox sandbox_;
  VirtualClock clock_;
  UIKitDriver driver_{&clock_};
  LoopbackServer server_;
};

TEST_F(MeasurementValuesTest, TextThatIsNotUTF8IsRefusedAtEachPublicCallAndEveryOtherEventGoesOut) {
  auto engine = launch();
  ASSERT_TRUE(engine);
  // A user property, its name, the user ID.
  DEDIrerezeva::setUserPropertyStringForName(Value("b\xff"
                                                   "d"),
                                             "upbad");
  DEDIrerezeva::setUserPropertyStringForName(Value("fine"), "upgood");
  DEDIrerezeva::setUserPropertyStringForName(Value("x"), "up\xff"
                                                         "name");
  DEDIrerezeva::setUserID(Value("user-\xc3("));
  // Default parameters: one bad value and one bad name among good ones.
  DEDIrerezeva::setDefaultEventParameters(Value::Dictionary{{"dgood", Value("g")},
                                                            {"dbad", Value("v\xff")},
                                                            {"d\xff"
                                                             "name",
                                                             Value(1)},
                                                            {"dnum", Value(7)}});
  // Parameter values (bytes that are no character, a lead byte without its continuation, an
  // overlong "/") and a parameter name.
  const std::vector<std::string> badValues = {"ok\xff\xfe"
                                              "end",
                                              "\xc3(", "\xc0\xaf"};
  for (size_t i = 0; i < badValues.size(); ++i) {
    DEDIrerezeva::logEventWithName("bad_value_" + std::to_string(i),
                                   {{"p", Value(badValues[i])}, {"q", Value("fine")}});
  }
  DEDIrerezeva::logEventWithName("bad_name", {{"n\xff"
                                               "ame",
                                               Value(1)},
                                              {"ok", Value(2)}});
  // An event name and an origin.
  DEDIrerezeva::logEventWithName("bad\xff"
                                 "event",
                                 {{"q", Value("fine")}});
  DEDIrerezeva::logEventWithOriginNameParameters("or\xff", "bad_origin", {});
  DEDIrerezeva::logEventWithName("after_bad_text", {{"q", Value("fine")}});
  auto received = uploadUntil(*engine, "after_bad_text");

  for (const auto& text : received) EXPECT_EQ(text.find("Failed to parse"), std::string::npos) << text;
  auto after = eventBlocks(received, "after_bad_text");
  ASSERT_EQ(after.size(), 1u) << "the events logged after the bad text are uploaded";
  EXPECT_TRUE(hasParameter(after[0], "dgood", "string_value: \"g\"")) << after[0];
  EXPECT_TRUE(hasParameter(after[0], "dnum", "int_value: 7")) << "every good default applies";
  EXPECT_FALSE(namesParameter(after[0], "dbad"));

  for (size_t i = 0; i < badValues.size(); ++i) {
    SCOPED_TRACE(i);
    auto blocks = eventBlocks(received, "bad_value_" + std::to_string(i));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(hasParameter(blocks[0], "q", "string_value: \"fine\"")) << blocks[0];
    EXPECT_FALSE(namesParameter(blocks[0], "p")) << "the bad text is not stored";
    EXPECT_TRUE(hasParameter(blocks[0], "_err", "int_value: 4")) << blocks[0];
    EXPECT_TRUE(hasParameter(blocks[0], "_ev", "string_value: \"p\"")) << blocks[0];
  }
  auto badName = eventBlocks(received, "bad_name");
  ASSERT_EQ(badName.size(), 1u);
  EXPECT_TRUE(hasParameter(badName[0], "ok", "int_value: 2"));
  EXPECT_TRUE(hasParameter(badName[0], "_err", "int_value: 3"));
  EXPECT_TRUE(hasParameter(badName[0], "_ev", std::string("string_value: \"n") + kReplacement + "ame\"")) << badName[0];

  // Refusals that drop a whole call are named in error events.
  EXPECT_TRUE(hasErrorEvent(received, 7, "upbad")) << "the user property's value";
  EXPECT_TRUE(hasErrorEvent(received, 6, std::string("up") + kReplacement + "name")) << "the user property's name";
  EXPECT_TRUE(hasErrorEvent(received, 7, "_id")) << "the user ID";
  EXPECT_TRUE(hasErrorEvent(received, 4, "dbad")) << "the default parameter's value";
  EXPECT_TRUE(hasErrorEvent(received, 3, std::string("d") + kReplacement + "name")) << "the default's name";
  EXPECT_TRUE(hasErrorEvent(received, 2, std::string("bad") + kReplacement + "event")) << "the event name";
  EXPECT_TRUE(eventBlocks(received, "bad_origin").empty());
  for (const auto& text : received) {
    EXPECT_EQ(text.find("\\377"), std::string::npos) << "no byte that is not UTF-8 leaves the device";
    EXPECT_EQ(text.find("\\303("), std::string::npos);
  }
  bool goodProperty = false;
  for (const auto& text : received) {
    goodProperty = goodProperty || text.find("name: \"upgood\"\n    string_value: \"fine\"") != std::string::npos;
  }
  EXPECT_TRUE(goodProperty) << "the good user property";

  // The next run uploads as before, with the good defaults.
  quit();
  engine = launch();
  ASSERT_TRUE(engine);
  DEDIrerezeva::logEventWithName("next_run", {});
  received = uploadUntil(*engine, "next_run");
  auto next = eventBlocks(received, "next_run");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(hasParameter(next[0], "dgood", "string_value: \"g\""));
}

TEST_F(MeasurementValuesTest, StoreOfAnEarlierVersionHoldingTextThatIsNotUTF8StillUploadsEverythingElse) {
  auto engine = launch();
  ASSERT_TRUE(engine);
  DEDIrerezeva::logEventWithName("before_quit", {{"q", Value("fine")}});
  settle(*engine);
  quit();
  // What an earlier version could write: a user property, the same property in the metadata of the
  // stored events (a MeasurementBundle's user_attributes, field 3, appended to each record) and an
  // event with a parameter of such text.
  std::string property = measurement_service::run(
      "printf 'user_attributes { set_timestamp_millis: 1000 name: \"upold\" string_value: \"b\\\\377d\" }' | "
      "protoc -I'" +
      measurement_service::protoDirectory() +
      "' --encode=MeasurementBundle measurement.proto | "
      "od -An -tx1 | tr -d ' \\n'");
  ASSERT_FALSE(property.empty());
  std::string event = measurement_service::run(
      "printf 'params { name: \"_o\" string_value: \"app\" } params { name: \"p\" string_value: \"b\\\\377d\" } "
      "params { name: \"q\" string_value: \"kept\" } name: \"old_bad_event\" timestamp_millis: 1000' | "
      "protoc -I'" +
      measurement_service::protoDirectory() +
      "' --encode=Event measurement.proto | "
      "od -An -tx1 | tr -d ' \\n'");
  ASSERT_FALSE(event.empty());
  EXPECT_EQ(sql("INSERT INTO user_attributes (name, set_timestamp, value, origin) "
                "VALUES ('upold', 1.0, CAST(X'62FF64' AS TEXT), 'app');\n"
                "UPDATE raw_events_metadata SET metadata = CAST(metadata || X'" +
                property +
                "' AS BLOB);\n"
                "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                "SELECT 'old_bad_event', MAX(timestamp), metadata_fingerprint, X'" +
                event +
                "', 0 FROM raw_events;\n"
                "SELECT COUNT(*) FROM raw_events WHERE name = 'old_bad_event';"),
            "1\n");

  engine = launch();
  ASSERT_TRUE(engine);
  DEDIrerezeva::logEventWithName("after_old_rows", {});
  auto received = uploadUntil(*engine, "after_old_rows");
  received = uploadUntil(*engine, "before_quit");
  EXPECT_EQ(eventBlocks(received, "before_quit").size(), 1u) << "the events stored with the bad property";
  EXPECT_EQ(eventBlocks(received, "after_old_rows").size(), 1u) << "the events stored after it";
  auto old = eventBlocks(received, "old_bad_event");
  ASSERT_EQ(old.size(), 1u) << "the event with the bad parameter goes out, the parameter's text left out";
  EXPECT_TRUE(hasParameter(old[0], "q", "string_value: \"kept\""));
  EXPECT_TRUE(!namesParameter(old[0], "p") || hasParameter(old[0], "p", "string_value: \"\"")) << old[0];
  for (const auto& text : received) {
    EXPECT_EQ(text.find("\\377"), std::string::npos) << "no byte that is not UTF-8 leaves the device";
  }
}

TEST_F(MeasurementValuesTest, UnsignedNumbersPastTheSignedRangeKeepTheirValue) {
  auto engine = launch();
  ASSERT_TRUE(engine);
  DEDIrerezeva::sharedInstance()->setInternalUserProperty(Value(static_cast<unsigned long long>(UINT64_MAX)),
                                                          "big_property", "app");
  DEDIrerezeva::logEventWithName("big_numbers", {{"umax", Value(static_cast<unsigned long long>(UINT64_MAX))},
                                                 {"two63", Value(static_cast<unsigned long long>(1) << 63)},
                                                 {"below", Value(static_cast<unsigned long long>(INT64_MAX))}});
  auto received = uploadUntil(*engine, "big_numbers");
  auto blocks = eventBlocks(received, "big_numbers");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(hasParameter(blocks[0], "umax", "double_value: 1.8446744073709552e+19")) << blocks[0];
  EXPECT_TRUE(hasParameter(blocks[0], "two63", "double_value: 9.2233720368547758e+18")) << blocks[0];
  EXPECT_TRUE(hasParameter(blocks[0], "below", "int_value: 9223372036854775807")) << blocks[0];
  for (const auto* name : {"umax", "two63"}) {
    EXPECT_FALSE(hasParameter(blocks[0], name, "int_value: -1") ||
                 hasParameter(blocks[0], name, "int_value: -9223372036854775808"))
        << name << " changed its sign";
  }
  bool property = false;
  for (const auto& text : received) {
    property =
        property || text.find("name: \"big_property\"\n    double_value: 1.8446744073709552e+19") != std::string::npos;
  }
  EXPECT_TRUE(property) << "the user property keeps its value";
}

}  // namespace uploaded_values
