// The upload step against a loopback measurement service: the batch bytes read back with protoc,
// success deleting the sent bundles, failures counting retries and back-off, batches split by app
// ID, the checksum, a pending request and an expired configuration.
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"

#include <cstdio>
#include <fstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "road/EventRoadFixture.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBSetting.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// Drives the batch uploader over real HTTP against a server in the test process, then checks the
// requests the server recorded, the rows left in the database and the timestamps in config_. The
// fixture points the endpoints at the server's port and waits for the network to report a
// connection before it creates the uploader. Tests start uploader work on the worker queue and run
// the main run loop until no request is pending. Batches are mostly checked as protoc's
// schema-less text, so expectations name field numbers and protoc must be on the path.
std::string decodeRaw(const std::string& bytes) {
  // The process ID keeps test processes that run at the same time from sharing a file.
  std::string path = "/tmp/zid_batch_" + std::to_string(::getpid()) + ".bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // protoc opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
  // Error output is merged in, so a failing expectation that prints the text also shows why protoc
  // could not decode it.
  std::string out = commandOutput("protoc --decode_raw < " + path + " 2>&1");
  std::remove(path.c_str());
  return out;
}

class UploaderTest : public EventRoadTest {
 protected:
  void SetUp() override {
    EventRoadTest::SetUp();
    server_.server().Post("/a", [this](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      // The status is read when the request arrives, so a test can change status_ between two
      // uploads without registering a new handler.
      response.status = status_;
    });
    ZIDMeasurementEndpoints endpoints;
    endpoints.scheme = "http";
    endpoints.uploadHost = "127.0.0.1:" + std::to_string(server_.port());
    endpoints.configHost = endpoints.uploadHost;
    server_.server().Get("/config/app/.*", [this](const httplib::Request& request, httplib::Response& response) {
      server_.record(request);
      response.status = configStatus_;
      for (const auto& [name, value] : configHeaders_) response.set_header(name, value);
      if (!configBody_.empty()) response.set_content(configBody_, "application/x-protobuf");
    });
    // The endpoints are set for the whole process, not for this uploader, which is why TearDown()
    // puts the defaults back.
    ZIDMeasurementEndpoints::setCurrent(endpoints);
    context_.network_ = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    ASSERT_TRUE(context_.network_);
    // The connection state arrives while the main run loop runs, so it has to be waited for here;
    // otherwise a test could start its upload before the network counts as connected.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return context_.network_->isNetworkConnected(); }, kTestWaitSeconds));
    uploader_ = ZIDBatchUploader::create(context_, std::make_shared<ZIDRawEventBundler>(context_, nullptr));
  }
  void TearDown() override {
    // The uploader was created over context_, so it is let go first, then the network, and only
    // then does the base fixture take down the rest.
    uploader_.reset();
    context_.network_.reset();
    ZIDMeasurementEndpoints::resetToDefaults();
    EventRoadTest::TearDown();
  }

