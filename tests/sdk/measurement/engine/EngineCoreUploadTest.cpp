// The engine's own network client sends what the facade-side entries logged: an event written
// through the engine reaches the loopback measurement service as a compressed batch at "/a", also
// when a loaded event-editing program leaves it untouched.
#include "EngineCoreTestSupport.h"
#include "RemoteConfigTestSupport.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// A loopback measurement service that accepts batches and has no new configuration, and an engine
// pointed at it.
class EngineUploadTest : public EngineCoreTest {
 protected:
  void SetUp() override {
    EngineCoreTest::SetUp();
    server_.server().Post("/a", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = 204;
    });
    server_.server().Get("/config/app/.*", [&](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = 304;
    });
    ZIDMeasurementEndpoints endpoints = ZIDMeasurementEndpoints::current();
    endpoints.uploadHost = endpoints.configHost = "127.0.0.1:" + std::to_string(server_.port());
    ZIDMeasurementEndpoints::setCurrent(endpoints);
  }

  std::shared_ptr<ZIDMeasurement> startEngine() {
    network_ = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    EXPECT_TRUE(network_);
    if (!network_) return nullptr;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return network_->isNetworkConnected(); }, kTestWaitSeconds));
    scheduler_ = std::make_shared<ZIDScheduler>(kZIDMeasurementWorkerQueueLabel);
    auto engine = ZIDMeasurement::initWithDatabaseName(kZIDMeasurementDatabaseFileName, persisted_, network_,
                                                       scheduler_, nullptr, "1:123:ios:abc", true, false, {}, nullptr);
    EXPECT_TRUE(engine);
    if (!engine) return nullptr;
    engines_.push_back(engine);
    drain(*engine);
    return engine;
  }

  // The bodies of the batches the service received, inflated.
  std::vector<std::string> uploadedBodies(ZIDMeasurement& engine) {
    auto bodies = [&] {
      std::vector<std::string> out;
      for (const auto& request : server_.requests()) {
        if (request.path != "/a") continue;
        // The client sends gzip; the server inflates a body that says so in its Content-Encoding.
        bool gzipped = request.body.size() >= 2 && static_cast<unsigned char>(request.body[0]) == 0x1f &&
                       static_cast<unsigned char>(request.body[1]) == 0x8b;
        EXPECT_EQ(request.header("Content-Encoding"), "gzip");
        if (!gzipped) {
          out.push_back(request.body);
          continue;
        }
        auto inflated = zut_dataByInflatingGzippedData(Data(request.body.begin(), request.body.end()));
        EXPECT_TRUE(inflated) << "the body is a whole gzip stream";
        if (inflated) out.push_back(std::string(inflated->begin(), inflated->end()));
      }
      return out;
    };
    // A configuration check may come first; each pass waits for the request in flight.
    for (int attempt = 0; attempt < 3 && bodies().empty(); ++attempt) {
      scheduler_->workerQueue()->sync([&] { engine.uploadData(); });
      bool pending = true;
      EXPECT_TRUE(RunLoop::main().runUntil(
          [&] {
            scheduler_->workerQueue()->sync([&] { pending = engine.batchUploader().isNetworkRequestPending(); });
            return !pending;
          },
          kTestWaitSeconds));
    }
    return bodies();
  }

  LoopbackServer server_;
  std::shared_ptr<ZUTNetwork> network_;
  std::shared_ptr<ZIDScheduler> scheduler_;
};

}  // namespace

TEST_F(EngineUploadTest, LoggedEventIsUploadedToTheLoopbackServiceAsABatch) {
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  engine->logEventWithOrigin("app", true, "level_up", {{"level", Value(int64_t{3})}}, clock_.now(), true, false, true,
                             nullptr, std::nullopt);
  drain(*engine);
  auto bodies = uploadedBodies(*engine);
  ASSERT_FALSE(bodies.empty());
  // The event and its parameter, found where the message layout puts them.
  bool found = false;
  for (const auto& body : bodies) {
    auto batch = ZMPBMeasurementBatch::initWithBuffer(Data(body.begin(), body.end()));
    ASSERT_TRUE(batch) << "the body decodes as a measurement batch";
    auto bundles = ZMPBGetMessageArray<ZMPBMeasurementBundle>(batch.get(), ZMPBMeasurementBatch::bundles);
    ASSERT_TRUE(bundles && !bundles->empty());
    for (const auto& bundle : *bundles) {
      EXPECT_EQ(ZMPBGetString(bundle.get(), ZMPBMeasurementBundle::platform), std::optional<std::string>("ios"));
      EXPECT_EQ(ZMPBGetString(bundle.get(), ZMPBMeasurementBundle::app_id),
                std::optional<std::string>("1:123:ios:abc"));
      auto events = ZMPBGetMessageArray<ZMPBEvent>(bundle.get(), ZMPBMeasurementBundle::events);
      for (const auto& event : events.value_or(std::vector<std::shared_ptr<ZMPBEvent>>{})) {
        if (ZMPBGetString(event.get(), ZMPBEvent::name) != std::optional<std::string>("level_up")) continue;
        auto params = ZMPBGetMessageArray<ZMPBEventParam>(event.get(), ZMPBEvent::params);
        for (const auto& param : params.value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{})) {
          if (ZMPBGetString(param.get(), ZMPBEventParam::name) == std::optional<std::string>("level")) {
            EXPECT_EQ(ZMPBGetInt64(param.get(), ZMPBEventParam::int_value), 3);
            found = true;
          }
        }
      }
    }
  }
  EXPECT_TRUE(found) << "level_up with level 3 in an uploaded bundle";
}

TEST_F(EngineUploadTest, EventsAProgramLeavesUntouchedAreStoredAndUploaded) {
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  // A configuration whose program loads and registers no callback: it edits nothing.
  auto config = makeTestMeasurementConfig({});
  ZMPBSetArray(config.get(), ZMPBMeasurementConfig::dynamic_event_editing, Value::Array{Value(Data())});
  bool loaded = false;
  scheduler_->workerQueue()->sync([&] {
    loaded = engine->remoteConfig()->updateMeasurementConfig(config) && engine->remoteConfig()->eventEditing();
  });
  ASSERT_TRUE(loaded);
  engine->logEventWithOrigin("app", true, "level_up", {{"level", Value(int64_t{3})}}, clock_.now(), true, false, true,
                             nullptr, std::nullopt);
  drain(*engine);
  EXPECT_FALSE(logs_.hasCode(23223));
  auto stored = storedEventNames(*engine);
  EXPECT_NE(std::find(stored.begin(), stored.end(), "level_up"), stored.end());
  auto bodies = uploadedBodies(*engine);
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies.front().find("level_up"), std::string::npos);
}

// Endpoints in plain HTTP to an address that is not loopback by name (0.0.0.0 leads to this very
// server) send nothing: neither the configuration check nor the batch leaves, and the event stays
// queued until the upload can go, then arrives once.
TEST_F(EngineUploadTest, PlainHTTPElsewhereSendsNothingAndKeepsTheEvents) {
  const std::string loopback = "127.0.0.1:" + std::to_string(server_.port());
  const std::string elsewhere = "0.0.0.0:" + std::to_string(server_.port());
  auto pointAt = [](const std::string& configHost, const std::string& uploadHost) {
    ZIDMeasurementEndpoints endpoints = ZIDMeasurementEndpoints::current();
    endpoints.configHost = configHost;
    endpoints.uploadHost = endpoints.uploadHostSecondFamily = uploadHost;
    ZIDMeasurementEndpoints::setCurrent(endpoints);
  };
  pointAt(elsewhere, elsewhere);
  auto engine = startEngine();
  ASSERT_TRUE(engine);
  engine->logEventWithOrigin("app", true, "level_up", {{"level", Value(int64_t{3})}}, clock_.now(), true, false, true,
                             nullptr, std::nullopt);
  drain(*engine);
  EXPECT_TRUE(uploadedBodies(*engine).empty());
  EXPECT_TRUE(server_.requests().empty());

  // The configuration may come from the loopback service; the batch still may not leave.
  pointAt(loopback, elsewhere);
  EXPECT_TRUE(uploadedBodies(*engine).empty());
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/a");

  pointAt(loopback, loopback);
  auto bodies = uploadedBodies(*engine);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies.front().find("level_up"), std::string::npos);
}
