// Daily counters with roll-over to a new day.
#include "sdk/measurement/engine/state/ZIDDailyCounts.h"

#include <cmath>
#include <limits>

namespace {

// Counters stop at the largest value instead of wrapping to a negative count, which would lift
// every daily cap.
int32_t saturatingAdd(int32_t count, int64_t amount) {
  // The sum is formed in 64 bits, so 2147483647 + 1 does not overflow before it is compared with
  // the limits.
  int64_t sum = static_cast<int64_t>(count) + amount;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

}  // namespace

ZIDDailyCounts::ZIDDailyCounts(int32_t day, int32_t conversionsCount, int32_t allEventsCount, int32_t publicEventsCount,
                               int32_t errorEventsCount, int32_t realtimeCount, int32_t dcuRealtimeCount)
    : day_(day), conversionsCount_(conversionsCount), allEventsCount_(allEventsCount),
      publicEventsCount_(publicEventsCount), errorEventsCount_(errorEventsCount), realtimeCount_(realtimeCount),
      dcuRealtimeCount_(dcuRealtimeCount) {}

void ZIDDailyCounts::rollOver(int32_t currentDay) {
  // A day that differs in either direction resets the counters, so a clock set back also starts
  // afresh.
  if (currentDay != day_) resetWithNewDay(currentDay);
}

void ZIDDailyCounts::incrementCountsForCurrentDayIsPublicEventIsConversion(int32_t currentDay, bool isPublicEvent,
                                                                           bool isConversion) {
  incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(currentDay, isPublicEvent, isConversion,
                                                                             1);
}

// The effective count weighs the event totals but not conversions: a public conversion with a
// count of 5 adds 5 to all events, 5 to public events and 1 to conversions.
void ZIDDailyCounts::incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(
    int32_t currentDay, bool isPublicEvent, bool isConversion, int32_t effectiveEventCount) {
  // Rolling over has to come first, or the reset would discard the event being counted.
  rollOver(currentDay);
  if (isConversion) conversionsCount_ = saturatingAdd(conversionsCount_, 1);
  allEventsCount_ = saturatingAdd(allEventsCount_, effectiveEventCount);
  if (isPublicEvent) publicEventsCount_ = saturatingAdd(publicEventsCount_, effectiveEventCount);
}

void ZIDDailyCounts::incrementErrorEventsCountForCurrentDay(int32_t currentDay) {
  rollOver(currentDay);
  // An error event also counts towards all events, unlike the two realtime counters below, which
  // stand alone.
  allEventsCount_ = saturatingAdd(allEventsCount_, 1);
  errorEventsCount_ = saturatingAdd(errorEventsCount_, 1);
}

void ZIDDailyCounts::incrementRealtimeCountsForCurrentDay(int32_t currentDay) {
  rollOver(currentDay);
  realtimeCount_ = saturatingAdd(realtimeCount_, 1);
}

void ZIDDailyCounts::incrementDCURealtimeCountsForCurrentDay(int32_t currentDay) {
  rollOver(currentDay);
  dcuRealtimeCount_ = saturatingAdd(dcuRealtimeCount_, 1);
}

// Stops at 0: a count of 5 becomes 4, and 0 stays 0. It takes no day, so it acts on whichever day
// the counters hold.
void ZIDDailyCounts::decrementAllEventsCount() { allEventsCount_ = (allEventsCount_ > 1 ? allEventsCount_ : 1) - 1; }

void ZIDDailyCounts::resetWithNewDay(int32_t newDay) {
  day_ = newDay;
  conversionsCount_ = 0;
  allEventsCount_ = 0;
  publicEventsCount_ = 0;
  errorEventsCount_ = 0;
  realtimeCount_ = 0;
  dcuRealtimeCount_ = 0;
}

int32_t ZIDDayNumber(double now, double midnightOffset) {
  // The offset moves the start of the day: 100000 s with an offset of 3600 gives floor(1.11) = 1,
  // and with 20000 gives 0. Floor keeps times before the offset in day -1 instead of merging them
  // into day 0.
  double day = std::floor((now - midnightOffset) / 86400.0);
  // The negated comparison is also true for NaN, which must not reach the integer cast.
  if (!(day >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (day > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(day);
}
