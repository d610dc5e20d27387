// The experiment task manager: due times and the retry ladder, the exchange with a loopback
// service, throttling, declined fetches, bad answers and per-SDK errors.
#include <gtest/gtest.h>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBClientProperty.h"
#include "sdk/measurement/messages/ZMPBCustomProperty.h"
#include "sdk/measurement/messages/ZMPBExperimentRequest.h"
#include "sdk/measurement/messages/ZMPBExperimentResponse.h"
#include "sdk/measurement/messages/ZMPBSdkResponse.h"
#include "sdk/measurement/messages/ZMPBSnapshot.h"
#include "tests/sdk/measurement/reporters/ExperimentsTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// Runs the task manager's fetch cycle against a loopback HTTP server with a settable answer.
// Starting sets an alarm; moving the test clock to it sends a request, and the outcome is stored
// as success, failure and back-off times from which the next alarm follows. One round of this is
// fireAndWait(), after which tests look at the stored times, the next fire time, the log and the
// manager's snapshots. Due times, response parsing and request building are also tested by direct
// calls, without the server. The answer is shared with the server's handler, so a mutex guards it.
Data responseBody(const std::vector<std::shared_ptr<ZMESnapshot>>& snapshots,
                  const std::vector<std::pair<std::string, int32_t>>& statuses = {}) {
  auto response = ZMPBExperimentResponse::initWithMessageInfo();
  std::vector<std::shared_ptr<ZMPBSnapshot>> protos;
  for (const auto& s : snapshots) protos.push_back(s->proto());
  // An empty list leaves the field unset, so a test can build an answer that has only snapshots,
  // only SDK statuses or neither.
  if (!protos.empty()) ZMPBSetMessageArray(response.get(), ZMPBExperimentResponse::snapshots, protos);
  std::vector<std::shared_ptr<ZMPBSdkResponse>> sdks;
  for (const auto& [name, status] : statuses) {
    auto sdk = ZMPBSdkResponse::initWithMessageInfo();
    ZMPBSetString(sdk.get(), ZMPBSdkResponse::sdk_name, name);
    ZMPBSetInt32(sdk.get(), ZMPBSdkResponse::status, status);
    sdks.push_back(sdk);
  }
  if (!sdks.empty()) ZMPBSetMessageArray(response.get(), ZMPBExperimentResponse::sdk_responses, sdks);
  return *response->protoBuffer();
}

class ZMETaskManagerTest : public ::testing::Test {
 protected:
  ZMETaskManagerTest() {
    server_.server().Post(kZMEExperimentPath, [this](const httplib::Request& request, httplib::Response& response) {
      // Recorded before the answer goes out, so a rising request count does not yet mean that the
      // task manager has seen the answer.
      server_.record(request);
      std::lock_guard lock(mutex_);
      response.status = status_;
      // With no body only the status is sent, which is what the 429, 204 and 500 answers use.
      if (!body_.empty()) response.set_content(std::string(body_.begin(), body_.end()), "application/octet-stream");
    });
    ZMETaskManager::setServiceBaseURL(server_.url(""));
  }

  // Sets what the service says from now on, until the next call. Bodies are zipped by default
  // because the task manager drops a 200 answer that is not gzip; an empty body stays empty rather
  // than becoming an empty gzip stream.
  void answer(int status, const Data& plain, bool gzip = true) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = plain.empty() || !gzip ? plain : *zut_dataByGzippingData(plain);
  }
  double fireTime() { return fx_.fireTime(); }
  // Moves the clock to the alarm and waits until the service has been asked `requests` times and
  // the answer has been handled (the alarm is set again).
  void fireAndWait(size_t requests) {
    // The count passed in is the total since the test began, not the number for this round: the
    // second round passes 2. A fire time of 0 means no alarm is set, and the check below then ends
    // this helper, though not the calling test.
    double due = fireTime();
    ASSERT_GT(due, 0);
    // An alarm already due gives a negative difference, and the clock must not run backwards.
    env_.clock.advance(std::max(0.0, due - env_.clock.now()));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requests().size() >= requests; }, kTestWaitSeconds));
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          // A new alarm normally shows that the answer was handled. When the retries are used up
          // no alarm comes, so log code 820024 ends the wait as well. The alarm is looked at on
          // the worker queue, where the task manager works with it.
          bool ready = false;
          fx_.taskManager->dispatchSyncOnWorkerQueue(
              [&] { ready = fx_.taskManager->alarm()->hasActiveTimer() || env_.logged(820024); });
          return ready;
        },
        kTestWaitSeconds));
    fx_.settle();
  }
  double stored(const char* key) const { return fx_.storage->doubleForKey(key); }

  LoopbackServer server_;
  ReportersTestEnvironment env_;
  // The false leaves the start to the tests: those that fetch register their clients first and
  // then call startAndSettle().
  ExperimentsFixture fx_{env_, false};
  std::mutex mutex_;
  int status_ = 200;
  Data body_;
};

TEST_F(ZMETaskManagerTest, DueTimesFollowTheSuccessAndTheRetryLadder) {
  double now = env_.clock.now();
  auto& tm = *fx_.taskManager;
  // The first scheduling of a run: never earlier than 10 s.
  EXPECT_DOUBLE_EQ(tm.fetchTimeFromLastSuccessfulTimestamp(0, 0), now + 10);
  tm.setHasMadeInitialFetch(false);
  // One hour of the four-hour interval is used up: now - 3600 + 14400 = now + 10800, which is
  // three hours from now.
  EXPECT_DOUBLE_EQ(tm.fetchTimeFromLastSuccessfulTimestamp(now - 3600, 0), now + 3 * 3600);
  // A success in the future counts as far in the past.
  EXPECT_DOUBLE_EQ(tm.fetchTimeFromLastSuccessfulTimestamp(now + 100, 0), now - 100 + 14400);

  double success = now - 20000;
  double due = success + 14400;
  // The steps are offsets from the regular due time, not waits between attempts. The waits double
  // each time: 1800, 3600, 7200, 14400, 28800 and 57600 s, which add up to 1800, 5400, 12600 and
  // so on to 113400.
  for (double step : {1800.0, 5400.0, 12600.0, 27000.0, 55800.0, 113400.0}) {
    double failedAt = due;  // the attempt due then failed
    due = tm.fetchTimeFromLastSuccessfulTimestamp(success, failedAt);
    EXPECT_DOUBLE_EQ(due, success + 14400 + step);
  }
  // A failure at the last step has no later one to go to. The 0 means that no further fetch is
  // planned.
  EXPECT_EQ(tm.fetchTimeFromLastSuccessfulTimestamp(success, due), 0);
  // Without any success the ladder counts from the task manager's creation.
  EXPECT_DOUBLE_EQ(tm.fetchTimeFromLastSuccessfulTimestamp(0, now + 1), tm.initializationTimestamp() + 1800);
}