  // Stores a finished bundle directly, without raw events or bundling. An empty device ID leaves
  // the field unset instead of storing an empty string. A failed ASSERT in this helper leaves only
  // the helper, so the calling test goes on.
  void queue(const std::string& appID, int64_t endMillis, const std::string& deviceID = "") {
    auto made = bundle(appID, endMillis);
    if (!deviceID.empty()) ZMPBSetString(made.get(), ZMPBMeasurementBundle::resettable_device_id, deviceID);
    ASSERT_TRUE(database_->insertBundle(made, false, nullptr));
  }
  // Runs one upload on the worker queue and waits for its answer.
  void upload() {
    auto worker = context_.scheduler_.workerQueue();
    worker->sync([&] { uploader_->uploadData(); });
    bool pending = true;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          // The pending state is read on the worker queue, where the tests also start the
          // uploader's work, so the read does not race with it.
          worker->sync([&] { pending = uploader_->isNetworkRequestPending(); });
          return !pending;
        },
        kTestWaitSeconds));
    // An empty block run synchronously returns only after the work queued before it, so what the
    // reply left on the queue is done before the test looks at the results.
    worker->sync([] {});
  }
  // The batch bytes; the server may have inflated the gzip body already.
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      // Inflating fails on a body that is already plain, and the body is then used as received.
      auto inflated = zut_dataByInflatingGzippedData(Data(request.body.begin(), request.body.end()));
      out.push_back(inflated ? std::string(inflated->begin(), inflated->end()) : request.body);
    }
    return out;
  }

  // Runs a step that starts a configuration download and waits for its reply.
  void fetch(const std::function<void()>& step) {
    // The step is passed in because a download can start in two ways: directly with
    // fetchRemoteConfig(), or from uploadData() once the configuration has expired.
    auto worker = context_.scheduler_.workerQueue();
    worker->sync(step);
    bool pending = true;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          worker->sync([&] { pending = uploader_->isNetworkRequestPending(); });
          return !pending;
        },
        kTestWaitSeconds));
  }
  // Builds the serialized reply for a configuration download: an app ID, version 9 and a single
  // setting. The limit is passed as text because settings travel as name and value strings.
  std::string downloaded(const std::string& appID, const std::string& maxEvents) {
    auto config = ZMPBMeasurementConfig::initWithMessageInfo();
    ZMPBSetString(config.get(), ZMPBMeasurementConfig::zud_app_id, appID);
    ZMPBSetInt64(config.get(), ZMPBMeasurementConfig::version, 9);
    auto setting = ZMPBSetting::initWithMessageInfo();
    ZMPBSetString(setting.get(), ZMPBSetting::name, "measurement.upload.max_events_per_day");
    ZMPBSetString(setting.get(), ZMPBSetting::value, maxEvents);
    ZMPBSetArray(config.get(), ZMPBMeasurementConfig::settings, Value::Array{ZMPBMessageValue(setting)});
    auto bytes = config->protoBuffer().value();
    return std::string(bytes.begin(), bytes.end());
  }

  // Inserts a raw event straight into the database, so that a test can see whether bundling
  // consumed it.
  void pipelineWrite() {
    auto raw = event("pending", now());
    database_->insertRawEvent(raw, 1, false, nullptr);
  }

  LoopbackServer server_;
  int status_ = 204;
  int configStatus_ = 200;
  std::string configBody_;
  std::vector<std::pair<std::string, std::string>> configHeaders_;
  std::shared_ptr<ZIDBatchUploader> uploader_;
};

TEST_F(UploaderTest, SuccessSendsOneGzippedBatchAndDeletesTheBundles) {
  queue("1:123:ios:abc", 5000);
  queue("1:123:ios:abc", 7000);
  upload();
  auto sent = bodies();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Content-Encoding"), "gzip");
  std::string decoded = decodeRaw(sent[0]);
  // Two bundles in field 1, each with the app ID (14), its end time (6) and the upload stamp (4, 18).
  size_t first = decoded.find("1 {"), second = decoded.find("1 {", first + 1);
  EXPECT_NE(second, std::string::npos) << decoded;
  EXPECT_NE(decoded.find("14: \"1:123:ios:abc\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("6: 7000"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("18: "), std::string::npos) << decoded;
  EXPECT_EQ(count("queue"), "0");
  EXPECT_GT(config_->lastSuccessfulUploadTimestamp(), 0);
  EXPECT_EQ(config_->lastFailedUploadTimestamp(), 0);
  // The bundles end at 5000 and 7000, and the later end is the one recorded.
  EXPECT_EQ(config_->lastUploadedEventTimestampMillis(), 7000);
}

TEST_F(UploaderTest, FailuresKeepTheBundlesAndCountRetriesWithBackOffOnlyWhenAsked) {
  struct Case {
    int status;
    bool backoff;
  };
  for (Case c : {Case{500, false}, Case{429, true}, Case{503, true}}) {
    // Cleared in each round, or the stamp left by 429 would satisfy the check for 503 as well.
    config_->setLastBackoffTimestamp(0);
    status_ = c.status;
    // Only the first round queues a bundle. A failure keeps it, so the later rounds send the same
    // row again and its retry count goes up by one each time.
    if (count("queue") == "0") queue("1:123:ios:abc", 5000);
    std::string before = sql("SELECT retry_count FROM queue");
    upload();
    EXPECT_EQ(count("queue"), "1") << c.status;
    EXPECT_EQ(std::stoi(sql("SELECT retry_count FROM queue")), std::stoi(before.empty() ? "0" : before) + 1)
        << c.status;
    EXPECT_GT(config_->lastFailedUploadTimestamp(), 0) << c.status;
    EXPECT_EQ(config_->lastBackoffTimestamp() > 0, c.backoff) << c.status;
    // The list of bundles in flight must be empty after a failure too, since the next round sends
    // the same row.
    EXPECT_TRUE(uploader_->uploadingBundleIDs().empty());
  }
}

TEST_F(UploaderTest, BundlesOfAnotherAppGoInTheNextBatchOldestFirst) {
  queue("1:123:ios:abc", 1000);
  queue("1:123:ios:abc", 2000);
  queue("1:999:ios:other", 3000);
  upload();  // a success with more queued goes on at once
  // The second batch starts by itself, so upload() may return before it is finished. Waiting for
  // the request count alone would not do either: the server records a request before its reply can
  // lead to the row being deleted.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requests().size() == 2 && count("queue") == "0"; },
                                       kTestWaitSeconds));
  auto sent = bodies();
  std::string first = decodeRaw(sent[0]), second = decodeRaw(sent[1]);
  // The first batch holds the bundles ending at 1000 and 2000; the one ending at 3000 belongs to
  // the other app and waits for the second batch.
  EXPECT_NE(first.find("6: 2000"), std::string::npos) << first;
  EXPECT_EQ(first.find("1:999"), std::string::npos) << first;
  EXPECT_NE(second.find("6: 3000"), std::string::npos) << second;
}

