// Session reporting: session starts, engagement time, the engagement timer and the app-background event.
#include "ScreenReportingTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

// Drives a session reporter through a recording host and a hand-moved clock, and reads the outcome
// from the events and properties the host collected, the session values in the config and the
// logged codes. The fixture starts a session and takes the reporter from the host; the tests then
// flip host switches, post app notifications or call the reporter directly. Clock and config times
// are seconds, while the engagement time in "_et" is milliseconds. Timer fires and hand-overs wait
// on the main queue, so a test that depends on them pumps that queue before it checks.
class SessionReporterTest : public ScreenReportingTest {
 protected:
  void SetUp() override {
    ScreenReportingTest::SetUp();
    startSession();
    session = host->session;
  }
  void TearDown() override {
    // Lets go of the reporter before the base fixture tears down, so this pointer does not keep it
    // alive beyond the parts it was started with.
    session.reset();
    ScreenReportingTest::TearDown();
  }
  // The reporter's timer and its hand-overs all run on the main queue: running what is ready there
  // (and what that adds) runs them.
  void pumpMain() {
    // Ends at the first pass that runs nothing. A block that kept queueing itself for immediate
    // running would never let this return.
    while (RunLoop::main().runOnce() > 0) {}
  }
  std::shared_ptr<ZIDSessionReporter> session;
};

TEST_F(SessionReporterTest, BecomingActiveAfterTheTimeoutStartsANumberedSession) {
  session->setReportingEnabled(true);
  config->setSessionNumber(4);
  // An idle gap of 4000 s is past the default timeout, so activation opens session 5 after session
  // 4. The 60 s used further down stay within it.
  config->setLastSessionActivityClockTime(env.clock.now() - 4000);
  becomeActive();
  auto starts = host->events("_s");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(intParam(starts[0].parameters, "_sno"), 5);
  // The session ID is the start time in whole seconds; the cast drops the fraction just as the
  // reporter does.
  EXPECT_EQ(intParam(starts[0].parameters, "_sid"), static_cast<int64_t>(env.clock.now()));
  EXPECT_EQ(config->sessionNumber(), 5);
  EXPECT_EQ(config->lastSessionActivityClockTime(), env.clock.now());
  // The old properties are cleared, then the new ones set.
  auto properties = host->properties();
  ASSERT_EQ(properties.size(), 4u);
  EXPECT_TRUE(properties[0].value.isNull());
  EXPECT_EQ(properties[3].name, "_sno");
  EXPECT_EQ(properties[3].value.integerValue(), 5);
  EXPECT_TRUE(session->hasScheduledEngagementTimer());

  // Within the timeout no new session.
  resignAndBackground();
  host->clear();
  env.clock.advance(60);
  becomeActive();
  EXPECT_TRUE(host->events("_s").empty());
}

TEST_F(SessionReporterTest, BecomingActiveWithReportingOffKeepsTheOldSession) {
  config->setSessionNumber(4);
  config->setLastSessionActivityClockTime(env.clock.now() - 4000);
  // Same 4000 s gap as in the test above, but reporting was never enabled, so activation neither
  // logs a start nor raises the stored number.
  becomeActive();
  EXPECT_TRUE(host->events("_s").empty());
  EXPECT_TRUE(host->properties().empty());
  EXPECT_EQ(config->sessionNumber(), 4);
}

TEST_F(SessionReporterTest, ExpiryIsStrictAndNegativeTimeoutsBecomeZero) {
  session->setTimeoutSessionInterval(10);
  // Idle for exactly the timeout of 10 s is still alive; 10.5 s is expired. Extending a live
  // session moves its activity time to now, while an expired one is refused.
  config->setLastSessionActivityClockTime(env.clock.now() - 10);
  EXPECT_FALSE(session->isSessionExpired());
  EXPECT_TRUE(session->extendSession());
  EXPECT_EQ(config->lastSessionActivityClockTime(), env.clock.now());
  config->setLastSessionActivityClockTime(env.clock.now() - 10.5);
  EXPECT_TRUE(session->isSessionExpired());
  EXPECT_FALSE(session->extendSession());

  session->setTimeoutSessionInterval(-5);
  EXPECT_TRUE(env.logged(33001));
  EXPECT_EQ(session->timeoutSessionInterval(), 0.0);
  // With a timeout of 0 a session touched at this very moment is alive, because 0 s idle is not
  // more than 0. Half a second later it is expired.
  config->setLastSessionActivityClockTime(env.clock.now());
  EXPECT_FALSE(session->isSessionExpired());
  env.clock.advance(0.5);
  EXPECT_TRUE(session->isSessionExpired());
}

TEST_F(SessionReporterTest, EngagementIsCappedAtOneHourButTheFreeRideCutIsNot) {
  // A day-long interval keeps the engagement timer out of the four hours this test moves through,
  // so no timer event joins the single "_e" counted below.
  host->engagementInterval = 86400;
  session->setReportingEnabled(true);
  becomeActive();
  env.clock.advance(7200);
  // 7200 s have passed, which would be 7200000 ms; the cap cuts that to 3600000.
  EXPECT_EQ(session->logEngagementEventAndReturnTimeWithScreen(nullptr, false), 3600000);
  auto engagement = host->events("_e");
  ASSERT_EQ(engagement.size(), 1u);
  EXPECT_EQ(intParam(engagement[0].parameters, "_et"), 3600000);
  EXPECT_EQ(engagement[0].origin, "auto");

  // The free-ride mark moved only at activation while efficient reporting was off.
  host->efficient = true;
  env.clock.advance(7200);
  // Both steps of 7200 s count here, giving 14400 s or 14400000 ms with no cap. The cut moves the
  // mark to now, so the second call finds 0.
  EXPECT_EQ(session->cutFreerideEngagementTimeMillis(), 14400000);
  EXPECT_EQ(session->cutFreerideEngagementTimeMillis(), 0);
  host->efficient = false;
  EXPECT_EQ(session->cutFreerideEngagementTimeMillis(), 0);
}