TEST_F(ZMETaskManagerTest, FetchStoresPendingSnapshotsAndSchedulesFourHoursLater) {
  auto property = ZMESDKProperty::initWithName(Value("app_measurement"));
  property->setVersion(7);
  property->setAppID("1:app");
  property->setCustomProperties({{"k", "v"}});
  auto client = fx_.manager->registerSDKPropertyDefaultFlags(property, {{"f", "default"}});
  fx_.startAndSettle();
  // Nothing was ever fetched, so the first alarm takes the 10 s floor.
  EXPECT_DOUBLE_EQ(fireTime(), env_.clock.now() + 10);
  // A start with no store file has nothing to read and makes none: the first write does.
  std::string store = env_.sandbox.path() + "/" + kZMEDatabaseFileName;
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(store));
  EXPECT_TRUE(env_.logged(820009));

  answer(200, responseBody({makeExperimentSnapshot("app_measurement", {{12, "f", "served"}})}));
  fireAndWait(1);
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(store));
  EXPECT_DOUBLE_EQ(stored(kZMEFetchSuccessTimestampKey), env_.clock.now());
  // The regular interval of 14400 s, counted from the success just stored.
  EXPECT_DOUBLE_EQ(fireTime(), env_.clock.now() + 14400);

  // The request: gzip body with the client property and the app property.
  auto recorded = server_.requests().front();
  EXPECT_EQ(recorded.header("Content-Encoding"), "gzip");
  // The loopback server may have inflated the body already.
  Data raw(recorded.body.begin(), recorded.body.end());
  auto plain = zut_dataByInflatingGzippedData(raw);
  if (!plain) plain = raw;
  auto request = ZMPBExperimentRequest::initWithBuffer(*plain);
  ASSERT_TRUE(request);
  auto clients = ZMPBGetMessageArray<ZMPBClientProperty>(request.get(), ZMPBExperimentRequest::client_properties);
  ASSERT_TRUE(clients);
  ASSERT_EQ(clients->size(), 1u);
  const auto* cp = clients->front().get();
  // The property has no diversion key of its own, so the provided install key is used, joined to
  // the SDK name with a dash.
  EXPECT_EQ(ZMPBGetString(cp, ZMPBClientProperty::diversion_key), "install-key-app_measurement");
  EXPECT_EQ(ZMPBGetInt64(cp, ZMPBClientProperty::version), 7);
  EXPECT_EQ(ZMPBGetString(cp, ZMPBClientProperty::app_id), "1:app");
  auto custom = ZMPBGetMessageArray<ZMPBCustomProperty>(cp, ZMPBClientProperty::custom_properties);
  ASSERT_TRUE(custom);
  ASSERT_EQ(custom->size(), 1u);
  EXPECT_EQ(ZMPBGetString(custom->front().get(), ZMPBCustomProperty::value), "v");

  // Pending in memory and in the store, then activated by the client.
  ASSERT_TRUE(fx_.manager->pendingSnapshotForSDKName("app_measurement"));
  // A fetch only makes the snapshot pending; the flag keeps its default until the client activates
  // it.
  EXPECT_EQ(client->valueForFlag("f"), Value("default"));
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  EXPECT_EQ(client->valueForFlag("f"), Value("served"));
  EXPECT_EQ(fx_.manager->experimentIDs(), std::vector<int64_t>{12});

  // The next start reads the store the fetch made.
  fx_.settle();
  fx_.cancelAlarm();
  fx_.makeTaskManager();
  fx_.startAndSettle();
  EXPECT_TRUE(fx_.manager->activatedSnapshotForSDKName("app_measurement"));
}

TEST_F(ZMETaskManagerTest, ThrottlingPushesTheNextAttemptTwelveHoursOut) {
  fx_.registerClient("sdk", {});
  fx_.startAndSettle();
  answer(429, {});
  fireAndWait(1);
  double now = env_.clock.now();
  EXPECT_DOUBLE_EQ(stored(kZMEFetchBackoffTimestampKey), now);
  EXPECT_DOUBLE_EQ(stored(kZMEFetchFailureTimestampKey), now);
  // Being throttled overrides the retry ladder, whose first step would come much sooner: the next
  // attempt waits 12 h, or 43200 s.
  EXPECT_DOUBLE_EQ(fireTime(), now + 43200);
  EXPECT_TRUE(env_.logged(820002));

  // A later success clears the failure and back-off times.
  answer(204, {});
  fireAndWait(2);
  EXPECT_EQ(stored(kZMEFetchBackoffTimestampKey), 0);
  EXPECT_EQ(stored(kZMEFetchFailureTimestampKey), 0);
  EXPECT_DOUBLE_EQ(stored(kZMEFetchSuccessTimestampKey), env_.clock.now());
  EXPECT_TRUE(env_.logged(800020));  // a 204 brings nothing to tell
}

class Decliner : public ZMEExperimentObserverDelegate {
 public:
  // The question is put to the observer only if it says that it answers it, so both overrides are
  // needed for the refusal.
  bool respondsToShouldFetchExperimentsForClient() const override { return true; }
  bool shouldFetchExperimentsForClient(const std::shared_ptr<ZMEClient>&) override { return false; }
};

