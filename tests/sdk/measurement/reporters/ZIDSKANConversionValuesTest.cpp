// SKAdNetwork conversion values fetched from a loopback measurement service.
#include "sdk/measurement/reporters/attribution/ZIDSKANConversionValues.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ReportersTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBSkAdNetworkConversionValueRequest.h"
#include "sdk/measurement/messages/ZMPBSkAdNetworkConversionValueResponse.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/reporters/attribution/SKAdNetwork.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

using Response = ZMPBSkAdNetworkConversionValueResponse;

// Runs ZIDSKANConversionValues against a loopback HTTP server and a fake engine that keeps the
// reporter's settings and state in plain fields. A fetch leaves through the engine's postURL, the
// server replies with whatever answer() stored last, and an accepted reply ends up in two places:
// the SKAdNetwork handler, which records it in updates, and the engine's events. The tests call
// the reporter on the engine's worker queue and drain that queue before they read results. The
// pending flag, set by the reporter and polled by the tests, marks a request in flight.
class FakeSKANEngine : public ZIDSKANEngine {
 public:
  std::shared_ptr<DispatchQueue> workerQueue() override { return worker; }
  void handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) override { events.push_back(event); }
  int64_t firstOpenTimestampMilliseconds() override { return firstOpen; }
  int64_t SKANEvaluationEventTimeMillis() override { return evaluationTime; }
  void setSKANEvaluationEventTimeMillis(int64_t millis) override { evaluationTime = millis; }
  int64_t SKANEvaluationUpdateBackoffMillis() override { return backoff; }
  void setSKANEvaluationUpdateBackoffMillis(int64_t millis) override { backoff = millis; }
  int64_t lastUploadedEventTimestampMillis() override { return lastUploaded; }
  bool SKANUpdateConversionValueEnabled() override { return true; }
  double SKANInitialCVFetchDelay() override { return 120; }
  double SKANFirstWindowCVFetchDelay() override { return 20; }
  double SKANCVFetchRetryInterval() override { return 300; }
  double SKANFirstWindowCVFetchRetryInterval() override { return 120; }
  // The two limits differ so that a test can tell which one is in force: 4 retries inside the
  // first postback window, 2 after it.
  int64_t SKANCVFetchRetryLimit() override { return 2; }
  int64_t SKANFirstWindowCVFetchRetryLimit() override { return 4; }
  double networkTimeout() override { return 60; }
  std::string measurementServiceBaseURL() override { return baseURL; }
  int64_t libraryVersion() override { return 102800000; }
  std::string appID() override { return "1:123:ios:abc"; }
  std::optional<std::string> appInstanceID() override { return instanceID; }
  // Ready is simply the inverse of pending, the same flag that fetchAndWait() polls to learn that
  // a request has ended.
  bool isNetworkReadyForRequest() override { return !pending; }
  bool isNetworkConnected() override { return connected; }
  void setNetworkRequestPending(bool p) override { pending = p; }
  void setNetworkTimeout(double seconds) override { network->setTimeoutInterval(seconds); }
  void postURL(const std::string& url, const Value::Dictionary& headers, const Data& payload,
               PostCompletion completion) override {
    network->postURL(url, headers, payload, worker, false, std::move(completion));
  }

  std::shared_ptr<DispatchQueue> worker = DispatchQueue::create("com.zoderi.dozu.worker");
  std::shared_ptr<ZUTNetwork> network;
  std::vector<std::shared_ptr<ZIDEvent>> events;
  int64_t firstOpen = 0;
  int64_t evaluationTime = 0;
  int64_t backoff = 0;
  int64_t lastUploaded = 0;
  std::string baseURL;
  std::optional<std::string> instanceID = std::string("instance-1");
  // Atomic because the run-loop waits read it on the test thread without going through the worker
  // queue.
  std::atomic<bool> pending{false};
  bool connected = true;
};

class SKANConversionValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/skan", [this](const httplib::Request& request, httplib::Response& response) {
      server.record(request);
      // httplib runs handlers on its own threads, so the reply is read under the same lock that
      // answer() takes to change it.
      std::lock_guard lock(mutex);
      response.status = status;
      response.set_content(std::string(body.begin(), body.end()), "application/octet-stream");
    });
    engine->baseURL = server.url("");
    engine->network = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    nowMs = static_cast<int64_t>(env.clock.now() * 1000);
    // One hour after first open lies well inside the first 48-hour window, so the first-window
    // limits apply unless a test moves this value back.
    engine->firstOpen = nowMs - 3600 * 1000;
    // Sits between the two event times used below: a good response is newer (500 ms ago), the
    // outdated one older (5000 ms ago).
    engine->lastUploaded = nowMs - 1000;
    // Takes the place of the platform call and completes at once, inside the update call itself.
    // An empty updateError means the platform accepted the value.
    SKAdNetwork::setHandler([this](int64_t fine, const std::string& coarse, bool lock, SKAdNetwork::Completion done) {
      updates.push_back({fine, coarse, lock});
      done(updateError);
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to go before the fixture does.
    SKAdNetwork::setHandler(nullptr);
    // The fixture's reference is dropped on the queue the reporter works on, behind the work
    // already queued there.
    engine->worker->sync([&] { skan.reset(); });
  }
  void answer(int code, const Data& data) {
    std::lock_guard lock(mutex);
    status = code;
    body = data;
  }
  // Builds a reply that passes every check: fine value in range, expiry ten minutes ahead, event
  // time after the last upload. The failing cases start from it and spoil a single field, so each
  // one tests one rule.
  Data goodResponse(int64_t fine = 42) {
    auto r = Response::initWithMessageInfo();
    ZMPBSetInt32(r.get(), Response::status, 1);
    ZMPBSetString(r.get(), Response::skanm_value, "m1");
    ZMPBSetInt32(r.get(), Response::fine_value, static_cast<int32_t>(fine));
    ZMPBSetInt32(r.get(), Response::coarse_value, 2);
    ZMPBSetBool(r.get(), Response::lock_window, true);
    ZMPBSetInt64(r.get(), Response::expiration_time_millis, nowMs + 600000);
    ZMPBSetInt64(r.get(), Response::event_time_millis, nowMs - 500);
    ZMPBSetInt64(r.get(), Response::update_backoff_millis, 7200000);
    return *r->protoBuffer();
  }
  void fetchAndWait() {
    engine->worker->sync([&] { skan->fetchSKANCV(); });
    // This relies on fetchSKANCV() having set pending by the time the sync returns; otherwise the
    // wait would be over before the request began.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !engine->pending.load(); }, kTestWaitSeconds));
    // Pending can clear before the answer is fully handled. The first empty sync waits for blocks
    // already queued, the second for blocks that those queued in their turn.
    engine->worker->sync([] {});
    engine->worker->sync([] {});
  }
  int32_t retries() {
    int32_t count = 0;
    engine->worker->sync([&] { count = skan->SKANRetryCount(); });
    return count;
  }

  // Filled by position in the handler, so the field order must follow the handler's arguments.
  struct Update {
    int64_t fine;
    std::string coarse;
    bool lock;
  };
  // Declared first so that it is built before the server, engine and reporter and destroyed after
  // them.
  ReportersTestEnvironment env;
  LoopbackServer server;
  std::mutex mutex;
  int status = 200;
  Data body;
  int64_t nowMs = 0;
  std::optional<Error> updateError;
  std::vector<Update> updates;
  std::shared_ptr<FakeSKANEngine> engine = std::make_shared<FakeSKANEngine>();
  std::shared_ptr<ZIDSKANConversionValues> skan = std::make_shared<ZIDSKANConversionValues>(engine);
};

TEST_F(SKANConversionValuesTest, AnsweredValueGoesToSKAdNetworkAndIsLogged) {
  answer(200, goodResponse());
  fetchAndWait();
  auto sent = server.requests().at(0);
  Data raw(sent.body.begin(), sent.body.end());
  // The body may be gzipped or plain: when inflating yields nothing, the raw bytes are parsed
  // instead.
  auto inflated = zut_dataByInflatingGzippedData(raw);
  auto request = ZMPBSkAdNetworkConversionValueRequest::initWithBuffer(inflated.value_or(raw));
  ASSERT_TRUE(request);
  using Request = ZMPBSkAdNetworkConversionValueRequest;
  EXPECT_EQ(ZMPBGetString(request.get(), Request::app_id), "1:123:ios:abc");
  EXPECT_EQ(ZMPBGetString(request.get(), Request::skan_version), "4.0");
  EXPECT_EQ(ZMPBGetInt64(request.get(), Request::last_uploaded_event_time_millis), nowMs - 1000);

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].fine, 42);
  // Coarse value 2 in the response becomes the platform's medium constant.
  EXPECT_EQ(updates[0].coarse, SKAdNetworkCoarseConversionValueMedium);
  EXPECT_TRUE(updates[0].lock);
  EXPECT_EQ(engine->evaluationTime, nowMs - 500);
  // Two hours in milliseconds, taken from the response. Once stored, it also lowers the retry
  // limit checked at the end of this test from 4 to 1.
  EXPECT_EQ(engine->backoff, 7200000);
  ASSERT_EQ(engine->events.size(), 1u);
  EXPECT_EQ(engine->events[0]->name(), "_skan");
  for (const char* key : {"_skanm", "_skanf", "_skanc", "_skanl", "_skane"}) {
    EXPECT_TRUE(engine->events[0]->parameters().contains(key)) << key;
  }
  // A running back-off allows one retry only.
  engine->worker->sync([&] { EXPECT_EQ(skan->SKANFetchRetryLimit(), 1); });
}

