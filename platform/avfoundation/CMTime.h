// Media times and time ranges as rational seconds (value / timescale), with the comparisons players use.
#pragma once

#include <cmath>
#include <cstdint>

struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 marks an invalid time
  bool isValid() const { return timescale > 0; }
};

struct CMTimeRange {
  CMTime start;
  CMTime duration;
};

inline constexpr int32_t kCMTimeDefaultTimescale = 600;
inline const CMTime kCMTimeZero{0, 1};
inline const CMTime kCMTimeInvalid{0, 0};

inline CMTime CMTimeMake(int64_t value, int32_t timescale) { return CMTime{value, timescale}; }
inline CMTime CMTimeMakeWithSeconds(double seconds, int32_t preferredTimescale) {
  if (!std::isfinite(seconds) || preferredTimescale <= 0) return kCMTimeInvalid;
  return CMTime{static_cast<int64_t>(std::llround(seconds * preferredTimescale)), preferredTimescale};
}
inline double CMTimeGetSeconds(CMTime time) {
  return time.isValid() ? static_cast<double>(time.value) / time.timescale : NAN;
}
// -1, 0 or 1; an invalid time orders before every valid one and equals another invalid one.
inline int32_t CMTimeCompare(CMTime a, CMTime b) {
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid() ? 0 : (a.isValid() ? 1 : -1);
  // Cross-multiplied in 128 bits so that no timescale pair overflows.
  __int128 left = static_cast<__int128>(a.value) * b.timescale;
  __int128 right = static_cast<__int128>(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}
inline CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }
