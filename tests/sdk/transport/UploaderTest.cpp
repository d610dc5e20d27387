// The uploader against a loopback server: readiness, tier selection, the request it sends and
// what each answer does to the store, the metrics and the next upload time.
#include <gtest/gtest.h>

#include "ProtocDecode.h"
#include "StorageTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetricsController.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRNetUploadOperation.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "sdk/transport/ZTRPlatform.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class UploaderTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    previousQueue_ = RIDUduzuvu::defaultDispatchQueue();
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::create("test.uploader.promises"));
    for (ZTRTarget target : {1000, 1001, 1002}) registrar->registerStorage(storage, target);
    registrar->registerMetricsController(controller, 1002);
    previousURLs_ = ZTREndpoints::uploadURLs();
    ZTREndpoints::setUploadURLForTarget(1000, server.url("/zct"));
    ZTREndpoints::setUploadURLForTarget(1002, server.url("/csh"));
    server.server().Post("/csh", [this](const httplib::Request& req, httplib::Response& res) {
      server.record(req);
      if (gated) server.waitAtGate();
      res.status = status;
      if (!retryAfter.empty()) res.set_header("Retry-After", retryAfter);
      if (!responseBody.empty()) res.set_content(responseBody, "application/x-protobuf");
    });
    server.server().Post("/zct", [this](const httplib::Request& req, httplib::Response& res) {
      server.record(req);
      res.status = 200;
    });
    server.server().Post("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      server.record(req);
      res.status = 301;
      res.set_header("Location", server.url("/zct"));
    });
  }
  void TearDown() override {
    server.openGate();
    waitIdle();
    for (ZTRTarget target : {1000, 1002}) ZTREndpoints::setUploadURLForTarget(target, previousURLs_[target]);
    RIDUduzuvu::setDefaultDispatchQueue(previousQueue_);
    StorageFixture::TearDown();
  }

  void waitIdle() {
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return netUploader->operationCount() == 0; }, kTestWaitSeconds));
    netUploader->uploadQueue()->sync([] {});
    drain();
  }
  void upload(ZTRUploadConditions conditions, ZTRTarget target = 1002) {
    netUploader->uploadTarget(target, conditions);
    waitIdle();
  }
  size_t storedCount(ZTRTarget target) {
    return files()
        ->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/" + std::to_string(target))
        .size();
  }
  // The protoc text of a recorded request body (gunzipped when it says so).
  static std::string decodedBody(const LoopbackServer::Recorded& request) {
    Data body(request.body.begin(), request.body.end());
    // The server may already have inflated it.
    if (ZTRNetCompressionHelper::isGzipped(body)) body = zut_dataByInflatingGzippedData(body).value_or(Data());
    return protocDecodeRaw(body);
  }
  void storeTiers(std::initializer_list<ZTREventQoS> tiers) {
    for (auto tier : tiers) store(makeEvent("1206", 1002, tier));
  }

  LoopbackServer server;
  int status = 200;
  std::string retryAfter;
  std::string responseBody;
  bool gated = false;
  std::shared_ptr<ZTRMetricsController> controller = std::make_shared<ZTRMetricsController>(storage);
  std::shared_ptr<ZTRNetUploader> netUploader = std::make_shared<ZTRNetUploader>(registrar, application);

 private:
  RIDUduzuvu::Queue previousQueue_;
  std::map<ZTRTarget, std::string> previousURLs_;
};

TEST_F(UploaderTest, WifiUploadSendsItsTiersWithTheMetricsEventAndDeletesThemOnSuccess) {
  storeTiers({3, 2, 0, 5});
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(2, {makeEvent("1206", 1002, 3)}));
  upload(ZTRUploadConditionsWifiData);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("User-Agent"), "datatransport/Unknown cshsupport/UNKNOWN apple/");
  EXPECT_FALSE(request.hasHeader("X-Zudo-Api-Key"));  // no key configured
  std::string text = decodedBody(request);
  EXPECT_EQ(occurrences(text, "  2: 1206\n"), 1u) << text;
  EXPECT_EQ(occurrences(text, "  2: 1710\n"), 1u) << text;  // the client-metrics event rides along
  EXPECT_EQ(occurrences(text, "\n  3 {\n"), 4u) << text;    // tiers 3, 0 and 5, plus the metrics event

  EXPECT_EQ(storedCount(1002), 1u);  // tier 2 waits for a high-priority upload
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  // No wait time in the answer: the target waits 15 minutes.
  auto next = netUploader->nextUploadTimeForTarget(1002);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->timeMillis(), ZTRClock::snapshot()->timeMillis() + 900000);

  // Blocked now, except for a high-priority upload, which takes tier 2 too.
  upload(ZTRUploadConditionsWifiData);
  EXPECT_EQ(server.requests().size(), 1u);
  upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(storedCount(1002), 0u);
}

