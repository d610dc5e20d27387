// Ad exposure reporting: ad-unit spans, the 1-second floor, the unit limit and per-screen closing.
#include "ScreenReportingTestSupport.h"

namespace {

// Opens and closes ad-unit exposures on the virtual clock and checks the events that reach the
// recording host. Begins and ends are counted per unit, and a span is logged when the last end
// arrives, the screen changes or the application leaves the foreground. Each test starts with the
// application active.
class AdExposureReporterTest : public ScreenReportingTest {
 protected:
  void SetUp() override {
    ScreenReportingTest::SetUp();
    // Has to follow the base SetUp, which creates the reporters that listen for this notification.
    becomeActive();
  }
};

TEST_F(AdExposureReporterTest, NestedBeginsNeedAsManyEnds) {
  ads->beginAdUnitExposure("banner");
  ads->beginAdUnitExposure("banner");
  env.clock.advance(2);
  ads->endAdUnitExposure("banner");
  // The first end only lowers the count from 2 to 1, so nothing is logged yet.
  EXPECT_EQ(ads->openCount("banner"), 1);
  EXPECT_TRUE(host->events().empty());
  ads->endAdUnitExposure("banner");
  EXPECT_EQ(ads->openCount("banner"), 0);
  auto unit = host->events("_xu");
  ASSERT_EQ(unit.size(), 1u);
  EXPECT_EQ(unit[0].origin, "am");
  EXPECT_EQ(stringParam(unit[0].parameters, "_ai"), "banner");
  // The time is in milliseconds: the clock moved 2 seconds, hence 2000.
  EXPECT_EQ(intParam(unit[0].parameters, "_xt"), 2000);
  ASSERT_EQ(host->events("_xa").size(), 1u);

  // An end without an open begin is only logged as a message.
  ads->endAdUnitExposure("banner");
  EXPECT_TRUE(env.logged(1004));
  ads->beginAdUnitExposure("");
  EXPECT_TRUE(env.logged(1000));
}

TEST_F(AdExposureReporterTest, ExposuresUnderOneSecondAreNotLogged) {
  for (double seconds : {0.999, 1.0}) {
    // Drops the events of the round before, so each duration is judged alone; exactly 1.0 second
    // already counts.
    host->clear();
    ads->beginAdUnitExposure("unit");
    env.clock.advance(seconds);
    ads->endAdUnitExposure("unit");
    EXPECT_EQ(host->events("_xu").size(), seconds >= 1.0 ? 1u : 0u) << seconds;
  }
  EXPECT_TRUE(env.logged(1009));
}

TEST_F(AdExposureReporterTest, AtMostOneHundredUnitsAreTimed) {
  for (int i = 0; i < 100; ++i) ads->beginAdUnitExposure("unit" + std::to_string(i));
  ads->beginAdUnitExposure("unit100");
  // With 100 units open, even one that is already open is refused, so its count stays at 1 instead
  // of rising to 2.
  ads->beginAdUnitExposure("unit5");
  EXPECT_EQ(ads->openCount("unit100"), 0);
  EXPECT_EQ(ads->openCount("unit5"), 1);
  EXPECT_TRUE(env.logged(1002));
}

TEST_F(AdExposureReporterTest, ScreenChangeClosesSpansOnTheOldScreen) {
  ads->beginAdUnitExposure("unit");
  env.clock.advance(5);
  auto old = std::make_shared<ZIDScreen>(std::string("Feed"), std::string("FeedController"), 21);
  ads->handleScreenDidChangeFromScreen(old, std::make_shared<ZIDScreen>(std::nullopt, std::string("Next"), 22));
  auto unit = host->events("_xu");
  auto ad = host->events("_xa");
  ASSERT_EQ(unit.size(), 1u);
  ASSERT_EQ(ad.size(), 1u);
  for (const auto& e : {unit[0], ad[0]}) {
    EXPECT_EQ(intParam(e.parameters, "_xt"), 5000);
    EXPECT_EQ(intParam(e.parameters, "_si"), 21);
    EXPECT_EQ(stringParam(e.parameters, "_sc"), "FeedController");
    EXPECT_EQ(stringParam(e.parameters, "_sn"), "Feed");
  }
  // The unit stays open and its next span starts at the change.
  env.clock.advance(1.5);
  ads->endAdUnitExposure("unit");
  // Only the 1.5 seconds after the change count here, not 6.5, because the first 5 were already
  // reported on the old screen.
  EXPECT_EQ(intParam(host->events("_xu").back().parameters, "_xt"), 1500);
}

TEST_F(AdExposureReporterTest, TimeInTheBackgroundIsNotCounted) {
  ads->beginAdUnitExposure("unit");
  env.clock.advance(2);
  resignAndBackground();
  // Entering the background closes the 2-second span at once, without waiting for the end call.
  ASSERT_EQ(host->events("_xu").size(), 1u);
  env.clock.advance(600);
  becomeActive();
  env.clock.advance(3);
  ads->endAdUnitExposure("unit");
  auto unit = host->events("_xu");
  ASSERT_EQ(unit.size(), 2u);
  // The unit was never ended, so its next span starts on becoming active again: 3000 ms, with the
  // 600 seconds in between left out.
  EXPECT_EQ(intParam(unit[1].parameters, "_xt"), 3000);
}

TEST_F(AdExposureReporterTest, DisabledReportingLogsNothing) {
  ads->setReportingEnabled(false);
  ads->beginAdUnitExposure("unit");
  env.clock.advance(2);
  ads->endAdUnitExposure("unit");
  EXPECT_TRUE(host->events().empty());
  // The begin and the end are each turned down with a message of their own.
  EXPECT_TRUE(env.logged(1005));
  EXPECT_TRUE(env.logged(1007));
}

}  // namespace
