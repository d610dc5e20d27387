// Where the headless UIKit defers work in time (animation ends, transition ends, layout passes,
// gesture timers): the main queue, on the platform clock.
#pragma once

#include <cstdint>
#include <functional>

class UIKitScheduler {
 public:
  // Runs work on the main queue after delay seconds of the platform clock. Returns an id for
  // cancel(). Work that settles (animation and transition ends, layout) is what a driver waits
  // for; user-time work (gesture timeouts) is left for the test to reach by moving the clock.
  static uint64_t after(double delay, std::function<void()> work, bool settles = true);
  static void cancel(uint64_t id);
  // Seconds of the platform clock (uptime).
  static double now();
  // Settling items not yet run, and the clock time at which the earliest falls due (negative: none).
  static size_t pendingCount();
  static double nextDueTime();
  // Runs the main-queue work that is ready now (what the platform's run loop would do).
  static size_t runOnce();
};
