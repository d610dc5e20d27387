// Deadlines on the platform clock's uptime, quality-of-service classes and wait results.
//
//   auto deadline = DispatchTime::now() + 0.5;          // half a second of uptime from now
//   if (group->wait(deadline) == DispatchTimeoutResult::timedOut) { ... }
//   DispatchTime::distantFuture()                        // wait without a time limit
#pragma once

#include <compare>
#include <limits>

#include "platform/foundation/Clock.h"

// The platform's quality-of-service classes with their raw values (QOS_CLASS_*).
enum class DispatchQoS : int {
  unspecified = 0x00,
  background = 0x09,
  utility = 0x11,
  defaultQoS = 0x15,
  userInitiated = 0x19,
  userInteractive = 0x21,
};

enum class DispatchTimeoutResult { success, timedOut };

// A point on the uptime axis of Clock (monotonic seconds); infinity means "forever".
struct DispatchTime {
  double uptime = 0;

  static DispatchTime now() { return DispatchTime{Clock::uptime()}; }
  static DispatchTime distantFuture() { return DispatchTime{std::numeric_limits<double>::infinity()}; }
  static DispatchTime fromNow(double seconds) { return now() + seconds; }

  bool isForever() const { return uptime == std::numeric_limits<double>::infinity(); }
  DispatchTime operator+(double seconds) const { return DispatchTime{uptime + seconds}; }
  DispatchTime operator-(double seconds) const { return DispatchTime{uptime - seconds}; }
  double operator-(DispatchTime other) const { return uptime - other.uptime; }
  auto operator<=>(const DispatchTime&) const = default;
};
