// Search-ad attribution against a loopback attribution service.
#include "sdk/measurement/reporters/attribution/ZIDSearchAdReporter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ScreenReportingTestSupport.h"
#include "sdk/measurement/reporters/attribution/AAAttribution.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// Runs the search-ad look-up against a loopback attribution service with a fixed token and a test
// clock. A test sets the reply, starts the reporter and moves the clock to the scheduled time; the
// token is then posted, and the answer ends as a "_cmp" event on the recording host, as a stored
// campaign value, or as another look-up a day later. The persisted config holds the state that
// decides whether a reporter is created at the next start. Scheduling state is read on the worker
// queue.
class SearchAdReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/api/v1/", [this](const httplib::Request& request, httplib::Response& response) {
      server.record(request);
      std::lock_guard lock(mutex);
      response.status = status;
      response.set_content(answer, "application/json");
    });
    ZIDSearchAdReporter::setAttributionServiceBaseURL(server.url(""));
    AAAttribution::setTokenSource([](Error*) { return std::optional<std::string>("token-123"); });
    host = std::make_shared<RecordingReporterHost>();
    ZIDReporterHost::setShared(host);
    config = ZIDPersistedConfig::create("com.zoderi.zud.measurement.search-ad-test");
    // The reported click time is derived from this value, so the exact number matters to the first
    // test.
    config->setFirstOpenTimestampMilliseconds(1700000000000);
  }
  void TearDown() override {
    // Some tests can end without a reporter. Where there is one, it is released on its worker
    // queue, behind work already queued.
    if (reporter) worker->sync([&] { reporter.reset(); });
    // The host, token source and service URL are shared by the whole process, so each is put back
    // for the next test.
    ZIDReporterHost::setShared(nullptr);
    AAAttribution::setTokenSource(nullptr);
    ZIDSearchAdReporter::setAttributionServiceBaseURL("");
  }
  void makeAndStart() {
    reporter = ZIDSearchAdReporter::initWithWorkerQueue(worker, config);
    ASSERT_TRUE(reporter);
    // Enabling comes before scheduling, since a disabled reporter fetches nothing.
    reporter->setSearchAdReporterEnabled(true);
    worker->sync([&] { reporter->scheduleSearchAdReport(); });
  }
  // Fires the pending look-up and waits until its answer has been handled.
  void fireAndWait(size_t requests) {
    // The requests argument is the total the server must have recorded, not the number to add.
    std::optional<double> due;
    worker->sync([&] { due = reporter->scheduledFireTime(); });
    ASSERT_TRUE(due);
    // Moves the clock by at least a millisecond even when the due time is now or already past; for
    // a retry it jumps about a whole day.
    env.clock.advance(std::max(0.001, *due - env.clock.now()));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requests().size() >= requests; }, kTestWaitSeconds));
    // The server records a request before its answer is handled, so a second wait looks for an
    // outcome: a stored campaign value or one of three log codes. A code left from an earlier
    // round would end this wait at once, which is why the loops clear the calls first.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          bool done = false;
          worker->sync([&] {
            done = !config->searchAdCampaignValue().isNull() || env.logged(32015) || env.logged(32016) ||
                   env.logged(32017);
          });
          return done;
        },
        kTestWaitSeconds));
    // Lets the worker finish what was queued along with the outcome, such as the next scheduling.
    worker->sync([] {});
  }

  ReportersTestEnvironment env;
  LoopbackServer server;
  std::mutex mutex;
  std::string answer;
  int status = 200;
  std::shared_ptr<DispatchQueue> worker = DispatchQueue::create("com.zoderi.dozu.worker");
  std::shared_ptr<RecordingReporterHost> host;
  std::shared_ptr<ZIDPersistedConfig> config;
  std::shared_ptr<ZIDSearchAdReporter> reporter;
};

TEST_F(SearchAdReporterTest, FirstStartLooksUpAtOnceAndReportsAnAttributedInstall) {
  answer = R"({"attribution":true,"adId":42,"campaignId":777,"keywordId":55})";
  makeAndStart();
  fireAndWait(1);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.body, "token-123");
  EXPECT_EQ(request.header("Content-Type"), "text/plain");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  auto events = host->events("_cmp");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(stringParam(events[0].parameters, "source"), "Apple");
  EXPECT_EQ(stringParam(events[0].parameters, "medium"), "search");
  EXPECT_EQ(stringParam(events[0].parameters, "campaign"), "777");
  EXPECT_EQ(stringParam(events[0].parameters, "term"), "55");
  // One millisecond before first open: 1700000000000 - 1.
  EXPECT_EQ(intParam(events[0].parameters, "click_timestamp"), 1699999999999);
  EXPECT_TRUE(config->searchAdCampaignValue().boolValue());
  // The counter goes up with each look-up, including one that succeeds.
  EXPECT_EQ(config->searchAdRetryCount(), 1);
  worker->sync([&] { EXPECT_TRUE(reporter->isSchedulingCanceled()); });
  // Reported: no reporter at the next start.
  EXPECT_FALSE(ZIDSearchAdReporter::initWithWorkerQueue(worker, config));
  EXPECT_TRUE(env.logged(32002));
}

