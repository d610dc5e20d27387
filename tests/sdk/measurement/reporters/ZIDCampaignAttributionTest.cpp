// Campaign attribution: "_cmp"/"_cmpx" from open URLs and the stored launch link, and the deferred
// deep link asked of a loopback ad-services endpoint.
#include "sdk/measurement/reporters/attribution/ZIDCampaignAttribution.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "ReportersTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// Checks how opened URLs, a stored launch link and a deferred deep link become campaign events and
// user properties. The fake engine supplies settings from plain fields that a test may change, and
// collects what attribution hands back under a mutex. Tests enter attribution through the engine's
// worker queue and read the results after a further empty sync, so that work queued earlier has
// run. The deferred tests add a loopback HTTP server and an app delegate, and follow the link from
// the worker queue to the main queue and back.
class FakeAttributionEngine : public ZIDAttributionEngine {
 public:
  std::shared_ptr<DispatchQueue> workerQueue() override { return worker; }
  // Events are kept in order of arrival, which lets the fixture take the last one as the result of
  // the latest call. The lock is needed because the worker queue appends while the test thread
  // reads.
  void handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  void setUserPropertyInDatabase(const std::shared_ptr<ZIDUserAttribute>& property) override {
    std::lock_guard lock(mutex);
    properties.push_back(property);
  }
  std::shared_ptr<UserDefaults> userDefaults() override { return defaults; }
  int64_t firstOpenTimestampMilliseconds() override { return firstOpenMillis; }
  // A null value means that no outcome has been stored. The tests tell this apart from a stored
  // outcome after a failed request.
  Value deferredDeepLinkRetrievalComplete() override { return complete; }
  void setDeferredDeepLinkRetrievalComplete(const Value& value) override { complete = value; }
  int64_t deferredDeepLinkRetryCount() override { return retries; }
  void setDeferredDeepLinkRetryCount(int64_t count) override { retries = count; }
  double attributionCacheTTLInterval() override { return ttl; }
  bool isDeferredDeepLinkEnabled() override { return deferredEnabled; }
  int64_t maxDeferredDeepLinkRetryCount() override { return 3; }
  double networkTimeout() override { return 5; }
  bool DMAConsentEnabled() override { return dma; }
  bool isDMARegion() override { return dmaRegion; }
  // A std::set orders its members, so "1" comes before "2" despite the order written here; the
  // request is expected to carry "12".
  std::set<std::string> corePlatformServices() override { return {"2", "1"}; }
  std::string adServicesBaseURL() override { return baseURL; }
  int64_t systemMajorVersion() override { return osMajor; }
  std::string resettableDeviceID() override { return rdid; }
  int64_t appleConsentStatus() override { return trackingStatus; }
  bool hasLimitedAdTracking() override { return true; }
  bool isAdStorageDenied() override { return adStorageDenied; }
  bool isAdUserDataDenied() override { return false; }
  // An engaged optional holding false, which is a given answer and not an absent one; the request
  // test expects npa=1 with it.
  std::optional<bool> adPersonalizationConsent() override { return false; }
  std::optional<std::string> consentSignals() override { return std::string("G1"); }
  std::string appID() override { return "com.example.app"; }
  int64_t libraryVersion() override { return 102800000; }
  bool isInstalledFromAppStore() override { return true; }
  // The parameter hides the member of the same name, hence the explicit this.
  void setNetworkRequestPending(bool pending) override { this->pending = pending; }
  // Sends a real request through the network object, with the worker queue passed for the
  // completion. The network pointer is null until DeferredDeepLinkTest sets it, so only tests
  // built on that fixture may reach this call.
  void getURL(const std::string& url, GetCompletion completion) override {
    network->getURL(url, std::nullopt, worker, false, std::move(completion));
  }
  void updateSchedule() override { ++scheduleUpdates; }

