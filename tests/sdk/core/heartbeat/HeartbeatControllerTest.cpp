// Tests of the heartbeat controller and logger: one heartbeat per UTC day, day boundaries, a clock
// set back, both flushes, failed writes, shared storage per id, and the header-value rule.
#include "sdk/core/heartbeat/HeartbeatController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/core/heartbeat/HeartbeatStorage.h"
#include "sdk/core/heartbeat/ZDRHeartbeatController.h"
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"
#include "sdk/core/heartbeat/ZDRHeartbeatsPayload.h"
#include "tests/sdk/core/heartbeat/HeartbeatTestSupport.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Checks when a heartbeat is recorded, and that a flush hands it out once. The controller tests
// use storage in memory and a clock variable they move by hand; the logger tests use a sandbox and
// a virtual clock, with storage found by id. Logging may finish after the call returns, while
// updateSync and the flushes wait for it, so tests read state through those. The rule behind most
// results is the last-added date, which outlives the heartbeats themselves.
constexpr double kDay = 86400;
// 1700006400 is 19676 times 86400, so adding whole days to it lands on a UTC midnight each time.
const Date kDay1 = Date(1700006400);  // 2023-11-15T00:00:00Z

// Members are built in declaration order: the storage needs the memory behind it and the
// controller needs the storage. The controller's clock captures the fixture, so assigning now_
// changes what the next log sees.
class HeartbeatControllerTest : public ::testing::Test {
 protected:
  HeartbeatControllerTest()
      : memory_(std::make_shared<MemoryStorage>()), storage_(std::make_shared<HeartbeatStorage>("controller", memory_)),
        controller_(storage_, [this] { return now_; }) {}

  // Reads the bundle by way of an update that returns it unchanged. Being synchronous, it also
  // waits for logs made earlier, and it gives nullopt when nothing has been stored yet.
  std::optional<HeartbeatsBundle> stored() {
    std::optional<HeartbeatsBundle> bundle;
    storage_->updateSync([&](std::optional<HeartbeatsBundle> current) {
      bundle = current;
      return current;
    });
    return bundle;
  }
  // A missing bundle and a bundle without heartbeats both come out as an empty list; use stored()
  // where the difference matters.
  std::vector<Heartbeat> storedHeartbeats() {
    auto bundle = stored();
    return bundle ? bundle->buffer().elements() : std::vector<Heartbeat>{};
  }

  Date now_ = kDay1.dateByAddingTimeInterval(3600);
  std::shared_ptr<MemoryStorage> memory_;
  std::shared_ptr<HeartbeatStorage> storage_;
  HeartbeatController controller_;
};

}  // namespace

TEST_F(HeartbeatControllerTest, OneHeartbeatPerUTCDayWhateverTheAgent) {
  controller_.log("agent/1");
  auto bundle = stored();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->capacity(), 30);
  // The slots exist from the start, so the queue has 30 entries while only one holds a heartbeat.
  EXPECT_EQ(bundle->buffer().circularQueue().size(), 30u);
  // Logged at 01:00 but stored as the midnight of that day; the time of day is dropped.
  EXPECT_EQ(storedHeartbeats(), (std::vector<Heartbeat>{Heartbeat("agent/1", kDay1, {TimePeriod::daily})}));

  now_ = kDay1.dateByAddingTimeInterval(kDay - 1);  // 23:59:59 the same day
  controller_.log("agent/1");
  // A changed agent earns no second heartbeat, because the rule looks at the day alone.
  controller_.log("agent/2");
  EXPECT_EQ(storedHeartbeats().size(), 1u);

  // Only 23 hours and 1 minute have passed since the recorded log at 01:00, so it is the change of
  // UTC day that counts and not 24 elapsed hours.
  now_ = kDay1.dateByAddingTimeInterval(kDay + 60);  // 00:01 the next day
  controller_.log("agent/2");
  auto heartbeats = storedHeartbeats();
  ASSERT_EQ(heartbeats.size(), 2u);
  EXPECT_EQ(heartbeats[1].date.timeIntervalSinceDate(heartbeats[0].date), kDay);
  EXPECT_EQ(heartbeats[1].agent, "agent/2");
}

// The last-added date is day 10. Day 8 lies before it and day 10 plus 5 seconds falls on the same
// midnight, so both are refused; day 11 is exactly one day later and is recorded.
TEST_F(HeartbeatControllerTest, AClockSetBackRecordsNothingUntilADayAfterTheLastHeartbeat) {
  now_ = kDay1.dateByAddingTimeInterval(10 * kDay);
  controller_.log("a");
  now_ = kDay1.dateByAddingTimeInterval(8 * kDay);  // two days back
  controller_.log("a");
  now_ = kDay1.dateByAddingTimeInterval(10 * kDay + 5);
  controller_.log("a");
  EXPECT_EQ(storedHeartbeats().size(), 1u);
  now_ = kDay1.dateByAddingTimeInterval(11 * kDay);
  controller_.log("a");
  EXPECT_EQ(storedHeartbeats().size(), 2u);
}