TEST_F(UploaderTest, SelectorsByConditions) {
  struct Case {
    ZTRUploadConditions conditions;
    std::optional<std::set<long>> tiers;
  };
  const Case cases[] = {
      {ZTRUploadConditionsWifiData, std::set<long>{0, 1, 3, 4, 5}},
      {ZTRUploadConditionsMobileData, std::set<long>{3, 4}},
      {ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority, std::nullopt},
  };
  for (const auto& c : cases) {
    auto selector = ZTRNetUploadOperation::eventSelectorTarget(1001, c.conditions);
    EXPECT_EQ(selector->selectedTarget(), 1001);
    EXPECT_EQ(selector->selectedQosTiers(), c.tiers) << c.conditions;
  }
}

TEST_F(UploaderTest, NoNetworkNeverUploads) {
  storeTiers({4});
  upload(ZTRUploadConditionsNoNetwork);
  upload(ZTRUploadConditionsNoNetwork | ZTRUploadConditionsHighPriority);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(storedCount(1002), 1u);
}

TEST_F(UploaderTest, ServerErrorReturnsTheEventsAndTheMetricsForALaterUpload) {
  storeTiers({3, 3});
  RIDUduzuvuAwait(controller->logEventsDroppedForReason(2, {makeEvent("1206", 1002, 3)}));
  status = 503;
  upload(ZTRUploadConditionsMobileData);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(storedCount(1002), 2u);
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  auto metadata = ZTRUnarchiveObjectAtPath(ZTRMetricsMetadata::kClassName,
                                           ZTRFlatFileStorage::libraryDataStoragePath() + "/metrics_metadata")
                      .asObject<ZTRMetricsMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->logSourceMetrics()->droppedEventCounterByLogSource(),
            (ZTRLogSourceMetrics::Counter{{"1206", {{2, 1}}}}));

  status = 200;
  upload(ZTRUploadConditionsMobileData | ZTRUploadConditionsHighPriority);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(occurrences(decodedBody(server.requests()[1]), "\n  3 {\n"), 3u);
  EXPECT_EQ(storedCount(1002), 0u);
}

TEST_F(UploaderTest, BadRequestDeletesTheEventsAndCountsThemRejected) {
  storeTiers({3, 3});
  status = 400;
  upload(ZTRUploadConditionsWifiData);
  EXPECT_EQ(storedCount(1002), 0u);
  auto metadata = ZTRUnarchiveObjectAtPath(ZTRMetricsMetadata::kClassName,
                                           ZTRFlatFileStorage::libraryDataStoragePath() + "/metrics_metadata")
                      .asObject<ZTRMetricsMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->logSourceMetrics()->droppedEventCounterByLogSource(),
            (ZTRLogSourceMetrics::Counter{{"1206", {{5, 2}}}}));
}

