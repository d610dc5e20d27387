// The per-day event counters behind the engine's daily caps, reset when the day changes.
#pragma once

#include <cstdint>

class ZIDDailyCounts {
 public:
  ZIDDailyCounts(int32_t day, int32_t conversionsCount, int32_t allEventsCount, int32_t publicEventsCount,
                 int32_t errorEventsCount, int32_t realtimeCount, int32_t dcuRealtimeCount);

  int32_t day() const { return day_; }
  int32_t conversionsCount() const { return conversionsCount_; }
  int32_t allEventsCount() const { return allEventsCount_; }
  int32_t publicEventsCount() const { return publicEventsCount_; }
  int32_t errorEventsCount() const { return errorEventsCount_; }
  int32_t realtimeCount() const { return realtimeCount_; }
  int32_t dcuRealtimeCount() const { return dcuRealtimeCount_; }

  // Each increment first starts the given day afresh when it differs from day().
  void incrementCountsForCurrentDayIsPublicEventIsConversion(int32_t currentDay, bool isPublicEvent, bool isConversion);
  void incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(int32_t currentDay,
                                                                                  bool isPublicEvent, bool isConversion,
                                                                                  int32_t effectiveEventCount);
  void incrementErrorEventsCountForCurrentDay(int32_t currentDay);
  void incrementRealtimeCountsForCurrentDay(int32_t currentDay);
  void incrementDCURealtimeCountsForCurrentDay(int32_t currentDay);
  void decrementAllEventsCount();
  void resetWithNewDay(int32_t newDay);

  bool operator==(const ZIDDailyCounts&) const = default;

 private:
  void rollOver(int32_t currentDay);

  int32_t day_;
  int32_t conversionsCount_;
  int32_t allEventsCount_;
  int32_t publicEventsCount_;
  int32_t errorEventsCount_;
  int32_t realtimeCount_;
  int32_t dcuRealtimeCount_;
};

// The day number the counters use: floor((now - midnightOffset) / 86400), now in seconds since 1970.
int32_t ZIDDayNumber(double now, double midnightOffset);