TEST_F(SKANConversionValuesTest, BadAnswersRetryOrStopAsTheyShould) {
  Data garbage{0xff, 0xff, 0xff, 0xff};
  auto expired = Response::initWithBuffer(goodResponse());
  ZMPBSetInt64(expired.get(), Response::expiration_time_millis, nowMs - 60000);
  auto outdated = Response::initWithBuffer(goodResponse());
  ZMPBSetInt64(outdated.get(), Response::event_time_millis, nowMs - 5000);
  // A code of 0 means that no log is checked. A server error, an expired value and an event older
  // than the last upload leave a retry pending. A 304, an empty body, unreadable bytes and a fine
  // value of 64, one above SKAdNetwork's range of 0 to 63, end the attempt.
  struct Case {
    int status;
    Data data;
    int64_t code;
    bool retried;
  } cases[] = {
      {500, {}, 23241, true},
      {304, {}, 0, false},
      {200, {}, 23242, false},
      {200, garbage, 23243, false},
      {200, goodResponse(64), 23245, false},
      {200, *expired->protoBuffer(), 23246, true},
      {200, *outdated->protoBuffer(), 23247, true},
  };
  for (const auto& c : cases) {
    env.clearCalls();
    // The retry count adds up across fetches, so without this reset the later rows would not see
    // exactly 1.
    engine->worker->sync([&] { skan->stopProcessingSKANResponseAndResetRetryCount(); });
    answer(c.status, c.data);
    fetchAndWait();
    if (c.code) { EXPECT_TRUE(env.logged(c.code)) << c.code; }
    EXPECT_EQ(retries(), c.retried ? 1 : 0) << c.code;
    engine->worker->sync([&] {
      bool pendingRetry = skan->retryAlarm() && skan->retryAlarm()->hasActiveTimer();
      EXPECT_EQ(pendingRetry, c.retried) << c.code;
      // A retry left pending could send another request during the next row.
      if (skan->retryAlarm()) skan->retryAlarm()->cancel();
    });
  }
  EXPECT_TRUE(updates.empty());
  EXPECT_TRUE(engine->events.empty());
}

TEST_F(SKANConversionValuesTest, RetriesStopAtTheLimitOfTheWindow) {
  engine->worker->sync([&] {
    // Four calls use up the first-window limit of 4 without a complaint; the fifth is the one that
    // logs 23250.
    for (int i = 0; i < 4; ++i) skan->maybeScheduleSKANCVFetchRetry();
    EXPECT_FALSE(env.logged(23250));
    skan->maybeScheduleSKANCVFetchRetry();
    EXPECT_TRUE(env.logged(23250));
    // After the first 48 hours the later limit applies.
    engine->firstOpen = nowMs - 49LL * 3600 * 1000;
    EXPECT_FALSE(skan->isInFirstSKANPostbackWindow());
    EXPECT_EQ(skan->SKANFetchRetryLimit(), 2);
    // SKAdNetwork 4 ends its third and last window 35 days after first launch, so at 36 days there
    // is no value left to fetch.
    engine->firstOpen = nowMs - 36LL * 86400 * 1000;
    EXPECT_TRUE(skan->isPastAllSKANPostbackWindows());
    EXPECT_FALSE(skan->shouldFetchSKANConversionValue());
  });
}

TEST_F(SKANConversionValuesTest, OfflineFetchWaitsForTheNetwork) {
  answer(200, goodResponse());
  engine->connected = false;
  engine->worker->sync([&] {
    skan->fetchSKANCV();
    // The offline fetch sends nothing but leaves this flag set, which lets the later reachability
    // call start the fetch.
    EXPECT_TRUE(skan->fetchSKANWhenNetworkConnected());
  });
  EXPECT_TRUE(server.requests().empty());
  engine->connected = true;
  engine->worker->sync([&] { skan->maybeFetchSKANCVAfterReachabilityChange(); });
  // Pending alone could still be false before the request starts, so the wait also asks for a
  // request seen by the server.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !engine->pending.load() && !server.requests().empty(); },
                                       kTestWaitSeconds));
  engine->worker->sync([] {});
  engine->worker->sync([] {});
  EXPECT_EQ(updates.size(), 1u);
}

TEST_F(SKANConversionValuesTest, PlatformErrorsOtherThanCode10AreFailures) {
  auto response = Response::initWithBuffer(goodResponse());
  engine->worker->sync([&] {
    // Code 10 still counts as a delivered update and logs the event; code 3 logs 23249 instead.
    // That is why two completions leave one event.
    skan->handleSKANUpdatePostbackCompletion(*response, Error(SKANErrorDomain, 10));
    skan->handleSKANUpdatePostbackCompletion(*response, Error(SKANErrorDomain, 3));
  });
  EXPECT_EQ(engine->events.size(), 1u);
  EXPECT_TRUE(env.logged(23249));
  // A value outside the known coarse values, such as 9, falls back to low.
  EXPECT_EQ(ZIDSKANConversionValues::convertCoarseConversionValueFromProtoValue(9),
            SKAdNetworkCoarseConversionValueLow);
}

}  // namespace