TEST_F(UploaderTest, NextUploadTimeFromBodyElseRetryAfterElseFifteenMinutes) {
  struct Case {
    std::string body;
    std::string retryAfter;
    int64_t waitMillis;
  };
  const Case cases[] = {
      {std::string("\x08\xE8\x07", 3), "120", 1000},  // next_request_wait_millis wins
      {"", "120", 120000},
      {std::string("\xFF\xFF", 2), "120", 120000},  // an undecodable body falls back to the header
      {"", "soon", 900000},
      {"", "", 900000},
      // A hostile backend: waits beyond a day are held at a day, negative, infinite and
      // not-a-number waits count as absent; none of them overflows the clock.
      {std::string("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10), "", 86400000},       // INT64_MAX
      {std::string("\x08\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11), "120", 120000},  // -5
      {"", "1e30", 86400000},
      {"", "-5", 900000},
      {"", "inf", 900000},
      {"", "nan", 900000},
  };
  for (const auto& c : cases) {
    storeTiers({3});
    responseBody = c.body;
    retryAfter = c.retryAfter;
    size_t sent = server.requests().size();
    upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
    auto next = netUploader->nextUploadTimeForTarget(1002);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->timeMillis() - ZTRClock::snapshot()->timeMillis(), c.waitMillis) << c.retryAfter;
    // The 2xx was applied: the batch went once and is gone.
    EXPECT_EQ(server.requests().size(), sent + 1) << c.retryAfter;
    EXPECT_EQ(storedCount(1002), 0u) << c.retryAfter;
  }
}

TEST(ClockTest, FutureSnapshotsAndComparisonsSaturate) {
  auto far = ZTRClock::clockSnapshotInTheFuture(UINT64_MAX);
  EXPECT_EQ(far->timeMillis(), INT64_MAX);
  ZTRClock high(INT64_MAX, 3600, 5, 6);
  ZTRClock low(INT64_MIN, -3600, 5, 6);
  EXPECT_TRUE(high.isAfter(low));
  EXPECT_FALSE(low.isAfter(high));
  EXPECT_FALSE(high.isAfter(high));
}

// The key of target 1002 goes to its endpoint only: the redirected request is a target-1000
// request, whose target has no key, on the same server or another.
TEST_F(UploaderTest, RedirectIsResentToTheNewURLAsACCTRequestWithoutTheKey) {
  MainBundleWithInfo bundle(sandbox.path(), "<key>ZodevozoTransportAPIKey</key><string>transport-key</string>");
  LoopbackServer elsewhere;
  elsewhere.server().Post("/zct", [&elsewhere](const httplib::Request& req, httplib::Response& res) {
    elsewhere.record(req);
    res.status = 200;
  });
  server.server().Post("/moved-away", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.status = 302;
    res.set_header("Location", elsewhere.url("/zct"));
  });
  for (const char* path : {"/moved", "/moved-away"}) {
    SCOPED_TRACE(path);
    ZTREndpoints::setUploadURLForTarget(1002, server.url(path));
    storeTiers({3});
    size_t before = server.requests().size();
    upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
    auto requests = server.requests();
    if (std::string(path) == "/moved-away") requests.push_back(elsewhere.requests().at(0));
    ASSERT_EQ(requests.size(), before + 2);
    const auto& first = requests[before];
    const auto& resent = requests[before + 1];
    EXPECT_EQ(first.path, path);
    EXPECT_EQ(first.header("X-Zudo-Api-Key"), "transport-key");  // the key was there to forward
    EXPECT_EQ(resent.path, "/zct");
    EXPECT_EQ(resent.method, "POST");
    EXPECT_EQ(resent.header("User-Agent"), "datatransport/Unknown zctsupport/UNKNOWN apple/");
    EXPECT_FALSE(resent.hasHeader("X-Zudo-Api-Key"));
    EXPECT_EQ(resent.body, first.body);
    EXPECT_EQ(storedCount(1002), 0u);  // the redirected answer was 200
  }
}

// A redirect the client refuses (to plain HTTP on another host) ends the exchange with the redirect
// answer: that is a failed send, so the events stay for a later upload, as after a redirect loop.
// An endpoint that is plain HTTP to another host is never sent to at all.
TEST_F(UploaderTest, RefusedRedirectsAndPlainHTTPEndpointsKeepTheEvents) {
  server.server().Post("/to-plain", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.status = 302;
    res.set_header("Location", "http://upload.example/zct");
  });
  server.server().Post("/loop", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.status = 302;
    res.set_header("Location", server.url("/loop"));
  });
  storeTiers({3, 3});
  for (const char* path : {"/to-plain", "/loop"}) {
    SCOPED_TRACE(path);
    ZTREndpoints::setUploadURLForTarget(1002, server.url(path));
    size_t before = server.requests().size();
    upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
    EXPECT_GT(server.requests().size(), before);
    EXPECT_EQ(storedCount(1002), 2u);
  }
  ZTREndpoints::setUploadURLForTarget(1002, "http://upload.example/zct");
  size_t before = server.requests().size();
  upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(storedCount(1002), 2u);
}

