// Daily counters: roll-over, counted increments, the floor at zero and the day number.
#include "sdk/measurement/engine/state/ZIDDailyCounts.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DailyCounts, IncrementsByKind) {
  // The constructor takes the day, conversions, all events, public events, error events, realtime
  // and DCU realtime counts, in that order; the expected values below read accordingly.
  struct Case {
    const char* name;
    void (*apply)(ZIDDailyCounts&);
    ZIDDailyCounts expected;
  } cases[] = {
      {"public conversion counted three times",
       [](ZIDDailyCounts& c) {
         // The effective count of 3 is added to all events (10 to 13) and public events (5 to 8),
         // but the conversion count rises by one, from 1 to 2.
         c.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(7, true, true, 3);
       },
       ZIDDailyCounts(7, 2, 13, 8, 1, 1, 1)},
      {"plain internal event",
       [](ZIDDailyCounts& c) { c.incrementCountsForCurrentDayIsPublicEventIsConversion(7, false, false); },
       ZIDDailyCounts(7, 1, 11, 5, 1, 1, 1)},
      {"error event", [](ZIDDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(7); },
       ZIDDailyCounts(7, 1, 11, 5, 2, 1, 1)},
      {"realtime", [](ZIDDailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(7); },
       ZIDDailyCounts(7, 1, 10, 5, 1, 2, 1)},
      {"dcu realtime", [](ZIDDailyCounts& c) { c.incrementDCURealtimeCountsForCurrentDay(7); },
       ZIDDailyCounts(7, 1, 10, 5, 1, 1, 2)},
      {"new day zeroes before counting",
       [](ZIDDailyCounts& c) { c.incrementCountsForCurrentDayIsPublicEventIsConversion(8, true, false); },
       ZIDDailyCounts(8, 0, 1, 1, 0, 0, 0)},
      {"error event on a new day", [](ZIDDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(6); },
       ZIDDailyCounts(6, 0, 1, 0, 1, 0, 0)},
      {"realtime on a new day", [](ZIDDailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(9); },
       ZIDDailyCounts(9, 0, 0, 0, 0, 1, 0)},
      {"decrement", [](ZIDDailyCounts& c) { c.decrementAllEventsCount(); }, ZIDDailyCounts(7, 1, 9, 5, 1, 1, 1)},
      {"reset", [](ZIDDailyCounts& c) { c.resetWithNewDay(7); }, ZIDDailyCounts(7, 0, 0, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at day 7 with no counter at zero, so that a roll-over shows in each of them. Another
    // day number rolls over whether it is later (8, 9) or earlier (6).
    ZIDDailyCounts counts(7, 1, 10, 5, 1, 1, 1);
    c.apply(counts);
    EXPECT_EQ(counts, c.expected);
  }
}

TEST(DailyCounts, DecrementStopsAtZeroAndCountsDoNotWrap) {
  ZIDDailyCounts counts(1, 0, 0, 0, 0, 0, 0);
  counts.decrementAllEventsCount();
  EXPECT_EQ(counts.allEventsCount(), 0);
  const int32_t max = std::numeric_limits<int32_t>::max();
  // Adding 5 to max - 1 would overflow, which is undefined for signed integers; the counts must
  // stay at the maximum instead.
  ZIDDailyCounts full(1, max, max - 1, max, 0, 0, 0);
  full.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(1, true, true, 5);
  EXPECT_EQ(full.allEventsCount(), max);
  EXPECT_EQ(full.publicEventsCount(), max);
  EXPECT_EQ(full.conversionsCount(), max);
}

// 19675 * 86400 is 1699920000, which leaves 80000 s. The offset is subtracted before dividing, so
// 80000 lands exactly on the start of day 19675 and one second more falls into 19674. For -1 the
// division must round down to -1; truncation would give 0.
TEST(DailyCounts, DayNumberFollowsTheInstallationsOffset) {
  // 2023-11-14T22:13:20Z is 1700000000 s: day 19675 from 22:13:20 into it.
  EXPECT_EQ(ZIDDayNumber(1700000000.0, 0), 19675);
  EXPECT_EQ(ZIDDayNumber(1700000000.0, 80000.0), 19675);  // the day boundary falls at 22:13:20
  EXPECT_EQ(ZIDDayNumber(1700000000.0, 80001.0), 19674);  // one second later: still the day before
  EXPECT_EQ(ZIDDayNumber(1700000000.0 - 1, 80000.0), 19674);
  EXPECT_EQ(ZIDDayNumber(-1.0, 0), -1);
}

}  // namespace