TEST_F(ZMETaskManagerTest, DeclinedFetchIsPostponedFourHours) {
  auto client = fx_.registerClient("sdk", {});
  auto decliner = std::make_shared<Decliner>();
  client->setDelegate(decliner);
  fx_.startAndSettle();
  // Reaches the first alarm by hand. fireAndWait() cannot be used, because it waits for a request
  // that a declined fetch never sends.
  env_.clock.advance(10);
  fx_.settle();
  EXPECT_TRUE(server_.requests().empty());
  // The refusal is stored as if the fetch had succeeded. That is what moves the next question four
  // hours out and keeps the retry ladder out of it.
  EXPECT_DOUBLE_EQ(stored(kZMEFetchSuccessTimestampKey), env_.clock.now());
  EXPECT_DOUBLE_EQ(fireTime(), env_.clock.now() + 14400);
}

TEST_F(ZMETaskManagerTest, UndecodableAnswerStillCountsAsSuccess) {
  fx_.registerClient("sdk", {});
  fx_.startAndSettle();
  answer(200, Data{0x0a, 0xff, 0xff, 0xff});
  fireAndWait(1);
  // The status 200 decides, not the body: the time is stored as a success and no retry follows,
  // although the body could not be decoded and brings no snapshot.
  EXPECT_DOUBLE_EQ(stored(kZMEFetchSuccessTimestampKey), env_.clock.now());
  EXPECT_TRUE(env_.logged(820015));
  EXPECT_TRUE(env_.logged(800020));
  EXPECT_FALSE(fx_.manager->pendingSnapshotForSDKName("sdk"));

  // An answer that is not gzip is dropped with a log line, not read.
  answer(200, responseBody({makeExperimentSnapshot("sdk", {{1, "f", "x"}})}), false);
  fireAndWait(2);
  EXPECT_TRUE(env_.logged(820023));
  EXPECT_FALSE(fx_.manager->pendingSnapshotForSDKName("sdk"));
}

TEST_F(ZMETaskManagerTest, LadderExhaustionStopsFetchingUntilTheNextStart) {
  fx_.registerClient("sdk", {});
  fx_.startAndSettle();
  answer(500, {});
  // Seven attempts: the first one, 10 s after the start, and one for each of the six ladder steps.
  // The seventh failure logs 820024 and leaves no alarm, so an eighth round would fail on its fire
  // time of 0.
  for (size_t attempt = 1; attempt <= 7; ++attempt) fireAndWait(attempt);
  EXPECT_TRUE(env_.logged(820024));
  EXPECT_EQ(fireTime(), 0);
  EXPECT_EQ(stored(kZMEFetchSuccessTimestampKey), 0);
  EXPECT_EQ(server_.requests().size(), 7u);
}

TEST_F(ZMETaskManagerTest, AnswersBecomeSnapshotsAndPerSDKErrors) {
  auto& tm = *fx_.taskManager;
  // Status 1, 2 and 3 become the codes -2, -3 and -4, the unknown 7 becomes the general -1, and 0
  // gives no error.
  Data body = responseBody({}, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 7}, {"e", 0}, {"", 2}});
  auto errors = tm.errorsFromExperimentResponse(ZMPBExperimentResponse::initWithBuffer(body).get());
  ASSERT_TRUE(errors);
  // Collected by name so that the check does not depend on the order of the errors.
  std::map<std::string, int64_t> codes;
  for (const auto& [name, error] : *errors) {
    EXPECT_EQ(error.domain(), kZMEExperimentErrorDomain);
    codes[name] = error.code();
  }
  EXPECT_EQ(codes, (std::map<std::string, int64_t>{{"a", -2}, {"b", -3}, {"c", -4}, {"d", -1}}));

  // Without top-level snapshots, the per-SDK snapshots are taken under the response's SDK name.
  auto response = ZMPBExperimentResponse::initWithMessageInfo();
  auto sdk = ZMPBSdkResponse::initWithMessageInfo();
  ZMPBSetString(sdk.get(), ZMPBSdkResponse::sdk_name, "renamed");
  // The snapshot calls itself "inner" while the response around it says "renamed"; the name of the
  // response has to win.
  ZMPBSetMessage(sdk.get(), ZMPBSdkResponse::snapshot, makeExperimentSnapshot("inner", {{3, "f", "x"}})->proto().get());
  ZMPBSetMessageArray(response.get(), ZMPBExperimentResponse::sdk_responses, std::vector{sdk});
  auto snapshots = tm.experimentSnapshotsFromExperimentResponse(response.get());
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots->size(), 1u);
  EXPECT_EQ(snapshots->front()->SDKName(), "renamed");
  EXPECT_FALSE(tm.experimentSnapshotsFromData(Data{}));
  EXPECT_TRUE(env_.logged(820025));
}