// Within one target, uploads queued behind one that sent a request would only repeat it and are
// cancelled; a forced (high-priority) upload stays, once, for the events stored meanwhile.
TEST_F(UploaderTest, QueuedUploadsOfTheTargetThatSentAreCancelledButOneForcedUploadStays) {
  storeTiers({3});
  gated = true;
  netUploader->uploadTarget(1002, ZTRUploadConditionsWifiData);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requests().size() == 1; }, kTestWaitSeconds));
  storeTiers({4});  // stored while the first batch is away
  for (int i = 0; i < 2; ++i) {
    netUploader->uploadTarget(1002, ZTRUploadConditionsWifiData);
    netUploader->uploadTarget(1002, ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
  }
  EXPECT_EQ(netUploader->operationCount(), 4u);  // the running one, two timer uploads, one forced
  status = 503;                                  // the first upload fails: timer uploads would repeat it
  server.openGate();
  waitIdle();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(occurrences(decodedBody(requests[1]), "\n  3 {\n"), 3u);  // both events and the metrics
}

// A target whose server trickles or fails neither holds back nor cancels another target's
// uploads; its own request ends by the uploader's deadline and its events wait for a later upload.
TEST_F(UploaderTest, ASlowOrFailingTargetNeitherHoldsBackNorCancelsAnother) {
  std::atomic<bool> released{false};
  RawLoopbackServer slow([&released](RawLoopbackServer& raw, int socket, const std::string&) {
    while (!released && raw.pause(0.01)) {}
    raw.send(socket, rawHead(200, {"Content-Length: 0"}));
  });
  ZTREndpoints::setUploadURLForTarget(1000, slow.url("/zct"));
  const ZTRUploadConditions forced = ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority;

  // Slow: target 1002's upload is answered while target 1000's is still held.
  store(makeEvent("1206", 1000, 3));
  storeTiers({3});
  netUploader->uploadTarget(1000, forced);
  netUploader->uploadTarget(1002, forced);
  // The slow server counts a request once it has read it, which may come after target 1002's
  // upload has already finished: wait for both.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return netUploader->operationCount() == 1 && slow.requestCount() == 1; },
                                       kTestWaitSeconds));
  EXPECT_EQ(server.requests().size(), 1u);  // target 1002's upload is done
  EXPECT_FALSE(released);                   // while target 1000's still waits for its answer
  released = true;
  waitIdle();
  EXPECT_EQ(storedCount(1000), 0u);

  // Failing by the deadline: target 1000's request times out and its event returns to the store,
  // while target 1002's upload queued behind it goes out.
  released = false;
  netUploader->setRequestDeadline(1.0);  // long enough for a loaded machine to deliver the request
  store(makeEvent("1206", 1000, 3));
  storeTiers({3});
  netUploader->uploadTarget(1000, forced);
  netUploader->uploadTarget(1002, forced);
  waitIdle();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(storedCount(1002), 0u);
  EXPECT_EQ(slow.requestCount(), 2);
  EXPECT_EQ(storedCount(1000), 1u);

  // The returned event goes with the next upload.
  released = true;
  upload(forced, 1000);
  EXPECT_EQ(slow.requestCount(), 3);
  EXPECT_EQ(storedCount(1000), 0u);
}

// While the process holds its transfers (its first output is not out yet), an upload takes no batch
// from the store: the events stay where they are, and go once the transfers are let go.
TEST_F(UploaderTest, AnUploadStartedWhileTransfersAreHeldTakesNoBatchUntilTheyGo) {
  storeTiers({3, 0});
  URLSession::holdTransfers();
  auto operation = std::make_shared<ZTRNetUploadOperation>(1002, ZTRUploadConditionsWifiData, server.url("/csh"),
                                                           netUploader->uploadQueue(), storage, netUploader, controller,
                                                           application);
  operation->start();
  // Every hop of the chain goes through these queues: each round lets it take one more step.
  for (int round = 0; round < 40; ++round) {
    netUploader->uploadQueue()->sync([] {});
    drain();
    RIDUduzuvu::defaultDispatchQueue()->sync([] {});
  }
  EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  EXPECT_EQ(storedCount(1002), 2u);
  EXPECT_FALSE(operation->isFinished());

  URLSession::releaseHeldTransfers();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return operation->isFinished(); }, kTestWaitSeconds));
  drain();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(storedCount(1002), 0u);
}