  // The empty sync waits for work already queued on the worker. It must come before the lock:
  // holding the mutex while waiting would deadlock with a queued block that is trying to record an
  // event. The caller gets a copy, which later events do not change.
  std::vector<std::shared_ptr<ZIDEvent>> allEvents() {
    worker->sync([] {});
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  std::shared_ptr<DispatchQueue> worker = DispatchQueue::create("com.zoderi.dozu.worker");
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<ZUTNetwork> network;
  std::vector<std::shared_ptr<ZIDEvent>> events;
  std::vector<std::shared_ptr<ZIDUserAttribute>> properties;
  int64_t firstOpenMillis = 0;
  Value complete;
  int64_t retries = 0;
  // Seconds a stored link stays usable; the expiry test moves the clock by twice this amount.
  double ttl = 3600;
  bool deferredEnabled = true;
  bool dma = false;
  bool dmaRegion = false;
  std::string baseURL;
  int64_t osMajor = 17;
  std::string rdid = "AAAA-BBBB";
  int64_t trackingStatus = 3;
  bool adStorageDenied = false;
  // Atomic because the test thread polls the flag while the reply is being handled on the worker
  // queue.
  std::atomic<bool> pending{false};
  std::atomic<int> scheduleUpdates{0};
};

// Records the links it is asked to open. Clearing opens makes it deny having the open-URL method,
// which imitates an application that does not implement it.
class RecordingAppDelegate : public UIApplicationDelegate {
 public:
  bool respondsToSelector(const std::string& selector) const override {
    return opens && selector == kUIApplicationOpenURLOptionsSelector;
  }
  bool applicationOpenURLOptions(UIApplication*, const std::string& url, const Value::Dictionary& options) override {
    urls.push_back(url);
    lastOptions = options;
    return true;
  }
  bool opens = true;
  std::vector<std::string> urls;
  Value::Dictionary lastOptions;
};

std::string text(const ZIDEvent& event, const std::string& key) {
  const Value& v = event.parameters()[key];
  if (v.isString()) return v.asString();
  auto wrapped = ZIDValue::fromObject(v);
  return wrapped && wrapped->value().isString() ? wrapped->value().asString() : std::string("<none>");
}
bool has(const ZIDEvent& event, const std::string& key) { return event.parameters().contains(key); }

class CampaignAttributionTest : public ::testing::Test {
 protected:
  // The platform is reset first, so state from an earlier test does not leak in, and the engine
  // gets its defaults before attribution is built on it.
  void SetUp() override {
    UIKitDriver::resetPlatform();
    engine->defaults = UserDefaults::withSuiteName("com.example.campaign-test");
    attribution = std::make_shared<ZIDCampaignAttribution>(engine);
  }
  void TearDown() override { UIKitDriver::resetPlatform(); }
  // Handles the URL on the worker queue and returns the newest event recorded so far, or null if
  // there is none. A null result therefore proves that a URL logged nothing only while no earlier
  // call in the same test has logged an event. The time is in seconds.
  std::shared_ptr<ZIDEvent> open(const std::string& url, double at = 1700000000) {
    // Capturing by reference is sound because sync does not return until the block has run.
    engine->worker->sync([&] { attribution->handleOpenURLOnWorkerQueue(url, std::nullopt, at, {}); });
    auto events = engine->allEvents();
    return events.empty() ? nullptr : events.back();
  }

  ReportersTestEnvironment env;
  std::shared_ptr<FakeAttributionEngine> engine = std::make_shared<FakeAttributionEngine>();
  std::shared_ptr<ZIDCampaignAttribution> attribution;
};

TEST_F(CampaignAttributionTest, QueryCampaignFieldsBecomeCampaignParameters) {
  // The utm_ fields lose their prefix, zbraid keeps its name, and color is dropped as no campaign
  // field. The fragment must not leak into the last value, which has to be "B1" and not "B1#frag".
  auto event = open("myapp://open/path?utm_source=news&utm_medium=email&color=blue&zbraid=B1#frag");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name(), "_cmp");
  EXPECT_EQ(text(*event, "source"), "news");
  EXPECT_EQ(text(*event, "medium"), "email");
  EXPECT_EQ(text(*event, "zbraid"), "B1");
  EXPECT_FALSE(has(*event, "color"));
  EXPECT_FALSE(has(*event, "utm_source"));
  // The zbraid value is stored as a user property besides being an event parameter; the source and
  // medium are not.
  ASSERT_EQ(engine->properties.size(), 1u);
  EXPECT_EQ(engine->properties[0]->name(), "_zbraid");
}

