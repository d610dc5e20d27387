// On-device conversion measurement with a stand-in client against a loopback data-set service.
#include "sdk/measurement/reporters/attribution/ZIDOnDeviceConversion.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "ReportersTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// The client for one identifier, answering with canned data. The whole response body becomes the
// parsed value, so a test chooses the stored match by setting the fixture's body. An empty body
// would still count as a value, since this parser does not return nullopt.
class StandInClient : public ZIDPrivateSetMembershipClient {
 public:
  StandInClient(std::string base, int64_t type) : base_(std::move(base)), type_(type) {}
  std::optional<std::string> PSMRequestURLWithRetryCount(int64_t retry) override {
    // The retry number travels in the query, so a test can tell attempts apart: the third attempt
    // arrives with retry=2.
    return base_ + "/psm?retry=" + std::to_string(retry);
  }
  int64_t inputType() override { return type_; }
  std::optional<std::string> parsedPSMValueFromResponse(const Data& body) override {
    return std::string(body.begin(), body.end());
  }

 private:
  std::string base_;
  int64_t type_;
};

// An in-memory engine whose requests still go through a real ZUTNetwork to the loopback server.
// Properties and events sit in plain containers without a lock, so tests look at them in a block
// on the worker or after the worker has been drained.
class FakePSMEngine : public ZIDPSMEngine {
 public:
  std::shared_ptr<DispatchQueue> workerQueue() override { return worker; }
  std::optional<StoredProperty> userProperty(const std::string& name) override {
    auto it = properties.find(name);
    if (it == properties.end()) return std::nullopt;
    return it->second;
  }
  void setUserProperty(const std::string& name, const Value& value, double timestamp) override {
    properties[name] = {value, timestamp};
  }
  void removeUserProperty(const std::string& name) override { properties.erase(name); }
  void writeRealtimeEvent(const std::shared_ptr<ZIDEvent>& event) override { realtime.push_back(event); }
  int64_t firstOpenTimestampMilliseconds() override { return firstOpen; }
  double initTimestamp() override { return 0; }
  bool PSMFeatureEnabled() override { return true; }
  // The fixture's first open, one day back, lies inside this limit; the refusal test moves it ten
  // days back to fall outside.
  int64_t maxSignInDelayInDays() override { return 7; }
  int64_t maxPSMStartCount() override { return 5; }
  int64_t maxPSMRetryCount() override { return 3; }
  // Delays grow from this base: the failure test sees 60 s, then 120 s, and with the limit of 3
  // above it ends at three requests.
  double PSMRetryInterval() override { return 60; }
  int64_t hashPrefixBitLengthEmail() override { return 16; }
  int64_t hashPrefixBitLengthPhone() override { return 20; }
  double networkTimeout() override { return 30; }
  std::string appID() override { return "com.example.app"; }
  bool isInstalledFromAppStore() override { return true; }
  bool isDebugOrVerboseLogging() override { return false; }
  // The pending flag has two uses: it holds back a second request while one is running, and
  // waitForAnswer polls it to learn that the request has ended.
  bool isNetworkReadyForRequest() override { return !pending; }
  void setNetworkRequestPending(bool p) override { pending = p; }
  void setNetworkTimeout(double seconds) override { network->setTimeoutInterval(seconds); }
  void getURL(const std::string& url, GetCompletion completion) override {
    network->getURL(url, std::nullopt, worker, false, std::move(completion));
  }
  void updateSchedule() override { ++scheduleUpdates; }

  std::shared_ptr<DispatchQueue> worker = DispatchQueue::create("com.zoderi.dozu.worker");
  std::shared_ptr<ZUTNetwork> network;
  std::map<std::string, StoredProperty> properties;
  std::vector<std::shared_ptr<ZIDEvent>> realtime;
  // Milliseconds since the epoch, while the test clock counts seconds; hence the factor 1000
  // wherever a test sets it.
  int64_t firstOpen = 0;
  // Atomic because the waiting test thread polls it while the code under test changes it
  // elsewhere.
  std::atomic<bool> pending{false};
  int scheduleUpdates = 0;
};