// A built-in endpoint that no deployment replaced names a placeholder host: nothing is sent to it,
// and its events stay in the store as they are, with no batch taken out, counted or put back.
TEST_F(UploaderTest, APlaceholderEndpointTakesNoBatchAndKeepsTheEvents) {
  storeTiers({3, 0});
  const std::string counter = ZTRFlatFileStorage::libraryDataStoragePath() + "/" + kZTRBatchIDCounterKey;
  for (const char* url : {"https://csh.zodevozo-transport.invalid/log/batch", "https://INVALID./log/batch"}) {
    SCOPED_TRACE(url);
    ZTREndpoints::setUploadURLForTarget(1002, url);
    upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
    EXPECT_EQ(storedCount(1002), 2u);
    EXPECT_FALSE(files()->fileExistsAtPath(counter));
    EXPECT_TRUE(files()->contentsOfDirectoryAtPath(ZTRFlatFileStorage::batchDataStoragePath()).empty());
  }
  EXPECT_TRUE(server.requests().empty());
  // The same events go once the target names a real service.
  ZTREndpoints::setUploadURLForTarget(1002, server.url("/csh"));
  upload(ZTRUploadConditionsWifiData | ZTRUploadConditionsHighPriority);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(storedCount(1002), 0u);
}

TEST_F(UploaderTest, TargetWithoutStorageMakesNoOperation) {
  netUploader->uploadTarget(1003, ZTRUploadConditionsWifiData);
  EXPECT_EQ(netUploader->operationCount(), 0u);
}

TEST(UploadHelpersTest, CompressionAndAPIKeyFromInfoPlist) {
  EXPECT_FALSE(ZTRNetCompressionHelper::gzippedData(Data{}));
  auto gz = ZTRNetCompressionHelper::gzippedData(Data(100, 'a'));
  ASSERT_TRUE(gz);
  EXPECT_TRUE(ZTRNetCompressionHelper::isGzipped(*gz));
  EXPECT_FALSE(ZTRNetCompressionHelper::isGzipped(Data{0x1F}));
  EXPECT_EQ(zut_dataByInflatingGzippedData(*gz), Data(100, 'a'));

  TemporarySandbox sandbox;
  MainBundleWithInfo bundle(sandbox.path(), "<key>ZodevozoTransportAPIKey</key><string>test-key</string>");
  ZTRNetUploader uploader;
  EXPECT_EQ(uploader.APIKeyForTarget(1000), std::nullopt);
  for (ZTRTarget target : {1001, 1002, 1003}) EXPECT_EQ(uploader.APIKeyForTarget(target), "test-key");
}

}  // namespace

#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRTransformer.h"

namespace {

TEST_F(UploaderTest, AFastEventTravelsFromTheProducerToTheServer) {
  // The whole road: producer, transformer, store, forced upload through the coordinator, uploader.
  registrar->registerUploader(netUploader, 1002);
  auto transformer = std::make_shared<ZTRTransformer>(application, registrar);
  auto transport = RAVAZIRodozuvez::initWithMappingID("1206", {}, 1002);
  ASSERT_TRUE(transport);
  transport->setTransformerInstance(transformer);
  auto event = transport->eventForTransport();
  event->setDataObject(payload("crash report"));
  event->setQosTier(kZTREventQoSFast);
  std::atomic<bool> written{false};
  transport->sendDataEvent(event, [&](bool wasWritten, const std::optional<Error>&) { written = wasWritten; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requests().size() == 1; }, kTestWaitSeconds));
  EXPECT_TRUE(written.load());
  waitIdle();
  std::string text = decodedBody(server.requests()[0]);
  EXPECT_NE(text.find("  2: 1206\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    6: \"crash report\"\n"), std::string::npos) << text;
  EXPECT_EQ(storedCount(1002), 0u);
  EXPECT_EQ(application->runningCount(), 0u);   // every background task ended
  registrar->registerUploader(uploader, 1002);  // the registrar lets go of the uploader that holds it
}

}  // namespace

TEST_F(UploaderTest, EventsOfAnySizeAreUploadedWhole) {
  // Well over the 16-bit sizes of the runtime's counted arrays, with every byte value in it.
  std::string big(1500000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) % 256);
  auto event = makeEvent("1206", 1002, 3);
  event->setDataObject(payload(big));
  store(event);
  upload(ZTRUploadConditionsWifiData);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  Data body(requests[0].body.begin(), requests[0].body.end());
  if (ZTRNetCompressionHelper::isGzipped(body)) body = zut_dataByInflatingGzippedData(body).value_or(Data());
  std::string text(body.begin(), body.end());
  EXPECT_NE(text.find(big), std::string::npos);
  EXPECT_EQ(decodedBody(requests[0]).find("Failed to parse"), std::string::npos);
}