TEST_F(CampaignAttributionTest, UrlsThatAreNoCampaignLogNothing) {
  // Code 23000 is expected where the URL has no usable query, and 23001 where it has one that
  // names no campaign. An empty utm_source counts as no campaign, and broken percent escapes must
  // be survived.
  struct Case {
    std::string url;
    int64_t code;
  } cases[] = {
      {"myapp://open?utm_content=banner", 23001},
      {"myapp://open", 23000},
      {"myapp://open?utm_source=", 23001},
      {"myapp://open?%ZZ=%&&&==", 23001},
      {"?", 23000},
  };
  for (const auto& c : cases) {
    // Several rows share a code, so the log is emptied to keep an earlier row from satisfying a
    // later one.
    env.clearCalls();
    EXPECT_FALSE(open(c.url)) << c.url;
    EXPECT_TRUE(env.logged(c.code)) << c.url;
  }
}

// A deep link that is no campaign, its query carrying an address, is logged with debug mode off by
// its query's kind and size only; debug mode shows the query.
TEST_F(CampaignAttributionTest, ANonCampaignLinksQueryIsLoggedByItsKindAndSizeOnly) {
  const std::string url = "myapp://open?utm_content=banner&email=someone%40example.com";
  // Collects what was logged with code 23001 and then clears the log, so the second call shows
  // only the entries made in debug mode.
  auto queryLogged = [&] {
    std::vector<std::string> shown;
    for (const auto& call : env.calls())
      if (call.code == 23001)
        for (const auto& context : call.contexts)
          shown.push_back(context.isString() ? context.asString() : context.description());
    env.clearCalls();
    return shown;
  };
  EXPECT_FALSE(open(url));
  // The two entries are utm_content and email; neither their names nor their values may appear.
  EXPECT_EQ(queryLogged(), std::vector<std::string>{"(dictionary of 2 entries)"});
  env.monitor->setDebugModeEnabled(true);
  EXPECT_FALSE(open(url));
  auto shown = queryLogged();
  ASSERT_EQ(shown.size(), 1u);
  // The address shows in decoded form: %40 in the URL has become @, so the parsed query is logged
  // and not the raw text.
  EXPECT_NE(shown[0].find("someone@example.com"), std::string::npos) << shown[0];
  env.monitor->setDebugModeEnabled(false);
}

TEST_F(CampaignAttributionTest, ClickIdsNeedTrackingPermissionOrAnAdvertisingIdentifier) {
  // Takes away both grounds for keeping click IDs: there is no advertising identifier, and the
  // tracking status is not the one that permits it.
  engine->rdid = "";
  engine->trackingStatus = 2;
  auto event = open("myapp://x?zclid=C&zdclid=D&zsrltid=S&utm_campaign=spring");
  ASSERT_TRUE(event);
  // The event is still logged with its campaign; only the click IDs are removed from it.
  EXPECT_EQ(text(*event, "campaign"), "spring");
  EXPECT_FALSE(has(*event, "zclid") || has(*event, "zdclid") || has(*event, "zsrltid"));
  // Only the system version changes. At 13 the click ID is kept although the identifier and the
  // status are as before, since the tracking permission came with iOS 14.
  engine->osMajor = 13;
  event = open("myapp://x?zclid=C&utm_campaign=spring");
  EXPECT_EQ(text(*event, "zclid"), "C");
}

TEST_F(CampaignAttributionTest, EventTimeNeverPrecedesTheFirstOpen) {
  // In milliseconds, while event times are in seconds: 1700000500000 is 500 seconds later than the
  // open time of 1700000000 below, so the event is moved forward to 1700000500.
  engine->firstOpenMillis = 1700000500000;
  auto event = open("myapp://x?utm_source=a", 1700000000);
  ASSERT_TRUE(event);
  EXPECT_DOUBLE_EQ(event->timestamp(), 1700000500);
}