// Runs the conversion object on the engine's worker queue and lets the loopback handler answer
// with the status and body a test has set. Set both before calling start, which returns once the
// request is no longer pending.
class OnDeviceConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/psm", [this](const httplib::Request& request, httplib::Response& response) {
      server.record(request);
      // The handler runs on a server thread, so the query map is filled under the lock.
      std::lock_guard lock(mutex);
      // Parameters are merged over those of earlier requests. A key holds its latest value, and a
      // missing key means that no request so far has carried it.
      for (const auto& [k, v] : request.params) lastQuery[k] = v;
      response.status = status;
      response.set_content(body, "text/plain");
    });
    engine->network = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    // First open 20.5 s past a whole minute, one day ago.
    double minute = std::floor((env.clock.now() - 86400) / 60) * 60;
    engine->firstOpen = static_cast<int64_t>((minute + 20.5) * 1000);
    nextMinute = static_cast<int64_t>(minute) + 60;
    installClass(true);
  }
  void TearDown() override {
    // The fixture's reference is dropped on the worker, after blocks queued earlier, so no such
    // block finds it gone halfway.
    engine->worker->sync([&] { psm.reset(); });
    ZIDPrivateSetMembershipClientClass::install(nullptr);
  }
  void installClass(bool phone) {
    auto c = std::make_shared<ZIDPrivateSetMembershipClientClass>();
    // Copied into the lambdas by value, because they outlive this call.
    std::string base = server.url("");
    c->initWithEmailAddress = [base](const std::string&, const std::string&) {
      return std::make_shared<StandInClient>(base, 1);
    };
    // Without this the phone constructor stays unset, which is how the refusal test gets a class
    // that knows only email addresses.
    if (phone) {
      c->initWithPhoneNumber = [base](const std::string&, const std::string&) {
        return std::make_shared<StandInClient>(base, 2);
      };
    }
    ZIDPrivateSetMembershipClientClass::install(c);
  }
  void start(const Value::Dictionary& userData) {
    // The block returns before the answer arrives. The wait that follows works only if setUserData
    // has raised the pending flag by then; otherwise its condition holds at once.
    engine->worker->sync([&] { psm->setUserData(userData); });
    waitForAnswer();
  }
  void waitForAnswer() {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !engine->pending.load(); }, kTestWaitSeconds));
    // An empty block queued last lets work already waiting on the worker finish before the test
    // reads results.
    engine->worker->sync([] {});
  }
  // A missing property reads as 0, the same as a stored zero.
  int64_t counter(const std::string& name) {
    auto it = engine->properties.find(name);
    return it == engine->properties.end() ? 0 : it->second.value.integerValue();
  }

  ReportersTestEnvironment env;
  LoopbackServer server;
  std::mutex mutex;
  std::map<std::string, std::string> lastQuery;
  int status = 200;
  std::string body;
  int64_t nextMinute = 0;
  std::shared_ptr<FakePSMEngine> engine = std::make_shared<FakePSMEngine>();
  // Must stay below engine, since members are initialized in order of declaration and this one
  // takes the engine.
  std::shared_ptr<ZIDOnDeviceConversion> psm = std::make_shared<ZIDOnDeviceConversion>(engine);
};

TEST_F(OnDeviceConversionTest, MatchIsStoredWithARealtimeEventAndBlocksFurtherStarts) {
  body = "match-7";
  start({{"email_address", "a@example.com"}, {"phone_number", "+15550100"}});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(lastQuery["retry"], "0");
  // The request carries the count from before this attempt, 0, while the stored counter below has
  // already moved to 1.
  EXPECT_EQ(lastQuery["psm_count"], "0");
  EXPECT_EQ(lastQuery["timestamp_first_open"], std::to_string(nextMinute));
  EXPECT_FALSE(lastQuery.count("psm_phone_count")) << "only the email address is used";
  EXPECT_EQ(engine->properties["_psmvalue"].value.asString(), "match-7");
  EXPECT_EQ(counter("_psmcount"), 1);
  ASSERT_EQ(engine->realtime.size(), 1u);
  EXPECT_EQ(engine->realtime[0]->name(), "_fx");
  engine->worker->sync([&] {
    EXPECT_FALSE(psm->privateSetMembershipClient());
    EXPECT_FALSE(psm->isPSMRequestInProgress());
    // The stored match alone causes this refusal: the same address was accepted at the start of
    // the test.
    EXPECT_FALSE(psm->shouldRetrievePSMResponseWithEmailAddress("a@example.com"));
  });
  EXPECT_TRUE(env.logged(23237));
}