TEST_F(HeartbeatControllerTest, AfterThirtyOneDaysTheOldestDayIsGone) {
  // Days 0 to 29 fill the 30 slots, and day 30 then replaces day 0. The flushed dates therefore
  // begin with day 30, followed by day 1.
  for (int day = 0; day < 31; ++day) {
    now_ = kDay1.dateByAddingTimeInterval(day * kDay + 7);
    controller_.log("a");
  }
  HeartbeatsPayload payload = controller_.flush();
  ASSERT_EQ(payload.userAgentPayloads.size(), 1u);
  const auto& dates = payload.userAgentPayloads[0].dates;
  ASSERT_EQ(dates.size(), 30u);
  // Slot order: day 31 overwrote slot 0.
  EXPECT_EQ(dates.front(), kDay1.dateByAddingTimeInterval(30 * kDay));
  EXPECT_EQ(dates[1], kDay1.dateByAddingTimeInterval(kDay));
}

TEST_F(HeartbeatControllerTest, FlushHandsBackEverythingOnceAndKeepsTheLastAddedDate) {
  EXPECT_EQ(controller_.flush(), HeartbeatsPayload::empty());
  EXPECT_EQ(memory_->bytes(), Data());  // an empty file, not a missing one

  std::vector<Date> days;
  for (int day = 0; day < 3; ++day) {
    now_ = kDay1.dateByAddingTimeInterval(day * kDay + 100);
    days.push_back(kDay1.dateByAddingTimeInterval(day * kDay));
    controller_.log("a");
  }
  EXPECT_EQ(controller_.flush(), HeartbeatsPayload({{"a", days}}));
  EXPECT_EQ(controller_.flush(), HeartbeatsPayload::empty());
  // The clock still stands on the last logged day. The flush emptied the buffer but kept the date,
  // so this log adds nothing; losing the date would count the day twice.
  controller_.log("a");
  EXPECT_TRUE(storedHeartbeats().empty());
  EXPECT_EQ(stored()->lastAddedHeartbeatDates().at(TimePeriod::daily), days.back());
}

TEST_F(HeartbeatControllerTest, AFlushThatCannotSaveKeepsTheHeartbeatsForLater) {
  controller_.log("a");
  // Called for its waiting only: the log must be written before writes start to fail, or the
  // failure would hit the log instead of the flush.
  stored();
  memory_->setFailWrites(true);
  // Handing out heartbeats that could not be cleared from storage would report them again on the
  // next flush, so the result is empty.
  EXPECT_EQ(controller_.flush(), HeartbeatsPayload::empty());
  memory_->setFailWrites(false);
  EXPECT_EQ(controller_.flush(), HeartbeatsPayload({{"a", {kDay1}}}));
}

TEST_F(HeartbeatControllerTest, FlushOfTodayTakesOnlyTodaysHeartbeat) {
  EXPECT_EQ(controller_.flushHeartbeatFromToday(), HeartbeatsPayload::empty());
  controller_.log("a");
  now_ = now_.dateByAddingTimeInterval(kDay);
  controller_.log("b");
  // The clock is on the second day, so "b" is taken and "a" stays for a full flush, as the last
  // check shows.
  EXPECT_EQ(controller_.flushHeartbeatFromToday(), HeartbeatsPayload({{"b", {kDay1.dateByAddingTimeInterval(kDay)}}}));
  EXPECT_EQ(controller_.flushHeartbeatFromToday(), HeartbeatsPayload::empty());
  EXPECT_EQ(storedHeartbeats(), (std::vector<Heartbeat>{Heartbeat("a", kDay1, {TimePeriod::daily})}));
}

TEST(HeartbeatDayTest, TodayIsMidnightUTC) {
  struct Case {
    double time;
    double day;
  };
  // The day is rounded down, not toward zero: -1 belongs to the day starting at -86400, and
  // 1700092799.5, half a second before the next midnight, still gives 1700006400.
  const Case cases[] = {
      {1700006400, 1700006400}, {1700006399, 1700006400 - 86400}, {1700092799.5, 1700006400}, {0, 0}, {-1, -86400},
      {-86400, -86400},
  };
  for (Case c : cases) EXPECT_EQ(HeartbeatController::startOfDay(Date(c.time)), Date(c.day)) << c.time;
}

namespace {

// The clock starts at 01:00 UTC. Storage is shared by id, so each test below uses an id of its own
// to keep its heartbeats apart from the others.
class HeartbeatLoggerTest : public ::testing::Test {
 protected:
  TemporarySandbox sandbox_;
  VirtualClock clock_{1700006400 + 3600};
};

}  // namespace