TEST_F(CampaignAttributionTest, StoredLaunchLinkIsReportedOnceAndExpiredOnesAsNotSet) {
  Value::Dictionary launch{{"UIApplicationLaunchOptionsURLKey", "myapp://x?utm_source=ad&utm_medium=cpc"}};
  // Only writes the link to the defaults. The event comes later, when the stored link is reported
  // on the worker queue.
  ZIDCampaignAttribution::handleStoredURLAfterAppLaunch(*engine->defaults, launch);
  engine->worker->sync([&] { attribution->reportStoredCampaignEventOnWorkerQueue(std::nullopt); });
  auto events = engine->allEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->name(), "_cmp");
  EXPECT_EQ(text(*events[0], "source"), "ad");
  EXPECT_TRUE(has(*events[0], "_cc"));
  // Reporting removes the stored link, so that a later report cannot log the same launch twice.
  EXPECT_FALSE(engine->defaults->stringForKey(kZIDStoredDeepLinkKey));

  ZIDCampaignAttribution::handleStoredURLAfterAppLaunch(*engine->defaults, launch);
  // 7200 seconds is beyond the 3600 that the engine allows, so the link stored just above has
  // expired.
  env.clock.advance(7200);
  engine->worker->sync([&] { attribution->reportStoredCampaignEventOnWorkerQueue(int64_t{42}); });
  events = engine->allEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->name(), "_cmpx");
  // An expired link gives a "_cmpx" event, and its source and medium must not be credited: "ad"
  // and "cpc" are replaced by "(not set)".
  EXPECT_EQ(text(*events[1], "source"), "(not set)");
  EXPECT_EQ(text(*events[1], "medium"), "(not set)");
  EXPECT_TRUE(has(*events[1], "click_timestamp"));
}

TEST_F(CampaignAttributionTest, UserActivityGivesItsWebPageOnlyWhenBrowsingWeb) {
  Value browsing =
      Value::dictionary({{"activityType", "NSUserActivityTypeBrowsingWeb"}, {"webpageURL", "https://a.example/p"}});
  EXPECT_EQ(ZIDCampaignAttribution::deepLinkFromUserActivity(browsing, 17), "https://a.example/p");
  // The same valid activity yields nothing when the major version is 8.
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkFromUserActivity(browsing, 8));
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkFromUserActivity(Value(), 17));
  // Plain text in place of a dictionary must be turned away without a failed lookup.
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkFromUserActivity(Value("text"), 17));
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkFromUserActivity(
      Value::dictionary({{"activityType", "Other"}, {"webpageURL", "https://a.example"}}), 17));
  EXPECT_TRUE(env.logged(23006));
}

TEST_F(CampaignAttributionTest, ReplyParsingRefusesBadInput) {
  // The reply arrives as optional bytes, so "no data at all" can be tested apart from data that
  // does not parse.
  auto data = [](const std::string& s) { return std::optional<Data>(Data(s.begin(), s.end())); };
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(std::nullopt));
  // Cut off after the colon, so this is no complete JSON and the parse error is logged.
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(data("{\"deeplink\":")));
  EXPECT_TRUE(env.logged(23202));
  // From here the JSON is well formed and only its content is wrong: an array instead of an
  // object, a number as the link, then text that is no URL. A bare scheme and host is enough to be
  // accepted.
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(data("[1,2]")));
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(data("{\"deeplink\":7}")));
  EXPECT_FALSE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(data("{\"deeplink\":\"not a url\"}")));
  EXPECT_TRUE(ZIDCampaignAttribution::deepLinkInfoFromResponseData(data("{\"deeplink\":\"app://x\"}")));
}

class DeferredDeepLinkTest : public CampaignAttributionTest {
 protected:
  // The base set-up must run first, because it resets the platform; a delegate installed before it
  // could be lost.
  void SetUp() override {
    CampaignAttributionTest::SetUp();
    server.server().Get("/zadview/conversion/app/deeplink",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          server.record(request);
                          std::lock_guard lock(mutex);
                          for (const auto& [key, value] : request.params) query[key] = value;
                          response.status = status;
                          response.set_content(body, "application/json");
                        });
    engine->baseURL = server.url("");
    engine->network = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    delegate = std::make_shared<RecordingAppDelegate>();
    UIApplication::sharedApplication()->setDelegate(delegate);
  }
  // Sends one request and returns once its effects have settled. An ASSERT that fails here ends
  // only this helper, and the calling test goes on to its own checks.
  void requestAndWait() {
    engine->worker->sync([&] { attribution->requestDeferredDeepLink(); });
    // The flag must already be up when the block returns. Otherwise the wait below would end at
    // once, before a reply had been awaited.
    EXPECT_TRUE(engine->pending.load());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !engine->pending.load(); }, kTestWaitSeconds));
    // The reply is handled on the worker queue, which hands the link to the main queue, which hands
    // it back to the worker queue: each hop is waited for on the queue that runs it.
    engine->worker->sync([] {});
    RunLoop::main().runOnce();
    engine->worker->sync([] {});
  }

  LoopbackServer server;
  std::mutex mutex;
  // Filled from the requests received; a repeated parameter keeps its last value.
  std::map<std::string, std::string> query;
  int status = 200;
  std::string body;
  std::shared_ptr<RecordingAppDelegate> delegate;
};

