// The engine's own network client sends what the facade-side entries logged: an event written
// through the engine reaches the loopback measurement service as a compressed batch at "/a".
#include "EngineCoreTestSupport.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "tests/platform/network/LoopbackServer.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"

TEST_F(EngineCoreTest, LoggedEventIsUploadedToTheLoopbackServiceAsABatch) {
  LoopbackServer server;
  server.server().Post("/a", [&](const httplib::Request& request, httplib::Response& response) {
    server.record(request);
    response.status = 204;
  });
  server.server().Get("/config/app/.*", [&](const httplib::Request& request, httplib::Response& response) {
    server.record(request);
    response.status = 304;
  });
  ZIDMeasurementEndpoints endpoints = ZIDMeasurementEndpoints::current();
  endpoints.uploadHost = endpoints.configHost = "127.0.0.1:" + std::to_string(server.port());
  ZIDMeasurementEndpoints::setCurrent(endpoints);

  auto network = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
  ASSERT_TRUE(network);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return network->isNetworkConnected(); }, 10));
  auto scheduler = std::make_shared<ZIDScheduler>(kZIDMeasurementWorkerQueueLabel);
  auto engine = ZIDMeasurement::initWithDatabaseName(kZIDMeasurementDatabaseFileName, persisted_, network, scheduler,
                                                     nullptr, "1:123:ios:abc", true, false, {}, nullptr);
  ASSERT_TRUE(engine);
  engines_.push_back(engine);
  drain(*engine);
  engine->logEventWithOrigin("app", true, "level_up", {{"level", Value(int64_t{3})}}, clock_.now(), true, false, true,
                             nullptr, std::nullopt);
  drain(*engine);

  auto uploaded = [&] {
    for (const auto& request : server.requests()) {
      if (request.path == "/a") return true;
    }
    return false;
  };
  // A configuration check may come first; each pass waits for the request in flight.
  for (int attempt = 0; attempt < 3 && !uploaded(); ++attempt) {
    scheduler->workerQueue()->sync([&] { engine->uploadData(); });
    bool pending = true;
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
      scheduler->workerQueue()->sync([&] { pending = engine->batchUploader().isNetworkRequestPending(); });
      return !pending;
    }, 15));
  }
  ASSERT_TRUE(uploaded());
  for (const auto& request : server.requests()) {
    if (request.path != "/a") continue;
    auto inflated = zut_dataByInflatingGzippedData(Data(request.body.begin(), request.body.end()));
    std::string body = inflated ? std::string(inflated->begin(), inflated->end()) : request.body;
    // The server may have inflated the gzip body already.
    auto batch = ZMPBMeasurementBatch::initWithBuffer(Data(body.begin(), body.end()));
    ASSERT_TRUE(batch) << "the body decodes as a measurement batch";
    EXPECT_NE(body.find("level_up"), std::string::npos);
  }
}