TEST_F(UploaderTest, CompatiblePrefixStopsAtAnotherDeviceOrApp) {
  auto made = [](const std::string& app, const std::string& device, int64_t row) {
    auto b = ZMPBMeasurementBundle::initWithMessageInfo();
    ZMPBSetString(b.get(), ZMPBMeasurementBundle::app_id, app);
    if (!device.empty()) ZMPBSetString(b.get(), ZMPBMeasurementBundle::resettable_device_id, device);
    return ZIDQueuedBundle{b, row};
  };
  std::vector<ZIDQueuedBundle> bundles = {made("x", "D1", 1), made("x", "", 2), made("x", "D2", 3), made("x", "D1", 4)};
  auto rows = [](const std::vector<ZIDQueuedBundle>& list) {
    std::vector<int64_t> out;
    for (const auto& q : list) out.push_back(q.rowID);
    return out;
  };
  // Row 1 matches D1 and row 2 has no device ID, which is compatible. Row 3 has D2 and ends the
  // run, so row 4 is left out although it matches D1 again: the result is a prefix, which keeps
  // the queue's order.
  EXPECT_EQ(rows(uploader_->filteredBundlesWithCompatibleAppID("x", std::string("D1"), std::nullopt, bundles)),
            (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(rows(uploader_->filteredBundlesWithCompatibleAppID("y", std::string("D1"), std::nullopt, bundles)),
            std::vector<int64_t>{});
  // A missing value is not compatible in every case: when the third argument asks for "V", which
  // none of these bundles carries, not even the first is taken.
  EXPECT_TRUE(uploader_->filteredBundlesWithCompatibleAppID("x", std::string("D1"), std::string("V"), bundles).empty());
  EXPECT_TRUE(log_.hasCode(23042));
}

TEST_F(UploaderTest, ChecksumIsTheDigestOfTheBundleWithoutIt) {
  configure({{"measurement.quality.checksum", "1"}});
  queue("1:123:ios:abc", 5000);
  upload();
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  auto batch = ZMPBMeasurementBatch::initWithBuffer(Data(sent[0].begin(), sent[0].end()));
  ASSERT_TRUE(batch);
  auto bundles = ZMPBGetMessageArray<ZMPBMeasurementBundle>(batch.get(), ZMPBMeasurementBatch::bundles).value();
  ASSERT_EQ(bundles.size(), 1u);
  int64_t checksum = ZMPBGetInt64(bundles[0].get(), ZMPBMeasurementBundle::bundle_checksum);
  // The digest cannot cover the field that holds it, so the field is read first, then cleared, and
  // the bundle is serialized again to give the bytes that were digested.
  ZMPBClearField(bundles[0].get(), ZMPBMeasurementBundle::bundle_checksum);
  // The field is signed, so the cast brings the digest to the same type; one with its top bit set
  // compares as a negative number.
  EXPECT_EQ(checksum, static_cast<int64_t>(zid_64LSBMD5(*bundles[0]->protoBuffer())));
  // Equality alone would also hold if both sides were 0.
  EXPECT_NE(checksum, 0);
}

TEST_F(UploaderTest, EmptyQueueEndsTheTaskOrWhenExpiredStartsAConfigurationFetch) {
  auto worker = context_.scheduler_.workerQueue();
  worker->sync([&] { uploader_->uploadData(); });
  EXPECT_TRUE(log_.hasCode(23037));
  EXPECT_EQ(context_.backgroundTaskEnds_, 1);
  EXPECT_TRUE(server_.requests().empty());
  // An expired configuration also stops bundling: the raw event stays, and the fetch starts.
  pipelineWrite();
  // Two days, 172800 seconds, take the clock past the configuration's expiry.
  clock_.advance(2 * 86400);
  configStatus_ = 304;
  fetch([&] { uploader_->uploadData(); });
  EXPECT_EQ(count("raw_events"), "1");
  // The single request is the configuration GET, so no batch was posted in either half of the
  // test.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_NE(server_.requests()[0].path.find("/config/app/1:123:ios:abc"), std::string::npos);
}

TEST_F(UploaderTest, UploadWhileARequestIsPendingIsIgnored) {
  server_.server().Post("/a", [this](const httplib::Request& request, httplib::Response& response) {
    server_.record(request);
    server_.waitAtGate();
    response.status = 204;
  });
  queue("1:123:ios:abc", 5000);
  auto worker = context_.scheduler_.workerQueue();
  worker->sync([&] { uploader_->uploadData(); });
  // upload() would wait for the answer, so uploadData() is called directly twice; the second call
  // then meets the first one's request.
  worker->sync([&] { uploader_->uploadData(); });
  EXPECT_TRUE(log_.hasCode(23034));
  server_.openGate();
  bool pending = true;
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        worker->sync([&] { pending = uploader_->isNetworkRequestPending(); });
        return !pending;
      },
      kTestWaitSeconds));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UploaderTest, DownloadedConfigurationIsAppliedAndItsValidatorsSentNextTime) {
  configBody_ = downloaded("1:123:ios:abc", "1234");
  // The quotation marks belong to the ETag's value, and have to be stored and sent back with it.
  configHeaders_ = {{"ETag", "\"v9\""}, {"Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT"}};
  fetch([&] { uploader_->fetchRemoteConfig(); });
  EXPECT_EQ(context_.remoteConfig_->maxEventsPerDay(), 1234);
  EXPECT_EQ(context_.remoteConfig_->version(), 9);
  EXPECT_EQ(config_->configServerETag(), "\"v9\"");
  EXPECT_EQ(context_.uploadsAfterFetch_, 1);
  // A 304 keeps the configuration; the validators went with the request.
  configStatus_ = 304;
  // With an empty body the handler sets no content, as suits a 304.
  configBody_.clear();
  fetch([&] { uploader_->fetchRemoteConfig(); });
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].header("If-None-Match"), "\"v9\"");
  EXPECT_EQ(server_.requests()[1].header("If-Modified-Since"), "Mon, 07 Dec 2026 10:00:00 GMT");
  // The 304 brought no settings, so 1234 can only come from the first download.
  EXPECT_EQ(context_.remoteConfig_->maxEventsPerDay(), 1234);
  EXPECT_TRUE(log_.hasCode(23131));
}