TEST_F(OnDeviceConversionTest, NoMatchIsCountedWithoutRetry) {
  // A 304 is a final answer without a match: the attempt is counted but no retry is scheduled. The
  // phone number has its own query key and counter, apart from those for email.
  status = 304;
  start({{"phone_number", "+15550100"}});
  EXPECT_EQ(lastQuery["psm_phone_count"], "0");
  EXPECT_EQ(counter("_psmcountph"), 1);
  EXPECT_TRUE(env.logged(23230));
  engine->worker->sync([&] {
    // Either no alarm at all or one without an active timer is acceptable.
    EXPECT_FALSE(psm->retryAlarm() && psm->retryAlarm()->hasActiveTimer());
    EXPECT_EQ(psm->PSMRetryCount(), 0);
  });
}

TEST_F(OnDeviceConversionTest, FailuresRetryWithDoublingDelaysUpToTheLimit) {
  status = 500;
  start({{"email_address", "a@example.com"}});
  // The first request plus one for each delay makes three, with retry numbers 0, 1 and 2.
  for (double delay : {60.0, 120.0}) {
    std::optional<Date> due;
    engine->worker->sync([&] { due = psm->retryAlarm()->scheduledTimestamp(); });
    ASSERT_TRUE(due);
    EXPECT_NEAR(due->timeIntervalSince1970() - env.clock.now(), delay, 0.5);
    // Taken before the clock moves, because advancing it may fire the alarm at once; a later
    // reading could include the new request and the wait would never end.
    size_t before = server.requests().size();
    env.clock.advance(delay);
    // Both conditions are needed: the flag is still down just before the retry starts, and the
    // server records a request before its answer has been handled.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requests().size() > before && !engine->pending.load(); },
                                         kTestWaitSeconds));
    engine->worker->sync([] {});
  }
  EXPECT_TRUE(env.logged(23231));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(counter("_psmcount"), 3);
  EXPECT_EQ(lastQuery["retry"], "2");
}

TEST_F(OnDeviceConversionTest, RefusalsAreLoggedAndSendNothing) {
  engine->worker->sync([&] {
    EXPECT_FALSE(psm->shouldRetrievePSMResponseWithEmailAddress(""));
    EXPECT_TRUE(env.logged(23234));
    // Ten days exceeds the engine's limit of seven.
    engine->firstOpen = static_cast<int64_t>((env.clock.now() - 10 * 86400) * 1000);
    EXPECT_FALSE(psm->shouldRetrievePSMResponse());
    EXPECT_TRUE(env.logged(23261));
  });
  installClass(false);
  // Brings first open back inside the limit, so that the next refusals come from the missing
  // constructors and not from age.
  engine->firstOpen = static_cast<int64_t>(env.clock.now() * 1000);
  engine->worker->sync([&] {
    EXPECT_FALSE(psm->shouldRetrievePSMResponseWithPhoneNumber("+15550100"));
    EXPECT_TRUE(env.logged(23262));
    EXPECT_FALSE(psm->shouldRetrievePSMResponseWithHashedIdentifier("abc"));
    EXPECT_TRUE(env.logged(23265));
  });
  ZIDPrivateSetMembershipClientClass::install(nullptr);
  // With no class installed there is no client to create, so no answer has to be awaited.
  engine->worker->sync([&] { psm->setUserData({{"email_address", "a@example.com"}}); });
  EXPECT_TRUE(env.logged(23233));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OnDeviceConversionTest, MatchExpiresAfterNinetyDaysWithTheCounters) {
  double now = env.clock.now();
  // The limit is 90 * 86400 = 7776000 s. This value is 7775999 s old, one second short, and stays.
  engine->properties["_psmvalue"] = {Value("m"), now - 7776000 + 1};
  engine->properties["_psmcount"] = {Value(2), now};
  engine->worker->sync([&] { psm->maybeDeleteExpiredPSMValueOnWorkerQueue(); });
  EXPECT_TRUE(engine->properties.count("_psmvalue"));
  // At exactly 7776000 s the value expires, so the limit is inclusive. The counter goes too,
  // although its own timestamp is new.
  engine->properties["_psmvalue"].setTimestamp = now - 7776000;
  engine->worker->sync([&] { psm->maybeDeleteExpiredPSMValueOnWorkerQueue(); });
  EXPECT_TRUE(engine->properties.empty());
}

}  // namespace
