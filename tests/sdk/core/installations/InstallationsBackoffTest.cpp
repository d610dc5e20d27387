// Back-off after failed installations requests.
#include <gtest/gtest.h>

#include "sdk/core/installations/ZUVOdazeruveruroBackoffController.h"

namespace {

// Drives the back-off controller on a hand-set clock, so waits of up to a day are checked without
// sleeping. The controller asks for the time through a closure over the fixture's time value; a
// test registers events at 1000, then moves that value and asks whether a request may go out. The
// tests read the outcome either as this yes or no or as the count and interval kept with the last
// event.
class BackoffTest : public ::testing::Test {
 protected:
  double now = 1000;
  // The closure reads the time when called, not when built, so assigning to it later takes effect.
  ZUVOdazeruveruroBackoffController controller{[this] { return Date(now); }};

  bool allowedAt(double t) {
    now = t;
    return controller.isNextRequestAllowed();
  }
};

TEST_F(BackoffTest, FreshControllerAllows) { EXPECT_TRUE(controller.isNextRequestAllowed()); }

TEST_F(BackoffTest, RecoverableFailureWaitsTwoSecondsAndSome) {
  controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
  // A first recoverable wait is at least 2 and less than 3, so it ends between 1002 and 1003:
  // 1001.9 is too early and 1003 late enough, whatever the fraction.
  EXPECT_FALSE(allowedAt(1001.9));
  EXPECT_TRUE(allowedAt(1003));
}

TEST_F(BackoffTest, UnrecoverableFailureWaitsADayHoweverOftenAsked) {
  controller.registerEvent(ZUVOdazeruveruroBackoffEventUnrecoverableFailure);
  // The day ends at 1000 + 86400 = 87400, so 87399 is the last whole second still blocked. Asking
  // repeatedly must not shorten or restart the wait.
  for (double t : {1000.0, 2000.0, 50000.0, 87399.0}) EXPECT_FALSE(allowedAt(t)) << t;
  EXPECT_TRUE(allowedAt(1000 + 86400));
}

TEST_F(BackoffTest, ChangeOfKindRestartsTheCount) {
  controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
  controller.registerEvent(ZUVOdazeruveruroBackoffEventUnrecoverableFailure);
  EXPECT_EQ(controller.lastEventData()->eventCount(), 1);
  EXPECT_EQ(controller.lastEventData()->backoffTimeInterval(), 86400);
  controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
  EXPECT_EQ(controller.lastEventData()->eventCount(), 1);
  EXPECT_FALSE(allowedAt(1001.9));
  EXPECT_TRUE(allowedAt(1003));
}

TEST_F(BackoffTest, SuccessLiftsTheBackoffAtOnce) {
  controller.registerEvent(ZUVOdazeruveruroBackoffEventUnrecoverableFailure);
  controller.registerEvent(ZUVOdazeruveruroBackoffEventSuccess);
  EXPECT_TRUE(controller.isNextRequestAllowed());
}

TEST_F(BackoffTest, RecoverableWaitsGrowThenStopAtHalfAnHour) {
  // Waits double from 2. The eleventh would be 2048, above 1800, so from there the cap applies
  // exactly, with no fraction added.
  double expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
  for (double base : expected) {
    controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
    double interval = controller.lastEventData()->backoffTimeInterval();
    EXPECT_GE(interval, base);
    EXPECT_LT(interval, base + 1);
  }
  for (int i = 0; i < 60; ++i) {
    controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
    EXPECT_EQ(controller.lastEventData()->backoffTimeInterval(), 1800);
  }
}

TEST_F(BackoffTest, FixedClockBlocksEveryRequestAfterAFailure) {
  controller.registerEvent(ZUVOdazeruveruroBackoffEventRecoverableFailure);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(controller.isNextRequestAllowed());
}

}  // namespace