TEST_F(SearchAdReporterTest, UnattributedAnswerIsStoredWithoutAnEvent) {
  answer = R"({"attribution":false})";
  makeAndStart();
  fireAndWait(1);
  EXPECT_TRUE(host->events().empty());
  // A stored false is not the same as null: null means no answer yet and keeps look-ups going,
  // false means answered and ends them.
  EXPECT_FALSE(config->searchAdCampaignValue().isNull());
  EXPECT_FALSE(config->searchAdCampaignValue().boolValue());
  worker->sync([&] { EXPECT_TRUE(reporter->isSchedulingCanceled()); });
}

TEST_F(SearchAdReporterTest, TestAndMalformedAnswersAreRetriedADayLater) {
  // The first body claims attribution but has 1234567890 as both ids and is treated as a test
  // answer; the second is JSON cut off in the middle.
  for (std::string body : {R"({"adId":1234567890,"campaignId":1234567890,"attribution":true})", "{\"adId\":"}) {
    env.clearCalls();
    answer = body;
    // The same reporter serves both rounds, so the second round fires the retry that the first one
    // scheduled.
    if (!reporter) makeAndStart();
    size_t before = server.requests().size();
    fireAndWait(before + 1);
    double lookedUp = config->lastSearchAdLookUpTimestamp();
    std::optional<double> due;
    worker->sync([&] { due = reporter->scheduledFireTime(); });
    ASSERT_TRUE(due) << body;
    // The retry is counted from the look-up time, 86400 seconds later, with a second of tolerance.
    EXPECT_NEAR(*due, lookedUp + 86400, 1.0) << body;
    EXPECT_TRUE(config->searchAdCampaignValue().isNull());
  }
  // The calls were cleared at the start of the second round, so this log belongs to the malformed
  // body.
  EXPECT_TRUE(env.logged(32017));
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(config->searchAdRetryCount(), 2);
}

TEST_F(SearchAdReporterTest, ErrorStatusWithAnAttributionBodyIsAFailedRequest) {
  // The body alone would count as a valid attribution, so the status is the only reason for
  // failure below.
  answer = R"({"attribution":true,"adId":42,"campaignId":777,"keywordId":55})";
  for (int code : {500, 404, 302}) {
    SCOPED_TRACE(code);
    env.clearCalls();
    status = code;
    if (!reporter) makeAndStart();
    size_t before = server.requests().size();
    fireAndWait(before + 1);
    EXPECT_TRUE(env.logged(32015));
    EXPECT_TRUE(config->searchAdCampaignValue().isNull());
    std::optional<double> due;
    worker->sync([&] { due = reporter->scheduledFireTime(); });
    ASSERT_TRUE(due);
    EXPECT_NEAR(*due, config->lastSearchAdLookUpTimestamp() + 86400, 1.0);
  }
  EXPECT_TRUE(host->events().empty());

  // The same body with a success status is the answer.
  env.clearCalls();
  status = 200;
  // The failed rounds left a retry scheduled; this fires it and waits for one request more than
  // the server has seen.
  fireAndWait(server.requests().size() + 1);
  EXPECT_TRUE(config->searchAdCampaignValue().boolValue());
  EXPECT_EQ(host->events("_cmp").size(), 1u);
}

TEST_F(SearchAdReporterTest, DisabledBeforeTheAlarmFetchesNothing) {
  answer = R"({"attribution":true,"campaignId":1})";
  makeAndStart();
  reporter->setSearchAdReporterEnabled(false);
  env.clock.advance(1);
  worker->sync([] {});
  EXPECT_TRUE(server.requests().empty());
  // An alarm that finds the reporter disabled does not use up one of the stored retries.
  EXPECT_EQ(config->searchAdRetryCount(), 0);
  worker->sync([&] { EXPECT_FALSE(reporter->scheduledFireTime()); });
}

TEST_F(SearchAdReporterTest, StartConditionsAndRecordingRules) {
  // Ten look-ups already made are enough to refuse a new reporter; with the count back at 0, a
  // missing worker queue is the reason instead.
  config->setSearchAdRetryCount(10);
  EXPECT_FALSE(ZIDSearchAdReporter::initWithWorkerQueue(worker, config));
  config->setSearchAdRetryCount(0);
  EXPECT_FALSE(ZIDSearchAdReporter::initWithWorkerQueue(nullptr, config));
  EXPECT_TRUE(env.logged(32000));

  // With first open at 1 the click time would be 1 - 1 = 0, and a zero is left out of the event.
  config->setFirstOpenTimestampMilliseconds(1);
  reporter = ZIDSearchAdReporter::initWithWorkerQueue(worker, config);
  ASSERT_TRUE(reporter);
  reporter->logCampaignEventWithSearchAdCampaign(true, "", "");
  reporter->logCampaignEventWithSearchAdCampaign(true, "9", "");
  EXPECT_TRUE(env.logged(32009));
  EXPECT_TRUE(env.logged(32008));
  auto events = host->events("_cmp");
  // Two calls leave one event, and it lacks the campaign "9" given in the second call.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].parameters.contains("click_timestamp"));
  EXPECT_FALSE(events[0].parameters.contains("campaign"));

  // Without the AdServices class the reporter stays off.
  AAAttribution::setTokenSource(nullptr);
  worker->sync([&] { reporter->start(); });
  EXPECT_TRUE(env.logged(32014));
}

}  // namespace