TEST_F(SessionReporterTest, ScreenChangeReportsEngagementOfTheScreenLeft) {
  session->setReportingEnabled(true);
  becomeActive();
  auto left = std::make_shared<ZIDScreen>(std::string("List"), std::string("ListController"), 11);
  auto next = std::make_shared<ZIDScreen>(std::nullopt, std::string("Detail"), 12);
  env.clock.advance(0.5);
  session->handleScreenDidChangeFromScreen(left, next);
  // Half a second is too short to be logged, but it is not lost: the next change reports 500 +
  // 2000 = 2500 ms.
  EXPECT_TRUE(host->events("_e").empty());

  env.clock.advance(2);
  session->handleScreenDidChangeFromScreen(left, next);
  auto engagement = host->events("_e");
  ASSERT_EQ(engagement.size(), 1u);
  EXPECT_EQ(intParam(engagement[0].parameters, "_et"), 2500);
  // ID and name are those of the screen being left, not of the one coming up.
  EXPECT_EQ(intParam(engagement[0].parameters, "_si"), 11);
  EXPECT_EQ(stringParam(engagement[0].parameters, "_sn"), "List");
  EXPECT_FALSE(engagement[0].parameters.contains("_fr"));

  // With efficient reporting the event is marked redundant; with removal on it is not logged.
  host->efficient = true;
  env.clock.advance(2);
  session->handleScreenDidChangeFromScreen(left, next);
  EXPECT_EQ(intParam(host->events("_e").back().parameters, "_fr"), 1);
  host->redundantRemoval = true;
  env.clock.advance(2);
  session->handleScreenDidChangeFromScreen(left, next);
  // Still two events: the plain one and the marked one. The third change was dropped.
  EXPECT_EQ(host->events("_e").size(), 2u);
}

TEST_F(SessionReporterTest, TimerFireWhileInactiveOnlyPostsTheNotification) {
  host->engagementInterval = 60;
  session->setReportingEnabled(true);
  becomeActive();
  ASSERT_TRUE(session->hasScheduledEngagementTimer());
  int fired = 0;
  // The block captures the local counter by reference, so the token is kept and the observer
  // removed before the test returns.
  auto token = NotificationCenter::defaultCenter()->addObserverForName(
      kZIDSessionReporterEngagementTimerDidFire, nullptr, nullptr, [&](const Notification&) { ++fired; });

  // Active: a fire logs "_e" and schedules the next one.
  env.clock.advanceRunningMain(60);
  pumpMain();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(host->events("_e").size(), 1u);
  EXPECT_TRUE(session->hasScheduledEngagementTimer());

  // Only the background notification is posted, without the resign one, and the timer stays
  // scheduled. Its fire then posts the notification and logs 33006, but adds no "_e" and sets no
  // further timer.
  post(UIApplicationDidEnterBackgroundNotification);
  env.clock.advanceRunningMain(60);
  pumpMain();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(host->events("_e").size(), 1u);
  EXPECT_TRUE(env.logged(33006));
  EXPECT_FALSE(session->hasScheduledEngagementTimer());
  NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(SessionReporterTest, ResigningActiveLogsTheBackgroundEvent) {
  // The three rounds: efficient reporting off gives a plain "_e" and a background event without
  // time; on, "_e" is marked with "_fr" and "_ab" carries the 3000 ms as well; with removal too,
  // only "_ab" is left. An expected -1 stands for a parameter that is not there.
  struct Case {
    bool efficient, removal;
    size_t engagementEvents;
    bool backgroundHasTime;
  } cases[] = {{false, false, 1, false}, {true, false, 1, true}, {true, true, 0, true}};
  for (const auto& c : cases) {
    host->clear();
    host->appBackgrounded = true;
    host->efficient = c.efficient;
    host->redundantRemoval = c.removal;
    session->setReportingEnabled(true);
    becomeActive();
    env.clock.advance(3);
    post(UIApplicationWillResignActiveNotification);
    pumpMain();
    EXPECT_EQ(host->events("_e").size(), c.engagementEvents) << c.efficient << c.removal;
    if (c.engagementEvents) { EXPECT_EQ(intParam(host->events("_e")[0].parameters, "_fr"), c.efficient ? 1 : -1); }
    auto background = host->events("_ab");
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(intParam(background[0].parameters, "_et"), c.backgroundHasTime ? 3000 : -1);
    EXPECT_FALSE(session->hasScheduledEngagementTimer());
    // Completes the move to the background before the next round activates the app again, so each
    // round measures just its own 3 s.
    post(UIApplicationDidEnterBackgroundNotification);
  }
}

TEST_F(SessionReporterTest, SessionStartEventCarriesScreenOrBackgroundFlag) {
  // Built directly, without the fixture's session. With the background flag true the event carries
  // "_aib" next to the session number.
  auto background = ZIDSessionStartEvent(Value(3), true, 1700000123.9).event();
  ASSERT_TRUE(background);
  EXPECT_EQ(background->name(), "_s");
  auto params = background->parameters();
  EXPECT_TRUE(params.contains("_aib"));
  EXPECT_TRUE(params.contains("_sno"));
}

}  // namespace