TEST_F(ZMETaskManagerTest, SDKWithoutAnyDiversionKeyIsLeftOutOfTheRequest) {
  // With the provider giving nothing, an SDK depends on its own key: "nokey" has none and is left
  // out of the request, "keyed" goes in.
  ZMESetDiversionKeyProvider([] { return std::optional<std::string>(); });
  auto builder = std::make_shared<ZMEExperimentRequestBuilder>();
  builder->addSDKProperty(ZMESDKProperty::initWithName(Value("nokey")));
  auto keyed = ZMESDKProperty::initWithName(Value("keyed"));
  keyed->setDiversionKey("k");
  builder->addSDKProperty(keyed);
  // A null property is logged and passed over; the builder keeps the ones it already has.
  builder->addSDKProperty(nullptr);
  EXPECT_TRUE(env_.logged(880000));
  auto request = builder->request();
  auto clients = ZMPBGetMessageArray<ZMPBClientProperty>(request.get(), ZMPBExperimentRequest::client_properties);
  ASSERT_TRUE(clients);
  ASSERT_EQ(clients->size(), 1u);
  // The SDK's own key is joined to its name in the same way as the install key.
  EXPECT_EQ(ZMPBGetString(clients->front().get(), ZMPBClientProperty::diversion_key), "k-keyed");
  EXPECT_TRUE(env_.logged(860001));
}

}  // namespace

namespace {

class DynamicProperties : public ZMESDKPropertyProviderDelegate {
 public:
  bool respondsToDynamicCustomPropertiesForSDKProperty() const override { return true; }
  std::optional<std::map<std::string, std::string>>
  dynamicCustomPropertiesForSDKProperty(const ZMESDKProperty&) override {
    // The key "k" clashes with one of the property's own entries, while "d" is new, so the merged
    // result shows both overriding and adding.
    return std::map<std::string, std::string>{{"k", "dynamic"}, {"d", "2"}};
  }
};

TEST_F(ZMETaskManagerTest, DynamicCustomPropertiesWinOverTheOwnOnes) {
  auto property = ZMESDKProperty::initWithName(Value("sdk"));
  property->setCustomProperties({{"k", "own"}, {"a", "1"}});
  auto provider = std::make_shared<DynamicProperties>();
  property->setDelegate(provider);
  // The delegate must be set by now: building the message is the moment when the dynamic
  // properties are asked for and merged.
  auto proto = property->proto();
  ASSERT_TRUE(proto);
  auto custom = ZMPBGetMessageArray<ZMPBCustomProperty>(proto.get(), ZMPBClientProperty::custom_properties);
  ASSERT_TRUE(custom);
  std::map<std::string, std::string> pairs;
  for (const auto& item : *custom) {
    pairs[ZMPBGetString(item.get(), ZMPBCustomProperty::key).value_or("")] =
        ZMPBGetString(item.get(), ZMPBCustomProperty::value).value_or("");
  }
  // Own "a" stays, dynamic "d" is added, and for "k" the dynamic value replaces "own" instead of
  // being sent as a second entry.
  EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"a", "1"}, {"d", "2"}, {"k", "dynamic"}}));
  // An app ID that was never set leaves the field out of the message rather than sending an empty
  // text.
  EXPECT_FALSE(ZMPBHasField(ZMESDKProperty::initWithName(Value("bare"))->proto().get(), ZMPBClientProperty::app_id));
}

}  // namespace