TEST_F(DeferredDeepLinkTest, AnswerIsHandedToTheDelegateAndReported) {
  // The region flag and the consent flag are both switched on, and the request is then expected to
  // carry dma and dma_cps.
  engine->dma = true;
  engine->dmaRegion = true;
  // The campaign is inside the link's own query, while the click ID stands beside the link, so the
  // event has to combine the two sources.
  body = R"({"deeplink":"myapp://promo?utm_campaign=winter","zclid":"Z9","timestamp":"1700000000"})";
  requestAndWait();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(query["sdk_version"], "102800000");
  EXPECT_EQ(query["rdid"], "AAAA-BBBB");
  EXPECT_EQ(query["id_type"], "idfa");
  EXPECT_EQ(query["bundleid"], "com.example.app");
  EXPECT_EQ(query["retry"], "0");
  EXPECT_EQ(query["dma"], "1");
  EXPECT_EQ(query["dma_cps"], "12");
  EXPECT_EQ(query["npa"], "1");
  EXPECT_EQ(query["zcs"], "G1");
  // A stored outcome of 0 goes with a reply that was received.
  EXPECT_EQ(engine->complete.integerValue(), 0);
  ASSERT_EQ(delegate->urls, std::vector<std::string>{"myapp://promo?utm_campaign=winter"});
  EXPECT_TRUE(delegate->lastOptions.contains("timestamp"));
  auto events = engine->allEvents();
  // One event only: handing the link to the delegate and reporting it must not log the campaign
  // twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text(*events[0], "_cis"), "ddp");
  EXPECT_EQ(text(*events[0], "zclid"), "Z9");
  EXPECT_EQ(text(*events[0], "campaign"), "winter");
}

TEST_F(DeferredDeepLinkTest, DelegateWithoutOpenUrlGetsNothingAndNothingIsLogged) {
  // The link is a valid campaign, so it is the missing delegate method alone that stops both the
  // opening and the event.
  delegate->opens = false;
  body = R"({"deeplink":"myapp://promo?utm_campaign=winter"})";
  requestAndWait();
  EXPECT_TRUE(delegate->urls.empty());
  EXPECT_TRUE(env.logged(23204));
  EXPECT_TRUE(engine->allEvents().empty());
}

TEST_F(DeferredDeepLinkTest, FailuresCountRetriesAndUnusableRepliesReschedule) {
  status = 500;
  requestAndWait();
  EXPECT_EQ(engine->retries, 1);
  // A server error raises the retry count and stores no outcome, which leaves a later attempt
  // possible.
  EXPECT_TRUE(engine->complete.isNull());
  EXPECT_TRUE(env.logged(23199));
  status = 200;
  body = R"({"deeplink":"no url here"})";
  requestAndWait();
  // Still 1: a reply that arrived but holds no usable link is not a failed request. It stores an
  // outcome instead of counting a retry.
  EXPECT_EQ(engine->retries, 1);
  EXPECT_EQ(engine->complete.integerValue(), 0);
  // One schedule update for each of the two requests, whichever way it ended.
  EXPECT_EQ(engine->scheduleUpdates.load(), 2);
}

TEST_F(DeferredDeepLinkTest, RequestIsAllowedOnlyWhenEveryConditionHolds) {
  // Without the application's opt-in nothing is asked.
  EXPECT_FALSE(attribution->shouldAllowRequestDeferredDeepLink());
  // Switches off the engine's setting as well; this refusal has its own log code.
  engine->deferredEnabled = false;
  EXPECT_FALSE(attribution->shouldAllowRequestDeferredDeepLink());
  EXPECT_TRUE(env.logged(23193));
}

}  // namespace