TEST_F(HeartbeatLoggerTest, NothingStoredGivesNoHeader) {
  ZDRHeartbeatLogger logger("1:1:ios:a", [] { return "agent"; });
  auto payload = logger.flushHeartbeatsIntoPayload();
  EXPECT_TRUE(payload->isEmpty());
  EXPECT_FALSE(ZDRHeaderValueFromHeartbeatsPayload(*payload));
}

TEST_F(HeartbeatLoggerTest, TodaysCodeIsSomeOnceThenNone) {
  ZDRHeartbeatLogger logger("1:1:ios:b", [] { return "agent"; });
  EXPECT_EQ(logger.heartbeatCodeForToday(), ZDRDailyHeartbeatCodeNone);
  logger.log();
  // Asking for the code takes today's heartbeat out of storage, so the question has a side effect
  // and a repeat answers none.
  EXPECT_EQ(logger.heartbeatCodeForToday(), ZDRDailyHeartbeatCodeSome);
  EXPECT_EQ(logger.heartbeatCodeForToday(), ZDRDailyHeartbeatCodeNone);
  logger.log();  // already counted today
  EXPECT_EQ(logger.heartbeatCodeForToday(), ZDRDailyHeartbeatCodeNone);
}

TEST_F(HeartbeatLoggerTest, TheAgentIsReadWhenTheHeartbeatIsLoggedAndEndsUpInTheHeader) {
  std::string agent = "zod-core/10.28.1";
  // The provider captures the variable by reference, so each log picks up the text of that moment
  // and the first heartbeat keeps the older agent.
  ZDRHeartbeatLogger logger("1:1:ios:c", [&] { return agent; });
  logger.log();
  agent = "zod-core/10.28.2";
  clock_.advance(kDay);
  logger.log();
  auto payload = logger.flushHeartbeatsIntoPayload();
  auto header = ZDRHeaderValueFromHeartbeatsPayload(*payload);
  ASSERT_TRUE(header);
  // Undoes the header encoding from the outside in: URL-safe base64 first, then gzip, leaving the
  // JSON text.
  auto json = gunzipped(*base64URLSafeDecoded(*header));
  ASSERT_TRUE(json);
  EXPECT_EQ(DataUtil::toString(*json), R"({"heartbeats":[{"agent":"zod-core\/10.28.1","dates":["2023-11-15"]},)"
                                       R"({"agent":"zod-core\/10.28.2","dates":["2023-11-16"]}],"version":2})");
}

TEST_F(HeartbeatLoggerTest, TheCurrentProviderAsksTheInstalledSourceEachTime) {
  // The provider is obtained before a source is installed and still follows later changes, as it
  // looks the source up on each call.
  auto provider = ZDRHeartbeatLogger::currentUserAgentProvider();
  EXPECT_EQ(provider(), "");
  std::string text = "first";
  ZDRHeartbeatLogger::setUserAgentSource([&] { return text; });
  EXPECT_EQ(provider(), "first");
  text = "second";
  ZDRHeartbeatLogger logger("1:1:ios:d");
  logger.log();
  // The source is shared by the whole process and refers to a local variable, so it is removed
  // before the test ends. Doing so before the flush also shows that the agent was read by log.
  ZDRHeartbeatLogger::setUserAgentSource(nullptr);
  EXPECT_EQ(logger.flushHeartbeatsIntoPayload()->heartbeatsPayload(), HeartbeatsPayload({{"second", {kDay1}}}));
}

TEST_F(HeartbeatLoggerTest, ControllersOfOneIdShareTheirStorage) {
  ZDRHeartbeatController first("1:1:ios:e");
  ZDRHeartbeatController second("1:1:ios:e");
  EXPECT_EQ(first.heartbeatController()->storage(), second.heartbeatController()->storage());
  first.log("shared");
  // Flushing through the second controller sees the first one's log because both work on the same
  // storage object.
  EXPECT_EQ(second.flush()->heartbeatsPayload(), HeartbeatsPayload({{"shared", {kDay1}}}));
  EXPECT_TRUE(first.flush()->isEmpty());
}

// Eight threads create their own controllers for one id, so finding the shared storage is
// contended as well as logging.
TEST_F(HeartbeatLoggerTest, ConcurrentLogsOfOneIdStoreOneHeartbeat) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      ZDRHeartbeatController controller("1:1:ios:f");
      controller.log("agent/" + std::to_string(i));
      controller.flushHeartbeatFromToday();  // waits for this thread's log
    });
  for (auto& thread : threads) thread.join();
  // At most one heartbeat was ever stored for the day; every later log saw it and did nothing.
  ZDRHeartbeatController controller("1:1:ios:f");
  EXPECT_TRUE(controller.flush()->isEmpty());
  // Even with the heartbeat already taken, the kept date blocks this log; a heartbeat here would
  // mean that the date was lost.
  controller.log("late");
  EXPECT_TRUE(controller.flush()->isEmpty());
}