TEST_F(UploaderTest, ConfigurationOfAnotherAppIsDiscarded) {
  configBody_ = downloaded("1:999:ios:other", "1234");
  fetch([&] { uploader_->fetchRemoteConfig(); });
  EXPECT_TRUE(log_.hasCode(23136));
  // The limit in force before the download stays; 1234 from the other app's configuration must not
  // appear.
  EXPECT_EQ(context_.remoteConfig_->maxEventsPerDay(), 100000);
  EXPECT_EQ(context_.uploadsAfterFetch_, 1);  // the upload still proceeds
}

TEST_F(UploaderTest, FailedConfigurationFetchRecordsFailureAndBackOffWhenAsked) {
  for (auto [status, backoff] : {std::pair{500, false}, std::pair{429, true}}) {
    config_->setLastBackoffTimestamp(0);
    // Both stamps are cleared so that each round's checks speak for that round's reply alone.
    config_->setLastFailedUploadTimestamp(0);
    configStatus_ = status;
    fetch([&] { uploader_->fetchRemoteConfig(); });
    EXPECT_GT(config_->lastFailedUploadTimestamp(), 0) << status;
    EXPECT_EQ(config_->lastBackoffTimestamp() > 0, backoff) << status;
  }
  // Neither failed download led to an upload, unlike the discarded configuration in the test
  // above, where the count is 1.
  EXPECT_EQ(context_.uploadsAfterFetch_, 0);
}

}  // namespace
